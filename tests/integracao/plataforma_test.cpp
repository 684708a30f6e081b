// The platform exchange through real servers on loopback: a hosted platform
// (administrator from QUORVI_ADMIN_EMAIL / QUORVI_ADMIN_SENHA) and a desktop
// agent (QUORVI_LOCAL=1) searching the loopback mirror of a generated
// register; upload tokens with a clock moved forward in the test's own
// process; the import's refusals on the wire.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "apoio/pacote.h"
#include "apoio/respostas.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/plataforma/envio.h"
#include "prospeccao/plataforma/pacote.h"
#include "prospeccao/rotas/servidor.h"

using namespace prospeccao;
namespace fs = std::filesystem;
using apoio::RespostaHttp;
using Cabecalhos = std::vector<std::pair<std::string, std::string>>;
using Ambiente = std::vector<std::pair<std::string, std::string>>;
using std::chrono::steady_clock;

using apoio::json_de;
using apoio::erro;

namespace {

// These go into the server's environment through hospedado() and TelaInterna, and come back in the
// login and publish requests, so the two uses have to agree. SENHA is also searched for in the
// agent's output.
const std::string ADMIN = "gestao@quorvi.com";
const std::string SENHA = "senha-da-gestao-7";
const std::string META = R"({"nome": "Recebida", "uf": "RS", "limite": 5, "cnaes": ["8011101"]})";
const std::string CSV = "cnpj,razao_social\r\n11222333000181,Vigilância Sul\r\n";

// The extra members follow a valid meta.json and CSV, so when a test adds one odd member or swaps
// the metadata, a refusal can be pinned on that change alone.
std::string pacote(std::vector<apoio::MembroZip> outros = {}, const std::string& meta = META) {
  std::vector<apoio::MembroZip> m = {{"meta.json", meta}, {"seguranca-rs.csv", CSV}};
  m.insert(m.end(), outros.begin(), outros.end());
  return apoio::zip_em_memoria(m);
}

Cabecalhos bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Plain files such as indice.json are left out, and a root that does not exist gives an empty set.
// An empty result therefore means "no search was stored", whether or not the library folder was
// created.
std::set<std::string> pastas(const fs::path& raiz) {
  std::set<std::string> r;
  if (fs::exists(raiz))
    for (const auto& e : fs::directory_iterator(raiz))
      if (e.is_directory()) r.insert(e.path().filename().string());
  return r;
}

// One quorvi-tela process over its own folders.
struct Tela {
  // Declared before processo, so it is destroyed after it: the folder outlives the process object
  // that works in it.
  apoio::PastaTemporaria pasta;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<apoio::Processo> processo;
  std::string cookie;  // "quorvi_sessao=..." after entrar()

  explicit Tela(const Ambiente& ambiente) {
    fs::create_directories(pasta / "web");
    fs::create_directories(pasta / "dados");
    processo = std::make_unique<apoio::Processo>(
        apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, pasta.caminho(), pasta / "dados"),
        ambiente);
    // Requests sent before this line is printed could find nobody listening. The failure is
    // non-fatal because ASSERT_* returns from the function and cannot be used in a constructor.
    if (!processo->esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta)))
      ADD_FAILURE() << "o servidor nao iniciou: " << processo->erros();
  }
  std::string endereco() const { return "http://127.0.0.1:" + std::to_string(porta); }
  fs::path biblioteca() const { return pasta / "pesquisas"; }
  // Before entrar() there is no cookie and no header is sent, which lets resumo() serve both the
  // signed-in platform and the local agent, where no login takes place.
  Cabecalhos sessao() const { return cookie.empty() ? Cabecalhos{} : Cabecalhos{{"Cookie", cookie}}; }
  RespostaHttp get(const std::string& alvo, Cabecalhos cab = {}) {
    return apoio::pedir(porta, "GET", alvo, {}, cab);
  }
  RespostaHttp post(const std::string& alvo, const std::string& corpo, Cabecalhos cab = {}) {
    return apoio::pedir(porta, "POST", alvo, corpo, cab);
  }
  // ASSERT_EQ leaves only this helper, not the test that called it, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  void entrar() {
    auto r = post("/api/login", json_linha(Json{{"email", ADMIN}, {"senha", SENHA}}));
    ASSERT_EQ(r.status, 200) << r.corpo;
    std::string c = r.cabecalho("Set-Cookie").value_or("");
    // Only the name=value part goes back to the server: "quorvi_sessao=abc; Path=/" becomes
    // "quorvi_sessao=abc". With no Set-Cookie header the text is empty, find gives npos, and
    // cookie stays empty.
    cookie = c.substr(0, c.find(';'));
  }
  Json resumo() { return json_de(get("/api/pesquisas", sessao())); }
  // Polls the agent until its job has ended.
  Json aguardar_job(std::chrono::seconds limite = std::chrono::seconds(240)) {
    auto fim = steady_clock::now() + limite;
    Json job;
    // The agent is asked at least once, whatever the limit. An answer without a job yields null,
    // which does not equal false, so polling goes on until the deadline; then the last job seen is
    // returned with a failure recorded.
    do {
      job = json_de(get("/api/agente"))["job"];
      if (job["rodando"] == false) return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (steady_clock::now() < fim);
    ADD_FAILURE() << "o job nao terminou: " << job.dump();
    return job;
  }
};

Ambiente hospedado() {
  return {{"-QUORVI_LOCAL", ""}, {"QUORVI_ADMIN_EMAIL", ADMIN}, {"QUORVI_ADMIN_SENHA", SENHA}};
}

// A server in this process, so the test can move its token clock.
struct TelaInterna {
  apoio::PastaTemporaria pasta;
  std::unique_ptr<rotas::Servidor> servidor;
  std::thread th;
  // Written by the test thread while the server thread reads it through the clock callback, hence
  // atomic. The fixed start value makes expiry times exact and independent of the real time.
  std::atomic<double> agora{1.7e9};

  TelaInterna(bool local, bool com_biblioteca) {
    // setenv changes the whole test process and is not undone by the destructor, so both branches
    // state QUORVI_LOCAL explicitly instead of relying on what an earlier test left. It happens
    // before the server is built.
    if (local) {
      ::setenv("QUORVI_LOCAL", "1", 1);
    } else {
      ::unsetenv("QUORVI_LOCAL");
      ::setenv("QUORVI_ADMIN_EMAIL", ADMIN.c_str(), 1);
      ::setenv("QUORVI_ADMIN_SENHA", SENHA.c_str(), 1);
    }
    fs::create_directories(pasta / "web");
    std::shared_ptr<biblioteca::Biblioteca> bib;
    // Without a library the pointer handed to the server stays null, which is the case
    // SemBibliotecaNoModoLocal exercises.
    if (com_biblioteca) bib = std::make_shared<biblioteca::Biblioteca>(pasta / "pesquisas", pasta / "cache");
    servidor = rotas::servir(pasta / "seguranca-rs.csv", pasta / "web", pasta / "revisao.json",
                          apoio::porta_livre(), bib);
    // The clock is replaced before the thread starts, so no request is judged by the real time.
    // The callback holds this object's address, so the object must outlive the serving thread.
    servidor->estado().tokens.usar_relogio([this] { return agora.load(); });
    th = std::thread([this] { servidor->servir_sempre(); });
  }
  // parar() has to come first, since th runs servir_sempre() and join() would otherwise wait for a
  // loop nobody ended. Joining here, before members are destroyed, also keeps agora alive for the
  // clock callback.
  ~TelaInterna() {
    servidor->parar();
    th.join();
  }
  unsigned short porta() { return servidor->porta(); }
  std::string endereco() { return "http://127.0.0.1:" + std::to_string(porta()); }
  RespostaHttp post(const std::string& alvo, const std::string& corpo, Cabecalhos cab = {}) {
    return apoio::pedir(porta(), "POST", alvo, corpo, cab);
  }
};

}  // namespace

// Follows three tokens on a movable clock: the first up to and past its expiry, the second through
// a real upload, and the third to see which entries an issue purges from the table.
TEST(TokensDeEnvio, ValidadeCabecalhoEPurga) {
  TelaInterna tela(false, true);
  auto r = tela.post("/api/pesquisas/autorizar", "");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.corpo, erro("Entre para continuar."));
  r = tela.post("/api/login", json_linha(Json{{"email", ADMIN}, {"senha", SENHA}}));
  ASSERT_EQ(r.status, 200) << r.corpo;
  std::string c = r.cabecalho("Set-Cookie").value_or("");
  const Cabecalhos sessao = {{"Cookie", c.substr(0, c.find(';'))}};

  const double t0 = tela.agora;
  r = tela.post("/api/pesquisas/autorizar", "", sessao);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
  const std::string token = json_de(r)["token"];
  // 43 characters is the length of 32 bytes in base64 without padding; the next check admits only
  // the URL-safe alphabet, so the token can travel in a header as it is.
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  // The import answers 400 "arquivo invalido" to these bytes once it is
  // reached; the gate answers 401.
  auto importar = [&](const Cabecalhos& cab) { return tela.post("/api/pesquisas/importar", "nao e zip", cab); };
  // depois is an offset from t0, not from the previous case. Status 400 means the gate let the
  // request through and the import refused the bytes; 401 means the gate stopped it.
  struct Caso {
    double depois;
    Cabecalhos cabecalhos;
    int status;
  };
  // The token works at 21599 and is refused at exactly 21600, so the expiry instant itself is
  // already outside. The scheme is matched with its capital letter: "bearer" gets 401, while extra
  // blanks after "Bearer" do no harm.
  const Caso casos[] = {
      {0, bearer(token), 400},
      {21599, bearer(token), 400},
      {21599, {{"Authorization", "Bearer " + token + "   "}}, 400},
      {21599, {{"Authorization", "bearer " + token}}, 401},
      {21599, {{"Authorization", "Bearer  " + token}}, 400},  // blanks around the token are trimmed
      {21599, {{"Authorization", token}}, 401},
      {21599, bearer("outro"), 401},
      {21599, bearer(""), 401},
      {21599, sessao, 400},  // no token: a signed-in user passes the gate
      {21600, bearer(token), 401},
      {21601, bearer(token), 401},
  };
  for (const auto& caso : casos) {
    // The last case leaves the clock at t0 + 21601, and the code after the loop depends on that:
    // the first token is expired there, and the second one is issued at that time.
    tela.agora = t0 + caso.depois;
    r = importar(caso.cabecalhos);
    EXPECT_EQ(r.status, caso.status) << caso.depois << " " << caso.cabecalhos[0].second;
    EXPECT_EQ(r.corpo, erro(caso.status == 401 ? "Entre para continuar." : "arquivo invalido"));
  }

  // The real upload client meets the platform's refusal of an expired token.
  apoio::PastaTemporaria local;
  apoio::escrever(local / "seguranca-rs.csv", CSV);
  try {
    plataforma::enviar_token(local.caminho(), Json::parse(META), tela.endereco(), token);
    ADD_FAILURE() << "o envio passou";
  } catch (const FalhaPlataforma& e) {
    EXPECT_STREQ(e.what(), "E-mail ou senha da plataforma incorretos.");
  }
  // Neither the 400 answers nor the refused upload may leave a search folder behind.
  EXPECT_TRUE(pastas(tela.pasta / "pesquisas").empty());

  // A fresh token uploads; the expired one stays in the table until the
  // next issue, which removes every expired token and keeps valid ones.
  r = tela.post("/api/pesquisas/autorizar", "", sessao);
  const std::string segundo = json_de(r)["token"];
  // The address is given with a trailing slash this time, and the client still has to reach the
  // import path.
  Json s = plataforma::enviar_token(local.caminho(), Json::parse(META), tela.endereco() + "/", segundo);
  EXPECT_EQ(s["pesquisas"][0]["nome"], "Recebida");
  // The second token was issued at t0 + 21601 and so runs to t0 + 43201. The clock now reads t0 +
  // 42601, which keeps it valid, while the first token ended at t0 + 21600 and has to go.
  tela.agora = t0 + 21601 + 21000;
  r = tela.post("/api/pesquisas/autorizar", "", sessao);
  const std::string terceiro = json_de(r)["token"];
  {
    const auto tokens = tela.servidor->estado().tokens.vigentes();
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_FALSE(tokens.count(token));
    EXPECT_TRUE(tokens.count(segundo));
    EXPECT_DOUBLE_EQ(tokens.at(terceiro), t0 + 21601 + 21000 + 21600);
  }

  // Bodies are bounded before they are read.
  for (const auto& [tamanho, com] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"0", true}, {"-5", true}, {"abc", true}, {"20971521", true}}) {
    Cabecalhos cab = bearer(segundo);
    if (com) cab.emplace_back("Content-Length", tamanho);
    r = apoio::pedir(tela.porta(), "POST", "/api/pesquisas/importar", "", cab, false);
    EXPECT_EQ(r.status, 400) << tamanho;
    EXPECT_EQ(r.corpo, erro("corpo invalido")) << tamanho;
  }
}

TEST(Agente, SemBibliotecaNoModoLocal) {
  TelaInterna tela(true, false);
  auto r = apoio::pedir(tela.porta(), "GET", "/api/agente");
  EXPECT_EQ(r.status, 200);
  // The text is compared whole, so key order, the spaces after colons and commas, and the empty
  // values of an agent that has run no job are all part of what is fixed here.
  EXPECT_EQ(r.corpo, R"({"ok": true, "job": {"rodando": false, "id": "", "erro": "", "log": [], "plataforma_id": ""}})");
  for (const auto& alvo : {"/api/pesquisas/importar", "/api/agente/pesquisar", "/api/publicar"}) {
    r = tela.post(alvo, "{}");
    EXPECT_EQ(r.status, 404) << alvo;
    EXPECT_EQ(r.corpo, erro("biblioteca ausente")) << alvo;
  }
  // Issuing needs no library.
  EXPECT_EQ(tela.post("/api/pesquisas/autorizar", "").status, 200);
}

// Walks one search through both servers: token from the platform, search and upload by the agent,
// review on the desktop, then a second copy by publishing. The steps build on each other, so later
// checks count the searches earlier steps created.
TEST(DuasTelas, PlataformaEAgente) {
  apoio::PastaTemporaria registro;
  auto g = apoio::executar(apoio::pasta_ferramentas() / "gerar-registro",
                           {"--saida", registro.caminho().string(), "-n", "400"});
  ASSERT_EQ(g.status, 0) << g.erros;
  apoio::Espelho espelho(registro.caminho());
  Tela plataforma(hospedado());
  // The mirror is declared before the agent and therefore destroyed after it, so the address in
  // QUORVI_ESPELHO stays served while the agent is in use.
  Tela agente({{"QUORVI_LOCAL", "1"}, {"QUORVI_ESPELHO", espelho.base()}});
  const std::string origem = plataforma.endereco();  // a loopback page: the agent accepts it

  // The agent's endpoints do not exist on the platform.
  EXPECT_EQ(plataforma.get("/api/agente").corpo, erro("nao encontrado"));
  EXPECT_EQ(plataforma.post("/api/agente/pesquisar", "{}").corpo, erro("nao encontrado"));
  // Without a session this path meets the login gate first, unlike the two agent paths above. That
  // it does not exist on the platform only shows after entrar().
  EXPECT_EQ(plataforma.post("/api/publicar", "{}").status, 401);
  ASSERT_NO_FATAL_FAILURE(plataforma.entrar());
  EXPECT_EQ(plataforma.post("/api/publicar", "{}", plataforma.sessao()).corpo, erro("nao encontrado"));

  // The page gets a token on the platform and finds the agent.
  auto r = plataforma.post("/api/pesquisas/autorizar", "", plataforma.sessao());
  ASSERT_EQ(r.status, 200);
  const std::string token = json_de(r)["token"];
  r = agente.get("/api/agente", {{"Origin", origem}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Access-Control-Allow-Origin"), origem);
  EXPECT_EQ(json_de(r)["ok"], true);
  // A page from another origin gets the same answer as for a path that does not exist, so it does
  // not learn that an agent is running.
  EXPECT_EQ(agente.get("/api/agente", {{"Origin", "https://outro.site"}}).corpo, erro("nao encontrado"));

  // Refused starts change nothing; the address is judged before the token.
  const Json busca = {{"nome", "Segurança RS"}, {"uf", "rs"}, {"limite", "5"},
                      {"cnaes", {"8011101", "8012900", "8020001", "8020002"}}};
  // Kept as raw text so that the comparison after the refused starts catches even a rewrite that
  // changes only the formatting.
  const std::string indice = apoio::ler(agente.biblioteca() / "indice.json");
  // Starts from a valid search and overwrites or adds only the given keys, so each refusal can be
  // traced to the keys passed in. The Origin header makes the call look like one from the
  // platform's page.
  auto pedido = [&](Json extra) {
    Json b = busca;
    for (auto& [k, v] : extra.items()) b[k] = v;
    return agente.post("/api/agente/pesquisar", json_linha(b, true), {{"Origin", origem}});
  };
  r = pedido({{"plataforma", "ftp://127.0.0.1"}});
  EXPECT_EQ(r.corpo, erro("endereco invalido"));
  EXPECT_EQ(r.status, 400);
  r = pedido({{"plataforma", origem}, {"token", ""}});
  EXPECT_EQ(r.corpo, erro("token ausente"));
  r = pedido({{"plataforma", origem}, {"token", token}, {"limite", "cinco"}});
  EXPECT_EQ(r.corpo, erro("limite invalido"));
  r = pedido({{"plataforma", origem}, {"token", token}, {"cnaes", Json::array()}});
  EXPECT_EQ(r.corpo, erro("escolha ao menos uma atividade"));
  EXPECT_EQ(apoio::ler(agente.biblioteca() / "indice.json"), indice);

  // The agent searches the mirror and uploads the result with the token.
  r = pedido({{"plataforma", "  " + origem + "//  "}, {"token", token}});
  // 202 says only that the job was started. The search is still "lendo" in this answer, and its
  // outcome is known once aguardar_job() returns.
  ASSERT_EQ(r.status, 202) << r.corpo;
  EXPECT_EQ(r.cabecalho("Access-Control-Allow-Origin"), origem);
  Json s = json_de(r);
  const std::string id_local = s["job"]["id"];
  EXPECT_EQ(s["job"]["rodando"], true);
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "lendo");
  Json job = agente.aguardar_job();
  ASSERT_EQ(job["erro"], "") << job.dump();
  const std::string id_plataforma = job["plataforma_id"];
  ASSERT_FALSE(id_plataforma.empty());
  EXPECT_EQ(agente.resumo()["pesquisas"][0]["situacao"], "pronta");

  s = plataforma.resumo();
  EXPECT_EQ(s["aberta"], id_plataforma);
  // A reference into s, which is assigned again after publishing; recebida must not be used past
  // that point.
  const Json& recebida = s["pesquisas"][0];
  EXPECT_EQ(recebida["id"], id_plataforma);
  EXPECT_EQ(recebida["nome"], "Segurança RS");
  EXPECT_EQ(recebida["uf"], "RS");
  EXPECT_EQ(recebida["limite"], 5);
  EXPECT_EQ(recebida["cnaes"], busca["cnaes"]);
  // The request named no portes, so this is the default filled in along the way. The count of 5
  // below equals the limit asked for.
  EXPECT_EQ(recebida["portes"], Json::parse(R"(["03", "05"])"));
  EXPECT_EQ(recebida["empresas"], 5);
  EXPECT_EQ(recebida["situacao"], "pronta");
  const fs::path local = agente.biblioteca() / id_local;
  const fs::path remota = plataforma.biblioteca() / id_plataforma;
  // Compared byte for byte: the upload must carry these files unchanged. The SQLite file checked
  // next stays on the desktop.
  for (const char* nome : {"seguranca-rs.csv", "relatorio.md"})
    EXPECT_EQ(apoio::ler(remota / nome), apoio::ler(local / nome)) << nome;
  EXPECT_TRUE(fs::exists(local / "seguranca-rs.sqlite"));
  EXPECT_FALSE(fs::exists(remota / "seguranca-rs.sqlite"));

  // A review and enrichment records on the desktop, then publishing with
  // e-mail and password carries them to a new search on the platform.
  Json fila = json_de(agente.get("/api/empresas"));
  ASSERT_EQ(fila["pesquisa"]["id"], id_local);
  const std::string cnpj = fila["empresas"][1]["cnpj"];
  r = agente.post("/api/revisao",
                  json_linha(Json{{"cnpj", cnpj}, {"status", "apta"}, {"nota", "ligar às 9h"}}, true));
  ASSERT_EQ(r.status, 200) << r.corpo;
  // Written straight into the search folder, with line breaks, indentation and non-ASCII text, so
  // a publish that parsed and rewrote the JSON could show up as a byte difference. notas.txt is no
  // record and must stay behind.
  apoio::escrever(local / "zondra" / (cnpj + ".json"), "{\n  \"cnpj\": \"" + cnpj + "\",\n  \"site\": \"ação\"\n}");
  apoio::escrever(local / "revalidacao" / (cnpj + ".json"), "{\n  \"situacao\": \"ATIVA\"\n}");
  apoio::escrever(local / "zondra" / "notas.txt", "fica");
  // Published right after its upload, often within the same second: the
  // platform names it with the next free identifier.
  const Json publicar = {{"id", id_local}, {"url", origem + "/"}, {"email", ADMIN}, {"senha", SENHA}};
  r = agente.post("/api/publicar", json_linha(publicar, true));
  ASSERT_EQ(r.status, 200) << r.corpo;
  s = json_de(r);
  const std::string publicada = s["aberta"];
  EXPECT_NE(publicada, id_plataforma);
  EXPECT_EQ(s["pesquisas"][0]["id"], publicada);
  EXPECT_EQ(s["pesquisas"].size(), 2u);
  EXPECT_EQ(plataforma.resumo()["aberta"], publicada);
  const fs::path destino = plataforma.biblioteca() / publicada;
  for (const std::string& nome : std::vector<std::string>{"seguranca-rs.csv", "revisao.json", "relatorio.md",
                                                          "zondra/" + cnpj + ".json",
                                                          "revalidacao/" + cnpj + ".json"})
    EXPECT_EQ(apoio::ler(destino / nome), apoio::ler(local / nome)) << nome;
  EXPECT_FALSE(fs::exists(destino / "zondra" / "notas.txt"));
  fila = json_de(plataforma.get("/api/empresas", plataforma.sessao()));
  EXPECT_EQ(fila["pesquisa"]["id"], publicada);
  // Without this flag the loop would pass silently if the reviewed company were not in the
  // platform's list at all.
  bool revisada = false;
  for (const Json& e : fila["empresas"])
    if (e["cnpj"] == cnpj) {
      EXPECT_EQ(e["revisao"], Json::parse(R"({"status": "apta", "nota": "ligar às 9h"})"));
      revisada = true;
    }
  EXPECT_TRUE(revisada);

  // Failures of publishing, each leaving the platform as it was.
  auto antes = pastas(plataforma.biblioteca());
  // mudanca replaces keys of the valid publish request. The agent answers 502 when the platform
  // refuses the login, and 400 when the address or the search itself is unusable.
  struct Falha {
    Json mudanca;
    int status;
    std::string mensagem;
  };
  const std::string ninguem = "http://127.0.0.1:" + std::to_string(apoio::porta_livre());
  // "../pesquisas" resolves to the library folder itself, which exists, so the refusal has to come
  // from judging the identifier and cannot rest on a missing folder.
  const std::vector<Falha> falhas = {
      {{{"senha", "senha-errada"}}, 502, "E-mail ou senha da plataforma incorretos."},
      {{{"email", "ninguem@quorvi.com"}}, 502, "E-mail ou senha da plataforma incorretos."},
      {{{"url", "localhost:8765"}}, 400, "endereco invalido"},
      {{{"id", "../pesquisas"}}, 400, "pesquisa invalida"},
      {{{"id", "20250101000000-rs-nao-existe"}}, 400, "pesquisa invalida"},
  };
  for (const auto& f : falhas) {
    Json corpo = publicar;
    for (auto& [k, v] : f.mudanca.items()) corpo[k] = v;
    r = agente.post("/api/publicar", json_linha(corpo, true));
    EXPECT_EQ(r.status, f.status) << f.mudanca.dump();
    EXPECT_EQ(r.corpo, erro(f.mensagem)) << f.mudanca.dump();
  }
  Json corpo = publicar;
  corpo["url"] = ninguem;
  r = agente.post("/api/publicar", json_linha(corpo, true));
  EXPECT_EQ(r.status, 502);
  // rfind with position 0 tests for a prefix. The rest of the message is left open because it
  // depends on how the connection failed.
  EXPECT_EQ(json_de(r)["erro"].get<std::string>().rfind("Não foi possível falar com a plataforma: ", 0), 0u)
      << r.corpo;
  // A search still being read has no result file yet.
  Json idx = Json::parse(apoio::ler(agente.biblioteca() / "indice.json"));
  // The index is changed on disk under a running agent, which must read it again to know this
  // entry; an unknown identifier would get "pesquisa invalida" instead.
  idx["pesquisas"].insert(idx["pesquisas"].begin(),
                          Json::parse(R"({"id": "20250101000000-rs-lendo", "nome": "Lendo", "uf": "RS", "limite": 5, "cnaes": ["8011101"], "portes": ["03", "05"], "empresas": 0, "situacao": "lendo", "criado_em": "2025-01-01T00:00:00+00:00"})"));
  apoio::escrever(agente.biblioteca() / "indice.json", idx.dump(2));
  corpo = publicar;
  corpo["id"] = "20250101000000-rs-lendo";
  EXPECT_EQ(agente.post("/api/publicar", json_linha(corpo, true)).corpo, erro("pesquisa incompleta"));
  EXPECT_EQ(pastas(plataforma.biblioteca()), antes);
  // The password is never written by either side.
  EXPECT_EQ(agente.processo->saida().find(SENHA), std::string::npos);
  EXPECT_EQ(agente.processo->erros().find(SENHA), std::string::npos);

  // A job whose token the platform never issued ends with the platform's
  // refusal; the local search stays finished and open.
  r = pedido({{"plataforma", origem}, {"token", "nunca-emitido"}, {"nome", "Segunda"}});
  ASSERT_EQ(r.status, 202) << r.corpo;
  const std::string segunda = json_de(r)["job"]["id"];
  job = agente.aguardar_job();
  EXPECT_EQ(job["erro"], "E-mail ou senha da plataforma incorretos.");
  EXPECT_EQ(job["plataforma_id"], "");
  s = agente.resumo();
  EXPECT_EQ(s["aberta"], segunda);
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "pronta");
  EXPECT_EQ(pastas(plataforma.biblioteca()), antes);
}

TEST(DuasTelas, ImportacaoRecusaEDuplica) {
  Tela plataforma(hospedado());
  ASSERT_NO_FATAL_FAILURE(plataforma.entrar());
  auto r = plataforma.post("/api/pesquisas/autorizar", "", plataforma.sessao());
  // The one token serves all the imports below: using it does not consume it. The session cookie
  // is not sent along, so the token alone opens the gate.
  const Cabecalhos cab = bearer(json_de(r)["token"]);
  auto importar = [&](const std::string& bytes) {
    return plataforma.post("/api/pesquisas/importar", bytes, cab);
  };

  // Without a token or a session the gate refuses.
  r = plataforma.post("/api/pesquisas/importar", pacote());
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.corpo, erro("Entre para continuar."));

  // Both packages declare 64 bytes for relatorio.md but unpack to the limit and to one byte more.
  // The first must be accepted and the second refused, which works only if the bytes really
  // unpacked are counted and the declared size is not relied on.
  std::string exato = pacote({{"relatorio.md", std::string(plataforma::LIMITE_BYTES, '#')}});
  apoio::declarar_tamanho(exato, "relatorio.md", 64);
  std::string a_mais = pacote({{"relatorio.md", std::string(plataforma::LIMITE_BYTES + 1, '#')}});
  apoio::declarar_tamanho(a_mais, "relatorio.md", 64);
  struct Caso {
    std::string descricao, bytes, mensagem;
  };
  // The case without a CSV builds its zip directly because pacote() puts one in each package.
  std::vector<Caso> casos = {
      {"um byte a mais, declarado pequeno", a_mais, "arquivo invalido"},
      {"nao e zip", "isto nao e um pacote", "arquivo invalido"},
      {"sem csv", apoio::zip_em_memoria({{"meta.json", META}}), "pesquisa incompleta"},
      {"sem atividade", pacote({}, R"({"nome": "A", "uf": "RS", "limite": 5, "cnaes": []})"),
       "escolha ao menos uma atividade"},
  };
  // Each name breaks one rule: absolute path, step to a parent, an extra level, wrong letter case,
  // an empty path part, an unknown file, and a climb far out of the library. The package is
  // otherwise valid, yet it is refused whole.
  for (const std::string nome : {"/meta.json", "../seguranca-rs.csv", "zondra/x/12345678000199.json",
                                 "Zondra/12345678000199.json", "zondra//12345678000199.json",
                                 "dados.txt", "../../../../tmp/quorvi-fora.json"})
    casos.push_back({nome, pacote({{nome, "{}"}}), "arquivo invalido"});
  for (const auto& c : casos) {
    r = importar(c.bytes);
    EXPECT_EQ(r.status, 400) << c.descricao;
    EXPECT_EQ(r.corpo, erro(c.mensagem)) << c.descricao;
  }
  // Checked before any accepted import, so a single folder here would mean that a refused package
  // left something behind.
  EXPECT_TRUE(pastas(plataforma.biblioteca()).empty());
  EXPECT_FALSE(fs::exists("/tmp/quorvi-fora.json"));

  r = importar(exato);
  ASSERT_EQ(r.status, 201) << r.corpo;
  EXPECT_EQ(r.cabecalho("Content-Type"), "application/json; charset=utf-8");
  Json s = json_de(r);
  EXPECT_EQ(fs::file_size(plataforma.biblioteca() / s["aberta"].get<std::string>() / "relatorio.md"),
            plataforma::LIMITE_BYTES);

  // The same package twice makes two searches, also within one second.
  const std::string mesmo = pacote({}, R"({"nome": "Duas vezes", "uf": "RS", "limite": 5, "cnaes": ["8011101"]})");
  r = importar(mesmo);
  ASSERT_EQ(r.status, 201) << r.corpo;
  const std::string primeiro = json_de(r)["aberta"];
  r = importar(mesmo);
  ASSERT_EQ(r.status, 201) << r.corpo;
  s = json_de(r);
  EXPECT_NE(s["aberta"], primeiro);
  EXPECT_EQ(s["pesquisas"][0]["nome"], "Duas vezes");
  EXPECT_EQ(s["pesquisas"][1]["nome"], "Duas vezes");
  EXPECT_EQ(s["pesquisas"].size(), 3u);
}

namespace {

// A package of 1000 members: 998 enrichment records of 40 KiB each, so that
// unpacking it takes a moment that a test can catch.
std::string pacote_grande() {
  std::vector<apoio::MembroZip> m = {{"meta.json", META}, {"seguranca-rs.csv", CSV}};
  const char* palavras[] = {"vigilancia ", "seguranca ", "portaria ", "monitoramento ", "escolta ",
                            "alarme ", "ronda ", "cftv "};
  std::uint32_t x = 12345;
  for (int i = 0; i < 998; ++i) {
    std::string texto = "{\"t\": \"";
    while (texto.size() < 40 * 1024) {
      // A generator with a fixed seed, so each run builds the same package. The 32-bit product
      // wraps, and the top three bits pick one of the eight words: 12345 leads to 87628868, whose
      // top bits are 0, so the first word is "vigilancia ". The varied order keeps the text from
      // compressing to almost nothing.
      x = x * 1664525u + 1013904223u;
      texto += palavras[x >> 29];
    }
    texto += "\"}";
    char nome[48];
    // Odd numbers go to zondra and even ones to revalidacao, padded to 14 digits: 7 gives
    // "zondra/00000000000007.json". The longest name takes 31 characters, well within the buffer.
    std::snprintf(nome, sizeof nome, "%s/%014d.json", i % 2 ? "zondra" : "revalidacao", i);
    m.push_back({nome, texto});
  }
  return apoio::zip_em_memoria(m);
}

// A folder below the library root that some receipt is unpacking into: one
// that no index entry names and that holds a record already.
bool desempacotando(const fs::path& raiz) {
  // The server changes the tree during the walk, so a folder may vanish between two steps. With an
  // error code the walk just ends instead of throwing, and the caller polls again.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(raiz, ec), fim; !ec && it != fim; it.increment(ec)) {
    const fs::path& p = it->path();
    if ((p.filename() == "zondra" || p.filename() == "revalidacao") && !fs::is_empty(p, ec)) {
      std::string indice = apoio::ler(raiz / "indice.json");
      std::string primeira = fs::relative(p, raiz).begin()->string();
      // The quotes make the match cover a whole identifier. Without the index test, the initial
      // search, whose zondra folder already holds a leftover temporary, would be taken for a
      // receipt at once.
      if (indice.find("\"" + primeira + "\"") == std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

// The server is killed (SIGKILL) while it unpacks a received package. At the
// next start the library holds the searches of its index and nothing else:
// no half-stored search folder, no receipt folder, no temporary left by an
// enrichment write; and packages are received again.
TEST(Recebimento, MortoNoMeioNaoDeixaSobrasDepoisDaPartida) {
  apoio::PastaTemporaria pasta;
  apoio::escrever(pasta / "dados" / "seguranca-rs.csv", CSV);
  const fs::path raiz = pasta / "pesquisas";
  auto iniciar = [&](unsigned short porta) {
    auto p = std::make_unique<apoio::Processo>(apoio::pasta_bin() / "quorvi-tela",
                                              apoio::argumentos_tela(porta, pasta.caminho(), pasta / "dados"),
                                              Ambiente{{"QUORVI_LOCAL", "1"}});
    EXPECT_TRUE(p->esperar_saida("tela em http://")) << p->erros();
    return p;
  };
  unsigned short porta = apoio::porta_livre();
  auto servidor = iniciar(porta);
  Json indice = Json::parse(apoio::ler(raiz / "indice.json"));
  ASSERT_EQ(indice["pesquisas"].size(), 1u);
  const std::string inicial = indice["pesquisas"][0]["id"];
  // An enrichment write killed earlier left its temporary beside the record.
  apoio::escrever(raiz / inicial / "zondra" / "11222333000181.json.tmp.0123abcd4567", "{\"meio");

  const std::string zip = pacote_grande();
  ASSERT_LE(zip.size(), plataforma::LIMITE_BYTES);
  // The request blocks until the server answers or dies, so it runs beside the polling. It reads
  // porta by reference, so it must be joined before porta gets its new value.
  std::thread envio([&] { apoio::pedir(porta, "POST", "/api/pesquisas/importar", zip); });
  bool pego = false;
  for (auto fim = steady_clock::now() + std::chrono::seconds(20); !pego && steady_clock::now() < fim;) {
    pego = desempacotando(raiz);
    if (!pego) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // SIGKILL cannot be caught, so the process has no chance to tidy up and any cleaning must happen
  // at the next start. Waiting for its end keeps the old process from writing while the new one
  // starts.
  servidor->sinal(SIGKILL);
  servidor->esperar_fim();
  envio.join();
  // Asserted only after the join: leaving the test with a thread still joinable would end the
  // whole program through std::terminate.
  ASSERT_TRUE(pego) << "the receipt was not caught unpacking";

  porta = apoio::porta_livre();
  servidor = iniciar(porta);
  // The exact listing rules out leftovers under whatever name a receipt may use. After the second
  // import the only addition is one folder, which makes three names.
  EXPECT_EQ(apoio::nomes_em(raiz), (std::vector<std::string>{inicial, "indice.json"}));
  EXPECT_EQ(apoio::nomes_em(raiz / inicial / "zondra"), std::vector<std::string>{});
  auto r = apoio::pedir(porta, "POST", "/api/pesquisas/importar", zip);
  EXPECT_EQ(r.status, 201) << r.corpo;
  EXPECT_EQ(apoio::nomes_em(raiz).size(), 3u);
}
