// The HTTP server: HTTP/1.0, one request per connection, each connection
// served whole by one detached thread (threads never keep the process alive;
// an idle one is kept a few seconds for the next connection), read and write
// time-outs on every socket, bounded request line and headers. Every request
// is handled by a fresh Pedido over the shared server state.
//
// At most `Limites::conexoes` connections are served at once; the ones over
// it are answered 503 with "Retry-After" by the accepting thread itself, with
// no thread of their own, so memory stays bounded whatever the number of
// clients. Destroying the server ends the connections still open (their
// sockets are shut down) and waits a bounded time for their threads; what a
// thread still uses after that stays alive with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "prospeccao/acesso/contas.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/enriquecer.h"
#include "prospeccao/layout.h"
#include "prospeccao/ui/memoria_fila.h"

namespace prospeccao::ui {

namespace fs = std::filesystem;

// The state shared by all request threads for the server's whole life. Only
// `tokens` (under `tokens_trava`), `tabela_cnaes` (an atomic reference, set
// once), `memoria_fila` (its own locks) and the two enrichment passes (each
// under its own mutex) change while serving.
struct Estado {
  fs::path csv_path;
  fs::path web;
  fs::path revisao_path;
  std::shared_ptr<biblioteca::Biblioteca> biblioteca;  // may be null
  std::unique_ptr<acesso::Contas> contas;              // may be null
  bool local = false;
  std::string host;  // the address the server was started on
  std::mutex tokens_trava;
  std::map<std::string, double> tokens;  // upload token -> expiry, seconds since the epoch
  // The clock of token expiry, in seconds since the epoch; the system clock
  // when empty (tests move time forward with it).
  std::function<double()> relogio;
  std::atomic<std::shared_ptr<const layout::TabelaCodigos>> tabela_cnaes;
  // The review queue as last read from its files (guards itself).
  MemoriaFila memoria_fila;
  // Whole-search enrichment passes: at most one of each kind at a time.
  enriquecer::Passada passada_revalidar;
  enriquecer::Passada passada_zondra;
};

// Limits of the HTTP layer. `prazo`: the time a client has to send its
// request line and headers, and (plus one second per 64 KiB) its body, or to
// take the answer.
struct Limites {
  std::size_t conexoes = 256;
  std::chrono::milliseconds prazo{30000};
};
// The build setting CONEXOES, overridden by QUORVI_CONEXOES at run time.
// EntradaInvalida when that is not a whole number from 1.
Limites limites_padrao();

class Servidor {
 public:
  virtual ~Servidor() = default;
  virtual unsigned short porta() const = 0;
  virtual Estado& estado() = 0;
  // Serves until parar() is called (from another thread or a signal).
  virtual void servir_sempre() = 0;
  virtual void parar() = 0;
};

// Builds and binds the server (not yet serving). Fails with FalhaES when the
// address cannot be bound. The accounts store is built on "usuarios.json" in
// the folder of `revisao_path`; local mode is on when QUORVI_LOCAL is "1".
std::unique_ptr<Servidor> servir(const fs::path& csv_path, const fs::path& web,
                                 const fs::path& revisao_path, unsigned short porta,
                                 std::shared_ptr<biblioteca::Biblioteca> biblioteca = nullptr,
                                 const std::string& host = "127.0.0.1",
                                 Limites limites = limites_padrao());

// The server command: options, library, start line, serving until SIGINT or
// SIGTERM (status 0); usage and status 2 on a bad option.
int main_tela(int argc, const char* const* argv);

}  // namespace prospeccao::ui
