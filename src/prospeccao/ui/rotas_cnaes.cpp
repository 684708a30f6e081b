// Placeholder until the activity endpoint lands.
#include "prospeccao/ui/pedido.h"

namespace prospeccao::ui {
void Pedido::_cnaes() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
}  // namespace prospeccao::ui
