/*
 * Provides blocking socket helpers and a loopback listener with one accepting thread and one
 * thread per connection. The accepting thread records each client descriptor and runs the handler
 * on a new thread, which removes and closes the descriptor when the handler returns. A stop flag
 * and a pipe end the waits, and a mutex guards the lists of clients and threads.
 */
#include "apoio/rede.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace apoio::rede {

bool enviar_tudo(int s, const char* dados, std::size_t n) {
  while (n > 0) {
    // send may take only part of the data, so the loop advances by what was taken. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a SIGPIPE that would end the process.
    auto w = ::send(s, dados, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    dados += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool enviar_tudo(int s, const std::string& t) { return enviar_tudo(s, t.data(), t.size()); }

bool ler_cabeca(int s, std::string& cabeca, std::string& resto) {
  std::string lido;
  char buf[4096];
  std::size_t fim;
  while ((fim = lido.find("\r\n\r\n")) == std::string::npos) {
    if (lido.size() >= 65536) return false;
    pollfd p{s, POLLIN, 0};
    // The 10 seconds apply to each wait for data, not to the whole head.
    if (::poll(&p, 1, 10000) <= 0) return false;
    auto n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return false;
    lido.append(buf, static_cast<std::size_t>(n));
  }
  cabeca = lido.substr(0, fim + 4);
  // These bytes have already left the socket, so the caller must count them as the start of the
  // body.
  resto = lido.substr(fim + 4);
  return true;
}

std::string cabecalho(const std::string& cab, const char* nome) {
  // Starting at the first line break skips the request line.
  std::size_t pos = cab.find("\r\n");
  while (pos != std::string::npos && pos + 2 < cab.size()) {
    std::size_t fim = cab.find("\r\n", pos + 2);
    if (fim == std::string::npos) break;
    std::string linha = cab.substr(pos + 2, fim - pos - 2);
    auto dp = linha.find(':');
    // Comparing lengths first stops a name from matching a longer header that merely begins with
    // it.
    if (dp != std::string::npos && std::strlen(nome) == dp && ::strncasecmp(linha.c_str(), nome, dp) == 0) {
      std::string v = linha.substr(dp + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
    pos = fim;
  }
  return {};
}

Escuta::Escuta(Atender atender, unsigned short porta) : atender_(std::move(atender)) {
  if (::pipe2(acordar_, O_CLOEXEC) != 0) throw std::runtime_error("escuta: pipe falhou");
  escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int um = 1;
  ::setsockopt(escuta_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(porta);
  if (::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escuta_, 64) != 0) {
    ::close(escuta_);
    ::close(acordar_[0]);
    ::close(acordar_[1]);
    throw std::runtime_error("escuta: nao foi possivel escutar na porta " + std::to_string(porta));
  }
  // With port 0 the kernel chose the number at bind, so it is read back here.
  socklen_t n = sizeof a;
  ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n);
  porta_ = ntohs(a.sin_port);
  aceitador_ = std::thread([this] { aceitar(); });
}

Escuta::~Escuta() {
  // The flag is set before the pipe is written, so a thread woken by the pipe already sees it.
  parar_ = true;
  char c = 'x';
  (void)!::write(acordar_[1], &c, 1);
  // Once the accepting thread has ended, no connection can be added to the lists taken below.
  aceitador_.join();
  std::vector<std::thread> conexoes;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Wakes connections blocked in recv/send; held ones also watch the pipe.
    for (int s : clientes_) ::shutdown(s, SHUT_RDWR);
    // The threads are joined outside the lock, because each one needs the mutex to remove its
    // client before it can finish.
    conexoes.swap(conexoes_);
  }
  for (auto& t : conexoes) t.join();
  ::close(escuta_);
  ::close(acordar_[0]);
  ::close(acordar_[1]);
}

void Escuta::aceitar() {
  while (!parar_) {
    pollfd p[2] = {{escuta_, POLLIN, 0}, {acordar_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (parar_ || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    int c = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard<std::mutex> g(mutex_);
    // Registered before its thread starts, so the erase at the end of that thread finds it.
    clientes_.push_back(c);
    conexoes_.emplace_back([this, c] {
      atender_(c);
      std::lock_guard<std::mutex> g(mutex_);
      // Removed before it is closed, under the lock, so the destructor cannot shut down a
      // descriptor number that has since been reused.
      clientes_.erase(std::find(clientes_.begin(), clientes_.end(), c));
      ::shutdown(c, SHUT_WR);
      ::close(c);
    });
  }
}

void Escuta::segurar(int cliente) const {
  char buf[256];
  while (!parar_) {
    pollfd p[2] = {{cliente, POLLIN, 0}, {acordar_[0], POLLIN, 0}};
    if (::poll(p, 2, 200) < 0 && errno != EINTR) return;
    // Nobody reads the byte from the pipe, so it stays readable and wakes every held connection,
    // not just one.
    if (p[1].revents) return;
    if (p[0].revents & (POLLHUP | POLLERR)) return;
    if ((p[0].revents & POLLIN) && ::recv(cliente, buf, sizeof buf, 0) <= 0) return;
  }
}

}  // namespace apoio::rede
