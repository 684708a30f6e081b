// The fit rule: a fixed local rule that rates a company "alta" or "baixa" for
// the product being prospected, with a one-line motive citing only what the
// company's record holds.
#pragma once

#include <string>

#include "prospeccao/comum/csv.h"
#include "prospeccao/cadastro/layout.h"
#include "prospeccao/cadastro/filtros.h"

namespace prospeccao::aderencia {

struct Avaliacao {
  std::string aderencia;
  std::string aderencia_motivo;
};

// `empresa` reads cnae, cnae_descricao, uf, situacao, porte (the code) and
// socio_nome. An empty map means CNAES_SEGURANCA; empty size codes mean
// "03" and "05".
Avaliacao avaliar(const Registro& empresa, const std::string& produto,
                  const layout::MapaAtividades& cnaes = {},
                  const cadastro::ConjuntoPortes& portes = {});

}  // namespace prospeccao::aderencia
