// The socket calls the HTTP layer makes beside Boost.Asio: waiting on several
// sockets, accepting, the wake-up of the accepting loop and the draining of
// refused connections. POSIX sockets (soquetes_posix.cpp) or Winsock
// (soquetes_windows.cpp). A socket is an int on both: Winsock's handles fit
// one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace prospeccao::transporte::soquetes {

// SO_REUSEADDR on the listening socket: on POSIX it only lets a restarted
// server take its port back at once; on Windows it would let a second
// server take a port in use, so it is not set there.
extern const bool REUTILIZAR_ENDERECO;

inline pollfd vigiar(int fd, short eventos) {
  pollfd p{};
  p.fd = static_cast<decltype(p.fd)>(fd);
  p.events = eventos;
  return p;
}
// poll(2) / WSAPoll: the count of ready sockets, 0 on time-out, -1 on a
// failure (a signal's interruption is retried here).
int esperar(pollfd* p, std::size_t n, int ms);
// The last failure's text.
std::string ultimo_erro();
// Whether the last failure was a socket with nothing to give now.
bool sem_dados_agora();

// accept: the new socket (not inherited by started programs), or -1; then
// `tentar_logo` says whether the failure was momentary (an aborted
// connection) and another accept may follow at once.
int aceitar(int ouvinte, sockaddr_storage& de, bool& tentar_logo);
void nao_herdar(int fd);
void nao_bloquear(int fd);
void fechar(int fd);
void encerrar(int fd);          // both directions
void encerrar_escrita(int fd);  // no more sending
// send/recv without waiting (the sockets they serve are non-blocking);
// recv gives 0 at the peer's end, -1 on failure (see sem_dados_agora).
long enviar_agora(int fd, const char* dados, std::size_t n);
long receber_agora(int fd, char* destino, std::size_t n);
void buffer_de_envio(int fd, int bytes);
// send without waiting, telling the system more follows at once (MSG_MORE):
// a header waits to leave in one segment with the body that comes next.
long enviar_agora_com_mais(int fd, const char* dados, std::size_t n);
// sendfile(2) without waiting: up to `n` bytes of the file `arquivo` from
// `posicao`, which moves on by what went; -1 on failure (sem_dados_agora
// tells a full socket). Windows has no memory files (sistema.h), so this is
// never asked there and fails.
long enviar_de_arquivo(int fd, int arquivo, std::uint64_t& posicao, std::size_t n);

// The accepting loop's wake-up: a socket (or pipe) that becomes readable
// when tocar is called, from any thread or a signal handler.
class Despertador {
 public:
  Despertador();
  ~Despertador();
  Despertador(const Despertador&) = delete;
  Despertador& operator=(const Despertador&) = delete;
  int leitura() const { return leitura_; }
  void tocar();
  void esvaziar();

 private:
  int leitura_ = -1, escrita_ = -1;
};

}  // namespace prospeccao::transporte::soquetes
