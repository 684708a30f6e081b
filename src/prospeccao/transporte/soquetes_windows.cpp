// soquetes.h over Winsock (started by sistema::preparar_processo).
#include "prospeccao/transporte/soquetes.h"

#include <windows.h>

#include <string>

#include "prospeccao/comum/falhas.h"

namespace prospeccao::transporte::soquetes {

// Maps the same socket calls onto Winsock, passing handles as int and turning them back with s_de
// at each call. Failures are kept by WSAGetLastError instead of errno, so ultimo_erro and
// sem_dados_agora must be asked before another call replaces the code. The wake-up is a single UDP
// socket connected to itself: what tocar sends makes it readable for esperar, and esvaziar takes
// it out.
const bool REUTILIZAR_ENDERECO = false;

namespace {

// Going through unsigned keeps the upper half of a 64-bit SOCKET zero: an int with its top bit
// set, 0x80000000, would otherwise widen to 0xFFFFFFFF80000000, another handle.
SOCKET s_de(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

}  // namespace

int esperar(pollfd* p, std::size_t n, int ms) {
  int r = ::WSAPoll(p, static_cast<ULONG>(n), ms);
  return r == SOCKET_ERROR ? -1 : r;
}

std::string ultimo_erro() {
  // Read first, since FormatMessageA and LocalFree can change the last error.
  int erro = ::WSAGetLastError();
  char* texto = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(erro), 0,
                             reinterpret_cast<char*>(&texto), 0, nullptr);
  // A code the system has no text for still gives a message: 12345 would become "erro 12345".
  std::string msg = n > 0 && texto ? std::string(texto, n) : "erro " + std::to_string(erro);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate texto, so it is freed here, after msg
  // has copied it.
  if (texto) ::LocalFree(texto);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  return msg;
}

bool sem_dados_agora() {
  int e = ::WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINTR;
}

int aceitar(int ouvinte, sockaddr_storage& de, bool& tentar_logo) {
  int tamanho = sizeof de;
  SOCKET s = ::accept(s_de(ouvinte), reinterpret_cast<sockaddr*>(&de), &tamanho);
  if (s == INVALID_SOCKET) {
    int e = ::WSAGetLastError();
    tentar_logo = e == WSAECONNRESET || e == WSAEINTR;
    return -1;
  }
  tentar_logo = false;
  int fd = static_cast<int>(s);
  // accept has no counterpart of SOCK_CLOEXEC, so inheritance is switched off as a second step.
  nao_herdar(fd);
  return fd;
}

void nao_herdar(int fd) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s_de(fd)), HANDLE_FLAG_INHERIT, 0);
}

void nao_bloquear(int fd) {
  u_long sim = 1;
  ::ioctlsocket(s_de(fd), FIONBIO, &sim);
}

void fechar(int fd) { ::closesocket(s_de(fd)); }
void encerrar(int fd) { ::shutdown(s_de(fd), SD_BOTH); }
void encerrar_escrita(int fd) { ::shutdown(s_de(fd), SD_SEND); }

long enviar_agora(int fd, const char* dados, std::size_t n) {
  // An accepted socket inherits the listening socket's non-blocking mode.
  int r = ::send(s_de(fd), dados, static_cast<int>(n), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

long receber_agora(int fd, char* destino, std::size_t n) {
  // Flags are 0 because Winsock has no MSG_DONTWAIT: not waiting rests wholly on the socket's
  // non-blocking mode.
  int r = ::recv(s_de(fd), destino, static_cast<int>(n), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

void buffer_de_envio(int fd, int bytes) {
  ::setsockopt(s_de(fd), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

long enviar_agora_com_mais(int fd, const char* dados, std::size_t n) {
  return enviar_agora(fd, dados, n);
}

long enviar_de_arquivo(int, int, std::uint64_t&, std::size_t) {
  // This code is not one sem_dados_agora accepts, so the caller sees a real failure and not a full
  // socket to retry.
  WSASetLastError(WSAEOPNOTSUPP);
  return -1;
}

// Windows has no pipe WSAPoll can watch: a UDP socket on the loopback
// address sends to itself.
Despertador::Despertador() {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw FalhaES("sem socket de despertar: " + ultimo_erro());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int tamanho = sizeof a;
  // Port 0 lets the system choose one, getsockname writes it into a, and connect then aims the
  // socket at itself. Being connected, it also drops datagrams from other addresses.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &tamanho) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The text is taken before closesocket, which could replace the error.
    std::string msg = ultimo_erro();
    ::closesocket(s);
    throw FalhaES("sem socket de despertar: " + msg);
  }
  // Both ends are one handle, so the destructor closes it once.
  leitura_ = escrita_ = static_cast<int>(s);
  // Needed by esvaziar, whose last recv would otherwise block on the empty socket.
  nao_bloquear(leitura_);
  nao_herdar(leitura_);
}

Despertador::~Despertador() { ::closesocket(s_de(leitura_)); }

void Despertador::tocar() {
  char c = 1;
  ::send(s_de(escrita_), &c, 1, 0);
}

void Despertador::esvaziar() {
  char c[16];
  while (::recv(s_de(leitura_), c, sizeof c, 0) > 0) {
  }
}

}  // namespace prospeccao::transporte::soquetes
