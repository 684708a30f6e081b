#include "programas/ajustes_iniciais.h"

#include <iostream>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/ajustes.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/download/meses.h"
#include "prospeccao/enriquecimento/enriquecer.h"
#include "prospeccao/enriquecimento/revalidar.h"
#include "prospeccao/enriquecimento/zondra.h"
#include "prospeccao/rodada/rodada.h"
#include "prospeccao/rotas/proxies.h"
#include "prospeccao/transporte/servidor.h"

namespace prospeccao::programas {

std::optional<int> conferir_ajustes() {
  try {
    ajustes::modo_local();
    transporte::limites_padrao();
    rodada::downloads_do_ambiente();
    download::espelho();
    download::meses_guardados();
    revalidar::fonte();
    zondra::base();
    enriquecer::ritmo_revalidar();
    enriquecer::ritmo_zondra();
    rotas::proxies();
    biblioteca::cota_exclusoes();
  } catch (const ajustes::AjusteInvalido& e) {
    std::cerr << "erro: " << e.what() << std::endl;
    return 2;
  }
  return std::nullopt;
}

}  // namespace prospeccao::programas
