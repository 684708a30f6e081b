// The review server: the HTTP layer with every request routed by the route
// table (rotas.h) over one shared state.
#pragma once

#include <filesystem>
#include <memory>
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

 private:
  std::shared_ptr<Estado> estado_;  // also held by each connection's handler
  std::unique_ptr<transporte::Servidor> http_;
};

// Builds and binds the server (not yet serving). Fails with FalhaES when the
// address cannot be bound. The accounts store is built on "usuarios.json" in
// the folder of `revisao_path`; local mode is on when QUORVI_LOCAL is "1".
std::unique_ptr<Servidor> servir(const fs::path& csv_path, const fs::path& web,
                                 const fs::path& revisao_path, unsigned short porta,
                                 std::shared_ptr<biblioteca::Biblioteca> biblioteca = nullptr,
                                 const std::string& host = "127.0.0.1",
                                 transporte::Limites limites = transporte::limites_padrao());

}  // namespace prospeccao::rotas
