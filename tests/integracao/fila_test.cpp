// The review queue over real servers on loopback: the server command with its
// library (the initial CSV imported as the open search), a library with no
// open search, and a server without a library built in-process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/respostas.h"
#include "apoio/tela.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/fila/fila.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/rodada/leitura.h"
#include "prospeccao/rotas/servidor.h"

using namespace prospeccao;
namespace fs = std::filesystem;

using apoio::json_de;

namespace {

const std::string CABECALHO_APTAS =
    "cnpj,razao_social,municipio,cnae,porte,telefone,email,socio_nome,nota\r\n";

exportar::Fontes fontes() {
  exportar::Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  f.estabelecimento = {"https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip", f.coletado_em,
                       "alta", "publico"};
  f.empresa = {"https://espelho/arquivos/2026-09-14/Empresas*.zip", f.coletado_em, "alta", "publico"};
  f.socio = {"https://espelho/arquivos/2026-09-14/Socios*.zip", f.coletado_em, "alta", "publico"};
  return f;
}

std::string cnpj_de(int i) {
  std::string s = std::to_string(11222333000100LL + i);
  return s;
}

// A result CSV of `n` companies; the first has accents and a comma.
void gravar_fila(const fs::path& csv, int n) {
  std::vector<Registro> linhas;
  for (int i = 0; i < n; ++i) {
    Registro r = {{"cnpj", cnpj_de(i)},
                  {"razao_social", i == 0 ? "Vigilância Pampa, Ltda" : "Empresa " + std::to_string(i)},
                  {"cnae", "8011101"},
                  {"municipio", "PORTO ALEGRE"},
                  {"porte", "Demais"},
                  {"email", "contato" + std::to_string(i) + "@exemplo.com.br"}};
    linhas.push_back(exportar::linha_csv(r, fontes()));
  }
  exportar::gravar_csv(csv, linhas);
}

apoio::RespostaHttp revisar(unsigned short porta, const std::string& corpo) {
  return apoio::pedir(porta, "POST", "/api/revisao", corpo);
}

std::string corpo_revisao(const std::string& cnpj, const std::string& status,
                          const std::string& nota = "") {
  return json_linha(Json{{"cnpj", cnpj}, {"status", status}, {"nota", nota}}, true);
}

std::vector<std::string> chaves(const Json& j) {
  std::vector<std::string> r;
  for (auto it = j.begin(); it != j.end(); ++it) r.push_back(it.key());
  return r;
}

// The server of these tests, and where it keeps the open search's reviews.
struct Tela : apoio::TelaLocal {
  // The reviews file of the library's open search.
  fs::path revisao_aberta() {
    auto indice = ler_json_utf8(apoio::ler(tmp / "pesquisas/indice.json"));
    EXPECT_TRUE(indice.has_value());
    return tmp / "pesquisas" / (*indice)["aberta"].get<std::string>() / "revisao.json";
  }
};

}  // namespace

TEST(FilaIntegracao, BibliotecaComPesquisaAberta) {
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 3);
  const std::string revisao_inicial =
      "{\n  \"" + cnpj_de(2) + "\": {\n    \"status\": \"descartada\",\n    \"nota\": \"antiga\",\n"
      "    \"atualizado_em\": \"2026-01-01T00:00:00+00:00\"\n  }\n}";
  apoio::escrever(t.tmp / "revisao.json", revisao_inicial);
  t.iniciar();

  auto r = apoio::pedir(t.porta, "GET", "/api/empresas");
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(r.corpo.find("Vigilância Pampa, Ltda"), std::string::npos) << "UTF-8 kept";
  Json p = json_de(r);
  EXPECT_EQ(chaves(p), (std::vector<std::string>{"competencia", "coletado_em", "empresas",
                                                 "pesquisa", "total"}));
  EXPECT_EQ(p["competencia"], "2026-09-14");
  EXPECT_EQ(p["coletado_em"], "2026-09-24T10:00:00+00:00");
  EXPECT_EQ(p["total"], 3);
  auto indice = ler_json_utf8(apoio::ler(t.tmp / "pesquisas/indice.json"));
  ASSERT_TRUE(indice);
  EXPECT_EQ(p["pesquisa"]["id"], (*indice)["aberta"]);
  EXPECT_EQ(p["pesquisa"], (*indice)["pesquisas"][0]);
  EXPECT_EQ(p["empresas"][2]["revisao"], (Json{{"status", "descartada"}, {"nota", "antiga"}}));
  EXPECT_EQ(p["empresas"][0]["revisao"]["status"], "nova");
  EXPECT_EQ(p["empresas"][0]["fontes"]["razao_social"]["fonte"],
            "https://espelho/arquivos/2026-09-14/Empresas*.zip");

  // The answers of the review endpoint, in the order the checks run.
  struct Caso {
    std::string corpo;
    int status;
    std::string resposta;
  };
  const std::string c0 = cnpj_de(0), c1 = cnpj_de(1);
  for (const Caso& c : std::vector<Caso>{
           {corpo_revisao("99999999000199", "apta"), 404, R"({"erro": "cnpj fora da fila"})"},
           {corpo_revisao("11.222.333/0001-00", "apta"), 404, R"({"erro": "cnpj fora da fila"})"},
           {corpo_revisao(c0, "APTA"), 400, R"({"erro": "status invalido"})"},
           {corpo_revisao(c0, "aprovada"), 400, R"({"erro": "status invalido"})"},
           {"{\"cnpj\": " + c1 + ", \"status\": \"revisar\"}", 200, R"({"ok": true})"},
           {corpo_revisao(c0, "apta", "  Ligar às 9h, diretoria  "), 200, R"({"ok": true})"},
           {"[1, 2]", 400, R"({"erro": "json invalido"})"},
           {"nao e json", 400, R"({"erro": "json invalido"})"},
       }) {
    auto rr = revisar(t.porta, c.corpo);
    EXPECT_EQ(rr.status, c.status) << c.corpo;
    EXPECT_EQ(rr.corpo, c.resposta) << c.corpo;
    EXPECT_EQ(rr.cabecalho("Content-Type"), "application/json; charset=utf-8") << c.corpo;
  }

  // The open search's file: the old entry keeps its place, new ones go last,
  // the note is trimmed, non-ASCII kept; the initial file is not touched.
  std::string arquivo = apoio::ler(t.revisao_aberta());
  auto rev = ler_json_utf8(arquivo);
  ASSERT_TRUE(rev) << arquivo;
  EXPECT_EQ(chaves(*rev), (std::vector<std::string>{cnpj_de(2), c1, c0}));
  EXPECT_EQ((*rev)[c0]["nota"], "Ligar às 9h, diretoria");
  EXPECT_NE(arquivo.find("às"), std::string::npos);
  EXPECT_NE(arquivo.back(), '\n');
  EXPECT_EQ(apoio::ler(t.tmp / "revisao.json"), revisao_inicial);

  r = apoio::pedir(t.porta, "GET", "/api/aptas.csv");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_FALSE(r.cabecalho("Content-Disposition").has_value());
  EXPECT_EQ(r.corpo, CABECALHO_APTAS + c0 +
                         ",\"Vigilância Pampa, Ltda\",PORTO ALEGRE,8011101,Demais,,"
                         "contato0@exemplo.com.br,,\"Ligar às 9h, diretoria\"\r\n");

  // Back to "nova": the member goes and the company leaves the approved CSV.
  ASSERT_EQ(revisar(t.porta, corpo_revisao(c0, "nova")).status, 200);
  EXPECT_EQ(apoio::pedir(t.porta, "GET", "/api/aptas.csv").corpo, CABECALHO_APTAS);
  rev = ler_json_utf8(apoio::ler(t.revisao_aberta()));
  EXPECT_EQ(chaves(*rev), (std::vector<std::string>{cnpj_de(2), c1}));
}

// The queue package built straight from the files (with the library index
// when given), as every request built it before the queue was kept in memory.
std::string pacote_dos_arquivos(const fs::path& csv, const fs::path& revisao, const Json* indice) {
  Json pacote = {{"competencia", ""}, {"coletado_em", ""}, {"empresas", Json::array()}};
  if (auto t = exportar::carregar_csv(csv)) {
    pacote["competencia"] = t->competencia;
    pacote["coletado_em"] = t->coletado_em;
    pacote["empresas"] = fila::com_revisao(t->empresas, revisoes::ler_revisoes(revisao));
  }
  if (indice) {
    Json pesquisa = nullptr;
    for (const auto& e : (*indice)["pesquisas"])
      if (e["id"] == (*indice)["aberta"]) pesquisa = e;
    pacote["pesquisa"] = pesquisa;
  }
  pacote["total"] = pacote["empresas"].size();
  return json_linha(pacote, true);
}

// Changes and reads from many request threads at once: no change is lost,
// every read is a whole answer, and the last one equals the files.
TEST(FilaIntegracao, RevisoesConcorrentesNaoSePerdem) {
  Tela t;
  const int EMPRESAS = 8, RODADAS = 6;
  gravar_fila(t.tmp / "seguranca-rs.csv", EMPRESAS);
  t.iniciar();
  std::vector<std::thread> threads;
  std::atomic<int> falhas{0}, leituras_ruins{0};
  std::atomic<bool> fim{false};
  for (int k = 0; k < 3; ++k) {
    threads.emplace_back([&] {
      while (!fim) {
        auto r = apoio::pedir(t.porta, "GET", "/api/empresas");
        auto j = ler_json_utf8(r.corpo);
        if (r.status != 200 || !j || (*j)["total"] != EMPRESAS) ++leituras_ruins;
      }
    });
  }
  std::vector<std::thread> revisores;
  for (int i = 0; i < EMPRESAS; ++i) {
    revisores.emplace_back([&, i] {
      for (int k = 0; k < RODADAS; ++k) {
        // Every thread also touches a company shared by all of them.
        auto a = revisar(t.porta, corpo_revisao(cnpj_de(i), k % 2 ? "apta" : "revisar",
                                                "nota " + std::to_string(k)));
        auto b = revisar(t.porta, corpo_revisao(cnpj_de(0), "descartada", "t" + std::to_string(i)));
        if (a.status != 200 || b.status != 200) ++falhas;
        // Once answered, the change is in the next read.
        if (i != 0) {
          Json p = json_de(apoio::pedir(t.porta, "GET", "/api/empresas"));
          if (p["empresas"][i]["revisao"]["nota"] != "nota " + std::to_string(k)) ++falhas;
        }
      }
    });
  }
  for (auto& th : revisores) th.join();
  fim = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(falhas, 0);
  EXPECT_EQ(leituras_ruins, 0);
  auto rev = ler_json_utf8(apoio::ler(t.revisao_aberta()));
  ASSERT_TRUE(rev);
  EXPECT_EQ(rev->size(), static_cast<std::size_t>(EMPRESAS));
  for (int i = 1; i < EMPRESAS; ++i) {
    EXPECT_EQ((*rev)[cnpj_de(i)]["status"], "apta") << i;
    EXPECT_EQ((*rev)[cnpj_de(i)]["nota"], "nota " + std::to_string(RODADAS - 1)) << i;
  }
  EXPECT_EQ((*rev)[cnpj_de(0)]["status"], "descartada");
  auto indice = ler_json_utf8(apoio::ler(t.tmp / "pesquisas/indice.json"));
  ASSERT_TRUE(indice);
  fs::path pasta = t.revisao_aberta().parent_path();
  EXPECT_EQ(apoio::pedir(t.porta, "GET", "/api/empresas").corpo,
            pacote_dos_arquivos(pasta / "seguranca-rs.csv", pasta / "revisao.json", &*indice));
}

// What goes over the wire equals the package built from the files, and a CSV
// changed on disk (even within the same second) is seen at the next read.
TEST(FilaIntegracao, RespostaSegueOsArquivos) {
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 3);
  t.iniciar();
  fs::path pasta = t.revisao_aberta().parent_path();
  const fs::path csv = pasta / "seguranca-rs.csv", revisao = pasta / "revisao.json";
  auto indice = ler_json_utf8(apoio::ler(t.tmp / "pesquisas/indice.json"));
  ASSERT_TRUE(indice);
  auto confere = [&](const std::string& quando) {
    auto r = apoio::pedir(t.porta, "GET", "/api/empresas");
    EXPECT_EQ(r.corpo, pacote_dos_arquivos(csv, revisao, &*indice)) << quando;
    EXPECT_EQ(r.cabecalho("Content-Length"), std::to_string(r.corpo.size())) << quando;
    return r;
  };
  confere("inicio");
  confere("de novo, da memoria");
  ASSERT_EQ(revisar(t.porta, corpo_revisao(cnpj_de(1), "apta", "às 9h")).status, 200);
  confere("depois de uma revisao");

  // The CSV replaced in place with more companies, its time set back.
  auto antes = fs::last_write_time(csv);
  gravar_fila(csv, 5);
  fs::last_write_time(csv, antes);
  auto r = confere("csv trocado");
  EXPECT_EQ(json_de(r)["total"], 5);
  // A company that only the new CSV has can be reviewed.
  EXPECT_EQ(revisar(t.porta, corpo_revisao(cnpj_de(4), "revisar")).status, 200);
  // The reviews file edited by hand is seen too.
  apoio::escrever(revisao, "{\"" + cnpj_de(2) + "\": {\"status\": \"descartada\", \"nota\": \"à mão\"}}");
  r = confere("revisoes editadas");
  EXPECT_EQ(json_de(r)["empresas"][2]["revisao"]["nota"], "à mão");
  EXPECT_EQ(apoio::pedir(t.porta, "GET", "/api/aptas.csv").corpo, CABECALHO_APTAS);
}

TEST(FilaIntegracao, BibliotecaSemPesquisaAberta) {
  Tela t;  // no initial CSV: the library stays empty
  t.iniciar();
  auto r = apoio::pedir(t.porta, "GET", "/api/empresas");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo,
            R"({"competencia": "", "coletado_em": "", "empresas": [], "pesquisa": null, "total": 0})");
  r = revisar(t.porta, corpo_revisao(cnpj_de(0), "apta"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.corpo, R"({"erro": "cnpj fora da fila"})");
  r = apoio::pedir(t.porta, "GET", "/api/aptas.csv");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, CABECALHO_APTAS);
}

// Without a library the queue works on the server's own CSV and reviews file.
TEST(FilaIntegracao, SemBibliotecaNoProprioProcesso) {
  apoio::PastaTemporaria tmp;
  ::setenv("QUORVI_LOCAL", "1", 1);
  auto csv = tmp / "seguranca-rs.csv", revisao = tmp / "revisao.json";
  fs::create_directories(tmp / "web");
  auto servidor = rotas::servir(csv, tmp / "web", revisao, apoio::porta_livre());
  std::thread th([&] { servidor->servir_sempre(); });
  const unsigned short porta = servidor->porta();

  // No CSV yet: an empty queue, with no "pesquisa" member.
  auto r = apoio::pedir(porta, "GET", "/api/empresas");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, R"({"competencia": "", "coletado_em": "", "empresas": [], "total": 0})");
  EXPECT_EQ(revisar(porta, corpo_revisao(cnpj_de(0), "nova")).status, 404);

  // "nova" on a fresh queue still writes the file: {}.
  gravar_fila(csv, 2);
  r = revisar(porta, corpo_revisao(cnpj_de(1), "nova"));
  EXPECT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(apoio::ler(revisao), "{}");
  EXPECT_EQ(apoio::temporarios_em(tmp.caminho()), std::vector<std::string>{});
  EXPECT_EQ(revisar(porta, corpo_revisao(cnpj_de(1), "apta", "sim")).status, 200);
  Json p = json_de(apoio::pedir(porta, "GET", "/api/empresas"));
  EXPECT_EQ(p["total"], 2);
  EXPECT_FALSE(p.contains("pesquisa"));
  EXPECT_EQ(p["empresas"][1]["revisao"]["status"], "apta");

  // A broken reviews file reads as none; the next change starts from empty,
  // with the broken file kept aside first and the log saying where.
  apoio::escrever(revisao, "{quebrado");
  p = json_de(apoio::pedir(porta, "GET", "/api/empresas"));
  EXPECT_EQ(p["empresas"][1]["revisao"]["status"], "nova");
  testing::internal::CaptureStderr();
  EXPECT_EQ(revisar(porta, corpo_revisao(cnpj_de(0), "revisar")).status, 200);
  const std::string log = testing::internal::GetCapturedStderr();
  auto rev = ler_json_utf8(apoio::ler(revisao));
  ASSERT_TRUE(rev);
  EXPECT_EQ(chaves(*rev), std::vector<std::string>{cnpj_de(0)});
  std::vector<fs::path> aparte;
  for (const auto& e : fs::directory_iterator(tmp.caminho()))
    if (e.path().filename().string().rfind("revisao.json.danificado-", 0) == 0) aparte.push_back(e.path());
  ASSERT_EQ(aparte.size(), 1u);
  EXPECT_EQ(apoio::ler(aparte[0]), "{quebrado");
  EXPECT_NE(log.find(aparte[0].string()), std::string::npos) << log;

  // The CSV exists but is not UTF-8: every queue endpoint says so, the file
  // of reviews is left alone, and the server goes on.
  std::string antes = apoio::ler(revisao);
  apoio::escrever(csv, "cnpj,razao_social\r\n" + cnpj_de(0) + ",Seguran\xe7" "a\r\n");
  for (auto [metodo, alvo, corpo] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "/api/empresas", ""},
           {"GET", "/api/aptas.csv", ""},
           {"POST", "/api/revisao", corpo_revisao(cnpj_de(0), "apta")}}) {
    r = apoio::pedir(porta, metodo, alvo, corpo);
    EXPECT_EQ(r.status, 500) << alvo;
    EXPECT_EQ(r.corpo, R"({"erro": "csv ilegivel"})") << alvo;
  }
  EXPECT_EQ(apoio::ler(revisao), antes);
  gravar_fila(csv, 1);
  EXPECT_EQ(apoio::pedir(porta, "GET", "/api/empresas").status, 200);

  servidor->parar();
  th.join();
}
