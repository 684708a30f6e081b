// The run a job calls when no other is given: the prospecting run itself.
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/rodada/rodada.h"

namespace prospeccao::biblioteca {

int rodar_padrao(const rodada::ArgumentosRodada& args, std::ostream& saida) {
  return rodada::executar(args, saida);
}

std::string espelho_padrao() { return download::espelho(); }

}  // namespace prospeccao::biblioteca
