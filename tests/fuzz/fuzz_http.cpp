// The HTTP request path on arbitrary bytes: each input is sent as it is over
// a loopback connection to one of two real servers of this process, one in
// local mode and one hosted, and the whole answer is read. The servers run on a
// small library (one open search), a web folder and a users file made once
// in a temporary folder; nothing reaches the network (the mirror and the
// lookup services point at a closed loopback port).
//
// "quorvi_sessao=@" in an input is replaced by the token of a signed-in
// administrator of the hosted server, so inputs can reach what lies behind
// the sign-in gate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/rotas/servidor.h"

using namespace prospeccao;
namespace fs = std::filesystem;

namespace {

constexpr const char* EMAIL = "gestao@exemplo.com.br";
constexpr const char* SENHA = "senha-do-fuzz-123";
constexpr std::string_view MARCA = "quorvi_sessao=@";

struct Alvo {
  std::unique_ptr<rotas::Servidor> servidor;
  unsigned short porta = 0;
  std::string token;
};
Alvo* local_ = nullptr;
Alvo* hospedado_ = nullptr;
fs::path* raiz_ = nullptr;

[[noreturn]] void morrer(const std::string& motivo) {
  std::fprintf(stderr, "fuzz_http: %s\n", motivo.c_str());
  std::abort();
}

void tabela_zip(const fs::path& zip, const std::string& membro, const std::string& texto) {
  fs::create_directories(zip.parent_path());
  int erro = 0;
  zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
  if (!z) morrer("sem zip " + zip.string());
  char* copia = static_cast<char*>(std::malloc(texto.size() + 1));
  std::copy(texto.begin(), texto.end(), copia);
  zip_source_t* fonte = zip_source_buffer(z, copia, texto.size(), 1);
  if (!fonte || zip_file_add(z, membro.c_str(), fonte, ZIP_FL_OVERWRITE) < 0) morrer("zip_file_add");
  if (zip_close(z) != 0) morrer("zip_close");
}

void preparar_dados(const fs::path& raiz) {
  for (const char* nome : {"index.html", "login.html", "estilos.css", "tela.js"})
    gravar_arquivo(raiz / "web" / nome, std::string("conteudo de ") + nome + "\n");
  gravar_arquivo(raiz / "web" / "downloads" / "Quorvi-SDR-linux", "binario");
  tabela_zip(raiz / "cache" / "Cnaes.zip", "F.K03200$Z.D40913.CNAECSV",
             "\"8011101\";\"Atividades de vigilancia e seguranca privada\"\n"
             "\"8012900\";\"Atividades de transporte de valores\"\n");
  exportar::Proveniencia p{"https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip",
                           "2026-09-20T10:00:00+00:00", "alta", "publico"};
  exportar::Fontes f{"2026-09-20T10:00:00+00:00", p, p, p};
  std::vector<Registro> linhas;
  for (const char* cnpj : {"11111111000191", "22222222000191"})
    linhas.push_back(exportar::linha_csv(
        {{"cnpj", cnpj}, {"razao_social", "VIGIA LTDA"}, {"cnae", "8011101"}, {"uf", "RS"}}, f));
  exportar::gravar_csv(raiz / "dados" / "seguranca-rs.csv", linhas);
}

Alvo* subir(const fs::path& raiz, const std::string& modo, bool local) {
  if (local)
    ::setenv("QUORVI_LOCAL", "1", 1);
  else
    ::unsetenv("QUORVI_LOCAL");
  auto alvo = new Alvo;
  fs::path pasta = raiz / modo;
  auto bib = std::make_shared<biblioteca::Biblioteca>(pasta / "pesquisas", raiz / "cache");
  bib->garantir_inicial(raiz / "dados" / "seguranca-rs.csv", raiz / "dados" / "revisao.json");
  alvo->servidor = rotas::servir(raiz / "dados" / "seguranca-rs.csv", raiz / "web",
                              pasta / "revisao.json", 0, bib, "127.0.0.1");
  alvo->porta = alvo->servidor->porta();
  if (auto t = alvo->servidor->estado().contas->entrar(EMAIL, SENHA)) alvo->token = *t;
  rotas::Servidor* s = alvo->servidor.get();
  std::thread([s] { s->servir_sempre(); }).detach();
  return alvo;
}

// Sends `pedido`, closes the sending side (so a short body ends instead of
// waiting for its deadline) and reads until the server closes.
void trocar(unsigned short porta, const std::string& pedido) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) std::abort();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) morrer("sem conexao");
  std::size_t enviado = 0;
  while (enviado < pedido.size()) {
    ssize_t n = ::send(s, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server answered early and closed
    enviado += static_cast<std::size_t>(n);
  }
  ::shutdown(s, SHUT_WR);
  char buf[65536];
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
        limite - std::chrono::steady_clock::now());
    // A server that holds a finished request past every deadline is a hang.
    if (resta.count() <= 0) morrer("servidor parado num pedido terminado");
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(resta.count())) < 0) continue;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
  }
  ::close(s);
}

std::string com_sessao(std::string pedido, const std::string& token) {
  for (std::size_t i = pedido.find(MARCA); i != std::string::npos; i = pedido.find(MARCA, i + 1))
    pedido.replace(i + MARCA.size() - 1, 1, token);
  return pedido;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char modelo[] = "/tmp/quorvi-fuzz-http-XXXXXX";
  if (!::mkdtemp(modelo)) morrer("sem pasta temporaria");
  fs::path raiz = modelo;
  raiz_ = new fs::path(raiz);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(*raiz_, ec);
  });
  preparar_dados(raiz);
  // Every outside service at a closed loopback port: nothing leaves the machine.
  ::setenv("QUORVI_ESPELHO", "http://127.0.0.1:1/arquivos", 1);
  ::setenv("QUORVI_FONTE", "http://127.0.0.1:1", 1);
  ::setenv("ZONDRA_URL", "http://127.0.0.1:1", 1);
  ::setenv("QUORVI_ADMIN_EMAIL", EMAIL, 1);
  ::setenv("QUORVI_ADMIN_SENHA", SENHA, 1);
  local_ = subir(raiz, "local", true);
  hospedado_ = subir(raiz, "hospedado", false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  std::string pedido(reinterpret_cast<const char*>(dados), n);
  // Inputs of even length go to the local server, odd ones to the hosted
  // one: one exchange per input, and a byte added or dropped switches mode.
  Alvo* alvo = n % 2 == 0 ? local_ : hospedado_;
  trocar(alvo->porta, com_sessao(pedido, alvo->token));
  return 0;
}
