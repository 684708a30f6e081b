// The library endpoints over the real server command on loopback: summaries,
// starts answered 202 and 409, opening, the activity search while the mirror
// fails and after, a server without a library, and a whole search from the
// HTTP start to a review, against the loopback mirror of a generated register.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "apoio/respostas.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rotas/servidor.h"

using namespace prospeccao;
namespace fs = std::filesystem;
using std::chrono::steady_clock;

using apoio::json_de;
using apoio::erro;

namespace {

// A ZIP with one member holding `conteudo` (register tables are Latin-1).
void gravar_zip(const fs::path& caminho, const std::string& membro, const std::string& conteudo) {
  fs::create_directories(caminho.parent_path());
  int e = 0;
  zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
  ASSERT_NE(z, nullptr);
  zip_source_t* s = zip_source_buffer(z, conteudo.data(), conteudo.size(), 0);
  ASSERT_GE(zip_file_add(z, membro.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(z), 0);
}

// The three code tables a run fetches first; the activity table knows the
// security codes and one construction code.
void gravar_tabelas(const fs::path& pasta) {
  gravar_zip(pasta / "Cnaes.zip", "F.K03200$Z.D60913.CNAECSV",
             "\"8011101\";\"Atividades de vigil\xe2ncia e seguran\xe7" "a privada\"\r\n"
             "\"8012900\";\"Atividades de transporte de valores\"\r\n"
             "\"4120400\";\"Constru\xe7\xe3o de edif\xed" "cios\"\r\n");
  gravar_zip(pasta / "Municipios.zip", "F.K03200$Z.D60913.MUNICCSV", "\"8801\";\"PORTO ALEGRE\"\r\n");
  gravar_zip(pasta / "Qualificacoes.zip", "F.K03200$Z.D60913.QUALSCSV", "\"49\";\"S\xf3" "cio-Administrador\"\r\n");
}

// The server command in local mode, its library and cache in a temporary
// folder, the register mirror given by QUORVI_ESPELHO.
struct Tela {
  apoio::PastaTemporaria tmp;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<apoio::Processo> processo;

  void iniciar(const std::string& espelho,
               std::vector<std::pair<std::string, std::string>> ambiente = {}) {
    fs::create_directories(tmp / "web");
    ambiente.insert(ambiente.begin(), {{"QUORVI_LOCAL", "1"}, {"QUORVI_ESPELHO", espelho}});
    processo = std::make_unique<apoio::Processo>(
        apoio::pasta_bin() / "quorvi-tela",
        apoio::argumentos_tela(porta, tmp.caminho(), tmp.caminho()), ambiente);
    ASSERT_TRUE(processo->esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta)))
        << processo->erros();
  }
  apoio::RespostaHttp get(const std::string& alvo) { return apoio::pedir(porta, "GET", alvo); }
  apoio::RespostaHttp post(const std::string& alvo, const std::string& corpo) {
    return apoio::pedir(porta, "POST", alvo, corpo);
  }
  apoio::RespostaHttp iniciar_pesquisa(const Json& corpo) {
    return post("/api/pesquisas", json_linha(corpo, true));
  }
  // Polls the summary until the job has ended.
  Json aguardar_job(std::chrono::seconds limite = std::chrono::seconds(120)) {
    auto fim = steady_clock::now() + limite;
    Json s;
    do {
      s = json_de(get("/api/pesquisas"));
      if (s["job"]["rodando"] == false) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (steady_clock::now() < fim);
    ADD_FAILURE() << "o job nao terminou: " << s.dump();
    return s;
  }
};

Json pedido(Json limite, Json cnaes = Json::array({"8011101"}), std::string nome = "Vigilância SP") {
  return Json{{"nome", nome}, {"uf", "sp"}, {"limite", limite}, {"cnaes", cnaes}};
}

}  // namespace

TEST(BibliotecaHttp, ResumoAberturaERecusas) {
  Tela tela;
  apoio::escrever(tela.tmp / "seguranca-rs.csv", "cnpj,razao_social\r\n11222333000181,A\r\n");
  tela.iniciar("http://127.0.0.1:9/arquivos");

  auto r = tela.get("/api/pesquisas");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  EXPECT_NE(r.corpo.find("\"nome\": \"Segurança no RS\""), std::string::npos) << r.corpo;
  Json s = json_de(r);
  ASSERT_EQ(s["pesquisas"].size(), 1u);
  const std::string inicial = s["pesquisas"][0]["id"];
  EXPECT_EQ(s["aberta"], inicial);
  EXPECT_EQ(s["pesquisas"][0]["empresas"], 1);
  EXPECT_EQ(s["job"], Json::parse(R"({"rodando": false, "id": "", "erro": "", "log": [], "plataforma_id": ""})"));
  EXPECT_EQ(tela.get("/api/pesquisas?x=1").corpo, r.corpo);

  struct Caso {
    std::string alvo, corpo;
    std::string erro;
  };
  const std::string valido = R"("nome": "A", "cnaes": ["8011101"])";
  std::vector<Caso> casos = {
      {"/api/pesquisas", "{" + valido + R"(, "uf": "RS"})", "limite invalido"},  // no limit
      {"/api/pesquisas", "{" + valido + R"(, "uf": "RS", "limite": null})", "limite invalido"},
      {"/api/pesquisas", "{" + valido + R"(, "uf": "RS", "limite": "5x"})", "limite invalido"},
      {"/api/pesquisas", "{" + valido + R"(, "uf": "RS", "limite": [5]})", "limite invalido"},
      {"/api/pesquisas", "{" + valido + R"(, "uf": "RS", "limite": false})", "limite invalido"},
      {"/api/pesquisas", "{" + valido + R"(, "uf": "sp", "limite": 5001})", "limite invalido"},
      {"/api/pesquisas", "{" + valido + R"(, "uf": "XX", "limite": 50})", "uf invalida"},
      {"/api/pesquisas", "{" + valido + R"(, "uf": "XX", "limite": 5001})", "uf invalida"},
      {"/api/pesquisas", R"({"nome": " ", "uf": "RS", "limite": 5, "cnaes": ["8011101"]})",
       "nome invalido"},
      {"/api/pesquisas", R"({"nome": "A", "uf": "RS", "limite": 5, "cnaes": []})",
       "escolha ao menos uma atividade"},
      {"/api/pesquisas", R"({"nome": "A", "uf": "RS", "limite": 5, "cnaes": ["8011101"], "portes": []})",
       "escolha ao menos um porte"},
      {"/api/pesquisas", "{", "json invalido"},
      {"/api/pesquisas", "[1]", "json invalido"},
      {"/api/pesquisas", "{\"nome\": \"\xff\"}", "json invalido"},
      {"/api/pesquisas", std::string(8193, ' '), "corpo invalido"},
      {"/api/pesquisas/abrir", R"({"id": "nao-existe"})", "pesquisa invalida"},
      {"/api/pesquisas/abrir", R"({"id": "../pesquisas"})", "pesquisa invalida"},
      {"/api/pesquisas/abrir", R"({})", "pesquisa invalida"},
      {"/api/pesquisas/abrir", "{", "json invalido"},
      {"/api/pesquisas/abrir", "{\"id\": \"" + std::string(8200, 'a') + "\"}", "corpo invalido"},
  };
  for (const auto& c : casos) {
    r = tela.post(c.alvo, c.corpo);
    EXPECT_EQ(r.status, 400) << c.alvo << " " << c.corpo.substr(0, 80);
    EXPECT_EQ(r.corpo, erro(c.erro)) << c.alvo << " " << c.corpo.substr(0, 80);
  }
  r = apoio::pedir(tela.porta, "POST", "/api/pesquisas", "", {}, false);  // no Content-Length
  EXPECT_EQ(r.corpo, erro("corpo invalido"));
  // Nothing was created by any refused request.
  EXPECT_EQ(tela.get("/api/pesquisas").corpo, tela.get("/api/pesquisas?y").corpo);
  EXPECT_EQ(json_de(tela.get("/api/pesquisas"))["pesquisas"].size(), 1u);
  int pastas = 0;
  for (const auto& d : fs::directory_iterator(tela.tmp / "pesquisas")) pastas += d.is_directory();
  EXPECT_EQ(pastas, 1);

  r = tela.post("/api/pesquisas/abrir", json_linha(Json{{"id", inicial}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json_de(r)["aberta"], inicial);
  EXPECT_NE(r.corpo.find("Segurança no RS"), std::string::npos);
}

TEST(BibliotecaHttp, InicioConverteOLimiteERecusaSegundoJob) {
  apoio::PastaTemporaria arquivos;
  gravar_tabelas(arquivos.caminho());
  apoio::Espelho espelho(arquivos.caminho());
  Tela tela;
  tela.iniciar(espelho.base());

  // Each of these runs stops at once: the activity table lacks the code.
  struct Caso {
    Json limite;
    long long esperado;
  };
  int n = 0;
  for (const auto& c : std::vector<Caso>{{true, 1}, {"50", 50}, {" 7 ", 7}, {50.9, 50}, {200, 200}}) {
    // A name of its own each time: identifiers are unique to the second only.
    auto r = tela.iniciar_pesquisa(
        pedido(c.limite, Json::array({"9999999"}), "Vigilância SP " + std::to_string(++n)));
    ASSERT_EQ(r.status, 202) << r.corpo;
    EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE(r.corpo.find("\"nome\": \"Vigilância SP " + std::to_string(n) + "\""),
              std::string::npos) << r.corpo;
    Json s = json_de(r);
    const Json& e = s["pesquisas"][0];
    EXPECT_EQ(e["limite"], c.esperado) << c.limite.dump();
    EXPECT_EQ(e["uf"], "SP");
    EXPECT_EQ(e["situacao"], "lendo");
    EXPECT_EQ(e["portes"], Json::parse(R"(["03", "05"])"));
    EXPECT_EQ(s["job"]["rodando"], true);
    EXPECT_EQ(s["job"]["id"], e["id"]);
    s = tela.aguardar_job();
    EXPECT_EQ(s["job"]["erro"], "cnae ausente: 9999999");
    EXPECT_EQ(s["pesquisas"][0]["situacao"], "falhou");
    EXPECT_EQ(s["pesquisas"][0]["erro"], "cnae ausente: 9999999");
    EXPECT_EQ(s["aberta"], "");
  }

  // A run that hangs on the mirror keeps the job busy: the next start is
  // refused and changes nothing, and the search in "lendo" cannot be opened.
  espelho.programar("Estabelecimentos1.zip", apoio::Espelho::Defeito::travar);
  auto r = tela.iniciar_pesquisa(pedido(50));
  ASSERT_EQ(r.status, 202) << r.corpo;
  const std::string id = json_de(r)["job"]["id"];
  auto ate = steady_clock::now() + std::chrono::seconds(30);
  while (espelho.pedidos("Estabelecimentos1.zip") == 0 && steady_clock::now() < ate)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(espelho.pedidos("Estabelecimentos1.zip"), 1);
  const std::string indice = apoio::ler(tela.tmp / "pesquisas" / "indice.json");
  r = tela.iniciar_pesquisa(pedido(10));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.corpo, erro("pesquisa em andamento"));
  EXPECT_EQ(apoio::ler(tela.tmp / "pesquisas" / "indice.json"), indice);
  r = tela.post("/api/pesquisas/abrir", json_linha(Json{{"id", id}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.corpo, erro("pesquisa invalida"));
  Json s = json_de(tela.get("/api/pesquisas"));
  EXPECT_EQ(s["job"]["rodando"], true);
  EXPECT_EQ(s["job"]["log"], Json::parse(R"(["baixando Estabelecimentos1.zip"])"));

  // An interrupt ends the server at once, the hanging job with it.
  tela.processo->sinal(SIGINT);
  EXPECT_EQ(tela.processo->esperar_fim(std::chrono::seconds(10)), 0);
}

TEST(BibliotecaHttp, CnaesIndisponivelDepoisDisponivel) {
  apoio::PastaTemporaria arquivos;
  gravar_tabelas(arquivos.caminho());
  apoio::Espelho espelho(arquivos.caminho());
  espelho.programar("Cnaes.zip", apoio::Espelho::Defeito::indisponivel, 1);
  Tela tela;
  tela.iniciar(espelho.base());

  auto r = tela.get("/api/cnaes?q=vigil%C3%A2ncia");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.corpo, R"({"erro": "A tabela de CNAE n\u00e3o est\u00e1 dispon\u00edvel."})");
  EXPECT_FALSE(fs::exists(tela.tmp / "cache" / "2026-09-14" / "Cnaes.zip"));

  r = tela.get("/api/cnaes?q=vigil%C3%A2ncia");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.corpo,
            R"([{"codigo": "8011101", "descricao": "Atividades de vigilância e segurança privada"}])");
  EXPECT_EQ(tela.get("/api/cnaes").corpo, "[]");
  EXPECT_EQ(tela.get("/api/cnaes?q=vi").corpo, "[]");
  EXPECT_EQ(json_de(tela.get("/api/cnaes?q=empreiteira"))[0]["codigo"], "4120400");

  // The table is held from now on: neither the mirror nor the cache is read again.
  fs::remove(tela.tmp / "cache" / "2026-09-14" / "Cnaes.zip");
  espelho.programar("Cnaes.zip", apoio::Espelho::Defeito::nao_encontrado);
  EXPECT_EQ(tela.get("/api/cnaes?q=valores").status, 200);
  EXPECT_EQ(espelho.pedidos("Cnaes.zip"), 2);
}

// A mirror whose only month is not the default one: the activity field
// reads that month's table, a start naming a month the mirror does not list
// is refused before anything starts, and a search that failed keeps its
// state and message and is started again, the same request, by "repetir".
TEST(BibliotecaHttp, MesesDoEspelhoFalhaETentarDeNovo) {
  apoio::PastaTemporaria arquivos;
  gravar_tabelas(arquivos / "2026-11-14");
  for (int n = 0; n <= 9; ++n)  // a register without a single establishment
    gravar_zip(arquivos / "2026-11-14" / ("Estabelecimentos" + std::to_string(n) + ".zip"), "E", "");
  apoio::Espelho espelho(arquivos.caminho());
  Tela tela;
  tela.iniciar(espelho.base());

  auto r = tela.get("/api/cnaes?q=vigil%C3%A2ncia");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(json_de(r)[0]["codigo"], "8011101");
  EXPECT_TRUE(fs::exists(tela.tmp / "cache" / "2026-11-14" / "Cnaes.zip"));

  const std::string indice_antes = apoio::ler(tela.tmp / "pesquisas" / "indice.json");
  for (const char* mes : {"9999-12-31", "2025-01", "2026-09-14"}) {
    Json corpo = pedido(5);
    corpo["competencia"] = mes;
    r = tela.iniciar_pesquisa(corpo);
    EXPECT_EQ(r.status, 400) << mes;
    EXPECT_EQ(r.corpo, erro("competencia invalida")) << mes;
  }
  EXPECT_EQ(apoio::ler(tela.tmp / "pesquisas" / "indice.json"), indice_antes);
  EXPECT_FALSE(json_de(tela.get("/api/pesquisas"))["job"]["rodando"]);

  // A search that fails: "falhou", its message on the entry, kept after the
  // next job has reset the job record.
  Json corpo = pedido(7, Json::array({"9999999"}), "Vai falhar");
  corpo["competencia"] = "2026-11";
  corpo["com_email"] = true;
  r = tela.iniciar_pesquisa(corpo);
  ASSERT_EQ(r.status, 202) << r.corpo;
  const std::string falha = json_de(r)["job"]["id"];
  Json s = tela.aguardar_job();
  const Json entrada = s["pesquisas"][0];
  EXPECT_EQ(entrada["situacao"], "falhou");
  EXPECT_EQ(entrada["erro"], "cnae ausente: 9999999");
  EXPECT_EQ(entrada["competencia"], "2026-11-14");

  r = tela.post("/api/pesquisas/repetir", json_linha(Json{{"id", falha}}));
  ASSERT_EQ(r.status, 202) << r.corpo;
  s = json_de(r);
  const Json nova = s["pesquisas"][0];
  EXPECT_NE(nova["id"], falha);
  EXPECT_EQ(s["job"]["id"], nova["id"]);
  for (const char* membro : {"nome", "uf", "limite", "cnaes", "portes", "competencia", "com_email"})
    EXPECT_EQ(nova[membro], entrada[membro]) << membro;
  s = tela.aguardar_job();
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "falhou");
  EXPECT_EQ(s["pesquisas"][1]["situacao"], "falhou");
  EXPECT_EQ(s["pesquisas"][1]["erro"], "cnae ausente: 9999999");

  // Only a failed search is started again.
  r = tela.iniciar_pesquisa(pedido(5));
  ASSERT_EQ(r.status, 202) << r.corpo;
  const std::string boa = json_de(r)["job"]["id"];
  s = tela.aguardar_job();
  ASSERT_EQ(s["pesquisas"][0]["situacao"], "sem resultado") << s.dump();
  for (const std::string& id : {boa, std::string("20250101000000-sp-nada")}) {
    r = tela.post("/api/pesquisas/repetir", json_linha(Json{{"id", id}}));
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.corpo, erro("pesquisa invalida")) << id;
  }
}

TEST(BibliotecaHttp, SemBibliotecaNoProprioProcesso) {
  apoio::PastaTemporaria tmp;
  ::setenv("QUORVI_LOCAL", "1", 1);
  fs::create_directories(tmp / "web");
  auto servidor = rotas::servir(tmp / "seguranca-rs.csv", tmp / "web", tmp / "revisao.json",
                             apoio::porta_livre());
  std::thread th([&] { servidor->servir_sempre(); });
  const unsigned short porta = servidor->porta();
  for (auto [metodo, alvo, corpo] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "/api/pesquisas", ""},
           {"GET", "/api/cnaes?q=vigilancia", ""},
           {"POST", "/api/pesquisas", "{"},  // the library is looked for before the body
           {"POST", "/api/pesquisas", pedido(5).dump()},
           {"POST", "/api/pesquisas/abrir", std::string(9000, 'x')}}) {
    auto r = apoio::pedir(porta, metodo, alvo, corpo);
    EXPECT_EQ(r.status, 404) << alvo;
    EXPECT_EQ(r.corpo, erro("biblioteca ausente")) << alvo;
  }
  servidor->parar();
  th.join();
}

TEST(BibliotecaHttp, PesquisaCompletaDoInicioARevisao) {
  apoio::PastaTemporaria registro;
  auto g = apoio::executar(apoio::pasta_ferramentas() / "gerar-registro",
                           {"--saida", registro.caminho().string(), "-n", "400"});
  ASSERT_EQ(g.status, 0) << g.erros;
  apoio::Espelho espelho(registro.caminho());
  Tela tela;
  tela.iniciar(espelho.base());
  EXPECT_EQ(json_de(tela.get("/api/empresas"))["total"], 0);  // no search open yet

  auto r = tela.iniciar_pesquisa(Json{{"nome", "Segurança RS"},
                                      {"uf", "rs"},
                                      {"limite", 5},
                                      {"cnaes", {"8011101", "8012900", "8020001", "8020002"}}});
  ASSERT_EQ(r.status, 202) << r.corpo;
  const std::string id = json_de(r)["job"]["id"];
  Json s = tela.aguardar_job();
  ASSERT_EQ(s["job"]["erro"], "") << s.dump();
  const Json& e = s["pesquisas"][0];
  EXPECT_EQ(e["id"], id);
  EXPECT_EQ(e["situacao"], "pronta");
  EXPECT_EQ(e["empresas"], 5);
  EXPECT_EQ(s["aberta"], id);  // opened by the job itself
  ASSERT_FALSE(s["job"]["log"].empty());
  EXPECT_NE(s["job"]["log"].back().get<std::string>().find("5 empresas em"), std::string::npos);
  for (const char* nome : {"seguranca-rs.csv", "seguranca-rs.sqlite", "relatorio.md"})
    EXPECT_TRUE(fs::exists(tela.tmp / "pesquisas" / id / nome)) << nome;
  EXPECT_TRUE(tela.processo->saida().find("baixando") == std::string::npos)
      << "the run's lines went to the console";

  r = tela.post("/api/pesquisas/abrir", json_linha(Json{{"id", id}}));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json_de(r)["aberta"], id);

  Json fila = json_de(tela.get("/api/empresas"));
  EXPECT_EQ(fila["pesquisa"]["id"], id);
  ASSERT_EQ(fila["total"], 5);
  const std::string cnpj = fila["empresas"][2]["cnpj"];
  r = tela.post("/api/revisao",
                json_linha(Json{{"cnpj", cnpj}, {"status", "apta"}, {"nota", "ligar amanhã"}}, true));
  ASSERT_EQ(r.status, 200) << r.corpo;
  fila = json_de(tela.get("/api/empresas"));
  EXPECT_EQ(fila["empresas"][2]["revisao"], Json::parse(R"({"status": "apta", "nota": "ligar amanhã"})"));
  EXPECT_EQ(fila["empresas"][1]["revisao"]["status"], "nova");
  auto revisoes = ler_json_utf8(apoio::ler(tela.tmp / "pesquisas" / id / "revisao.json"));
  ASSERT_TRUE(revisoes);
  EXPECT_TRUE(revisoes->contains(cnpj));
}

// The page learns whether it may offer the number of downloads at once; the
// request's value counts only when QUORVI_DOWNLOADS is not set, and a bad
// setting stops the server at its start.
TEST(BibliotecaHttp, DownloadsAoMesmoTempo) {
  apoio::PastaTemporaria arquivos;
  gravar_tabelas(arquivos.caminho());
  apoio::Espelho espelho(arquivos.caminho());
  auto iniciar = [&](Tela& t, Json downloads) {
    Json p = pedido(5, Json::array({"9999999"}), "Downloads " + downloads.dump());
    p["downloads"] = downloads;
    return t.iniciar_pesquisa(p);
  };
  {
    Tela tela;
    tela.iniciar(espelho.base());
    auto r = tela.get("/api/downloads");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, R"({"downloads": 1, "fixo": false, "minimo": 1, "maximo": 8})");
    r = iniciar(tela, 9);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.corpo, erro("downloads invalido"));
    r = iniciar(tela, 4);
    EXPECT_EQ(r.status, 202) << r.corpo;
    EXPECT_EQ(tela.aguardar_job()["job"]["erro"], "cnae ausente: 9999999");
  }
  {
    Tela tela;
    tela.iniciar(espelho.base(), {{"QUORVI_DOWNLOADS", "4"}});
    EXPECT_EQ(tela.get("/api/downloads").corpo,
              R"({"downloads": 4, "fixo": true, "minimo": 1, "maximo": 8})");
    auto r = iniciar(tela, 9);
    EXPECT_EQ(r.status, 202) << r.corpo;
    tela.aguardar_job();
  }
}

// Every setting is checked once at start, by both programs that read them:
// a bad value stops the program there with status 2 and a message naming
// the variable, instead of failing later inside a search or a pass.
TEST(Ajustes, ValorRuimParaNoInicioComStatus2) {
  const std::pair<const char*, const char*> casos[] = {
      {"QUORVI_DOWNLOADS", "0"},          {"QUORVI_CONEXOES", "muitas"},
      {"QUORVI_RITMO_REVALIDAR", "-1"},   {"QUORVI_RITMO_ZONDRA", "1s"},
      {"ZONDRA_URL", "127.0.0.1:3000"},   {"QUORVI_FONTE", "minhareceita.org"},
      {"QUORVI_ESPELHO", "espelho"},      {"QUORVI_LOCAL", "sim"},
      {"QUORVI_PLATAFORMA", "app.quorvi"}, {"QUORVI_CONEXOES_POR_ENDERECO", "0"},
  };
  for (const auto& [nome, valor] : casos) {
    apoio::PastaTemporaria tmp;
    auto r = apoio::executar(apoio::pasta_bin() / "quorvi-tela",
                             apoio::argumentos_tela(apoio::porta_livre(), tmp.caminho(), tmp.caminho()),
                             {{"QUORVI_LOCAL", "1"}, {nome, valor}});
    EXPECT_EQ(r.status, 2) << nome;
    EXPECT_EQ(r.erros.rfind(std::string("erro: ") + nome + " invalido: \"" + valor + "\"", 0), 0u) << r.erros;
    r = apoio::executar(apoio::pasta_bin() / "quorvi-prospeccao", {"--saida", tmp.caminho().string()},
                        {{nome, valor}});
    EXPECT_EQ(r.status, 2) << nome;
    EXPECT_NE(r.erros.find(std::string(nome) + " invalido"), std::string::npos) << r.erros;
  }
}
