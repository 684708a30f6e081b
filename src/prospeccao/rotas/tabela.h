// The route table: every route of the server as {method, path, gate,
// handler}. Each group of routes keeps its handlers and its part of the table
// in one file (fila.cpp, mesa.cpp, biblioteca.cpp, cnaes.cpp,
// enriquecimento.cpp, plataforma.cpp, acesso.cpp, equipe.cpp), so adding a route touches
// that file alone. Paths are exact; a method and a path name one route.
#pragma once

#include <span>
#include <string_view>

#include "prospeccao/rotas/pedido.h"

namespace prospeccao::rotas {

enum class Portao {
  antes,   // answered before the gate (public, or checks its own access)
  depois,  // only after the gate lets the caller through
  token,   // an upload token lets it in without a user; else the gate decides
};

using Manipulador = Resposta (*)(Pedido&);

struct Rota {
  std::string_view metodo;
  std::string_view caminho;
  Portao portao;
  Manipulador manipulador;
};

// The parts of the table, one per group file.
std::span<const Rota> rotas_fila();
std::span<const Rota> rotas_mesa();
std::span<const Rota> rotas_biblioteca();
std::span<const Rota> rotas_cnaes();
std::span<const Rota> rotas_enriquecimento();
std::span<const Rota> rotas_plataforma();
std::span<const Rota> rotas_acesso();
std::span<const Rota> rotas_equipe();

// The route of `metodo` and `caminho`, or null.
const Rota* achar_rota(std::string_view metodo, std::string_view caminho);

}  // namespace prospeccao::rotas
