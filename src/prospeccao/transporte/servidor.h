// The HTTP layer: HTTP/1.0, one request per connection, each connection
// served whole by one detached thread (threads never keep the process alive;
// an idle one is kept a few seconds for the next connection), read and write
// time-outs on every socket, bounded request line and headers. Each request
// goes to the handler callback given at start; the layer knows nothing else.
//
// At most `Limites::conexoes` connections are served at once, and at most
// `Limites::por_endereco` of them from one client address; the last
// `Limites::reserva` places are kept for addresses with fewer than
// `Limites::poucas` connections, so one address, or a few, holding
// connections open cannot starve the others. Connections over a limit are
// answered 503 with "Retry-After" by the accepting thread itself, with no
// thread of their own, so memory stays bounded whatever the number of
// clients. Destroying the server ends the connections still open (their
// sockets are shut down) and waits a bounded time for their threads; a
// thread still running keeps the handler (and what it holds) alive with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "prospeccao/transporte/conexao.h"

namespace prospeccao::transporte {

// Limits of the HTTP layer. `prazo_cabecalho`: the time a client has, from
// its connection, to send its whole request line and headers (lines that
// trickle in do not extend it). `prazo`: the time (plus one second per 64
// KiB) to send its body, or to take the answer.
struct Limites {
  std::size_t conexoes = 256;
  std::size_t por_endereco = 32;
  std::size_t reserva = 64;  // a quarter of `conexoes` by default
  std::size_t poucas = 8;    // a browser opens up to six at once
  std::chrono::milliseconds prazo_cabecalho{10000};
  std::chrono::milliseconds prazo{30000};
};
// The build setting CONEXOES, overridden by QUORVI_CONEXOES at run time, and
// QUORVI_CONEXOES_POR_ENDERECO (default 32); the reserve is a quarter of the
// whole. AjusteInvalido when either is not a whole number from 1.
Limites limites_padrao();

// Handles one request: reads its body from the connection and writes one
// answer. Runs on the connection's thread; exceptions it lets out are
// reported on stderr and the connection is closed.
using Manipulador = std::function<void(Requisicao, Conexao&)>;

class Servidor {
 public:
  virtual ~Servidor() = default;
  virtual unsigned short porta() const = 0;
  // Serves until parar() is called (from another thread or a signal).
  virtual void servir_sempre() = 0;
  virtual void parar() = 0;
};

// Builds and binds the server (not yet serving). Fails with FalhaES when the
// address cannot be bound.
std::unique_ptr<Servidor> servir(const std::string& host, unsigned short porta, Limites limites,
                                 Manipulador manipulador);

}  // namespace prospeccao::transporte
