// soquetes.h over POSIX sockets.
#include "prospeccao/transporte/soquetes.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "prospeccao/comum/falhas.h"

namespace prospeccao::transporte::soquetes {

// Maps the socket calls of the HTTP layer onto POSIX ones, which leave the reason for a failure in
// errno. ultimo_erro and sem_dados_agora read that errno, so ask them on the same thread, before
// another call overwrites it. The wake-up is a pipe: tocar writes a byte, its read end turns
// readable for esperar, and esvaziar empties it.
const bool REUTILIZAR_ENDERECO = true;

int esperar(pollfd* p, std::size_t n, int ms) {
  for (;;) {
    int r = ::poll(p, n, ms);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::string ultimo_erro() { return std::strerror(errno); }

bool sem_dados_agora() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

int aceitar(int ouvinte, sockaddr_storage& de, bool& tentar_logo) {
  socklen_t tamanho = sizeof de;
  int fd = ::accept4(ouvinte, reinterpret_cast<sockaddr*>(&de), &tamanho, SOCK_CLOEXEC);
  // Any other failure, such as EMFILE, would likely repeat at once, so it leaves tentar_logo
  // false.
  tentar_logo = fd < 0 && (errno == EINTR || errno == ECONNABORTED);
  return fd;
}

void nao_herdar(int fd) {
  int f = ::fcntl(fd, F_GETFD);
  if (f >= 0) ::fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

void nao_bloquear(int fd) {
  int f = ::fcntl(fd, F_GETFL);
  if (f >= 0) ::fcntl(fd, F_SETFL, f | O_NONBLOCK);
}

void fechar(int fd) { ::close(fd); }
void encerrar(int fd) { ::shutdown(fd, SHUT_RDWR); }
void encerrar_escrita(int fd) { ::shutdown(fd, SHUT_WR); }

long enviar_agora(int fd, const char* dados, std::size_t n) {
  // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends the
  // process.
  return ::send(fd, dados, n, MSG_DONTWAIT | MSG_NOSIGNAL);
}

long receber_agora(int fd, char* destino, std::size_t n) {
  return ::recv(fd, destino, n, MSG_DONTWAIT);
}

void buffer_de_envio(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

long enviar_agora_com_mais(int fd, const char* dados, std::size_t n) {
  return ::send(fd, dados, n, MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
}

long enviar_de_arquivo(int fd, int arquivo, std::uint64_t& posicao, std::size_t n) {
  off_t p = static_cast<off_t>(posicao);
  // sendfile has no MSG_DONTWAIT: not waiting depends on fd being non-blocking. It advances p, not
  // the file's own offset: from 100, sending 40 bytes leaves 140.
  auto enviados = ::sendfile(fd, arquivo, &p, n);
  if (enviados > 0) posicao = static_cast<std::uint64_t>(p);
  return enviados;
}

Despertador::Despertador() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
    throw FalhaES(std::string("sem pipe: ") + std::strerror(errno));
  leitura_ = p[0];
  escrita_ = p[1];
}

Despertador::~Despertador() {
  ::close(leitura_);
  ::close(escrita_);
}

// Only a write to a pipe: safe from a signal handler or any thread.
void Despertador::tocar() {
  char c = 1;
  // A full pipe refuses the byte, but it is already readable, so no wake-up is lost.
  [[maybe_unused]] auto n = ::write(escrita_, &c, 1);
}

void Despertador::esvaziar() {
  char c;
  // O_NONBLOCK ends this loop: read fails once the pipe is empty.
  while (::read(leitura_, &c, 1) > 0) {
  }
}

}  // namespace prospeccao::transporte::soquetes
