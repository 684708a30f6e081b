// Placeholder until the review queue endpoints land.
#include "prospeccao/ui/pedido.h"

namespace prospeccao::ui {
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> Pedido::_origem() {
  return std::nullopt;
}
Json Pedido::_pacote() { return Json::object(); }
void Pedido::_empresas() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
void Pedido::_revisao() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
void Pedido::_aptas() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
}  // namespace prospeccao::ui
