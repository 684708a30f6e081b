// The download cache: reuse, retries with their waits, partial files, and
// the order in which space is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/comum/falhas.h"

using namespace prospeccao;
using namespace prospeccao::download;
using apoio::Espelho;
using apoio::nomes_em;
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// Waits recorded instead of slept; plenty of free space unless a test says so.
struct AmbienteTeste {
  std::vector<long> esperas;
  std::uint64_t livre = ESPACO_MINIMO * 4;
  Ambiente amb;
  // Both callbacks capture `this`, so the object has to stay at one address: a copy's callbacks
  // would still use the original's `esperas` and `livre`. Because `livre` is read when the
  // callback runs, a test can change it between calls.
  AmbienteTeste() {
    amb.esperar = [this](seconds s) { esperas.push_back(static_cast<long>(s.count())); };
    amb.espaco_livre = [this](const fs::path&) { return livre; };
  }
};

// Backdates the modification time, which is what the deletion order is judged by; call it after
// writing, since a write sets the time to now again.
void com_idade(const fs::path& p, int segundos_atras) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - seconds(segundos_atras));
}

class Cache : public ::testing::Test {
 protected:
  // `remoto` has to be declared before `espelho`, whose initializer uses its path; destruction
  // runs in reverse, so the mirror goes before the folder it serves.
  apoio::PastaTemporaria remoto, local;
  Espelho espelho{remoto.caminho()};
  AmbienteTeste t;
  // Only names the folder. Tests that seed files create it first; the others leave that to
  // `baixar`.
  fs::path cache() { return local / "cache"; }
  // The result carries the competência folder, yet the tests put the served files straight into
  // `remoto`: the HTTP mirror finds them by file name.
  std::string url(const std::string& nome) {
    return fonte_arquivo(espelho.base(), COMPETENCIA_PADRAO, nome);
  }
};

}  // namespace

TEST(CacheNomes, ZipGrande) {
  struct Caso {
    const char* nome;
    bool grande;
  };
  // A match needs one of three case-sensitive prefixes, at least one digit, then `.zip` at the
  // very end. Extra text before, between or after fails, so a `.parcial` name is not a match.
  for (Caso c : {Caso{"Estabelecimentos1.zip", true}, {"Empresas0.zip", true},
                 {"Socios12.zip", true}, {"Estabelecimentos.zip", false},
                 {"Empresas1.zip.bak", false}, {"socios2.zip", false}, {"Cnaes.zip", false},
                 {"Municipios.zip", false}, {"Qualificacoes.zip", false},
                 {"Empresas1.zip.parcial", false}, {"xEmpresas1.zip", false},
                 {"Empresas1a.zip", false}, {"Empresas1.ZIP", false}}) {
    EXPECT_EQ(zip_grande(c.nome), c.grande) << c.nome;
  }
}

TEST(CacheNomes, FonteArquivoJuntaSemMudar) {
  EXPECT_EQ(fonte_arquivo("B", "2026-09-14", "Cnaes.zip"), "B/2026-09-14/Cnaes.zip");
  // The base's trailing slash is kept, giving a double slash, and `*` is not escaped: the parts
  // are joined with `/` and nothing else.
  EXPECT_EQ(fonte_arquivo("http://x/arquivos/", "c", "Socios*.zip"),
            "http://x/arquivos//c/Socios*.zip");
}

TEST(CacheNomes, EspelhoPorAmbiente) {
  ::unsetenv("QUORVI_ESPELHO");
  EXPECT_EQ(espelho(), ESPELHO);
  EXPECT_EQ(ESPELHO, QUORVI_ESPELHO_PADRAO);
  ::setenv("QUORVI_ESPELHO", "http://127.0.0.1:9/arquivos", 1);
  // The new value shows up without a restart because the variable is read on each call. It is
  // unset afterwards so that later tests in the same process do not inherit it.
  EXPECT_EQ(espelho(), "http://127.0.0.1:9/arquivos");
  ::unsetenv("QUORVI_ESPELHO");
}

TEST_F(Cache, DestinoVazioBaixaDeNovoUmByteServe) {
  apoio::escrever(remoto / "Cnaes.zip", "tabela completa");
  fs::create_directories(cache());
  apoio::escrever(cache() / "Cnaes.zip", "");
  // A 0-byte destination counts as absent, so the file is fetched; the return value is the final
  // size, 15 bytes for this text.
  EXPECT_EQ(baixar(url("Cnaes.zip"), cache() / "Cnaes.zip", nullptr, t.amb), 15u);
  EXPECT_EQ(apoio::ler(cache() / "Cnaes.zip"), "tabela completa");
  EXPECT_EQ(espelho.pedidos("Cnaes.zip"), 1);
  EXPECT_EQ(espelho.recebidos()[0].user_agent, "quorvi-prospeccao/0.1");
  EXPECT_EQ(espelho.recebidos()[0].alvo, "/arquivos/2026-09-14/Cnaes.zip");

  // `Municipios.zip` was not put in the mirror, so the result of 1 can only come from the local
  // file. One byte is enough for reuse, with no request made.
  apoio::escrever(cache() / "Municipios.zip", "x");
  EXPECT_EQ(baixar(url("Municipios.zip"), cache() / "Municipios.zip", nullptr, t.amb), 1u);
  EXPECT_EQ(espelho.pedidos("Municipios.zip"), 0);
  EXPECT_TRUE(t.esperas.empty());
}

TEST_F(Cache, TresTentativasComEsperasDepoisDesiste) {
  espelho.programar("Estabelecimentos1.zip", Espelho::Defeito::nao_encontrado);
  fs::create_directories(cache());
  apoio::escrever(cache() / "Estabelecimentos1.zip", "");
  try {
    baixar(url("Estabelecimentos1.zip"), cache() / "Estabelecimentos1.zip", nullptr, t.amb);
    FAIL() << "sem falha";
  } catch (const FalhaES& e) {
    EXPECT_EQ(std::string(e.what()),
              "nao baixou Estabelecimentos1.zip: HTTP Error 404: Not Found");
  }
  // The wait after attempt n is 2n seconds, and the last failure waits too: three requests give 2,
  // 4 and 6 before the exception leaves `baixar`.
  EXPECT_EQ(t.esperas, (std::vector<long>{2, 4, 6}));
  EXPECT_EQ(espelho.pedidos("Estabelecimentos1.zip"), 3);
  // The 0-byte destination is left as it was and no partial file remains.
  EXPECT_EQ(nomes_em(cache()), std::vector<std::string>{"Estabelecimentos1.zip"});
  EXPECT_EQ(fs::file_size(cache() / "Estabelecimentos1.zip"), 0u);
}

TEST_F(Cache, CorteOuTravamentoRepeteESucede) {
  std::string dados(3 * BLOCO + 12345, 'z');
  apoio::escrever(remoto / "Empresas2.zip", dados);
  // Waits between attempts are only recorded, but a stalled transfer takes real time, so the limit
  // is cut to one second.
  t.amb.tempo_limite = seconds(1);
  // The final 1 limits the defect to one request: the first attempt fails, the second gets the
  // whole body, and a single wait of 2 is recorded.
  espelho.programar("Empresas2.zip", Espelho::Defeito::cortar, 1);
  EXPECT_EQ(baixar(url("Empresas2.zip"), cache() / "Empresas2.zip", nullptr, t.amb), dados.size());
  EXPECT_EQ(t.esperas, std::vector<long>{2});

  // Without this removal the complete file from the first half would be reused and the stall would
  // not be exercised.
  fs::remove(cache() / "Empresas2.zip");
  t.esperas.clear();
  espelho.programar("Empresas2.zip", Espelho::Defeito::travar_no_meio, 1);
  EXPECT_EQ(baixar(url("Empresas2.zip"), cache() / "Empresas2.zip", nullptr, t.amb), dados.size());
  EXPECT_EQ(t.esperas, std::vector<long>{2});
  // Comparing content as well as size shows that the retry starts the body over instead of
  // appending to what the stalled attempt wrote.
  EXPECT_EQ(apoio::ler(cache() / "Empresas2.zip"), dados);
  EXPECT_EQ(nomes_em(cache()), std::vector<std::string>{"Empresas2.zip"});
}

TEST_F(Cache, ParcialNuncaSobONomeFinal) {
  // While the body streams in, only the partial file exists; the final name
  // appears only once the body is whole.
  std::string dados(2 * BLOCO + 7, 'p');
  apoio::escrever(remoto / "Socios1.zip", dados);
  std::vector<std::pair<bool, bool>> vistos;  // (final exists, partial exists)
  // Runs inside `baixar` as each block arrives, so it sees the folder in mid-download.
  t.amb.progresso = [&](std::uint64_t) {
    vistos.emplace_back(fs::exists(cache() / "Socios1.zip"),
                        fs::exists(cache() / "Socios1.zip.parcial"));
  };
  baixar(url("Socios1.zip"), cache() / "Socios1.zip", nullptr, t.amb);
  // Has to be an ASSERT: with an empty list the loop below would check nothing and pass.
  ASSERT_EQ(vistos.size(), 3u);  // two whole blocks and the tail
  for (auto [final_, parcial] : vistos) {
    EXPECT_FALSE(final_);
    EXPECT_TRUE(parcial);
  }
  EXPECT_FALSE(fs::exists(cache() / "Socios1.zip.parcial"));
}

TEST_F(Cache, EnderecoInvalidoNaoRepete) {
  // A URL without a scheme raises `EntradaInvalida` rather than `FalhaES` and leaves at once, with
  // no wait recorded, since repeating could not help.
  EXPECT_THROW(baixar("sem-esquema/x/Cnaes.zip", cache() / "Cnaes.zip", nullptr, t.amb),
               EntradaInvalida);
  EXPECT_TRUE(t.esperas.empty());
  EXPECT_FALSE(fs::exists(cache() / "Cnaes.zip"));
}

TEST_F(Cache, FileServeDeEspelho) {
  apoio::escrever(remoto / "2026-09-14" / "Qualificacoes.zip", "q");
  std::string base = "file://" + remoto.caminho().string();
  EXPECT_EQ(baixar(fonte_arquivo(base, COMPETENCIA_PADRAO, "Qualificacoes.zip"),
                   cache() / "Qualificacoes.zip", nullptr, t.amb),
            1u);
}

TEST_F(Cache, DispositivoCheioForcaALiberacao) {
  apoio::escrever(remoto / "Estabelecimentos3.zip", std::string(1000, 'e'));
  fs::create_directories(cache());
  for (const char* n : {"Empresas1.zip", "Socios0.zip", "Estabelecimentos9.zip", "Cnaes.zip"})
    apoio::escrever(cache() / n, "velho");
  // The first attempt meets a full device; the space reading says plenty,
  // so only the force flag can explain the deletions.
  int chamadas = 0;
  t.amb.progresso = [&](std::uint64_t) {
    // Throwing from the progress callback stands in for a failed write. Only the first call
    // throws, so the second attempt completes.
    if (chamadas++ == 0) throw std::system_error(ENOSPC, std::generic_category(), "gravar");
  };
  EXPECT_EQ(baixar(url("Estabelecimentos3.zip"), cache() / "Estabelecimentos3.zip", nullptr, t.amb),
            1000u);
  EXPECT_EQ(t.esperas, std::vector<long>{2});
  // The forced pass removes all three numbered archives without stopping at the plentiful reading;
  // `Cnaes.zip` stays because its name does not qualify.
  EXPECT_EQ(nomes_em(cache()), (std::vector<std::string>{"Cnaes.zip", "Estabelecimentos3.zip"}));
}

TEST_F(Cache, OutraFalhaDeGravacaoNaoForca) {
  apoio::escrever(remoto / "Estabelecimentos3.zip", "e");
  fs::create_directories(cache());
  apoio::escrever(cache() / "Empresas1.zip", "velho");
  int chamadas = 0;
  t.amb.progresso = [&](std::uint64_t) {
    // Same shape as the full-device test but with EIO: the attempt is repeated, yet the error code
    // does not turn on forced deletion.
    if (chamadas++ == 0) throw std::system_error(EIO, std::generic_category(), "gravar");
  };
  baixar(url("Estabelecimentos3.zip"), cache() / "Estabelecimentos3.zip", nullptr, t.amb);
  EXPECT_TRUE(fs::exists(cache() / "Empresas1.zip"));
}

TEST_F(Cache, ParcialDeixadoSomeNaProximaTentativa) {
  apoio::escrever(remoto / "Cnaes.zip", "c");
  fs::create_directories(cache());
  // The leftover belongs to a different archive than the one requested, so the cleanup covers the
  // folder's partial files, not just the destination's own.
  apoio::escrever(cache() / "Empresas4.zip.parcial", "resto");
  apoio::escrever(cache() / "Empresas4.zip", "inteiro");
  baixar(url("Cnaes.zip"), cache() / "Cnaes.zip", nullptr, t.amb);  // plenty of space
  EXPECT_EQ(nomes_em(cache()), (std::vector<std::string>{"Cnaes.zip", "Empresas4.zip"}));
}

TEST_F(Cache, EspacoExatoNaoApagaRegistro) {
  fs::create_directories(cache());
  apoio::escrever(cache() / "Empresas1.zip", "e");
  apoio::escrever(cache() / "Socios1.zip.parcial", "p");
  // Exactly the minimum is enough, so the whole archive survives; the partial file goes regardless
  // of space.
  t.livre = ESPACO_MINIMO;
  liberar_espaco(cache(), cache() / "Cnaes.zip", nullptr, false, t.amb);
  EXPECT_EQ(nomes_em(cache()), std::vector<std::string>{"Empresas1.zip"});
  // One byte short starts deletion. The reading stays low however much is removed, so the pass
  // runs out of candidates and returns without throwing.
  t.livre = ESPACO_MINIMO - 1;
  liberar_espaco(cache(), cache() / "Cnaes.zip", nullptr, false, t.amb);
  EXPECT_TRUE(nomes_em(cache()).empty());
}

TEST_F(Cache, OrdemDeApagarLidosPrimeiroDepoisMaisVelhos) {
  fs::create_directories(cache());
  // Ages in seconds: larger is older.
  struct Arq {
    const char* nome;
    int idade;
  };
  for (Arq a : {Arq{"Socios3.zip", 10}, {"Empresas1.zip", 500}, {"Estabelecimentos2.zip", 300},
                {"Empresas7.zip", 50}, {"Estabelecimentos5.zip", 100}}) {
    apoio::escrever(cache() / a.nome, "x");
    com_idade(cache() / a.nome, a.idade);
  }
  // Read this run: Socios3 (newest) and Estabelecimentos5, the latter named
  // through a detour that resolves to the same file.
  JaLidos lidos = {cache() / "Socios3.zip", cache() / ".." / "cache" / "Estabelecimentos5.zip"};
  // Record what remains before each measure; report enough space once three
  // files are gone.
  std::vector<std::vector<std::string>> restos;
  // Space is measured before each deletion, so the snapshots hold 5, 4, 3 and 2 names; the last
  // reports enough and ends the pass.
  t.amb.espaco_livre = [&](const fs::path&) -> std::uint64_t {
    restos.push_back(nomes_em(cache()));
    return restos.back().size() <= 2 ? ESPACO_MINIMO : 0;
  };
  liberar_espaco(cache(), cache() / "Cnaes.zip", &lidos, false, t.amb);
  std::vector<std::string> apagados;
  // A name present in one snapshot and absent from the next was deleted between them, which
  // recovers the order.
  for (std::size_t i = 1; i < restos.size(); ++i)
    for (const auto& n : restos[i - 1])
      if (std::find(restos[i].begin(), restos[i].end(), n) == restos[i].end()) apagados.push_back(n);
  // Files already read go first, oldest first: Estabelecimentos5 (100 s), then Socios3 (10 s). The
  // unread follow by age, so Empresas1 (500 s) goes before Estabelecimentos2 (300 s) and Empresas7
  // (50 s), which are spared.
  EXPECT_EQ(apagados,
            (std::vector<std::string>{"Estabelecimentos5.zip", "Socios3.zip", "Empresas1.zip"}));
  EXPECT_EQ(nomes_em(cache()), (std::vector<std::string>{"Empresas7.zip", "Estabelecimentos2.zip"}));
}

TEST_F(Cache, NomesQueNuncaSaoApagados) {
  fs::create_directories(cache());
  for (const char* n : {"Estabelecimentos.zip", "Empresas1.zip.bak", "socios2.zip", "Cnaes.zip",
                        "Municipios.zip", "Qualificacoes.zip", "Socios4.zip", "Empresas9.zip"})
    apoio::escrever(cache() / n, "x");
  // The name fits the deletable pattern, so only the check for a regular file keeps it.
  fs::create_directories(cache() / "Empresas5.zip");  // a folder, not a file
  // The destination is protected even when named through a detour.
  liberar_espaco(cache(), local / "cache" / "." / "Socios4.zip", nullptr, true, t.amb);
  // With force on, every deletable file goes, which here is `Empresas9.zip` alone. The expected
  // list is in byte order, which puts lowercase `socios2.zip` last.
  EXPECT_EQ(nomes_em(cache()),
            (std::vector<std::string>{"Cnaes.zip", "Empresas1.zip.bak", "Empresas5.zip",
                                      "Estabelecimentos.zip", "Municipios.zip",
                                      "Qualificacoes.zip", "Socios4.zip", "socios2.zip"}));
}

TEST_F(Cache, FalhaAoLiberarContaComoFalhaDaTentativa) {
  apoio::escrever(remoto / "Socios1.zip", "s");
  int medidas = 0;
  t.amb.espaco_livre = [&](const fs::path&) -> std::uint64_t {
    // One measurement is made per attempt, so three throws use up the first `baixar` call and the
    // fourth measurement belongs to the next one.
    if (medidas++ < 3) throw std::system_error(EIO, std::generic_category(), "statvfs");
    return ESPACO_MINIMO;
  };
  try {
    baixar(url("Socios1.zip"), cache() / "Socios1.zip", nullptr, t.amb);
    FAIL() << "sem falha";
  } catch (const FalhaES& e) {
    // `rfind` with position 0 tests for a prefix; the system's own error text follows it and
    // varies by platform.
    EXPECT_EQ(std::string(e.what()).rfind("nao baixou Socios1.zip: statvfs", 0), 0u) << e.what();
  }
  EXPECT_EQ(t.esperas, (std::vector<long>{2, 4, 6}));
  // Space is freed before the request is sent, so a failure there leaves the mirror untouched
  // while still using up an attempt and its wait.
  EXPECT_EQ(espelho.pedidos("Socios1.zip"), 0);
  // The next call measures normally and fetches.
  EXPECT_EQ(baixar(url("Socios1.zip"), cache() / "Socios1.zip", nullptr, t.amb), 1u);
}
