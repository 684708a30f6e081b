// The review server: the HTTP layer with every request routed by the route
// table (tabela.h) over one shared state.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/transporte/servidor.h"

namespace prospeccao::rotas {

class Servidor {
 public:
  Servidor(std::shared_ptr<Estado> estado, std::unique_ptr<transporte::Servidor> http)
      : estado_(std::move(estado)), http_(std::move(http)) {}
  unsigned short porta() const { return http_->porta(); }
  Estado& estado() { return *estado_; }
  // Serves until parar() is called (from another thread or a signal).
  void servir_sempre() { http_->servir_sempre(); }
  void parar() { http_->parar(); }
  // The hosted platform's activity table, loaded on a thread of its own (see
  // preparar_atividades); nothing in local mode.
  void preparar_atividades();

 private:
  std::shared_ptr<Estado> estado_;  // also held by each connection's handler
  std::unique_ptr<transporte::Servidor> http_;
};

// Builds and binds the server (not yet serving). Fails with FalhaES when the
// address cannot be bound. The accounts store is built on "usuarios.json" in
// the folder of `revisao_path`. `local`: local mode; nothing, local mode when
// QUORVI_LOCAL is "1".
std::unique_ptr<Servidor> servir(const fs::path& csv_path, const fs::path& web,
                                 const fs::path& revisao_path, unsigned short porta,
                                 std::shared_ptr<biblioteca::Biblioteca> biblioteca = nullptr,
                                 const std::string& host = "127.0.0.1",
                                 transporte::Limites limites = transporte::limites_padrao(),
                                 std::optional<bool> local = std::nullopt);

// On the hosted platform with a library: starts a detached thread that loads
// the activity table (fetching "Cnaes.zip" from the mirror into the library's
// cache when it is not there) and holds it in `estado` for the server's life.
// A failure is one line on stderr; the first activity search tries again.
// Nothing in local mode, whose program fetches nothing before it is asked.
void preparar_atividades(std::shared_ptr<Estado> estado);

}  // namespace prospeccao::rotas
