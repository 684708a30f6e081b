/*
 * Gathers views of the pieces, without copying them, and has the system write them into a memory
 * file, whose descriptor is closed along with the object.
 */
#include "prospeccao/comum/partes.h"

#include <vector>

#include "prospeccao/comum/sistema.h"

namespace prospeccao {

PartesEmArquivo::PartesEmArquivo(std::shared_ptr<const Partes> partes) : partes_(std::move(partes)) {
  std::vector<std::string_view> pedacos;
  pedacos.reserve(partes_->quantas());
  for (std::size_t i = 0; i < partes_->quantas(); ++i) pedacos.push_back(partes_->parte(i));
  arquivo_ = sistema::arquivo_em_memoria(pedacos);
}

PartesEmArquivo::~PartesEmArquivo() {
  if (arquivo_ >= 0) sistema::fechar(arquivo_);
}

}  // namespace prospeccao
