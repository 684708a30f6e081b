#include "programas/ajustes_iniciais.h"

#include <iostream>

#include "prospeccao/comum/ajustes.h"
#include "prospeccao/rotas/proxies.h"

namespace prospeccao::programas {

std::optional<int> conferir_ajustes() {
  try {
    ajustes::conferir();
    // Beyond its row's kind: each item of the list must be an IP address.
    rotas::proxies();
  } catch (const ajustes::AjusteInvalido& e) {
    std::cerr << "erro: " << e.what() << std::endl;
    return 2;
  }
  return std::nullopt;
}

}  // namespace prospeccao::programas
