// Placeholder until the accounts endpoints land: nobody is signed in.
#include "prospeccao/ui/pedido.h"
#include "prospeccao/ui/servidor.h"

namespace prospeccao::ui {
std::string Pedido::_cookie() const { return ""; }
bool Pedido::_seguro() const { return false; }
// An empty optional, not an exception, tells the caller that there is no user.
std::optional<acesso::Usuario> Pedido::_usuario_atual() { return std::nullopt; }
// This handler and the four below send a fixed 404 without reading a body or touching accounts or
// tokens.
void Pedido::_login() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
void Pedido::_sair() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
void Pedido::_sessao() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
void Pedido::_listar_usuarios() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
void Pedido::_criar_usuario() { _enviar(404, "nao encontrado", "text/plain; charset=utf-8"); }
}  // namespace prospeccao::ui
