// Placeholder until the library endpoints land.
#include "prospeccao/ui/pedido.h"

namespace prospeccao::ui {
void Pedido::_pesquisas() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
void Pedido::_criar_pesquisa() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
void Pedido::_abrir_pesquisa() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
}  // namespace prospeccao::ui
