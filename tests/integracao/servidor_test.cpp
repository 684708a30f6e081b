// The real server and launcher on loopback ports: what goes over the wire
// (status lines, header order, bodies), start-up failures and stopping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "apoio/apoio.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/rotas/servidor.h"

namespace {

namespace fs = std::filesystem;
using apoio::PastaTemporaria;
using apoio::Processo;
using Nomes = std::vector<std::string>;

const std::string JSON_TIPO = "application/json; charset=utf-8";
const std::string TEXTO = "text/plain; charset=utf-8";

std::vector<std::pair<std::string, std::string>> com_modo(
    bool local, std::vector<std::pair<std::string, std::string>> ambiente) {
  ambiente.emplace_back(local ? "QUORVI_LOCAL" : "-QUORVI_LOCAL", local ? "1" : "");
  return ambiente;
}

// One quorvi-tela on a free port with its own folders and a small web folder.
struct Tela {
  PastaTemporaria pasta;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<Processo> processo;

  explicit Tela(bool local, std::vector<std::pair<std::string, std::string>> ambiente = {
                                  {"-QUORVI_ADMIN_EMAIL", ""}, {"-QUORVI_ADMIN_SENHA", ""}}) {
    apoio::escrever(pasta / "web" / "index.html", "<!doctype html><p>fila</p>");
    apoio::escrever(pasta / "web" / "login.html", "<p>entrar</p>");
    apoio::escrever(pasta / "web" / "estilos.css", "p{color:red}");
    apoio::escrever(pasta / "segredo.txt", "nao deve sair");
    fs::create_symlink(pasta / "segredo.txt", pasta / "web" / "tela.js");
    apoio::escrever(pasta / "web" / "downloads" / "Quorvi-SDR-linux", std::string("\x7f" "ELF\0binario", 11));
    processo = std::make_unique<Processo>(
        apoio::pasta_bin() / "quorvi-tela",
        apoio::argumentos_tela(porta, pasta.caminho(), pasta / "dados"),
        com_modo(local, std::move(ambiente)));
    if (!processo->esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta) + "\n"))
      ADD_FAILURE() << "servidor nao subiu: " << processo->erros();
  }

  apoio::RespostaHttp get(const std::string& alvo, const std::string& origem = {}) const {
    std::vector<std::pair<std::string, std::string>> h;
    if (!origem.empty()) h.emplace_back("Origin", origem);
    return apoio::pedir(porta, "GET", alvo, {}, h);
  }
};

Nomes com_camada(Nomes resto) {
  resto.insert(resto.begin(), {"Server", "Date"});
  return resto;
}

const Nomes CORS = {"Access-Control-Allow-Origin", "Vary", "Access-Control-Allow-Private-Network",
                    "Access-Control-Allow-Headers", "Access-Control-Allow-Methods"};

TEST(ServidorLocal, OrdemDosCabecalhosECors) {
  Tela t(true);
  auto r = t.get("/api/modo", "http://127.0.0.1:3000");
  EXPECT_EQ(r.linha_status, "HTTP/1.0 200 OK");
  const std::string data = r.cabecalho("Date").value_or("");
  EXPECT_EQ(data.size(), 29u) << data;  // "Tue, 15 Dec 2026 02:25:24 GMT"
  EXPECT_EQ(data.substr(25), " GMT");
  Nomes esperado = com_camada({"Content-Type", "Content-Length", "Cache-Control"});
  esperado.insert(esperado.end(), CORS.begin(), CORS.end());
  EXPECT_EQ(r.nomes(), esperado);
  EXPECT_EQ(r.cabecalho("Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(r.cabecalho("Vary"), "Origin");
  EXPECT_EQ(r.cabecalho("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(r.cabecalho("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(r.cabecalho("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.cabecalho("Content-Type"), JSON_TIPO);
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  EXPECT_EQ(r.corpo, "{\"local\": true}");
  EXPECT_EQ(r.cabecalho("Content-Length"), std::to_string(r.corpo.size()));

  // Without an Origin: routed normally, no cross-origin headers.
  auto s = t.get("/api/modo");
  EXPECT_EQ(s.nomes(), com_camada({"Content-Type", "Content-Length", "Cache-Control"}));
}

// A page of another site whose name resolves to 127.0.0.1 (DNS rebinding)
// reaches the local server with its own name in Host: nothing is answered.
// The names this machine goes by are answered on any port.
TEST(ServidorLocal, HostDeOutroNomeRecusado) {
  Tela t(true);
  for (const std::string& host : std::vector<std::string>{
           "evil.example", "evil.example:" + std::to_string(t.porta), "127.0.0.1.nip.io"}) {
    auto r = apoio::trocar(t.porta, "GET /api/empresas HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(r.status, 403) << host;
    EXPECT_EQ(r.corpo, "{\"erro\": \"host nao permitido\"}") << host;
  }
  for (const std::string& host : std::vector<std::string>{
           "127.0.0.1:" + std::to_string(t.porta), "localhost:" + std::to_string(t.porta), "[::1]:9",
           "LOCALHOST"}) {
    auto r = apoio::trocar(t.porta, "GET /api/empresas HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(r.status, 200) << host;
  }
}

TEST(ServidorLocal, OrigensEstrangeirasEPreflight) {
  Tela t(true);
  for (std::string origem : {"https://localhost:5173", "null", "http://evil.com", "http://localhost.evil.com"}) {
    for (std::string metodo : {"GET", "POST", "OPTIONS"}) {
      auto r = apoio::pedir(t.porta, metodo, "/api/modo", {}, {{"Origin", origem}});
      EXPECT_EQ(r.status, 404) << metodo << " " << origem;
      EXPECT_EQ(r.corpo, "{\"erro\": \"nao encontrado\"}") << metodo << " " << origem;
    }
  }
  auto p = apoio::pedir(t.porta, "OPTIONS", "/api/revisao", {}, {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(p.linha_status, "HTTP/1.0 204 No Content");
  Nomes esperado = com_camada(CORS);
  esperado.push_back("Content-Length");
  EXPECT_EQ(p.nomes(), esperado);
  EXPECT_EQ(p.cabecalho("Content-Length"), "0");
  EXPECT_EQ(p.corpo, "");
}

TEST(ServidorLocal, PaginasRotasExatasEArquivos) {
  Tela t(true);
  auto raiz = t.get("/");
  auto index = t.get("/index.html?x=1");
  EXPECT_EQ(raiz.status, 200);
  EXPECT_EQ(raiz.corpo, "<!doctype html><p>fila</p>");
  EXPECT_EQ(index.corpo, raiz.corpo);
  EXPECT_EQ(raiz.cabecalho("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.cabecalho("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(t.get("/estilos.css").cabecalho("Content-Type"), "text/css; charset=utf-8");

  for (std::string alvo : {"/api/modo/", "/api%2Fmodo", "/index.html/", "/%69ndex.html", "/../segredo.txt",
                           "/tela.js", "/nada"}) {
    auto r = t.get(alvo);
    EXPECT_EQ(r.status, 404) << alvo;
    EXPECT_EQ(r.corpo, "nao encontrado") << alvo;
    EXPECT_EQ(r.cabecalho("Content-Type"), TEXTO) << alvo;
  }
}

TEST(ServidorLocal, DownloadsEFavicon) {
  Tela t(true);
  auto linux_ = t.get("/downloads/Quorvi-SDR-linux");
  EXPECT_EQ(linux_.status, 200);
  EXPECT_EQ(linux_.corpo, std::string("\x7f" "ELF\0binario", 11));
  EXPECT_EQ(linux_.nomes(), com_camada({"Content-Type", "Content-Length", "Cache-Control",
                                        "Content-Disposition"}));
  EXPECT_EQ(linux_.cabecalho("Content-Type"), "application/octet-stream");
  EXPECT_EQ(linux_.cabecalho("Content-Disposition"), "attachment; filename=\"Quorvi-SDR-linux\"");
  auto mac = t.get("/downloads/Quorvi-SDR-mac");
  EXPECT_EQ(mac.status, 404);
  EXPECT_EQ(mac.corpo, "O programa ainda não está disponível.");
  EXPECT_EQ(mac.cabecalho("Content-Length"), std::to_string(mac.corpo.size()));

  auto f = t.get("/favicon.ico");
  EXPECT_EQ(f.linha_status, "HTTP/1.0 204 No Content");
  EXPECT_EQ(f.nomes(), com_camada({}));
  EXPECT_EQ(f.corpo, "");
}

// The web folder of a source tree (beside its CMakeLists.txt): the build's
// downloads folder is served, never what lies in the web folder's own
// downloads/ (an old build output there is not offered).
TEST(ServidorLocal, ArvoreDeFontesServeOsDownloadsDoBuild) {
  PastaTemporaria raiz;
  apoio::escrever(raiz / "CMakeLists.txt", "project(quorvi_sdr)\n");
  apoio::escrever(raiz / "web" / "index.html", "<p>fila</p>");
  apoio::escrever(raiz / "web" / "downloads" / "Quorvi-SDR-linux", "antigo");
  apoio::escrever(raiz / "build" / "downloads" / "Quorvi-SDR-linux", "montado pelo build");
  const unsigned short porta = apoio::porta_livre();
  Processo tela(apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, raiz.caminho(), raiz / "dados"),
                com_modo(true, {{"-QUORVI_PASTA_DOWNLOADS", ""},
                                {"-QUORVI_ADMIN_EMAIL", ""},
                                {"-QUORVI_ADMIN_SENHA", ""}}));
  ASSERT_TRUE(tela.esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta) + "\n")) << tela.erros();
  auto montado = apoio::pedir(porta, "GET", "/downloads/Quorvi-SDR-linux");
  EXPECT_EQ(montado.status, 200);
  EXPECT_EQ(montado.corpo, "montado pelo build");
  fs::remove(raiz / "build" / "downloads" / "Quorvi-SDR-linux");
  auto ausente = apoio::pedir(porta, "GET", "/downloads/Quorvi-SDR-linux");
  EXPECT_EQ(ausente.status, 404);
  EXPECT_EQ(ausente.corpo, "O programa ainda não está disponível.");
}

// A folder named by QUORVI_PASTA_DOWNLOADS (a development tree's build
// folder, where the build puts the Linux download) is served in place of the
// web folder's downloads/.
TEST(ServidorLocal, PastaDeDownloadsConfigurada) {
  PastaTemporaria fora;
  apoio::escrever(fora / "Quorvi-SDR-linux", "montado pelo build");
  Tela t(true, {{"QUORVI_PASTA_DOWNLOADS", fora.caminho().string()}});
  auto linux_ = t.get("/downloads/Quorvi-SDR-linux");
  EXPECT_EQ(linux_.status, 200);
  EXPECT_EQ(linux_.corpo, "montado pelo build");
  EXPECT_EQ(linux_.cabecalho("Content-Disposition"), "attachment; filename=\"Quorvi-SDR-linux\"");
  auto mac = t.get("/downloads/Quorvi-SDR-mac");
  EXPECT_EQ(mac.status, 404);
  EXPECT_EQ(mac.corpo, "O programa ainda não está disponível.");
  // The Windows installer, once the build made it, beside the Linux download.
  auto ausente = t.get("/downloads/Quorvi-SDR-Setup.exe");
  EXPECT_EQ(ausente.status, 404);
  EXPECT_EQ(ausente.corpo, "O programa ainda não está disponível.");
  // The pages ask which builds there are: a missing one names its command.
  EXPECT_EQ(t.get("/api/programas").corpo,
            R"({"programas": [{"sistema": "Linux", "endereco": "/downloads/Quorvi-SDR-linux", )"
            R"("disponivel": true}, {"sistema": "Windows", "endereco": "/downloads/Quorvi-SDR-Setup.exe", )"
            R"("disponivel": false, "comando": "bash scripts/windows.sh"}]})");
  apoio::escrever(fora / "Quorvi-SDR-Setup.exe", std::string("MZ\0instalador", 13));
  EXPECT_EQ(prospeccao::Json::parse(t.get("/api/programas").corpo)["programas"][1]["disponivel"], true);
  auto setup = t.get("/downloads/Quorvi-SDR-Setup.exe");
  EXPECT_EQ(setup.status, 200);
  EXPECT_EQ(setup.corpo, std::string("MZ\0instalador", 13));
  EXPECT_EQ(setup.cabecalho("Content-Type"), "application/octet-stream");
  EXPECT_EQ(setup.cabecalho("Content-Disposition"), "attachment; filename=\"Quorvi-SDR-Setup.exe\"");
}

TEST(ServidorLocal, MetodosNaoSuportadosEPedidosMalFormados) {
  Tela t(true);
  for (std::string m : {"HEAD", "PUT", "DELETE", "BREW"}) {
    auto r = apoio::pedir(t.porta, m, "/");
    EXPECT_EQ(r.status, 501) << m;
  }
  // A Content-Length that is not a whole number never frames a body.
  for (std::string n : {"abc", "-5"}) {
    auto r = apoio::trocar(t.porta, "POST /api/revisao HTTP/1.1\r\nContent-Length: " + n + "\r\n\r\n{}");
    EXPECT_EQ(r.status, 400) << n;
    EXPECT_EQ(r.corpo, "{\"erro\": \"corpo invalido\"}") << n;
  }
  auto lixo = apoio::trocar(t.porta, "isto nao e http\r\n\r\n");
  EXPECT_EQ(lixo.status, 400);
  auto grande = apoio::trocar(t.porta, "GET / HTTP/1.1\r\nX-Grande: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(grande.status, 431);
  // The server is still there.
  EXPECT_EQ(t.get("/api/modo").status, 200);
}

// Opens a connection and sends part of a request, then nothing.
int conexao_parada(unsigned short porta, const std::string& parte) {
  int s = apoio::conectar(porta);
  if (s < 0) return -1;
  ::send(s, parte.data(), parte.size(), MSG_NOSIGNAL);
  return s;
}

TEST(ServidorLocal, ClienteParadoNaoBloqueiaOsOutros) {
  Tela t(true);
  std::vector<int> parados;
  for (int i = 0; i < 8; ++i) parados.push_back(conexao_parada(t.porta, "GET /api/mo"));
  parados.push_back(conexao_parada(t.porta, ""));
  parados.push_back(conexao_parada(t.porta, "POST /x HTTP/1.1\r\nContent-Length: 50\r\n\r\n{"));
  auto r = apoio::pedir(t.porta, "GET", "/api/modo", {}, {}, true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, "{\"local\": true}");
  for (int s : parados) {
    EXPECT_GE(s, 0);
    if (s >= 0) ::close(s);
  }
}

// Reads what the server sends on `s` until it closes (or the time runs out);
// true when it closed.
bool ler_ate_fechar(int s, std::string& recebido, std::chrono::milliseconds limite) {
  auto fim = std::chrono::steady_clock::now() + limite;
  char buf[4096];
  for (;;) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
    if (resta.count() <= 0) return false;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) return false;
    auto n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return true;
    recebido.append(buf, static_cast<std::size_t>(n));
  }
}

// Over the limit a client gets 503 at once, with a body and Retry-After;
// when the load drops the server serves again.
TEST(ServidorLocal, LimiteDeConexoesResponde503EVolta) {
  Tela t(true, {{"QUORVI_CONEXOES", "2"}});
  int a = conexao_parada(t.porta, "GET /api/mo");
  int b = conexao_parada(t.porta, "");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both taken in
  for (int i = 0; i < 3; ++i) {
    auto inicio = std::chrono::steady_clock::now();
    auto r = t.get("/api/modo");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    EXPECT_EQ(r.linha_status, "HTTP/1.0 503 Service Unavailable");
    EXPECT_EQ(r.nomes(), com_camada({"Content-Type", "Content-Length", "Cache-Control", "Retry-After"}));
    EXPECT_EQ(r.cabecalho("Retry-After"), "1");
    EXPECT_EQ(r.cabecalho("Content-Type"), JSON_TIPO);
    EXPECT_EQ(r.corpo, "{\"erro\": \"servidor ocupado, tente de novo em instantes\"}");
    EXPECT_EQ(r.cabecalho("Content-Length"), std::to_string(r.corpo.size()));
    EXPECT_LT(ms.count(), 2000) << "a refusal does not wait for anything";
  }
  ::close(a);
  ::close(b);
  bool voltou = false;
  for (int i = 0; i < 100 && !voltou; ++i) {
    voltou = t.get("/api/modo").status == 200;
    if (!voltou) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(voltou);

  // The setting must be a whole number from 1 (empty counts as unset, like
  // every setting).
  PastaTemporaria p;
  for (std::string ruim : {"0", "abc", "-3"}) {
    auto r = apoio::executar(apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(0, p.caminho(), p.caminho()),
                             {{"QUORVI_CONEXOES", ruim}});
    EXPECT_EQ(r.status, 2) << ruim;
    EXPECT_NE(r.erros.find("QUORVI_CONEXOES"), std::string::npos) << r.erros;
  }
}

// Connections from the address `de` that each send the start of a request
// line and then nothing, as a slow client does.
std::vector<int> segurar(unsigned short porta, const std::string& de, int quantas) {
  std::vector<int> s;
  for (int i = 0; i < quantas; ++i) {
    int c = apoio::conectar(porta, de);
    if (c >= 0) ::send(c, "GET /api/mo", 11, MSG_NOSIGNAL);
    s.push_back(c);
  }
  return s;
}

// How many of `sockets` the server has refused (a 503 came), waiting until
// `esperadas` have been or the time runs out.
int recusadas(const std::vector<int>& sockets, int esperadas) {
  std::vector<bool> recusada(sockets.size(), false);
  int n = 0;
  auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (n < esperadas && std::chrono::steady_clock::now() < fim) {
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (recusada[i] || sockets[i] < 0) continue;
      char buf[512];
      auto k = ::recv(sockets[i], buf, sizeof buf, MSG_DONTWAIT);
      if (k > 0 && std::string(buf, static_cast<std::size_t>(k)).find(" 503 ") != std::string::npos) {
        recusada[i] = true;
        ++n;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return n;
}

void fechar(const std::vector<int>& sockets) {
  for (int s : sockets)
    if (s >= 0) ::close(s);
}

// One address that opens as many connections as the server serves and
// leaves them hanging gets 32 of them; the others are refused at once and
// another address is served. Several addresses that do the same fill the
// places up to the reserve kept for addresses with few connections, and a
// new address is still served.
TEST(ServidorLocal, UmEnderecoSegurandoConexoesNaoTiraOsOutros) {
  {
    Tela t(true);
    auto presas = segurar(t.porta, "127.0.0.2", 256);
    EXPECT_EQ(std::count(presas.begin(), presas.end(), -1), 0);
    EXPECT_EQ(recusadas(presas, 256 - 32), 256 - 32);
    auto r = apoio::pedir(t.porta, "GET", "/api/modo", {}, {}, true, "127.0.0.3");
    EXPECT_EQ(r.status, 200) << r.bruto;
    EXPECT_EQ(apoio::pedir(t.porta, "GET", "/api/modo", {}, {}, true, "127.0.0.2").status, 503);
    fechar(presas);
  }
  {
    Tela t(true);
    std::vector<int> presas;
    for (int i = 2; i <= 9; ++i) {
      auto estas = segurar(t.porta, "127.0.0." + std::to_string(i), 32);
      presas.insert(presas.end(), estas.begin(), estas.end());
    }
    // Six addresses take 192 places; the last two only 8 each of the 64 kept.
    EXPECT_EQ(recusadas(presas, 48), 48);
    auto r = apoio::pedir(t.porta, "GET", "/api/modo", {}, {}, true, "127.0.0.10");
    EXPECT_EQ(r.status, 200) << r.bruto;
    fechar(presas);
  }
  // The setting must be a whole number from 1.
  PastaTemporaria p;
  for (std::string ruim : {"0", "muitas", "-3"}) {
    auto r = apoio::executar(apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(0, p.caminho(), p.caminho()),
                             {{"QUORVI_CONEXOES_POR_ENDERECO", ruim}});
    EXPECT_EQ(r.status, 2) << ruim;
    EXPECT_NE(r.erros.find("QUORVI_CONEXOES_POR_ENDERECO"), std::string::npos) << r.erros;
  }
}

// A client has 10 seconds from its connection for its request line and
// headers, however it spreads them: one that sends a header line every
// second is closed at the deadline, without an answer.
TEST(ServidorLocal, CabecalhosEm10Segundos) {
  Tela t(true);
  int s = apoio::conectar(t.porta);
  ASSERT_GE(s, 0);
  auto inicio = std::chrono::steady_clock::now();
  std::string linha = "GET /api/modo HTTP/1.0\r\n";
  ::send(s, linha.data(), linha.size(), MSG_NOSIGNAL);
  bool fechou = false;
  std::string recebido;
  while (!fechou && std::chrono::steady_clock::now() - inicio < std::chrono::seconds(20)) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) {
      char buf[256];
      auto n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) fechou = true;
      else recebido.append(buf, static_cast<std::size_t>(n));
    } else {
      std::string mais = "X-Devagar: 1\r\n";
      ::send(s, mais.data(), mais.size(), MSG_NOSIGNAL);
    }
  }
  auto segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  ::close(s);
  EXPECT_TRUE(fechou);
  EXPECT_EQ(recebido, "");
  EXPECT_GE(segundos, 9.5);
  EXPECT_LT(segundos, 15.0);
}

// A server in this process, serving on a thread of its own.
struct TelaInterna {
  PastaTemporaria pasta;
  std::unique_ptr<prospeccao::rotas::Servidor> servidor;
  std::thread laco;
  unsigned short porta = 0;

  explicit TelaInterna(std::shared_ptr<prospeccao::biblioteca::Biblioteca> bib = nullptr,
                       prospeccao::transporte::Limites limites = {}) {
    ::setenv("QUORVI_LOCAL", "1", 1);
    fs::create_directories(pasta / "web");
    servidor = prospeccao::rotas::servir(pasta / "seguranca-rs.csv", pasta / "web", pasta / "revisao.json",
                                      0, std::move(bib), "127.0.0.1", limites);
    porta = servidor->porta();
    laco = std::thread([this] { servidor->servir_sempre(); });
  }
  void parar() {
    if (!laco.joinable()) return;
    servidor->parar();
    laco.join();
  }
  ~TelaInterna() { parar(); }
};

// A body shorter than its Content-Length is an invalid body once its time is
// up, not a failure of the server.
TEST(ServidorInterno, CorpoCurtoDemaisEhCorpoInvalido) {
  prospeccao::transporte::Limites limites;
  limites.prazo = std::chrono::milliseconds(800);
  TelaInterna t(nullptr, limites);
  for (std::string alvo : {"/api/revisao", "/api/login"}) {
    int s = conexao_parada(t.porta, "POST " + alvo + " HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"cnpj\": ");
    ASSERT_GE(s, 0);
    std::string resposta;
    EXPECT_TRUE(ler_ate_fechar(s, resposta, std::chrono::seconds(15))) << alvo;
    ::close(s);
    EXPECT_EQ(resposta.substr(0, 12), "HTTP/1.0 400") << resposta;
    EXPECT_NE(resposta.find("\r\n\r\n{\"erro\": \"corpo invalido\"}"), std::string::npos) << resposta;
  }
}

// Destroying a server while a client still holds a connection open ends that
// connection and its thread before the server's memory goes: nothing the
// thread uses outlives it (checked under AddressSanitizer too).
TEST(ServidorInterno, DestruirComConexaoAbertaEncerraAConexao) {
  PastaTemporaria dados;
  auto bib = std::make_shared<prospeccao::biblioteca::Biblioteca>(dados / "pesquisas", dados / "cache");
  std::weak_ptr<prospeccao::biblioteca::Biblioteca> resto = bib;
  auto t = std::make_unique<TelaInterna>(std::move(bib));
  EXPECT_EQ(apoio::pedir(t->porta, "GET", "/api/modo").status, 200);
  int parada = conexao_parada(t->porta, "GET /api/empresas HT");
  int lida = apoio::conectar(t->porta);  // asked and answered, not closed by the client
  ASSERT_GE(parada, 0);
  ASSERT_GE(lida, 0);
  const std::string pedido = "GET /api/empresas HTTP/1.0\r\n\r\n";
  ::send(lida, pedido.data(), pedido.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  t->parar();

  auto inicio = std::chrono::steady_clock::now();
  t.reset();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  EXPECT_LT(ms.count(), 6000);
  // The last thread lets go of the state as it returns, a moment after the
  // server saw it end.
  for (int i = 0; i < 100 && !resto.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(resto.expired()) << "a connection thread still holds the server's state";
  for (int s : {parada, lida}) {
    std::string recebido;
    EXPECT_TRUE(ler_ate_fechar(s, recebido, std::chrono::seconds(10)))
        << "the connection stayed open after the server was destroyed";
    ::close(s);
  }
}

TEST(ServidorLocal, InterrupcaoTerminaComZeroEmSilencio) {
  for (int sinal : {SIGINT, SIGTERM}) {
    Tela t(true);
    int parado = conexao_parada(t.porta, "GET / HT");  // a connection thread is still busy
    EXPECT_EQ(t.get("/api/modo").status, 200);
    const std::string erros_antes = t.processo->erros();  // start-up warnings only
    t.processo->sinal(sinal);
    auto fim = t.processo->esperar_fim(std::chrono::seconds(20));
    ASSERT_TRUE(fim.has_value());
    EXPECT_EQ(*fim, 0) << sinal;
    EXPECT_EQ(t.processo->saida(), "tela em http://127.0.0.1:" + std::to_string(t.porta) + "\n");
    EXPECT_EQ(t.processo->erros(), erros_antes);
    if (parado >= 0) ::close(parado);
  }
}

// Requests that change something (every POST, a GET with "atualizar") sent
// by a page of another origin are refused with 403 before anything else; a
// request from the server's own pages, or from a program that sends neither
// Origin nor Sec-Fetch-Site, goes on (here to the gate's 401, nobody being
// signed in). Reads are not affected.
TEST(ServidorHospedado, PedidosDeOutraOrigemRecusados) {
  Tela t(false);
  const std::string recusa = "{\"erro\": \"origem nao permitida\"}";
  using H = std::vector<std::pair<std::string, std::string>>;
  struct Caso {
    std::string metodo, alvo;
    H cabecalhos;
    int status;
  };
  const std::string revalidar = "/api/revalidar?cnpj=12345678000199&atualizar=1";
  const Caso casos[] = {
      {"POST", "/api/pesquisas", {{"Origin", "http://127.0.0.1"}}, 401},
      {"POST", "/api/pesquisas", {{"Origin", "https://127.0.0.1"}, {"X-Forwarded-Proto", "https"}}, 401},
      {"POST", "/api/pesquisas", {{"Origin", "https://127.0.0.1"}}, 403},
      {"POST", "/api/pesquisas", {{"Origin", "http://127.0.0.1:9999"}}, 403},
      {"POST", "/api/pesquisas", {{"Origin", "http://localhost"}}, 403},
      {"POST", "/api/pesquisas", {{"Origin", "null"}}, 403},
      {"POST", "/api/pesquisas", {{"Origin", ""}}, 403},
      {"POST", "/api/pesquisas", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"POST", "/api/pesquisas", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"POST", "/api/pesquisas", {{"Sec-Fetch-Site", "same-origin"}}, 401},
      {"POST", "/api/pesquisas", {{"Sec-Fetch-Site", "none"}}, 401},
      {"POST", "/api/pesquisas", {}, 401},
      {"POST", "/api/login", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"POST", "/api/sair", {{"Origin", "http://outro.exemplo"}}, 403},
      {"GET", revalidar, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"GET", revalidar, {{"Origin", "http://outro.exemplo"}}, 403},
      {"GET", revalidar, {{"Sec-Fetch-Site", "same-origin"}}, 401},
      {"GET", "/api/revalidar?cnpj=12345678000199", {{"Sec-Fetch-Site", "cross-site"}}, 401},
      {"GET", "/api/modo", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://outro.exemplo"}}, 200},
  };
  for (const auto& c : casos) {
    std::string corpo = c.metodo == "POST" ? "{\"email\": \"a@b.cc\", \"senha\": \"x\"}" : "";
    auto r = apoio::pedir(t.porta, c.metodo, c.alvo, corpo, c.cabecalhos);
    std::string onde = c.metodo + " " + c.alvo + " " + (c.cabecalhos.empty() ? "" : c.cabecalhos[0].second);
    EXPECT_EQ(r.status, c.status) << onde << ": " << r.bruto;
    if (c.status == 403) {
      EXPECT_EQ(r.corpo, recusa) << onde;
      EXPECT_EQ(r.cabecalho("Content-Type"), JSON_TIPO) << onde;
    }
  }
}

// Local mode: a foreign Origin is still refused as if nothing were here; an
// accepted one (the platform's page driving the agent) goes on whatever
// Sec-Fetch-Site says; without Origin, a request that another site's page
// made is refused.
TEST(ServidorLocal, PedidosDeOutroSiteRecusados) {
  Tela t(true);
  using H = std::vector<std::pair<std::string, std::string>>;
  auto post = [&](const H& h) {
    return apoio::pedir(t.porta, "POST", "/api/pesquisas/abrir", "{\"id\": \"x\"}", h);
  };
  EXPECT_EQ(post({{"Origin", "http://evil.com"}}).status, 404);
  EXPECT_EQ(post({{"Origin", "http://localhost:5173"}, {"Sec-Fetch-Site", "cross-site"}}).status, 400);
  EXPECT_EQ(post({{"Sec-Fetch-Site", "cross-site"}}).corpo, "{\"erro\": \"origem nao permitida\"}");
  EXPECT_EQ(post({{"Sec-Fetch-Site", "same-site"}}).status, 403);
  EXPECT_EQ(post({{"Sec-Fetch-Site", "same-origin"}}).status, 400);
  EXPECT_EQ(post({}).status, 400);
  auto imagem = apoio::pedir(t.porta, "GET", "/api/zondra?cnpj=12345678000199&atualizar=1", {},
                             {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(imagem.status, 403);
}

TEST(ServidorHospedado, PortaoSemUsuario) {
  Tela t(false);
  for (std::string alvo : {"/", "/tela.js", "/index.html", "/qualquer"}) {
    auto r = t.get(alvo);
    EXPECT_EQ(r.linha_status, "HTTP/1.0 302 Found") << alvo;
    EXPECT_EQ(r.nomes(), com_camada({"Location", "Cache-Control"})) << alvo;
    EXPECT_EQ(r.cabecalho("Location"), "/login.html");
    EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
    EXPECT_EQ(r.corpo, "");
  }
  for (auto [metodo, alvo] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/empresas"}, {"GET", "/api/nada"}, {"POST", "/api/revisao"},
           {"POST", "/api/pesquisas/importar"}, {"GET", "/api/pesquisas"}}) {
    auto r = apoio::pedir(t.porta, metodo, alvo, "{}");
    EXPECT_EQ(r.status, 401) << alvo;
    EXPECT_EQ(r.corpo, "{\"erro\": \"Entre para continuar.\"}") << alvo;
  }
  EXPECT_EQ(t.get("/login.html").corpo, "<p>entrar</p>");
  EXPECT_EQ(t.get("/estilos.css").corpo, "p{color:red}");
  auto modo = t.get("/api/modo", "http://localhost:5173");
  EXPECT_EQ(modo.corpo, "{\"local\": false}");
  EXPECT_FALSE(modo.cabecalho("Access-Control-Allow-Origin"));  // hosted mode sends no CORS
  EXPECT_EQ(t.get("/favicon.ico").nomes(), com_camada({}));
  EXPECT_EQ(t.get("/downloads/Quorvi-SDR-linux").status, 200);
  EXPECT_EQ(t.get("/downloads/Quorvi-SDR-windows.exe").status, 404);
  for (std::string alvo : {"/api/agente"}) {
    auto r = t.get(alvo);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.corpo, "{\"erro\": \"nao encontrado\"}");
  }
  for (std::string alvo : {"/api/agente/pesquisar"}) {
    auto r = apoio::pedir(t.porta, "POST", alvo, "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.corpo, "{\"erro\": \"nao encontrado\"}");
  }
  auto opcoes = apoio::pedir(t.porta, "OPTIONS", "/api/modo", {}, {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(opcoes.status, 404);
  EXPECT_EQ(opcoes.corpo, "nao encontrado");
}

// The body reader on the wire, through the sign-in route (it reads a JSON
// body before the gate in both modes).
TEST(ServidorLocal, LeitorDeCorpoNoFio) {
  Tela t(true);
  const std::string corpo_invalido = "{\"erro\": \"corpo invalido\"}";
  auto sem = apoio::pedir(t.porta, "POST", "/api/login", "{}", {}, false);
  EXPECT_EQ(sem.status, 400);
  EXPECT_EQ(sem.corpo, corpo_invalido);
  for (auto [tamanho, corpo] : std::vector<std::pair<std::string, std::string>>{
           {"0", ""}, {"8193", std::string(8193, ' ')}, {"abc", "{}"}, {"-5", "{}"}}) {
    auto r = apoio::trocar(t.porta, "POST /api/login HTTP/1.1\r\nContent-Length: " + tamanho +
                                        "\r\n\r\n" + corpo);
    EXPECT_EQ(r.status, 400) << tamanho;
    EXPECT_EQ(r.corpo, corpo_invalido) << tamanho;
  }
  for (std::string corpo : {std::string("{\"email\": \"\xE9\"}"), std::string("email=a")}) {
    auto r = apoio::pedir(t.porta, "POST", "/api/login", corpo);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.corpo, "{\"erro\": \"json invalido\"}");
  }
  // Exactly 8192 bytes are read and parsed: the handler gets to judge them.
  std::string cheio = "{\"email\": \"ninguem@exemplo.com.br\", \"senha\": \"x\"}";
  cheio += std::string(8192 - cheio.size(), ' ');
  auto r = apoio::pedir(t.porta, "POST", "/api/login", cheio);
  EXPECT_EQ(r.status, 401);
  EXPECT_NE(r.corpo, corpo_invalido);
}

// A body that arrives after the headers, in pieces, is read from the socket.
TEST(ServidorLocal, CorpoQueChegaDepois) {
  Tela t(true);
  std::string corpo = "{\"email\": \"ninguem@exemplo.com.br\", \"senha\": \"" +
                      std::string(6000, 'x') + "\"}";
  int s = conexao_parada(t.porta, "POST /api/login HTTP/1.1\r\nContent-Length: " +
                                      std::to_string(corpo.size()) + "\r\n\r\n" + corpo.substr(0, 10));
  ASSERT_GE(s, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::send(s, corpo.data() + 10, 3000, MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::send(s, corpo.data() + 3010, corpo.size() - 3010, MSG_NOSIGNAL);
  std::string resposta;
  char buf[4096];
  for (;;) {
    auto n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    resposta.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s);
  EXPECT_EQ(resposta.substr(0, 12), "HTTP/1.0 401");
  EXPECT_NE(resposta.find("E-mail ou senha incorretos."), std::string::npos) << resposta;
}

TEST(ServidorHospedado, PortaoComUsuario) {
  Tela t(false, {{"QUORVI_ADMIN_EMAIL", "gestao@exemplo.com.br"}, {"QUORVI_ADMIN_SENHA", "segredo-123"}});
  auto entrada = apoio::pedir(t.porta, "POST", "/api/login",
                              "{\"email\": \"gestao@exemplo.com.br\", \"senha\": \"segredo-123\"}");
  ASSERT_EQ(entrada.status, 200) << entrada.corpo;
  EXPECT_EQ(entrada.nomes(), com_camada({"Content-Type", "Content-Length", "Cache-Control", "Set-Cookie"}));
  std::string cookie = entrada.cabecalho("Set-Cookie").value_or("");
  cookie = cookie.substr(0, cookie.find(';'));
  ASSERT_EQ(cookie.rfind("quorvi_sessao=", 0), 0u) << cookie;
  const std::vector<std::pair<std::string, std::string>> com_cookie = {{"Cookie", cookie}};

  auto login = apoio::pedir(t.porta, "GET", "/login.html", {}, com_cookie);
  EXPECT_EQ(login.status, 302);
  EXPECT_EQ(login.cabecalho("Location"), "/");
  auto raiz = apoio::pedir(t.porta, "GET", "/", {}, com_cookie);
  EXPECT_EQ(raiz.status, 200);
  EXPECT_EQ(raiz.cabecalho("Content-Type"), "text/html; charset=utf-8");
  for (auto [metodo, alvo] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/nada"}, {"GET", "/api/nada"}, {"POST", "/api/nada"}, {"GET", "/api/empresas/"}}) {
    auto r = apoio::pedir(t.porta, metodo, alvo, metodo == "POST" ? "{}" : "", com_cookie);
    EXPECT_EQ(r.status, 404) << alvo;
    EXPECT_EQ(r.corpo, "nao encontrado") << alvo;
  }
  EXPECT_EQ(apoio::pedir(t.porta, "GET", "/api/modo", {}, com_cookie).corpo, "{\"local\": false}");
  // A made-up session counts as nobody.
  auto falsa = apoio::pedir(t.porta, "GET", "/api/empresas", {}, {{"Cookie", "quorvi_sessao=inventada"}});
  EXPECT_EQ(falsa.status, 401);
}

std::vector<std::string> argumentos_base(unsigned short porta, const PastaTemporaria& p) {
  return apoio::argumentos_tela(porta, p.caminho(), p.caminho());
}

TEST(ServidorPartida, OpcoesPortaEEnderecoRuins) {
  PastaTemporaria p;
  auto ruim = apoio::executar(apoio::pasta_bin() / "quorvi-tela", {"--nao-existe"});
  EXPECT_EQ(ruim.status, 2);
  EXPECT_NE(ruim.erros.find("--porta"), std::string::npos) << ruim.erros;  // the usage text
  EXPECT_EQ(ruim.saida, "");

  auto porta_texto = apoio::executar(apoio::pasta_bin() / "quorvi-tela", {"--porta", "abc"});
  EXPECT_EQ(porta_texto.status, 2);

  auto ajuda = apoio::executar(apoio::pasta_bin() / "quorvi-tela", {"--help"});
  EXPECT_EQ(ajuda.status, 0);
  EXPECT_NE(ajuda.saida.find("Tela local da fila de segurança no RS"), std::string::npos);

  // PORT is the default of --porta; not a whole number stops the start.
  auto args = argumentos_base(0, p);
  args.erase(args.begin() + 2, args.begin() + 4);
  auto env = apoio::executar(apoio::pasta_bin() / "quorvi-tela", args, {{"PORT", "80a"}});
  EXPECT_NE(env.status, 0);
  EXPECT_NE(env.erros.find("PORT"), std::string::npos) << env.erros;

  // PORT given as a whole number is used.
  unsigned short livre = apoio::porta_livre();
  Processo por_env(apoio::pasta_bin() / "quorvi-tela", args,
                   {{"PORT", std::to_string(livre)}, {"-QUORVI_LOCAL", ""}});
  EXPECT_TRUE(por_env.esperar_saida("tela em http://127.0.0.1:" + std::to_string(livre) + "\n"))
      << por_env.erros();

  // A port that is taken.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  auto ocupada = apoio::executar(apoio::pasta_bin() / "quorvi-tela", argumentos_base(ntohs(a.sin_port), p));
  ::close(s);
  EXPECT_NE(ocupada.status, 0);
  EXPECT_EQ(ocupada.saida, "");
  EXPECT_NE(ocupada.erros.find("nao foi possivel abrir"), std::string::npos) << ocupada.erros;
}

// The launcher with HOME in a temporary folder and a stand-in "xdg-open"
// first in PATH that records its arguments.
TEST(Lancador, SobeLocalEAbreAPagina) {
  PastaTemporaria casa;
  PastaTemporaria ferramentas;
  apoio::escrever(ferramentas / "xdg-open",
                  "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/aberto.tmp\"\n"
                  "mv \"$(dirname \"$0\")/aberto.tmp\" \"$(dirname \"$0\")/aberto\"\n");
  fs::permissions(ferramentas / "xdg-open", fs::perms::owner_all);
  unsigned short porta = apoio::porta_livre();
  const std::string url = "http://localhost:9/?vista=pesquisas&x=$(id)";
  Processo p(apoio::pasta_bin() / "quorvi-sdr", {"--porta", "1"},  // its own options are ignored
             {{"HOME", casa.caminho().string()},
              {"PORT", std::to_string(porta)},
              {"PATH", ferramentas.caminho().string() + ":/usr/bin:/bin"},
              {"QUORVI_PLATAFORMA", url},
              {"-QUORVI_LOCAL", ""},
              {"QUORVI_HOST", "0.0.0.0"}});
  ASSERT_TRUE(p.esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta) + "\n")) << p.erros();
  EXPECT_TRUE(fs::is_directory(casa / "Quorvi-SDR"));
  auto modo = apoio::pedir(porta, "GET", "/api/modo");
  EXPECT_EQ(modo.corpo, "{\"local\": true}");
  // The page is opened after a short delay, with the URL as one argument.
  for (int i = 0; i < 200 && !fs::exists(ferramentas / "aberto"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(apoio::ler(ferramentas / "aberto"), "1|" + url + "|");
  p.sinal(SIGINT);
  auto fim = p.esperar_fim(std::chrono::seconds(20));
  ASSERT_TRUE(fim.has_value());
  EXPECT_EQ(*fim, 0);
}

}  // namespace
