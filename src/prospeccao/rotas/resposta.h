// One answer, as a handler returns it: the status, the headers in the order
// they go out (the HTTP layer adds Server and Date before them) and the body,
// whole or in pieces. Built by Pedido's answer operations, which decide the
// headers of every answer in one place.
#pragma once

#include <memory>
#include <string>

#include "prospeccao/comum/partes.h"
#include "prospeccao/transporte/conexao.h"

namespace prospeccao::rotas {

struct Resposta {
  int status = 200;
  transporte::Cabecalhos cabecalhos;
  std::string corpo;
  // The body in pieces, when set (`corpo` is then empty): large answers made
  // of shared pieces go out without being copied into one text.
  std::shared_ptr<const Partes> partes;
  // The status line names HTTP/1.1 (answers revalidated by their ETag,
  // negociacao.h); the connection closes after it all the same.
  bool http11 = false;
};

}  // namespace prospeccao::rotas
