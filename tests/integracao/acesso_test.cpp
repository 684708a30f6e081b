// Sign-in, sessions and accesses through the real server: quorvi-tela on a
// loopback port, hosted mode unless a test asks for local mode, the first
// administrator from QUORVI_ADMIN_EMAIL / QUORVI_ADMIN_SENHA.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/acesso/contas.h"
#include "prospeccao/comum/json.h"

using apoio::RespostaHttp;
using prospeccao::Json;
using prospeccao::json_linha;

namespace {

const std::string ADMIN = "gestao@quorvi.com";
const std::string SENHA_ADMIN = "senha-da-gestao-7";
const std::string CONTEUDO_INICIO = "<html>inicio</html>";

using Ambiente = std::vector<std::pair<std::string, std::string>>;
using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// One running server over its own folders.
struct Tela {
  apoio::PastaTemporaria pasta;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<apoio::Processo> processo;

  std::filesystem::path usuarios() const { return pasta / "dados" / "usuarios.json"; }

  // Builds the web folder and, when given, the users file, then starts.
  explicit Tela(Ambiente ambiente, const std::string& usuarios_iniciais = {}) {
    apoio::escrever(pasta / "web" / "index.html", CONTEUDO_INICIO);
    apoio::escrever(pasta / "web" / "login.html", "<html>entrar</html>");
    apoio::escrever(pasta / "web" / "estilos.css", "body{}");
    apoio::escrever(pasta / "web" / "tela.js", "1;");
    std::filesystem::create_directories(pasta / "dados");
    if (!usuarios_iniciais.empty()) apoio::escrever(usuarios(), usuarios_iniciais);
    iniciar(ambiente);
  }

  void iniciar(const Ambiente& ambiente) {
    processo = std::make_unique<apoio::Processo>(
        apoio::pasta_bin() / "quorvi-tela",
        apoio::argumentos_tela(porta, pasta.caminho(), pasta / "dados"),
        ambiente);
    if (!processo->esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta)))
      ADD_FAILURE() << "o servidor nao iniciou: " << processo->erros();
  }

  // The server interrupted, as a restart does, and started again over the
  // same folders and port.
  void reiniciar(const Ambiente& ambiente) {
    processo->sinal(SIGINT);
    EXPECT_EQ(processo->esperar_fim(), 0) << processo->erros();
    iniciar(ambiente);
  }

  RespostaHttp get(const std::string& alvo, const Cabecalhos& cab = {}) {
    return apoio::pedir(porta, "GET", alvo, {}, cab);
  }
  RespostaHttp post(const std::string& alvo, const std::string& corpo,
                    const Cabecalhos& cab = {}) {
    return apoio::pedir(porta, "POST", alvo, corpo, cab);
  }
  RespostaHttp entrar(const std::string& email, const std::string& senha,
                      const Cabecalhos& cab = {}) {
    return post("/api/login", json_linha(Json{{"email", email}, {"senha", senha}}), cab);
  }
  // The session token of a successful sign-in.
  std::string token(const std::string& email, const std::string& senha) {
    auto r = entrar(email, senha);
    EXPECT_EQ(r.status, 200) << r.corpo;
    std::string cookie = r.cabecalho("Set-Cookie").value_or("");
    std::string prefixo = "quorvi_sessao=";
    if (cookie.rfind(prefixo, 0) != 0) return "";
    return cookie.substr(prefixo.size(), cookie.find(';') - prefixo.size());
  }
};

Cabecalhos com(const std::string& token) { return {{"Cookie", "quorvi_sessao=" + token}}; }

Ambiente hospedado() {
  return {{"-QUORVI_LOCAL", ""}, {"QUORVI_ADMIN_EMAIL", ADMIN}, {"QUORVI_ADMIN_SENHA", SENHA_ADMIN}};
}

void espera_json(const RespostaHttp& r, int status, const std::string& corpo) {
  EXPECT_EQ(r.status, status) << r.bruto;
  EXPECT_EQ(r.corpo, corpo);
  EXPECT_EQ(r.cabecalho("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_EQ(r.cabecalho("Cache-Control").value_or(""), "no-store");
}

const char* const ENTRE = R"({"erro": "Entre para continuar."})";
const char* const SO_GESTAO = R"({"erro": "S\u00f3 a gest\u00e3o cria acessos."})";

// One hosted server shared by the tests of this suite (each start hashes the
// administrator's password once).
class Hospedado : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tela_ = new Tela(hospedado()); }
  static void TearDownTestSuite() {
    delete tela_;
    tela_ = nullptr;
  }
  static Tela& tela() { return *tela_; }
  static Tela* tela_;
};
Tela* Hospedado::tela_ = nullptr;

}  // namespace

TEST_F(Hospedado, EntrarDefineOCookie) {
  auto errada = tela().entrar(ADMIN, "senha-errada-1");
  espera_json(errada, 401, R"({"erro": "E-mail ou senha incorretos."})");
  EXPECT_FALSE(errada.cabecalho("Set-Cookie"));
  auto ninguem = tela().entrar("ninguem@quorvi.com", SENHA_ADMIN);
  espera_json(ninguem, 401, R"({"erro": "E-mail ou senha incorretos."})");
  EXPECT_FALSE(ninguem.cabecalho("Set-Cookie"));
  // The password is used exactly as typed.
  EXPECT_EQ(tela().entrar(ADMIN, SENHA_ADMIN + " ").status, 401);

  auto r = tela().entrar("  GESTAO@Quorvi.COM ", SENHA_ADMIN);
  espera_json(r, 200, R"({"email": "gestao@quorvi.com", "admin": true})");
  std::string cookie = r.cabecalho("Set-Cookie").value_or("");
  ASSERT_EQ(cookie.size(), std::string("quorvi_sessao=").size() + 43 +
                               std::string("; HttpOnly; Path=/; SameSite=Lax; Max-Age=1209600").size())
      << cookie;
  EXPECT_EQ(cookie.rfind("quorvi_sessao=", 0), 0u);
  EXPECT_TRUE(cookie.ends_with("; HttpOnly; Path=/; SameSite=Lax; Max-Age=1209600")) << cookie;

  struct Caso {
    const char* proto;
    bool seguro;
  } casos[] = {{"HTTPS, http", true}, {"https", true}, {" Https ", true},
               {"http, https", false}, {"http", false}, {"", false}};
  for (const auto& c : casos) {
    auto s = tela().entrar(ADMIN, SENHA_ADMIN, {{"X-Forwarded-Proto", c.proto}});
    ASSERT_EQ(s.status, 200);
    EXPECT_EQ(s.cabecalho("Set-Cookie").value_or("").ends_with("; Max-Age=1209600; Secure"),
              c.seguro)
        << c.proto;
    auto fora = tela().post("/api/sair", "", {{"X-Forwarded-Proto", c.proto}});
    EXPECT_EQ(fora.cabecalho("Set-Cookie").value_or(""),
              std::string("quorvi_sessao=; HttpOnly; Path=/; SameSite=Lax; Max-Age=0") +
                  (c.seguro ? "; Secure" : ""))
        << c.proto;
  }
}

TEST_F(Hospedado, PortaoSemEComSessao) {
  // Pages go to the sign-in page, API paths get 401, public paths pass.
  for (const char* pagina : {"/", "/index.html", "/tela.js", "/qualquer"}) {
    auto r = tela().get(pagina);
    EXPECT_EQ(r.status, 302) << pagina;
    EXPECT_EQ(r.cabecalho("Location").value_or(""), "/login.html") << pagina;
    EXPECT_EQ(r.corpo, "") << pagina;
  }
  for (const char* api : {"/api/empresas", "/api/pesquisas", "/api/nada"})
    espera_json(tela().get(api), 401, ENTRE);
  espera_json(tela().post("/api/revisao", "{}"), 401, ENTRE);
  EXPECT_EQ(tela().get("/login.html").status, 200);
  EXPECT_EQ(tela().get("/estilos.css").status, 200);
  espera_json(tela().get("/api/modo"), 200, R"({"local": false})");
  espera_json(tela().get("/api/sessao"), 401, ENTRE);
  espera_json(tela().get("/api/sessao", com("token-inventado")), 401, ENTRE);

  std::string token = tela().token(ADMIN, SENHA_ADMIN);
  auto inicio = tela().get("/", com(token));
  EXPECT_EQ(inicio.status, 200);
  EXPECT_EQ(inicio.corpo, CONTEUDO_INICIO);
  auto login = tela().get("/login.html", com(token));
  EXPECT_EQ(login.status, 302);
  EXPECT_EQ(login.cabecalho("Location").value_or(""), "/");
  auto nada = tela().get("/api/nada", com(token));
  EXPECT_EQ(nada.status, 404);
  EXPECT_EQ(nada.corpo, "nao encontrado");
  espera_json(tela().get("/api/sessao", com(token)), 200,
              R"({"email": "gestao@quorvi.com", "admin": true, "local": false})");
}

TEST_F(Hospedado, LeituraDoCookie) {
  std::string token = tela().token(ADMIN, SENHA_ADMIN);
  struct Caso {
    std::string cookie;
    bool entra;
  } casos[] = {
      {"quorvi_sessao=" + token, true},
      {"outro=1; quorvi_sessao=" + token + "; depois=2", true},
      {"quorvi_sessao=" + token + "; quorvi_sessao=lixo", true},  // the first one counts
      {"quorvi_sessao=lixo; quorvi_sessao=" + token, false},
      {"quorvi_sessao =" + token, false},  // space before "=" does not match
      {"   quorvi_sessao=" + token + "   ; x=1", true},
      {"semigual; quorvi_sessao=" + token, true},
      {"Quorvi_Sessao=" + token, false},
      {"quorvi_sessao=\"" + token + "\"", false},  // taken as sent, not decoded
      {"x_quorvi_sessao=" + token, false},
      {"quorvi_sessao=", false},
  };
  for (const auto& c : casos) {
    auto r = tela().get("/api/sessao", {{"Cookie", c.cookie}});
    EXPECT_EQ(r.status, c.entra ? 200 : 401) << c.cookie;
  }
}

TEST_F(Hospedado, AcessosDaGestao) {
  espera_json(tela().get("/api/usuarios"), 401, ENTRE);
  // POST without a session is stopped by the gate itself.
  espera_json(tela().post("/api/usuarios", R"({"email": "x@y.com", "senha": "12345678"})"), 401,
              ENTRE);

  std::string admin = tela().token(ADMIN, SENHA_ADMIN);
  auto criado = tela().post("/api/usuarios",
                            R"({"email": "  Bia@Empresa.com ", "senha": "senha-da-vendedora"})", com(admin));
  espera_json(criado, 201, R"({"email": "bia@empresa.com", "admin": false})");
  espera_json(tela().post("/api/usuarios", R"({"email": "BIA@empresa.com", "senha": "outra-senha"})",
                          com(admin)),
              400, R"({"erro": "Esse e-mail j\u00e1 tem acesso."})");
  espera_json(tela().post("/api/usuarios", R"({"email": "bia@empresa", "senha": "curta"})", com(admin)),
              400, R"({"erro": "Informe um e-mail v\u00e1lido."})");
  espera_json(tela().post("/api/usuarios", R"({"email": "caio@empresa.com", "senha": "1234567"})",
                          com(admin)),
              400, R"({"erro": "A senha precisa ter pelo menos 8 caracteres."})");
  espera_json(tela().post("/api/usuarios", R"({"email": "caio@empresa.com"})", com(admin)), 400,
              R"({"erro": "A senha precisa ter pelo menos 8 caracteres."})");
  auto utf8 = tela().post("/api/usuarios", R"({"email": "joão@empresa.com", "senha": "çççççççç"})",
                          com(admin));
  espera_json(utf8, 201, R"({"email": "jo\u00e3o@empresa.com", "admin": false})");
  EXPECT_EQ(tela().post("/api/usuarios", "{", com(admin)).status, 400);
  EXPECT_EQ(tela().post("/api/usuarios", "", com(admin)).status, 400);

  // The list keeps UTF-8 and never carries a hash.
  auto lista = tela().get("/api/usuarios", com(admin));
  espera_json(lista, 200,
              "[{\"email\": \"gestao@quorvi.com\", \"admin\": true}, {\"email\": \"bia@empresa.com\", "
              "\"admin\": false}, {\"email\": \"joão@empresa.com\", \"admin\": false}]");

  // An ordinary user gets 403 on both, before any body is read.
  std::string bia = tela().token("bia@empresa.com", "senha-da-vendedora");
  espera_json(tela().get("/api/usuarios", com(bia)), 403, SO_GESTAO);
  espera_json(tela().post("/api/usuarios", R"({"email": "z@y.com", "senha": "12345678"})", com(bia)),
              403, SO_GESTAO);
  espera_json(tela().post("/api/usuarios", "nao e json", com(bia)), 403, SO_GESTAO);
  espera_json(tela().get("/api/sessao", com(bia)), 200,
              R"({"email": "bia@empresa.com", "admin": false, "local": false})");

  // The file holds hashes only; the server printed no password.
  std::string arquivo = apoio::ler(tela().usuarios());
  for (const char* senha : {"senha-da-vendedora", "çççççççç", "senha-da-gestao-7"})
    EXPECT_EQ(arquivo.find(senha), std::string::npos) << senha;
  EXPECT_EQ(tela().processo->erros().find(SENHA_ADMIN), std::string::npos);
  EXPECT_EQ(tela().processo->saida().find(SENHA_ADMIN), std::string::npos);
}

TEST_F(Hospedado, SairEncerraSoAquelaSessao) {
  std::string um = tela().token(ADMIN, SENHA_ADMIN);
  std::string dois = tela().token(ADMIN, SENHA_ADMIN);
  EXPECT_NE(um, dois);
  auto fora = tela().post("/api/sair", "", com(um));
  espera_json(fora, 200, R"({"ok": true})");
  EXPECT_EQ(fora.cabecalho("Set-Cookie").value_or(""),
            "quorvi_sessao=; HttpOnly; Path=/; SameSite=Lax; Max-Age=0");
  espera_json(tela().get("/api/sessao", com(um)), 401, ENTRE);
  EXPECT_EQ(tela().get("/api/sessao", com(dois)).status, 200);

  // Without any cookie, or with an unknown token, it still succeeds.
  auto sem = apoio::pedir(tela().porta, "POST", "/api/sair", {}, {}, false);
  espera_json(sem, 200, R"({"ok": true})");
  EXPECT_EQ(sem.cabecalho("Set-Cookie").value_or(""),
            "quorvi_sessao=; HttpOnly; Path=/; SameSite=Lax; Max-Age=0");
  espera_json(tela().post("/api/sair", "", com("desconhecido")), 200, R"({"ok": true})");
  EXPECT_EQ(tela().get("/api/sessao", com(dois)).status, 200);
}

TEST(AcessoLocal, SessaoFixaEAcessosSemIsencao) {
  Ambiente amb = hospedado();
  amb[0] = {"QUORVI_LOCAL", "1"};
  Tela tela(amb);
  espera_json(tela.get("/api/sessao"), 200, R"({"email": "local", "admin": false, "local": true})");
  espera_json(tela.get("/api/usuarios"), 401, ENTRE);
  espera_json(tela.post("/api/usuarios", R"({"email": "x@y.com", "senha": "12345678"})"), 403,
              SO_GESTAO);

  // Signing in works the same; the status stays the fixed local one.
  std::string token = tela.token(ADMIN, SENHA_ADMIN);
  espera_json(tela.get("/api/sessao", com(token)), 200,
              R"({"email": "local", "admin": false, "local": true})");
  EXPECT_EQ(tela.get("/api/usuarios", com(token)).status, 200);
}

TEST(AcessoPartida, SemAdministradorConfigurado) {
  Tela tela({{"-QUORVI_LOCAL", ""}, {"-QUORVI_ADMIN_EMAIL", ""},
             {"QUORVI_ADMIN_SENHA", "senha-sem-email-1"}});
  EXPECT_FALSE(std::filesystem::exists(tela.usuarios()));
  EXPECT_NE(tela.processo->erros().find("QUORVI_ADMIN_EMAIL"), std::string::npos)
      << tela.processo->erros();
  EXPECT_EQ(tela.processo->erros().find("senha-sem-email-1"), std::string::npos);
  EXPECT_EQ(tela.entrar("", "senha-sem-email-1").status, 401);
}

TEST(AcessoPartida, ArquivoIlegivelFicaComoEsta) {
  const std::string quebrado = "{\"usuarios\": [{\"email\": \"ana@x.com\", \"senha\": \"pbkdf2$";
  Tela tela(hospedado(), quebrado);
  EXPECT_NE(tela.processo->erros().find("ilegível"), std::string::npos) << tela.processo->erros();
  EXPECT_EQ(tela.processo->erros().find(SENHA_ADMIN), std::string::npos);
  espera_json(tela.entrar(ADMIN, SENHA_ADMIN), 401, R"({"erro": "E-mail ou senha incorretos."})");
  EXPECT_EQ(apoio::ler(tela.usuarios()), quebrado);
}

// Ten failed sign-ins of one e-mail from one address within the window hold
// that pair back with 429, whatever the password; the same person from
// another address, and colleagues behind the same address, go on. Behind a
// proxy on this machine the address is the one it appended to
// X-Forwarded-For (QUORVI_PROXIES names it).
TEST(AcessoTentativas, DezFalhasDoMesmoParDao429) {
  auto ambiente = hospedado();
  ambiente.emplace_back("QUORVI_PROXIES", "127.0.0.1, ::1");
  Tela tela(ambiente);
  const Cabecalhos de_la = {{"X-Forwarded-For", "198.51.100.9, 203.0.113.7"}};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tela.entrar(ADMIN, "errada-123", de_la).status, 401);
  auto retida = tela.entrar(ADMIN, SENHA_ADMIN, de_la);
  espera_json(retida, 429,
              R"({"erro": "Muitas tentativas de entrada sem sucesso. Aguarde alguns minutos e tente de novo."})");
  EXPECT_FALSE(retida.cabecalho("Set-Cookie"));
  EXPECT_EQ(tela.entrar("outra@quorvi.com", "errada-123", de_la).status, 401)
      << "another e-mail behind the same address is still checked";
  EXPECT_EQ(tela.entrar(ADMIN, SENHA_ADMIN, {{"X-Forwarded-For", "203.0.113.8"}}).status, 200);
  EXPECT_EQ(tela.entrar(ADMIN, SENHA_ADMIN).status, 200);
}

// X-Forwarded-For is the caller's to write: only a proxy named in
// QUORVI_PROXIES is believed, and only for the hop it appended last. A new
// address in the header on each guess gains nothing, and nobody locks the
// gestão out of an office by writing that office's address.
TEST(AcessoTentativas, EnderecoEncaminhadoSoDeProxyConfiavel) {
  {
    Tela tela(hospedado());  // no proxy named: the header is never read
    for (int i = 0; i < 10; ++i) {
      Cabecalhos inventado = {{"X-Forwarded-For", "198.51.100." + std::to_string(i + 1)}};
      EXPECT_EQ(tela.entrar(ADMIN, "errada-123", inventado).status, 401);
    }
    EXPECT_EQ(tela.entrar(ADMIN, "errada-123", {{"X-Forwarded-For", "198.51.100.99"}}).status, 429);
    EXPECT_EQ(tela.entrar(ADMIN, SENHA_ADMIN).status, 429);
  }
  auto ambiente = hospedado();
  ambiente.emplace_back("QUORVI_PROXIES", "127.0.0.1");
  Tela tela(ambiente);
  // Behind the proxy, the hops before the last are the client's own words.
  for (int i = 0; i < 10; ++i) {
    Cabecalhos inventado = {{"X-Forwarded-For", "10.0.0." + std::to_string(i + 1) + ", 203.0.113.7"}};
    EXPECT_EQ(tela.entrar(ADMIN, "errada-123", inventado).status, 401);
  }
  EXPECT_EQ(tela.entrar(ADMIN, "errada-123", {{"X-Forwarded-For", "10.0.0.99, 203.0.113.7"}}).status, 429);
  // A peer that is no named proxy (127.0.0.2) writing the office's address
  // locks nobody out of it.
  for (int i = 0; i < 11; ++i)
    apoio::pedir(tela.porta, "POST", "/api/login", json_linha(Json{{"email", ADMIN}, {"senha", "errada-123"}}),
                 {{"X-Forwarded-For", "198.51.100.50"}}, true, "127.0.0.2");
  EXPECT_EQ(tela.entrar(ADMIN, SENHA_ADMIN, {{"X-Forwarded-For", "198.51.100.50"}}).status, 200);
}

// 100 wrong passwords for one e-mail sent at once from one address: each
// guess takes its place in the count before its password is hashed, so ten
// are answered 401 and the other 90 get 429. The right password then still
// signs in from an address that has not failed, and not from the one that
// did.
TEST(AcessoTentativas, PalpitesParalelosNaoPassamDoLimite) {
  // Room for all 100 connections of one address at once: the guesses meet
  // the sign-in count, not the cap on connections per address.
  auto ambiente = hospedado();
  ambiente.emplace_back("QUORVI_CONEXOES_POR_ENDERECO", "256");
  Tela tela(ambiente);
  const std::string corpo = json_linha(Json{{"email", ADMIN}, {"senha", "palpite-errado"}});
  std::vector<std::thread> palpites;
  std::mutex trava;
  std::map<int, int> por_status;
  std::atomic<bool> largar{false};
  for (int i = 0; i < 100; ++i)
    palpites.emplace_back([&] {
      while (!largar) std::this_thread::yield();
      auto r = apoio::pedir(tela.porta, "POST", "/api/login", corpo, {}, true, "127.0.0.2");
      std::lock_guard<std::mutex> l(trava);
      ++por_status[r.status];
    });
  largar = true;
  for (auto& t : palpites) t.join();
  EXPECT_EQ(por_status, (std::map<int, int>{{401, 10}, {429, 90}}));

  auto de = [&](const std::string& endereco) {
    return apoio::pedir(tela.porta, "POST", "/api/login",
                        json_linha(Json{{"email", ADMIN}, {"senha", SENHA_ADMIN}}), {}, true, endereco);
  };
  EXPECT_EQ(de("127.0.0.3").status, 200) << "another address is not locked out";
  EXPECT_EQ(de("127.0.0.2").status, 429);
}

// ------------------------------------------------------ accounts the gestão manages

namespace {

const char* const DESATIVADO = R"({"erro": "Acesso desativado."})";
const std::string SENHA_VENDAS = "V3ndas-RS-serra";

// The gestão creates `email` with SENHA_VENDAS.
void criar(Tela& tela, const std::string& admin, const std::string& email) {
  auto r = tela.post("/api/usuarios", json_linha(Json{{"email", email}, {"senha", SENHA_VENDAS}}),
                     com(admin));
  ASSERT_EQ(r.status, 201) << r.corpo;
}

std::string corpo_email(const std::string& email) { return json_linha(Json{{"email", email}}); }

}  // namespace

// Two people signed in at once: while the seller keeps making requests, the
// gestão closes her access. Every request she starts after the answer is
// refused with "Acesso desativado." (the pages lead to the sign-in page
// saying so), her upload token is refused, her sign-in answers 403 to the
// right password only, and the gestão goes on. Reopened, she signs in again,
// but her old session stays ended.
TEST(AcessoGestao, DesativarEncerraAProximaRequisicao) {
  Tela tela(hospedado());
  std::string admin = tela.token(ADMIN, SENHA_ADMIN);
  criar(tela, admin, "bia@empresa.com");
  criar(tela, admin, "caio@empresa.com");
  std::string bia = tela.token("bia@empresa.com", SENHA_VENDAS);
  std::string caio = tela.token("caio@empresa.com", SENHA_VENDAS);
  auto envio = tela.post("/api/pesquisas/autorizar", "", com(bia));
  ASSERT_EQ(envio.status, 200) << envio.corpo;
  const std::string token_envio = Json::parse(envio.corpo)["token"].get<std::string>();
  const Cabecalhos portador = {{"Authorization", "Bearer " + token_envio}};
  // Without a package the import reaches its own refusal (400), past the gate.
  EXPECT_NE(tela.post("/api/pesquisas/importar", "", portador).status, 401);

  // Only the gestão closes accesses; the seller's own attempt changes nothing.
  espera_json(tela.post("/api/usuarios/desativar", corpo_email("bia@empresa.com"), com(caio)), 403,
              R"({"erro": "S\u00f3 a gest\u00e3o altera acessos."})");
  EXPECT_EQ(tela.get("/api/sessao", com(bia)).status, 200);

  std::atomic<bool> parar{false}, respondido{false};
  std::mutex trava;
  std::vector<std::pair<bool, int>> vistos;  // (started after the answer, status)
  std::thread vendedora([&] {
    while (!parar) {
      bool depois = respondido.load();
      int status = tela.get("/api/sessao", com(bia)).status;
      std::lock_guard<std::mutex> l(trava);
      vistos.emplace_back(depois, status);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto desativada = tela.post("/api/usuarios/desativar", corpo_email(" BIA@empresa.com"), com(admin));
  respondido = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  parar = true;
  vendedora.join();
  espera_json(desativada, 200, R"({"email": "bia@empresa.com", "admin": false, "desativado": true})");
  int depois = 0;
  for (const auto& [apos, status] : vistos) {
    EXPECT_TRUE(status == 200 || status == 401) << status;
    if (apos) {
      ++depois;
      EXPECT_EQ(status, 401);
    }
  }
  EXPECT_GT(depois, 0);

  espera_json(tela.get("/api/sessao", com(bia)), 401, DESATIVADO);
  espera_json(tela.get("/api/empresas", com(bia)), 401, DESATIVADO);
  auto pagina = tela.get("/", com(bia));
  EXPECT_EQ(pagina.status, 302);
  EXPECT_EQ(pagina.cabecalho("Location").value_or(""), "/login.html?aviso=desativado");
  espera_json(tela.post("/api/pesquisas/importar", "", portador), 401, ENTRE);
  espera_json(tela.entrar("bia@empresa.com", SENHA_VENDAS), 403, DESATIVADO);
  espera_json(tela.entrar("bia@empresa.com", "errada-123"), 401,
              R"({"erro": "E-mail ou senha incorretos."})");
  EXPECT_EQ(tela.get("/api/sessao", com(admin)).status, 200);
  EXPECT_EQ(tela.get("/api/sessao", com(caio)).status, 200);
  EXPECT_EQ(tela.post("/api/pesquisas/autorizar", "", com(caio)).status, 200);

  auto lista = tela.get("/api/usuarios", com(admin));
  espera_json(lista, 200,
              R"([{"email": "gestao@quorvi.com", "admin": true}, {"email": "bia@empresa.com", "admin": false, "desativado": true}, {"email": "caio@empresa.com", "admin": false}])");

  espera_json(tela.post("/api/usuarios/reativar", corpo_email("bia@empresa.com"), com(admin)), 200,
              R"({"email": "bia@empresa.com", "admin": false})");
  espera_json(tela.get("/api/sessao", com(bia)), 401, DESATIVADO);
  std::string de_novo = tela.token("bia@empresa.com", SENHA_VENDAS);
  EXPECT_EQ(tela.get("/api/sessao", com(de_novo)).status, 200);

  espera_json(tela.post("/api/usuarios/desativar", corpo_email("ninguem@empresa.com"), com(admin)),
              404, R"({"erro": "Acesso nao encontrado."})");
  espera_json(tela.post("/api/usuarios/desativar", corpo_email(ADMIN), com(admin)), 400,
              R"({"erro": "Voc\u00ea n\u00e3o pode desativar o pr\u00f3prio acesso."})");
}

// A restart of the real server keeps the sessions (the file holds their
// hashes, owner-only), not a signed-out one, and not one of a closed access.
TEST(AcessoGestao, ReinicioMantemAsSessoes) {
  Tela tela(hospedado());
  std::string admin = tela.token(ADMIN, SENHA_ADMIN);
  criar(tela, admin, "bia@empresa.com");
  criar(tela, admin, "caio@empresa.com");
  std::string bia = tela.token("bia@empresa.com", SENHA_VENDAS);
  std::string caio = tela.token("caio@empresa.com", SENHA_VENDAS);
  std::string saiu = tela.token("bia@empresa.com", SENHA_VENDAS);
  ASSERT_EQ(tela.post("/api/sair", "", com(saiu)).status, 200);
  ASSERT_EQ(tela.post("/api/usuarios/desativar", corpo_email("caio@empresa.com"), com(admin)).status,
            200);

  const auto arquivo = tela.pasta / "dados" / "sessoes.json";
  std::string texto = apoio::ler(arquivo);
  for (const auto& t : {admin, bia, caio, saiu}) EXPECT_EQ(texto.find(t), std::string::npos);
  EXPECT_NE(texto.find(prospeccao::acesso::hash_token(bia)), std::string::npos);
  EXPECT_EQ(std::filesystem::status(arquivo).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  tela.reiniciar(hospedado());
  espera_json(tela.get("/api/sessao", com(admin)), 200,
              R"({"email": "gestao@quorvi.com", "admin": true, "local": false})");
  espera_json(tela.get("/api/sessao", com(bia)), 200,
              R"({"email": "bia@empresa.com", "admin": false, "local": false})");
  espera_json(tela.get("/api/sessao", com(saiu)), 401, ENTRE);
  espera_json(tela.get("/api/sessao", com(caio)), 401, DESATIVADO);
  // Reopened after the restart: the old session still does not come back.
  ASSERT_EQ(tela.post("/api/usuarios/reativar", corpo_email("caio@empresa.com"), com(admin)).status,
            200);
  espera_json(tela.get("/api/sessao", com(caio)), 401, DESATIVADO);
}

// A reset answers a temporary password once; the old password and sessions
// end; signed in with it, the person reaches only the password change, whose
// rules the server holds, and then everything again.
TEST(AcessoGestao, SenhaRedefinidaETrocadaAoEntrar) {
  Tela tela(hospedado());
  std::string admin = tela.token(ADMIN, SENHA_ADMIN);
  criar(tela, admin, "bia@empresa.com");
  std::string antiga = tela.token("bia@empresa.com", SENHA_VENDAS);

  auto r = tela.post("/api/usuarios/redefinir", corpo_email("bia@empresa.com"), com(admin));
  ASSERT_EQ(r.status, 200) << r.corpo;
  Json resposta = Json::parse(r.corpo);
  const std::string provisoria = resposta["senha_provisoria"].get<std::string>();
  EXPECT_EQ(provisoria.size(), 14u);
  EXPECT_EQ(resposta["trocar_senha"], true);
  EXPECT_EQ(apoio::ler(tela.usuarios()).find(provisoria), std::string::npos);
  espera_json(tela.get("/api/sessao", com(antiga)), 401, ENTRE);
  EXPECT_EQ(tela.entrar("bia@empresa.com", SENHA_VENDAS).status, 401);

  auto entrada = tela.entrar("bia@empresa.com", provisoria);
  espera_json(entrada, 200, R"({"email": "bia@empresa.com", "admin": false, "trocar_senha": true})");
  std::string bia = tela.token("bia@empresa.com", provisoria);
  const char* const TROQUE = R"({"erro": "Troque a senha para continuar."})";
  espera_json(tela.get("/api/empresas", com(bia)), 403, TROQUE);
  espera_json(tela.post("/api/pesquisas/autorizar", "", com(bia)), 403, TROQUE);
  EXPECT_EQ(tela.get("/", com(bia)).status, 200);
  EXPECT_EQ(tela.get("/login.html", com(bia)).status, 200) << "the change is made there";
  espera_json(tela.get("/api/sessao", com(bia)), 200,
              R"({"email": "bia@empresa.com", "admin": false, "trocar_senha": true, "local": false})");

  auto trocar = [&](const std::string& atual, const std::string& nova) {
    return tela.post("/api/senha", json_linha(Json{{"atual", atual}, {"nova", nova}}), com(bia));
  };
  espera_json(trocar(provisoria, "12345678"), 400,
              R"({"erro": "Essa senha est\u00e1 entre as mais usadas; escolha outra."})");
  espera_json(trocar(provisoria, "Bia-2026-serra"), 400,
              R"({"erro": "A senha n\u00e3o pode conter o nome do e-mail."})");
  espera_json(trocar("errada-123", "Serra-Gaucha-26"), 400,
              R"({"erro": "A senha atual n\u00e3o confere."})");
  espera_json(trocar(provisoria, "Serra-Gaucha-26"), 200, R"({"ok": true})");
  espera_json(tela.get("/api/sessao", com(bia)), 200,
              R"({"email": "bia@empresa.com", "admin": false, "local": false})");
  EXPECT_NE(tela.get("/api/empresas", com(bia)).status, 403);
  EXPECT_EQ(tela.entrar("bia@empresa.com", "Serra-Gaucha-26").status, 200);
  espera_json(tela.post("/api/senha", "{}"), 401, ENTRE);
}

// The gestão role is given and taken by the gestão alone, and never from the
// last active administrator.
TEST(AcessoGestao, PapelDeGestao) {
  Tela tela(hospedado());
  std::string admin = tela.token(ADMIN, SENHA_ADMIN);
  criar(tela, admin, "bia@empresa.com");
  std::string bia = tela.token("bia@empresa.com", SENHA_VENDAS);
  auto papel = [&](const std::string& quem, const std::string& email, const Json& valor) {
    return tela.post("/api/usuarios/papel", json_linha(Json{{"email", email}, {"admin", valor}}),
                     com(quem));
  };
  const char* const ULTIMA =
      R"({"erro": "A equipe precisa de pelo menos um acesso de gest\u00e3o ativo."})";
  espera_json(papel(admin, ADMIN, false), 400, ULTIMA);
  espera_json(papel(bia, "bia@empresa.com", true), 403,
              R"({"erro": "S\u00f3 a gest\u00e3o altera acessos."})");
  espera_json(papel(admin, "bia@empresa.com", "sim"), 400,
              R"({"erro": "Informe \"admin\": true ou false."})");
  espera_json(papel(admin, "bia@empresa.com", true), 200,
              R"({"email": "bia@empresa.com", "admin": true})");
  EXPECT_EQ(tela.get("/api/usuarios", com(bia)).status, 200) << "the role counts at the next request";
  espera_json(papel(bia, ADMIN, false), 200, R"({"email": "gestao@quorvi.com", "admin": false})");
  espera_json(papel(bia, "bia@empresa.com", false), 400, ULTIMA);
  espera_json(tela.get("/api/usuarios", com(admin)), 403, SO_GESTAO);
}
