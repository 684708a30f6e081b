#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/paralelo.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/enriquecimento/enriquecer.h"

using namespace prospeccao;
namespace fs = std::filesystem;

TEST(JsonLinha, SeparadoresEEscapes) {
  Json j = {{"erro", "não"}, {"lista", {1, "a"}}, {"vazio", Json::object()}};
  EXPECT_EQ(json_linha(j), R"({"erro": "n\u00e3o", "lista": [1, "a"], "vazio": {}})");
  EXPECT_EQ(json_linha(j, true), "{\"erro\": \"não\", \"lista\": [1, \"a\"], \"vazio\": {}}");
  EXPECT_EQ(json_linha(Json("😀")), R"("\ud83d\ude00")");
  EXPECT_EQ(json_linha(Json("a\"b\\\n\x01")), R"("a\"b\\\n\u0001")");
}

TEST(JsonLinha, LeituraEstritaUtf8) {
  EXPECT_FALSE(ler_json_utf8("{\"a\": \"\xff\"}"));
  EXPECT_FALSE(ler_json_utf8("{"));
  EXPECT_FALSE(ler_json_utf8("{} {}"));
  ASSERT_TRUE(ler_json_utf8("[1]"));
}

TEST(TextoMembro, Regras) {
  EXPECT_EQ(texto_membro(Json()), "");
  EXPECT_EQ(texto_membro(Json(false)), "");
  EXPECT_EQ(texto_membro(Json(0)), "");
  EXPECT_EQ(texto_membro(Json("")), "");
  EXPECT_EQ(texto_membro(Json::array()), "");
  EXPECT_EQ(texto_membro(Json::object()), "");
  EXPECT_EQ(texto_membro(Json(123)), "123");
  EXPECT_EQ(texto_membro(Json(" x ")), " x ");
}

TEST(Texto, AparaColapsaConta) {
  EXPECT_EQ(aparar("\xc2\xa0 a b \t\n"), "a b");
  EXPECT_EQ(colapsar_espacos("  Segurança\t no\nRS "), "Segurança no RS");
  EXPECT_EQ(contar_pontos("ção"), 3u);
  EXPECT_EQ(cortar_pontos("ção", 2), "çã");
  EXPECT_EQ(minusculas("SÃO"), "são");
  EXPECT_EQ(latin1_para_utf8("\xc7"), "Ç");
}

TEST(Csv, EscritaDoDialeto) {
  EXPECT_EQ(linha_csv_texto({"a,b", "c\"d", "e;f", "", "g\nh"}),
            "\"a,b\",\"c\"\"d\",e;f,,\"g\nh\"\r\n");
}

TEST(Csv, LeituraTolerante) {
  std::vector<std::vector<std::string>> regs;
  ler_registros_csv("a,\"b\"\"c\"\r\n\n\"x\ny\",z\rq\"r,\"s\"t\n", ',',
                    [&](std::vector<std::string>& r) { regs.push_back(r); });
  ASSERT_EQ(regs.size(), 4u);
  EXPECT_EQ(regs[0], (std::vector<std::string>{"a", "b\"c"}));
  EXPECT_TRUE(regs[1].empty());
  EXPECT_EQ(regs[2], (std::vector<std::string>{"x\ny", "z"}));
  EXPECT_EQ(regs[3], (std::vector<std::string>{"q\"r", "st"}));
  EXPECT_EQ(contar_registros_csv("h\r\na\r\n\r\nb\r\n"), 4u);
  EXPECT_EQ(contar_registros_csv(""), 0u);
}

// The counter in pieces agrees with the whole-text count for every way of
// cutting the text in two, line breaks (CR LF cut between CR and LF), quotes
// and multibyte characters included; bytes that are not UTF-8 are refused
// wherever the cut falls.
TEST(Csv, ContagemEmPedacos) {
  const std::string textos[] = {
      "", "h", "h\r\n", "h\r\na\r\n\r\nb\r\n", "a,\"b\r\nc\"\r\nd", "x\ry\n\rz",
      "\"aberta\nsem fim", "ç,\"ã\"\"é\"\r\n€,𝄞\n", "a\"b,\"c\"d\r\n\n",
  };
  for (const std::string& t : textos) {
    for (std::size_t corte = 0; corte <= t.size(); ++corte) {
      ContadorCsv c;
      c.alimentar(std::string_view(t).substr(0, corte));
      c.alimentar(std::string_view(t).substr(corte));
      EXPECT_EQ(c.terminar(), contar_registros_csv(t)) << "[" << t << "] cortado em " << corte;
    }
  }
  for (const std::string& ruim : {std::string("a\xff\r\n"), std::string("a\xc3"), std::string("\xe2\x82")}) {
    for (std::size_t corte = 0; corte <= ruim.size(); ++corte) {
      ContadorCsv c;
      EXPECT_THROW(
          {
            c.alimentar(std::string_view(ruim).substr(0, corte));
            c.alimentar(std::string_view(ruim).substr(corte));
            c.terminar();
          },
          EntradaInvalida)
          << corte;
    }
  }
}

// A set of files replaces the previous set only when every new file is
// whole: a failure before publishing leaves the old files and no temporary;
// publishing renames all of them.
TEST(ArquivosJuntos, TodosOuNenhum) {
  apoio::PastaTemporaria p;
  for (const char* n : {"a.csv", "b.md"}) apoio::escrever(p / n, std::string("velho ") + n);
  {
    ArquivosJuntos juntos;
    gravar_arquivo(juntos.temporario(p / "a.csv"), "novo a");
    // The second file fails to be written: the set is dropped.
  }
  EXPECT_EQ(apoio::ler(p / "a.csv"), "velho a.csv");
  EXPECT_EQ(apoio::nomes_em(p.caminho()), (std::vector<std::string>{"a.csv", "b.md"}));
  {
    ArquivosJuntos juntos;
    gravar_arquivo(juntos.temporario(p / "a.csv"), "novo a");
    gravar_arquivo(juntos.temporario(p / "b.md"), "novo b");
    EXPECT_EQ(apoio::ler(p / "b.md"), "velho b.md");
    juntos.publicar();
  }
  EXPECT_EQ(apoio::ler(p / "a.csv"), "novo a");
  EXPECT_EQ(apoio::ler(p / "b.md"), "novo b");
  EXPECT_EQ(apoio::nomes_em(p.caminho()), (std::vector<std::string>{"a.csv", "b.md"}));
}

// Every fsync of this test program, with the name its descriptor had at that
// moment: the atomic rewrite must flush the temporary before renaming it.
namespace {
std::vector<std::string>* sincronizados = nullptr;
}

extern "C" int fsync(int fd) {
  if (sincronizados) {
    char nome[4096];
    std::string ligacao = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(ligacao.c_str(), nome, sizeof nome - 1);
    sincronizados->push_back(n > 0 ? std::string(nome, static_cast<std::size_t>(n)) : "?");
  }
  using Fsync = int (*)(int);
  static Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

// Each rewrite flushes a temporary of its own beside the target before the
// rename, then the folder; a private file is the owner's alone, also when the
// file it replaces was not.
TEST(GravarAtomico, SincronizaAntesDeRenomearEPrivado) {
  apoio::PastaTemporaria pasta;
  apoio::escrever(pasta / "usuarios.json", "antigo");
  fs::permissions(pasta / "usuarios.json", fs::perms::all);
  std::vector<std::string> vistos;
  sincronizados = &vistos;
  gravar_atomico(pasta / "usuarios.json", "{}", true);
  gravar_atomico(pasta / "indice.json", "[]");
  sincronizados = nullptr;

  auto canon = [](const fs::path& p) { return fs::weakly_canonical(p).string(); };
  ASSERT_EQ(vistos.size(), 4u);
  EXPECT_EQ(vistos[0].rfind(canon(pasta / "usuarios.json") + ".tmp.", 0), 0u) << vistos[0];
  EXPECT_EQ(vistos[1], canon(pasta.caminho()));
  EXPECT_EQ(vistos[2].rfind(canon(pasta / "indice.json") + ".tmp.", 0), 0u) << vistos[2];
  EXPECT_EQ(vistos[3], canon(pasta.caminho()));
  EXPECT_EQ(apoio::ler(pasta / "usuarios.json"), "{}");
  EXPECT_EQ(fs::status(pasta / "usuarios.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(fs::status(pasta / "indice.json").permissions() & fs::perms::others_read,
            fs::perms::none)
      << "only private files are owner-only";
  EXPECT_EQ(apoio::nomes_em(pasta.caminho()), (std::vector<std::string>{"indice.json", "usuarios.json"}));
}

// Two writers of one target at once each have their own temporary: neither
// renames the other's half-written file, and the later rename wins whole. A
// write dropped before publishing leaves the target and no temporary; a
// leftover under the fixed name of earlier versions is in nobody's way.
TEST(GravarAtomico, EscritoresSimultaneosNaoDividemTemporario) {
  apoio::PastaTemporaria pasta;
  const fs::path alvo = pasta / "revisao.json";
  apoio::escrever(pasta / "revisao.json.tmp", "restos");
  {
    EscritaAtomica a(alvo), b(alvo);
    EXPECT_NE(a.temporario(), b.temporario());
    EXPECT_EQ(a.temporario().parent_path(), pasta.caminho());
    a.escrever("primeiro ");
    b.escrever("segundo");
    a.escrever("inteiro");
    b.publicar();
    EXPECT_EQ(apoio::ler(alvo), "segundo");
    a.publicar();
  }
  EXPECT_EQ(apoio::ler(alvo), "primeiro inteiro");
  {
    EscritaAtomica largada(alvo);
    largada.escrever("nunca");
  }
  EXPECT_EQ(apoio::ler(alvo), "primeiro inteiro");
  EXPECT_EQ(apoio::nomes_em(pasta.caminho()), (std::vector<std::string>{"revisao.json", "revisao.json.tmp"}));
}

// The enrichment records go through the same rewrite: their temporary is
// flushed before the rename, then the folder.
TEST(GravarAtomico, RegistroDeEnriquecimentoSincronizado) {
  apoio::PastaTemporaria pasta;
  std::vector<std::string> vistos;
  sincronizados = &vistos;
  enriquecer::gravar_registro(pasta / "12345678000190.json", Json{{"situacao", "ATIVA"}});
  sincronizados = nullptr;

  ASSERT_EQ(vistos.size(), 2u);
  const std::string prefixo = fs::weakly_canonical(pasta / "12345678000190.json").string() + ".tmp.";
  EXPECT_EQ(vistos[0].rfind(prefixo, 0), 0u) << vistos[0];
  EXPECT_EQ(vistos[1], fs::weakly_canonical(pasta.caminho()).string());
  const Json esperado = {{"situacao", "ATIVA"}};
  EXPECT_EQ(Json::parse(apoio::ler(pasta / "12345678000190.json")), esperado);
}

TEST(GravarAtomico, DiscoCheioDeixaOArquivoAntigoESemTemporario) {
  apoio::PastaTemporaria pasta;
  gravar_atomico(pasta / "revisao.json", "antigo");
  {
    apoio::LimiteDeArquivo cheio(4096);
    EXPECT_THROW(gravar_atomico(pasta / "revisao.json", std::string(10000, 'x')), FalhaES);
  }
  EXPECT_EQ(apoio::ler(pasta / "revisao.json"), "antigo");
  EXPECT_EQ(apoio::nomes_em(pasta.caminho()), std::vector<std::string>{"revisao.json"});
}

// Work over the cores: every item exactly once, for counts below and above
// the share of one thread; a failure comes back to the caller once every
// thread has ended (the items' state outlives none of them).
TEST(EmParalelo, CadaItemUmaVezEAFalhaVolta) {
  for (std::size_t n : {0u, 1u, 7u, 8u, 100u, 5000u}) {
    std::vector<std::atomic<int>> feitos(n);
    em_paralelo(n, 8, [&](std::size_t k) { ++feitos[k]; });
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(feitos[k], 1) << n << " itens, item " << k;
  }
  std::vector<std::atomic<int>> feitos(20000);
  EXPECT_THROW(em_paralelo(feitos.size(), 8,
                           [&](std::size_t k) {
                             if (k == 10) throw std::runtime_error("falhou");
                             ++feitos[k];
                           }),
               std::runtime_error);
  for (const auto& f : feitos) EXPECT_LE(f, 1);
}
