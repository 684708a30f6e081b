// Search packages: the member name rule, the packer, the receiver with every
// refusal (names, sizes that lie, bombs, damaged members, bad descriptions)
// leaving nothing behind, the round trip from a search folder to a new
// search, links left out of a package, the activities of a search without
// them taken from its rows, and the upload client's limits on the whole
// exchange against a platform that trickles its answer.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <zip.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/pacote.h"
#include "apoio/rede.h"
#include "apoio/respostas.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/plataforma/envio.h"
#include "prospeccao/plataforma/pacote.h"

using namespace prospeccao;
using apoio::MembroZip;
using apoio::PastaTemporaria;
using plataforma::LIMITE_BYTES;
namespace fs = std::filesystem;

using apoio::mensagem_de;

namespace {

const std::string CSV = "cnpj,razao_social\r\n11222333000181,Vigilância Sul\r\n44555666000172,Guarda\r\n";
const std::string META = R"({"nome": "Segurança SP", "uf": "SP", "limite": 20, "cnaes": ["8011101"], "portes": ["03", "05"]})";

std::string aleatorio(std::size_t n, unsigned semente = 7) {
  std::mt19937_64 g(semente);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = g();
    std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return s;
}

// A package with meta.json and the result table first, then `outros`.
std::string pacote(std::vector<MembroZip> outros = {}, const std::string& meta = META,
                   const std::string& csv = CSV) {
  std::vector<MembroZip> m = {{"meta.json", meta}, {"seguranca-rs.csv", csv}};
  m.insert(m.end(), outros.begin(), outros.end());
  return apoio::zip_em_memoria(m);
}

std::vector<std::string> nomes(const std::vector<apoio::MembroLido>& membros) {
  std::vector<std::string> r;
  for (const auto& m : membros) r.push_back(m.nome);
  return r;
}

// Everything under a folder, as relative paths (folders end in "/").
std::set<std::string> arvore(const fs::path& raiz) {
  std::set<std::string> r;
  if (!fs::exists(raiz)) return r;
  for (const auto& e : fs::recursive_directory_iterator(raiz))
    r.insert(fs::relative(e.path(), raiz).string() + (e.is_directory() ? "/" : ""));
  return r;
}

}  // namespace

TEST(NomeAceito, RegraDosMembros) {
  struct Caso {
    std::string nome;
    bool aceito;
  };
  const Caso casos[] = {
      {"meta.json", true},
      {"seguranca-rs.csv", true},
      {"revisao.json", true},
      {"relatorio.md", true},
      {"zondra/12345678000199.json", true},
      {"revalidacao/12345678000199.json", true},
      {"zondra\\12345678000199.json", true},
      {"/meta.json", false},
      {"\\meta.json", false},
      {"../seguranca-rs.csv", false},
      {"zondra/../meta.json", false},
      {"zondra/x/12345678000199.json", false},
      {"Zondra/12345678000199.json", false},
      {"zondra//12345678000199.json", false},
      {"zondra/./12345678000199.json", false},
      {"./meta.json", false},
      {"dados.txt", false},
      {"seguranca-rs.sqlite", false},
      {"META.JSON", false},
      {"outra/12345678000199.json", false},
      {"zondra/1234567800019.json", false},
      {"zondra/123456780001990.json", false},
      {"zondra/1234567800019a.json", false},
      {"zondra/12ABC34501DE35.json", true},  // an alphanumeric CNPJ
      {"revalidacao\\12ABC34501DE35.json", true},
      {"zondra/12abc34501de35.json", false},  // the files keep the register's form
      {"zondra/12ABC34501DEAB.json", false},  // check digits are digits
      {"zondra/12.ABC.345-01DE35.json", false},
      {"zondra/12345678000199.JSON", false},
      {"zondra/12345678000199.json/", false},
      {"zondra", false},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(plataforma::nome_aceito(c.nome), c.aceito) << c.nome;
}

TEST(Compactar, SoOResultadoDaDoisMembros) {
  PastaTemporaria tmp;
  apoio::escrever(tmp / "seguranca-rs.csv", CSV);
  std::string zip = plataforma::compactar(tmp.caminho(), Json::parse(META));
  auto membros = apoio::ler_zip(zip);
  ASSERT_EQ(nomes(membros), (std::vector<std::string>{"meta.json", "seguranca-rs.csv"}));
  // One line, ", " and ": ", characters kept as UTF-8.
  EXPECT_EQ(membros[0].conteudo, META);
  EXPECT_EQ(membros[1].conteudo, CSV);
  for (const auto& m : membros) EXPECT_EQ(m.metodo, ZIP_CM_DEFLATE) << m.nome;
}

TEST(Compactar, OrdemDosMembrosEOQueFicaDeFora) {
  PastaTemporaria tmp;
  const fs::path p = tmp.caminho();
  apoio::escrever(p / "seguranca-rs.csv", CSV);
  apoio::escrever(p / "seguranca-rs.sqlite", "SQLite format 3");
  apoio::escrever(p / "relatorio.md", "# Relatório\n");
  apoio::escrever(p / "revisao.json", "{}");
  apoio::escrever(p / "notas.txt", "fora");
  apoio::escrever(p / "revalidacao" / "44555666000172.json", "{\"r\": 2}");
  apoio::escrever(p / "revalidacao" / "11222333000181.json", "{\"r\": 1}");
  apoio::escrever(p / "zondra" / "12345678000199.json", "{\"z\": 1}");
  apoio::escrever(p / "zondra" / "notas.txt", "fora");
  apoio::escrever(p / "zondra" / "123.json", "fora");
  apoio::escrever(p / "zondra" / "00000000000000.json" / "12345678000199.json", "fora");  // a folder
  apoio::escrever(p / "outra" / "12345678000199.json", "fora");
  auto membros = apoio::ler_zip(plataforma::compactar(p, Json::parse(META)));
  EXPECT_EQ(nomes(membros), (std::vector<std::string>{
                                "meta.json", "seguranca-rs.csv", "revisao.json", "relatorio.md",
                                "zondra/12345678000199.json", "revalidacao/11222333000181.json",
                                "revalidacao/44555666000172.json"}));
  EXPECT_EQ(membros[3].conteudo, "# Relatório\n");
  EXPECT_EQ(membros[6].conteudo, "{\"r\": 2}");
  for (const auto& m : membros) EXPECT_EQ(m.metodo, ZIP_CM_DEFLATE) << m.nome;
}

TEST(Compactar, Recusas) {
  PastaTemporaria tmp;
  apoio::escrever(tmp / "relatorio.md", "só o relatório");
  EXPECT_EQ(mensagem_de([&] { plataforma::compactar(tmp.caminho(), Json::parse(META)); }),
            "pesquisa incompleta");
  // Data that does not compress: the archive ends up over the limit.
  apoio::escrever(tmp / "seguranca-rs.csv", CSV);
  apoio::escrever(tmp / "relatorio.md", aleatorio(LIMITE_BYTES));
  EXPECT_EQ(mensagem_de([&] { plataforma::compactar(tmp.caminho(), Json::parse(META)); }),
            "pesquisa grande demais");
}

TEST(MetaDaEntrada, MembrosEPadroes) {
  Json entrada = Json::parse(
      R"({"id": "x", "nome": "Inicial", "uf": "RS", "limite": 50, "empresas": 3, "situacao": "pronta"})");
  EXPECT_EQ(json_linha(plataforma::meta_da_entrada(entrada)),
            R"({"nome": "Inicial", "uf": "RS", "limite": 50, "cnaes": [], "portes": ["03", "05"]})");
  entrada["portes"] = Json::array({"01"});
  entrada["cnaes"] = Json::array({"8011101"});
  EXPECT_EQ(json_linha(plataforma::meta_da_entrada(entrada)),
            R"({"nome": "Inicial", "uf": "RS", "limite": 50, "cnaes": ["8011101"], "portes": ["01"]})");
}

class Receber : public ::testing::Test {
 protected:
  PastaTemporaria tmp;
  fs::path raiz = tmp / "pesquisas";
  biblioteca::Biblioteca bib{raiz, tmp / "cache"};
};

TEST_F(Receber, IdaEVoltaDeUmaPesquisa) {
  PastaTemporaria origem;
  const fs::path p = origem.caminho();
  apoio::escrever(p / "seguranca-rs.csv", CSV);
  apoio::escrever(p / "seguranca-rs.sqlite", "SQLite format 3");
  apoio::escrever(p / "relatorio.md", "# Relatório\n");
  apoio::escrever(p / "revisao.json", R"({"11222333000181": {"status": "apta", "nota": "ligar"}})");
  apoio::escrever(p / "zondra" / "11222333000181.json", "{\"z\": \"ç\"}");
  apoio::escrever(p / "revalidacao" / "11222333000181.json", "{\"r\": 1}");
  Json meta = Json::parse(
      R"({"nome": "Segurança SP", "uf": "SP", "limite": 20, "cnaes": ["8011101", "8012900"], "portes": ["05"]})");

  Json s = bib.receber(plataforma::compactar(p, meta));
  ASSERT_EQ(s["pesquisas"].size(), 1u);
  const Json& e = s["pesquisas"][0];
  const std::string id = e["id"];
  EXPECT_EQ(id.substr(14), "-sp-seguran-a-sp");
  EXPECT_EQ(e["nome"], "Segurança SP");
  EXPECT_EQ(e["uf"], "SP");
  EXPECT_EQ(e["limite"], 20);
  EXPECT_EQ(e["cnaes"], meta["cnaes"]);
  EXPECT_EQ(e["portes"], meta["portes"]);
  EXPECT_EQ(e["empresas"], 2);
  EXPECT_EQ(e["situacao"], "pronta");
  EXPECT_EQ(s["aberta"], id);
  EXPECT_EQ(s["job"]["rodando"], false);
  EXPECT_EQ(arvore(raiz / id),
            (std::set<std::string>{"pesquisa.json", "seguranca-rs.csv", "relatorio.md", "revisao.json", "zondra/",
                                   "zondra/11222333000181.json", "revalidacao/",
                                   "revalidacao/11222333000181.json"}));
  for (const char* nome : {"seguranca-rs.csv", "relatorio.md", "revisao.json",
                           "zondra/11222333000181.json", "revalidacao/11222333000181.json"})
    EXPECT_EQ(apoio::ler(raiz / id / nome), apoio::ler(p / nome)) << nome;
}

TEST_F(Receber, RecusasNaoDeixamNada) {
  std::string lixo = "PK\x03\x04 isto nao e um zip";
  std::string danificado = pacote({{"relatorio.md", std::string(4000, 'r')}});
  // Damage the deflated data of the report: its checksum no longer matches.
  danificado[danificado.find("relatorio.md") + 12 + 10] ^= 0x55;
  std::string mentiroso = pacote({{"relatorio.md", std::string(LIMITE_BYTES + 1, 'a')}});
  apoio::declarar_tamanho(mentiroso, "relatorio.md", 100);
  std::vector<MembroZip> muitos;  // each member under the limit, all together far over it
  for (int i = 0; i < 5; ++i)
    muitos.push_back({"zondra/1122233300018" + std::to_string(i) + ".json", std::string(LIMITE_BYTES, ' ')});

  struct Caso {
    std::string descricao, bytes, erro;
  };
  const std::vector<Caso> casos = {
      {"vazio", "", "arquivo invalido"},
      {"nao e zip", lixo, "arquivo invalido"},
      {"grande demais", std::string(LIMITE_BYTES + 1, 'x'), "pesquisa grande demais"},
      {"sem csv", apoio::zip_em_memoria({{"meta.json", META}}), "pesquisa incompleta"},
      {"sem meta", apoio::zip_em_memoria({{"seguranca-rs.csv", CSV}}), "pesquisa incompleta"},
      {"meta nao json", pacote({}, "{nome"), "pesquisa incompleta"},
      {"meta lista", pacote({}, "[1]"), "pesquisa incompleta"},
      {"meta latin-1", pacote({}, "{\"nome\": \"Seguran\xe7" "a\"}"), "pesquisa incompleta"},
      {"cnaes vazio", pacote({}, R"({"nome": "A", "uf": "RS", "limite": 50, "cnaes": []})"),
       "escolha ao menos uma atividade"},
      {"limite fracao", pacote({}, R"({"nome": "A", "uf": "RS", "limite": 50.0, "cnaes": ["8011101"]})"),
       "limite invalido"},
      {"limite texto", pacote({}, R"({"nome": "A", "uf": "RS", "limite": "50", "cnaes": ["8011101"]})"),
       "limite invalido"},
      {"uf", pacote({}, R"({"nome": "A", "uf": "XX", "limite": 5, "cnaes": ["8011101"]})"), "uf invalida"},
      {"membro declarado grande",
       pacote({{"relatorio.md", std::string(LIMITE_BYTES + 1, 'a')}}), "arquivo invalido"},
      {"membro que mente o tamanho", mentiroso, "arquivo invalido"},
      {"soma dos membros", pacote(muitos), "arquivo invalido"},
      {"membro danificado", danificado, "arquivo invalido"},
      // Written, then refused by the row count: the folder goes away again.
      {"csv latin-1", pacote({}, META, "cnpj,razao\r\n1,Seguran\xe7" "a\r\n"), "csv invalido"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(mensagem_de([&] { bib.receber(c.bytes); }), c.erro) << c.descricao;
    EXPECT_EQ(arvore(raiz), std::set<std::string>{}) << c.descricao;
  }
  for (const std::string& nome : {"/meta.json", "../seguranca-rs.csv", "zondra/x/12345678000199.json",
                                  "Zondra/12345678000199.json", "zondra//12345678000199.json",
                                  "dados.txt", "../../fora.txt", "revalidacao/../../fora.json"}) {
    EXPECT_EQ(mensagem_de([&] { bib.receber(pacote({{nome, "{}"}})); }), "arquivo invalido") << nome;
    EXPECT_EQ(arvore(raiz), std::set<std::string>{}) << nome;
    // Nothing outside the library either; its root alone was made.
    EXPECT_EQ(arvore(tmp.caminho()), std::set<std::string>{"pesquisas/"}) << nome;
  }
}

TEST_F(Receber, NomesPastasEDuplicatas) {
  // A directory member creates nothing; a backslash is a slash; of two
  // members with one name the later content wins, in the earlier's place.
  std::string zip = apoio::zip_em_memoria({{"outra/", ""},
                                           {"meta.json", META},
                                           {"zondra/", ""},
                                           {"zondra\\12345678000199.json", "{\"z\": 1}"},
                                           {"seguranca-rs.csv", "cnpj\r\n"},
                                           {"seguranca-rs.cs_", CSV, false}});
  apoio::renomear(zip, "seguranca-rs.cs_", "seguranca-rs.csv");
  Json s = bib.receber(zip);
  const std::string id = s["pesquisas"][0]["id"];
  EXPECT_EQ(s["pesquisas"][0]["empresas"], 2);
  EXPECT_EQ(arvore(raiz / id), (std::set<std::string>{"pesquisa.json", "seguranca-rs.csv", "zondra/",
                                                      "zondra/12345678000199.json"}));
  EXPECT_EQ(apoio::ler(raiz / id / "seguranca-rs.csv"), CSV);
  EXPECT_EQ(apoio::ler(raiz / id / "zondra" / "12345678000199.json"), "{\"z\": 1}");
  // The receipt's own folder went with it: the root holds the index and the
  // search alone.
  EXPECT_EQ(apoio::nomes_em(raiz), (std::vector<std::string>{id, "indice.json"}));
}

// The package of the largest search (LIMITE_MAXIMO companies, each with both
// records, beside meta.json and the three files) is no package too many.
TEST_F(Receber, PacoteDaMaiorPesquisaPassa) {
  PastaTemporaria origem;
  const fs::path p = origem.caminho();
  apoio::escrever(p / "seguranca-rs.csv", CSV);
  apoio::escrever(p / "relatorio.md", "# Relatório\n");
  apoio::escrever(p / "revisao.json", "{}");
  for (long long i = 0; i < biblioteca::LIMITE_MAXIMO; ++i) {
    char nome[40];
    std::snprintf(nome, sizeof nome, "%014lld.json", 11222333000000LL + i);
    apoio::escrever(p / "zondra" / nome, "{}");
    apoio::escrever(p / "revalidacao" / nome, "{}");
  }
  std::string zip = plataforma::compactar(p, Json::parse(META));
  ASSERT_EQ(apoio::ler_zip(zip).size(), 4 + 2 * static_cast<std::size_t>(biblioteca::LIMITE_MAXIMO));
  Json s = bib.receber(zip);
  EXPECT_EQ(s["pesquisas"].size(), 1u);
}

// A package may list at most MEMBROS_MAXIMOS entries (directory members
// count): the largest search's files and records; a meta.json past 64 KiB is
// no description. Both are refused before anything is stored.
TEST_F(Receber, MembrosDemaisEMetaGrande) {
  std::vector<MembroZip> muitos;
  for (std::size_t i = 0; i + 2 < biblioteca::MEMBROS_MAXIMOS; ++i) {
    char nome[40];
    std::snprintf(nome, sizeof nome, "zondra/%014zu.json", i);
    muitos.push_back({nome, "{}"});
  }
  std::vector<MembroZip> mil = {{"meta.json", META}, {"seguranca-rs.csv", CSV}};
  mil.insert(mil.end(), muitos.begin(), muitos.end());
  Json s = bib.receber(apoio::zip_em_memoria(mil));
  EXPECT_EQ(s["pesquisas"].size(), 1u) << biblioteca::MEMBROS_MAXIMOS << " entries are read";
  mil.push_back({"revalidacao/", ""});
  EXPECT_EQ(mensagem_de([&] { bib.receber(apoio::zip_em_memoria(mil)); }), "pesquisa grande demais");

  std::string meta = META;
  meta.insert(meta.size() - 1, ", \"x\": \"" + std::string(64 * 1024, 'x') + "\"");
  EXPECT_EQ(mensagem_de([&] { bib.receber(pacote({}, meta)); }), "arquivo invalido");
  EXPECT_EQ(bib.ler()["pesquisas"].size(), 1u);
  EXPECT_EQ(apoio::nomes_em(raiz).size(), 2u) << "no receipt folder left behind";
}

// Two packages are received at once at most: a third asking meanwhile is
// told to come back (Sobrecarga, 503 with Retry-After at the endpoint); when
// one ends its place is free again.
TEST_F(Receber, DoisRecebimentosDeCadaVez) {
  auto a = bib.comecar_recebimento();
  auto b = bib.comecar_recebimento();
  try {
    bib.receber(pacote());
    ADD_FAILURE() << "a third receipt was let in";
  } catch (const Sobrecarga& e) {
    EXPECT_EQ(e.segundos, 5);
    EXPECT_STREQ(e.what(), "Outras pesquisas estão sendo recebidas agora; tente de novo em instantes.");
  }
  EXPECT_EQ(apoio::nomes_em(raiz).size(), 2u) << "the two receipts' folders";
  a.reset();
  EXPECT_EQ(bib.receber(pacote())["pesquisas"].size(), 1u);
  b.reset();
  EXPECT_EQ(apoio::nomes_em(raiz).size(), 2u) << "the search and the index";
}

// At start the library removes what writers killed half-way left: receipt
// folders, temporary siblings of rewrites and the enrichment writers' own
// temporaries, in the root and in the folders the index names. Folders that
// no index entry names and that do not carry the receipt's mark, and files
// that are not temporaries, stay.
TEST_F(Receber, SobrasRemovidasNaPartida) {
  Json s = bib.receber(pacote());
  const std::string id = s["pesquisas"][0]["id"];
  const fs::path p = raiz / id;
  const std::vector<fs::path> sobras = {
      raiz / ".recebendo-0123456789ab" / "pesquisa" / "zondra" / "12345678000199.json",
      raiz / "indice.json.tmp",
      p / "revisao.json.tmp",
      p / "seguranca-rs.csv.tmp",
      p / "seguranca-rs.sqlite.tmp-journal",
      p / "revisao.json.tmp.00c0ffee1234",
      p / "seguranca-rs.sqlite.tmp.00c0ffee1234-journal",
      p / "seguranca-rs.sqlite.tmp.00c0ffee1234-wal",
      p / "zondra" / "12345678000199.json.tmp.0a1b2c3d4e5f",
      p / "revalidacao" / "12345678000199.json.tmp.00000000ffff",
  };
  const std::vector<fs::path> ficam = {
      raiz / "20250101000000-rs-orfa" / "seguranca-rs.csv.tmp",
      p / "revisao.json.danificado-20250101-000000",
      p / "zondra" / "12345678000199.json",
      p / "notas.tmp.txt",
  };
  for (const auto& f : sobras) apoio::escrever(f, "x");
  for (const auto& f : ficam) apoio::escrever(f, "x");
  biblioteca::Biblioteca nova(raiz, tmp / "cache");
  nova.garantir_inicial(tmp / "nenhum.csv", tmp / "nenhum.json");
  for (const auto& f : sobras) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(raiz / ".recebendo-0123456789ab"));
  for (const auto& f : ficam) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST_F(Receber, SoCabecalhoFicaSemResultadoENaoAbre) {
  apoio::escrever(tmp / "inicial.csv", CSV);
  Json inicial = bib.garantir_inicial(tmp / "inicial.csv", tmp / "nenhum.json");
  Json s = bib.receber(pacote({}, META, "cnpj,razao_social\r\n"));
  ASSERT_EQ(s["pesquisas"].size(), 2u);
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "sem resultado");
  EXPECT_EQ(s["pesquisas"][0]["empresas"], 0);
  EXPECT_EQ(s["aberta"], inicial["aberta"]);
}

TEST_F(Receber, LimitesExatos) {
  // A member of exactly the limit is read, whatever size it declares (the
  // real size decides; one byte more is refused in RecusasNaoDeixamNada).
  std::string exato = pacote({{"relatorio.md", std::string(LIMITE_BYTES, 'a')}});
  apoio::declarar_tamanho(exato, "relatorio.md", 100);
  Json s = bib.receber(exato);
  const std::string id = s["pesquisas"][0]["id"];
  EXPECT_EQ(fs::file_size(raiz / id / "relatorio.md"), LIMITE_BYTES);

  // A package of exactly the limit is read: a stored member sized to fill it.
  auto com = [](std::size_t n) {
    return pacote({{"relatorio.md", aleatorio(n), false}}, R"({"nome": "Exato", "uf": "RS", "limite": 5, "cnaes": ["8011101"]})");
  };
  std::string zip = com(LIMITE_BYTES - 4096);
  zip = com(LIMITE_BYTES - 4096 + (LIMITE_BYTES - zip.size()));
  ASSERT_EQ(zip.size(), LIMITE_BYTES);
  s = bib.receber(zip);
  EXPECT_EQ(s["pesquisas"][0]["nome"], "Exato");
  zip.push_back('\0');
  EXPECT_EQ(mensagem_de([&] { bib.receber(zip); }), "pesquisa grande demais");
}

TEST(EnderecoPlataforma, AparaEValida) {
  EXPECT_EQ(plataforma::endereco_plataforma("  http://127.0.0.1:8765//  "), "http://127.0.0.1:8765");
  EXPECT_EQ(plataforma::endereco_plataforma("HTTPS://plataforma.exemplo/quorvi/"),
            "HTTPS://plataforma.exemplo/quorvi");
  EXPECT_EQ(plataforma::endereco_plataforma("http://usuario@host:1"), "http://usuario@host:1");
  for (const std::string& ruim : {"", "   ", "ftp://127.0.0.1", "localhost:8765", "https://",
                                  "http:///caminho", "http:127.0.0.1", "//127.0.0.1:8765",
                                  "127.0.0.1", "http://?x", "javascript:alert(1)"})
    EXPECT_EQ(mensagem_de([&] { plataforma::endereco_plataforma(ruim); }), "endereco invalido") << ruim;
}

TEST(ErroHttp, MensagemDaResposta) {
  struct Caso {
    long status;
    std::string corpo, mensagem;
  };
  const Caso casos[] = {
      {401, R"({"erro": "Entre para continuar."})", "E-mail ou senha da plataforma incorretos."},
      {401, "", "E-mail ou senha da plataforma incorretos."},
      {400, R"({"erro": "escolha ao menos uma atividade"})", "escolha ao menos uma atividade"},
      {500, "<html>erro</html>", "A plataforma não recebeu a pesquisa."},
      {502, R"({"erro": ""})", "A plataforma não recebeu a pesquisa."},
      {404, R"(["erro"])", "A plataforma não recebeu a pesquisa."},
      {409, R"({"erro": "pesquisa em andamento"})", "pesquisa em andamento"},
  };
  for (const auto& c : casos) {
    http::Resposta r;
    r.status = c.status;
    r.corpo = c.corpo;
    EXPECT_EQ(plataforma::_erro_http(r), c.mensagem) << c.status << " " << c.corpo;
  }
}

TEST(Enviar, EnderecoEPacoteAntesDaRede) {
  PastaTemporaria tmp;
  const Json meta = Json::parse(META);
  const std::string ninguem = "http://127.0.0.1:" + std::to_string(apoio::porta_livre());
  // Without a result file nothing is sent: the folder fails before the network.
  EXPECT_EQ(mensagem_de([&] { plataforma::enviar(tmp.caminho(), meta, ninguem, "a@b.c", "x"); }),
            "pesquisa incompleta");
  EXPECT_EQ(mensagem_de([&] { plataforma::enviar_token(tmp.caminho(), meta, ninguem, "t"); }),
            "pesquisa incompleta");
  EXPECT_EQ(mensagem_de([&] { plataforma::enviar_token(tmp.caminho(), meta, "ftp://127.0.0.1", "t"); }),
            "endereco invalido");
  apoio::escrever(tmp / "seguranca-rs.csv", CSV);
  // The cause in Portuguese, never curl's English ("Failed to connect to
  // 127.0.0.1 port ...: Couldn't connect to server").
  for (const std::string& m :
       {mensagem_de([&] { plataforma::enviar(tmp.caminho(), meta, ninguem, "a@b.c", "x"); }),
        mensagem_de([&] { plataforma::enviar_token(tmp.caminho(), meta, ninguem + "/", "t"); })})
    EXPECT_EQ(m, "Não foi possível falar com a plataforma: a conexão foi recusada; confira o endereço e se o "
                 "servidor está no ar.");
  try {
    plataforma::enviar_token(tmp.caminho(), meta, ninguem, "t");
    ADD_FAILURE() << "enviou";
  } catch (const FalhaPlataforma&) {
  }
  // A token that would add header lines of its own never leaves.
  EXPECT_EQ(mensagem_de([&] { plataforma::enviar_token(tmp.caminho(), meta, ninguem, "t\r\nX-A: 1"); }),
            "E-mail ou senha da plataforma incorretos.");
}

// Links in a search folder point outside the search: a package carries only
// regular files that are not links, from folders that are not links.
TEST(Compactar, LinksFicamDeFora) {
  struct Caso {
    std::string descricao;
    std::function<void(const fs::path& pasta, const fs::path& fora)> preparar;
    std::vector<std::string> membros;
  };
  const std::vector<std::string> base = {"meta.json", "seguranca-rs.csv", "zondra/12345678000199.json",
                                         "revalidacao/11222333000181.json"};
  auto sem = [&](const std::string& tirar) {
    std::vector<std::string> r;
    for (const auto& m : base)
      if (m != tirar) r.push_back(m);
    return r;
  };
  const std::vector<Caso> casos = {
      {"nenhum link", [](const fs::path&, const fs::path&) {}, base},
      {"registro da pesquisa web que é link",
       [](const fs::path& p, const fs::path& fora) {
         fs::create_symlink(fora / "segredo.json", p / "zondra" / "44555666000172.json");
       },
       base},
      {"registro de revalidação que é link",
       [](const fs::path& p, const fs::path& fora) {
         fs::create_symlink(fora / "segredo.json", p / "revalidacao" / "44555666000172.json");
       },
       base},
      {"link no lugar de um registro de verdade",
       [](const fs::path& p, const fs::path& fora) {
         fs::remove(p / "zondra" / "12345678000199.json");
         fs::create_symlink(fora / "segredo.json", p / "zondra" / "12345678000199.json");
       },
       sem("zondra/12345678000199.json")},
      {"pasta zondra que é link",
       [](const fs::path& p, const fs::path& fora) {
         fs::remove_all(p / "zondra");
         apoio::escrever(fora / "zondra" / "99888777000166.json", "{\"de\": \"fora\"}");
         fs::create_directory_symlink(fora / "zondra", p / "zondra");
       },
       sem("zondra/12345678000199.json")},
      {"relatório que é link",
       [](const fs::path& p, const fs::path& fora) { fs::create_symlink(fora / "segredo.json", p / "relatorio.md"); },
       base},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    PastaTemporaria tmp, fora;
    const fs::path p = tmp.caminho();
    apoio::escrever(fora / "segredo.json", "{\"segredo\": 1}");
    apoio::escrever(p / "seguranca-rs.csv", CSV);
    apoio::escrever(p / "zondra" / "12345678000199.json", "{\"z\": 1}");
    apoio::escrever(p / "revalidacao" / "11222333000181.json", "{\"r\": 1}");
    c.preparar(p, fora.caminho());
    auto membros = apoio::ler_zip(plataforma::compactar(p, Json::parse(META)));
    EXPECT_EQ(nomes(membros), c.membros);
    for (const auto& m : membros) EXPECT_EQ(m.conteudo.find("fora"), std::string::npos) << m.nome;
    for (const auto& m : membros) EXPECT_EQ(m.conteudo.find("segredo"), std::string::npos) << m.nome;
  }
  // A result table that is a link is no result table.
  PastaTemporaria tmp, fora;
  apoio::escrever(fora / "seguranca-rs.csv", CSV);
  fs::create_symlink(fora / "seguranca-rs.csv", tmp / "seguranca-rs.csv");
  EXPECT_EQ(mensagem_de([&] { plataforma::compactar(tmp.caminho(), Json::parse(META)); }), "pesquisa incompleta");
}

// A search without activities (the first one, imported from the initial
// CSV) is packed with the activities of its rows, in order of first
// appearance, and the platform takes it like any other.
TEST(MetaDoPacote, AtividadesDasLinhasQuandoAEntradaNaoTem) {
  PastaTemporaria tmp;
  const fs::path p = tmp.caminho();
  apoio::escrever(p / "seguranca-rs.csv",
                  "cnpj,razao_social,cnae\r\n"
                  "11222333000181,Alfa,8012900\r\n"
                  "22333444000172,Beta,8011101\r\n"
                  "33444555000163,Gama,8012900\r\n"
                  "44555666000172,Delta,\r\n"
                  "55666777000183,Épsilon,80.11-1\r\n");
  Json inicial = Json::parse(
      R"({"id": "x", "nome": "Segurança no RS", "uf": "RS", "limite": 50, "cnaes": [], "portes": ["03", "05"]})");
  Json meta = plataforma::meta_do_pacote(inicial, p);
  EXPECT_EQ(json_linha(meta, true),
            R"({"nome": "Segurança no RS", "uf": "RS", "limite": 50, "cnaes": ["8012900", "8011101"], "portes": ["03", "05"]})");
  // The library entry itself is left as it is.
  EXPECT_EQ(inicial["cnaes"], Json::array());
  // A search that names its activities keeps them.
  Json com = inicial;
  com["cnaes"] = Json::array({"8020001"});
  EXPECT_EQ(plataforma::meta_do_pacote(com, p)["cnaes"], Json::array({"8020001"}));

  // Received like any other search.
  PastaTemporaria destino;
  biblioteca::Biblioteca bib(destino / "pesquisas", destino / "cache");
  Json resumo = bib.receber(plataforma::compactar(p, meta));
  EXPECT_EQ(resumo["pesquisas"][0]["cnaes"], Json::array({"8012900", "8011101"}));
  EXPECT_EQ(resumo["pesquisas"][0]["empresas"], 5);
  // Without the rows' activities the platform refuses the package.
  EXPECT_EQ(mensagem_de([&] { bib.receber(plataforma::compactar(p, plataforma::meta_da_entrada(inicial))); }),
            "escolha ao menos uma atividade");
}

namespace {

// A platform stand-in on loopback: answers the sign-in with a cookie and the
// import with a library summary; the path `lento` gets its answer one byte
// every 250 ms (about 8 s for the whole answer), each wait far below the
// limits of the call.
struct PlataformaLenta {
  explicit PlataformaLenta(std::string lento) : lento_(std::move(lento)) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(escuta_.porta()); }

 private:
  void atender(int s) {
    std::string cabeca, resto;
    if (!apoio::rede::ler_cabeca(s, cabeca, resto)) return;
    std::size_t tamanho = std::strtoul(apoio::rede::cabecalho(cabeca, "Content-Length").c_str(), nullptr, 10);
    char buf[65536];
    while (resto.size() < tamanho) {
      ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) return;
      resto.append(buf, static_cast<std::size_t>(n));
    }
    const std::string caminho = cabeca.substr(cabeca.find(' ') + 1, cabeca.find(' ', cabeca.find(' ') + 1) - cabeca.find(' ') - 1);
    const bool entrada = caminho == "/api/login";
    std::string corpo = entrada ? R"({"email": "a@b.c", "admin": false})"
                                : R"({"aberta": "x", "pesquisas": [], "job": {}})";
    std::string cab = std::string(entrada ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 201 Created\r\n") +
                      "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                      std::to_string(corpo.size()) + "\r\n" +
                      (entrada ? "Set-Cookie: quorvi_sessao=abc; Path=/; HttpOnly\r\n" : "") + "\r\n";
    if (caminho != lento_) {
      apoio::rede::enviar_tudo(s, cab + corpo);
      return;
    }
    apoio::rede::enviar_tudo(s, cab);
    for (char c : corpo) {
      if (escuta_.parando() || !apoio::rede::enviar_tudo(s, &c, 1)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  std::string lento_;
  apoio::rede::Escuta escuta_{[this](int s) { atender(s); }};
};

}  // namespace

// The time limits bound the whole exchange: a platform that trickles its
// answer is cut off at the limit, not kept waiting on until it is done.
TEST(Enviar, PrazoValeParaATrocaInteira) {
  PastaTemporaria tmp;
  apoio::escrever(tmp / "seguranca-rs.csv", CSV);
  const Json meta = Json::parse(META);
  const plataforma::Prazos curtos{std::chrono::seconds(2), std::chrono::seconds(2)};
  struct Caso {
    std::string lento;
    bool com_senha;
  };
  for (const Caso& c : {Caso{"/api/login", true}, Caso{"/api/pesquisas/importar", true},
                        Caso{"/api/pesquisas/importar", false}}) {
    SCOPED_TRACE(c.lento + (c.com_senha ? " (senha)" : " (token)"));
    PlataformaLenta plataforma(c.lento);
    auto antes = std::chrono::steady_clock::now();
    std::string m = mensagem_de([&] {
      if (c.com_senha)
        plataforma::enviar(tmp.caminho(), meta, plataforma.base(), "a@b.c", "x", curtos);
      else
        plataforma::enviar_token(tmp.caminho(), meta, plataforma.base(), "t", curtos);
    });
    EXPECT_EQ(m.rfind("Não foi possível falar com a plataforma: ", 0), 0u) << m;
    EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(6));
  }
}
