// The run a job calls when no other is given: the prospecting run itself.
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/cli/cache.h"
#include "prospeccao/cli/rodada.h"

namespace prospeccao::biblioteca {

int rodar_padrao(const cli::ArgumentosRodada& args, std::ostream& saida) {
  return cli::executar(args, saida);
}

std::string espelho_padrao() { return cli::espelho(); }

}  // namespace prospeccao::biblioteca
