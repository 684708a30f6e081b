// Pieces of the loopback HTTP stand-ins of the tests: a listening socket on
// 127.0.0.1 whose connections each get a thread of their own, and the few
// raw socket operations the stand-ins answer with.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apoio::rede {

bool enviar_tudo(int s, const char* dados, std::size_t n);
bool enviar_tudo(int s, const std::string& texto);
// The request head up to the blank line (at most 64 KiB) and whatever came
// with it after; false when the peer stops first.
bool ler_cabeca(int s, std::string& cabeca, std::string& resto);
// A header value of a request head ("" when absent); the name is matched
// without regard to case.
std::string cabecalho(const std::string& cabeca, const char* nome);

// Listens on 127.0.0.1:`porta` (0: a free port the kernel picks) and hands
// every connection to `atender` on a thread of its own; the socket is closed
// after it returns. Stopping (the destructor) wakes every connection that is
// held and waits for all of them.
class Escuta {
 public:
  using Atender = std::function<void(int cliente)>;
  Escuta(Atender atender, unsigned short porta = 0);
  ~Escuta();
  Escuta(const Escuta&) = delete;
  Escuta& operator=(const Escuta&) = delete;

  unsigned short porta() const { return porta_; }
  bool parando() const { return parar_; }
  // Holds a connection open, sending nothing, until the client closes it or
  // the listener stops.
  void segurar(int cliente) const;

 private:
  void aceitar();

  Atender atender_;
  int escuta_ = -1;
  int acordar_[2] = {-1, -1};
  unsigned short porta_ = 0;
  std::atomic<bool> parar_{false};
  std::thread aceitador_;
  std::mutex mutex_;
  std::vector<std::thread> conexoes_;
  std::vector<int> clientes_;
};

}  // namespace apoio::rede
