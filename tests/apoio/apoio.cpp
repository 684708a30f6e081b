/*
 * Gives the tests temporary folders, file helpers, child processes and a small raw HTTP client.
 * Processo launches a program with its output sent to files in its own log folder; saida and erros
 * reread those files, and the destructor stops the program before deleting them. On the HTTP side
 * pedir composes a request, trocar sends it and splits the answer, and conectar opens the socket.
 * Failures to set something up mostly throw, while time-outs come back as empty, false or partial
 * results.
 */
#include "apoio/apoio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace apoio {

fs::path pasta_bin() { return QUORVI_TESTE_BIN; }
fs::path raiz_repositorio() { return QUORVI_TESTE_RAIZ; }
fs::path pasta_ferramentas() { return QUORVI_TESTE_FERRAMENTAS; }

PastaTemporaria::PastaTemporaria() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("quorvi-teste-" + std::to_string(rd()));
    // Returns false when the name is already taken, and the loop then draws another; other
    // failures throw.
    if (fs::create_directory(p)) {
      caminho_ = p;
      return;
    }
  }
  throw std::runtime_error("sem pasta temporaria");
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  // The error code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(caminho_, ec);
}

void escrever(const fs::path& caminho, const std::string& conteudo) {
  if (caminho.has_parent_path()) fs::create_directories(caminho.parent_path());
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  out << conteudo;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ler(const fs::path& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Limits the size of files written by the whole process until destruction; children started
// meanwhile inherit the limit.
LimiteDeArquivo::LimiteDeArquivo(unsigned long bytes) {
  rlimit atual{};
  ::getrlimit(RLIMIT_FSIZE, &atual);
  antes_[0] = atual.rlim_cur;
  antes_[1] = atual.rlim_max;
  // By default this signal kills the process when a write passes the limit. Ignored, the write
  // fails with an error that the tested code can handle.
  sinal_ = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. Keeping the hard one lets the destructor raise it again
  // without privileges.
  rlimit novo{bytes, atual.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &novo) != 0) throw std::runtime_error("setrlimit falhou");
}

LimiteDeArquivo::~LimiteDeArquivo() {
  rlimit antes{antes_[0], antes_[1]};
  ::setrlimit(RLIMIT_FSIZE, &antes);
  ::signal(SIGXFSZ, sinal_);
}

std::vector<std::string> temporarios_em(const fs::path& pasta) {
  std::vector<std::string> r;
  for (const auto& nome : nomes_em(pasta))
    if (nome.find(".tmp") != std::string::npos) r.push_back(nome);
  return r;
}

std::vector<std::string> nomes_em(const fs::path& pasta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(r.begin(), r.end());
  return r;
}

unsigned short porta_livre() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose a free port, which getsockname then reads back. The socket is
  // closed before returning, so the port is not reserved for the caller.
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  unsigned short p = ntohs(a.sin_port);
  ::close(s);
  return p;
}

std::vector<std::string> argumentos_tela(unsigned short porta, const fs::path& pasta,
                                         const fs::path& dados) {
  return {"--host",    "127.0.0.1",
          "--porta",   std::to_string(porta),
          "--web",     (pasta / "web").string(),
          "--csv",     (dados / "seguranca-rs.csv").string(),
          "--revisao", (dados / "revisao.json").string(),
          "--pesquisas", (pasta / "pesquisas").string(),
          "--cache",   (pasta / "cache").string()};
}

// Returns a connected socket that the caller must close, or -1. A non-empty `de` sets the source
// address, so a test can appear as another loopback client, such as 127.0.0.2.
int conectar(unsigned short porta, const std::string& de) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!de.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, de.c_str(), &local.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(s);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

namespace {

int lancar(const fs::path& programa, const std::vector<std::string>& argumentos,
           const std::vector<std::pair<std::string, std::string>>& ambiente, const fs::path& pasta,
           const fs::path& out, const fs::path& err) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork falhou");
  if (pid == 0) {
    // The output files are opened before the chdir below, so relative paths still refer to the
    // parent's folder.
    int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fi = ::open("/dev/null", O_RDONLY);
    ::dup2(fi, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    ::setpgid(0, 0);
    // A program the test points at no mirror gets one on loopback where
    // nothing listens (the hosted server reads its activity table at start):
    // tests never reach the public one.
    ::setenv("QUORVI_ESPELHO", "http://127.0.0.1:9/arquivos", 0);
    // Applied after the default mirror, so a test can replace or remove it. A name starting with
    // '-' and an empty value unsets the variable: {"-QUORVI_LOCAL", ""} removes QUORVI_LOCAL.
    for (const auto& [k, v] : ambiente) {
      if (v.empty() && k.front() == '-')
        ::unsetenv(k.c_str() + 1);
      else
        ::setenv(k.c_str(), v.c_str(), 1);
    }
    // A failed chdir ends with 126 and a failed exec with 127. _exit is used so that the child
    // does not flush buffers or run exit handlers copied from the parent.
    if (!pasta.empty() && ::chdir(pasta.c_str()) != 0) ::_exit(126);
    std::vector<char*> av;
    std::string prog = programa.string();
    av.push_back(prog.data());
    // execv takes non-const pointers, so they point into this copy, which has to live until the
    // call.
    std::vector<std::string> copia = argumentos;
    for (auto& a : copia) av.push_back(a.data());
    av.push_back(nullptr);
    ::execv(prog.c_str(), av.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

Processo::Processo(const fs::path& programa, const std::vector<std::string>& argumentos,
                   const std::vector<std::pair<std::string, std::string>>& ambiente,
                   const fs::path& pasta) {
  // A writable array, because mkdtemp replaces the X's in place.
  char modelo[] = "/tmp/quorvi-proc-XXXXXX";
  pasta_log_ = ::mkdtemp(modelo);
  pid_ = lancar(programa, argumentos, ambiente, pasta, pasta_log_ / "out", pasta_log_ / "err");
}

Processo::~Processo() {
  // Once the status is known the child has been reaped and its pid may belong to another process,
  // so no signal is sent. Otherwise the group is signalled to reach the program's own children,
  // and the pid as well in case the child has not yet made its group.
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!esperar_fim(std::chrono::seconds(5))) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      esperar_fim(std::chrono::seconds(5));
    }
  }
  std::error_code ec;
  fs::remove_all(pasta_log_, ec);
}

bool Processo::esperar_saida(const std::string& texto, std::chrono::milliseconds limite) {
  auto fim = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fim) {
    if (saida().find(texto) != std::string::npos) return true;
    // A zero limit polls once. If the program has ended, the output is read one last time, since
    // the text may have been written after the check above.
    if (status_ || esperar_fim(std::chrono::milliseconds(0))) {
      return saida().find(texto) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Nothing means still running at the limit. The body runs before the time is tested, so even a
// zero limit checks once.
std::optional<int> Processo::esperar_fim(std::chrono::milliseconds limite) {
  if (status_) return status_;
  auto fim = std::chrono::steady_clock::now() + limite;
  do {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Kept because a child can be reaped only once; later calls return this value. Death by a
      // signal follows the shell's convention: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (limite.count() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < fim);
  return std::nullopt;
}

void Processo::sinal(int s) { ::kill(pid_, s); }
std::string Processo::saida() const { return ler(pasta_log_ / "out"); }
std::string Processo::erros() const { return ler(pasta_log_ / "err"); }

Resultado executar(const fs::path& programa, const std::vector<std::string>& argumentos,
                   const std::vector<std::pair<std::string, std::string>>& ambiente,
                   std::chrono::milliseconds limite) {
  Processo p(programa, argumentos, ambiente);
  Resultado r;
  auto st = p.esperar_fim(limite);
  // -1 marks a program still running at the limit; the destructor of `p` then stops it. The output
  // is copied first because that destructor deletes the log folder.
  r.status = st ? *st : -1;
  r.saida = p.saida();
  r.erros = p.erros();
  return r;
}

std::optional<std::string> RespostaHttp::cabecalho(const std::string& nome) const {
  // Names compare without regard to case, and the first match wins when a header is repeated.
  for (const auto& [k, v] : cabecalhos)
    if (::strcasecmp(k.c_str(), nome.c_str()) == 0) return v;
  return std::nullopt;
}

std::vector<std::string> RespostaHttp::nomes() const {
  std::vector<std::string> r;
  for (const auto& kv : cabecalhos) r.push_back(kv.first);
  return r;
}

// Sends `bruto` unchanged, so tests can send malformed requests, then reads until the server
// closes or `limite` passes. The limit starts after sending, and whatever arrived by then is still
// parsed.
RespostaHttp trocar(unsigned short porta, const std::string& bruto,
                    std::chrono::milliseconds limite, const std::string& de) {
  int s = conectar(porta, de);
  if (s < 0) throw std::runtime_error("conexao recusada na porta " + std::to_string(porta));
  std::size_t enviado = 0;
  while (enviado < bruto.size()) {
    auto n = ::send(s, bruto.data() + enviado, bruto.size() - enviado, MSG_NOSIGNAL);
    // A server may answer and close before taking the whole request, so a failed send only ends
    // the sending and the answer is still read. MSG_NOSIGNAL turns a closed peer into an error
    // instead of a fatal SIGPIPE.
    if (n <= 0) break;
    enviado += static_cast<std::size_t>(n);
  }
  RespostaHttp r;
  auto fim = std::chrono::steady_clock::now() + limite;
  char buf[65536];
  for (;;) {
    // Recomputed on each pass, so the limit covers the whole answer and not each read.
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
        fim - std::chrono::steady_clock::now());
    if (resta.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) break;
    auto n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.bruto.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s);
  auto fim_cab = r.bruto.find("\r\n\r\n");
  std::string cab = r.bruto.substr(0, fim_cab);
  // Without a blank line everything counts as headers and the body stays empty.
  r.corpo = fim_cab == std::string::npos ? "" : r.bruto.substr(fim_cab + 4);
  std::istringstream ls(cab);
  std::string linha;
  std::getline(ls, linha);
  if (!linha.empty() && linha.back() == '\r') linha.pop_back();
  r.linha_status = linha;
  // In "HTTP/1.0 200 OK" the code starts at offset 9, and twelve characters are needed to hold its
  // three digits.
  if (linha.size() >= 12) r.status = std::atoi(linha.c_str() + 9);
  while (std::getline(ls, linha)) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    auto dp = linha.find(':');
    if (dp == std::string::npos) continue;
    std::string v = linha.substr(dp + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r.cabecalhos.emplace_back(linha.substr(0, dp), v);
  }
  return r;
}

RespostaHttp pedir(unsigned short porta, const std::string& metodo, const std::string& alvo,
                   const std::string& corpo,
                   const std::vector<std::pair<std::string, std::string>>& cabecalhos,
                   bool com_tamanho, const std::string& de) {
  std::string bruto = metodo + " " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : cabecalhos) bruto += k + ": " + v + "\r\n";
  // A POST announces even an empty body, as "Content-Length: 0". Passing false for `com_tamanho`
  // lets a test omit the header or supply its own.
  if (com_tamanho && (!corpo.empty() || metodo == "POST"))
    bruto += "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
  bruto += "\r\n" + corpo;
  return trocar(porta, bruto, std::chrono::seconds(20), de);
}

std::string gunzip(std::string_view corpo) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string saida;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(corpo.data()));
  z.avail_in = static_cast<uInt>(corpo.size());
  int r = Z_OK;
  char buf[65536];
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    saida.append(buf, sizeof buf - z.avail_out);
    if (r == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // The stream must have ended with no input left, so both truncated data and trailing bytes are
  // rejected. inflateEnd runs before the throw so that zlib's state is freed either way.
  const bool inteiro = r == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!inteiro) throw std::runtime_error("gzip invalido");
  return saida;
}

}  // namespace apoio
