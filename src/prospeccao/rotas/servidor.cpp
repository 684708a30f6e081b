#include "prospeccao/rotas/servidor.h"

#include <iostream>

#include "prospeccao/comum/ajustes.h"
#include "prospeccao/rotas/pedido.h"

namespace prospeccao::rotas {

std::unique_ptr<Servidor> servir(const fs::path& csv_path, const fs::path& web,
                                 const fs::path& revisao_path, unsigned short porta,
                                 std::shared_ptr<biblioteca::Biblioteca> biblioteca,
                                 const std::string& host, transporte::Limites limites,
                                 std::optional<bool> local) {
  auto estado = std::make_shared<Estado>();
  estado->csv_path = csv_path;
  estado->web = web;
  estado->revisao_path = revisao_path;
  estado->biblioteca = std::move(biblioteca);
  estado->host = host;
  estado->local = local ? *local : ajustes::modo_local();
  // The desktop program signs nobody in, so warnings about missing or broken
  // accounts matter only to a hosted platform.
  estado->contas = std::make_unique<acesso::Contas>(revisao_path.parent_path() / "usuarios.json",
                                                    estado->local ? nullptr : &std::cerr);
  // Each connection's handler holds the state, so a thread that outlives the
  // server still finds it.
  auto http = transporte::servir(host, porta, limites,
                                 [estado](transporte::Requisicao req, transporte::Conexao& conexao) {
                                   Pedido pedido(*estado, conexao, std::move(req));
                                   pedido.atender();
                                 });
  return std::make_unique<Servidor>(std::move(estado), std::move(http));
}

void Servidor::preparar_atividades() { rotas::preparar_atividades(estado_); }

}  // namespace prospeccao::rotas
