// The HTTP layer: HTTP/1.0, one request per connection, each connection
// served whole by one detached thread (threads never keep the process alive;
// an idle one is kept a few seconds for the next connection), read and write
// time-outs on every socket, bounded request line and headers. Each request
// goes to the handler callback given at start; the layer knows nothing else.
//
// At most `Limites::conexoes` connections are served at once; the ones over
// it are answered 503 with "Retry-After" by the accepting thread itself, with
// no thread of their own, so memory stays bounded whatever the number of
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

// Limits of the HTTP layer. `prazo`: the time a client has to send its
// request line and headers, and (plus one second per 64 KiB) its body, or to
// take the answer.
struct Limites {
  std::size_t conexoes = 256;
  std::chrono::milliseconds prazo{30000};
};
// The build setting CONEXOES, overridden by QUORVI_CONEXOES at run time.
// AjusteInvalido when that is not a whole number from 1.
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
