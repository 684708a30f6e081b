#include "prospeccao/rotas/origem.h"

#include <optional>
#include <string>

#include "prospeccao/comum/texto.h"
#include "prospeccao/rotas/pedido.h"

namespace prospeccao::rotas {

namespace {

// A header's value as sent, or nothing when the request has none: an empty
// `Origin` is still an origin that is not ours.
std::optional<std::string> presente(const Pedido& p, std::string_view nome) {
  for (const auto& [k, v] : p.requisicao().cabecalhos)
    if (minusculas_ascii(k) == nome) return v;
  return std::nullopt;
}

bool muda_estado(const Pedido& p) {
  const std::string& metodo = p.requisicao().metodo;
  return metodo == "POST" || (metodo == "GET" && !p.consulta("atualizar").empty());
}

// The origin the browser gives this server's own pages.
std::string origem_propria(const Pedido& p) {
  return std::string(p.seguro() ? "https" : "http") + "://" + minusculas_ascii(aparar(p.cabecalho("Host")));
}

}  // namespace

bool de_outra_origem(const Pedido& p) {
  if (!muda_estado(p)) return false;
  if (auto origem = presente(p, "origin")) {
    if (p.local()) return false;  // the routing's origin test has accepted it
    std::string o = minusculas_ascii(aparar(*origem));
    return o != origem_propria(p) && *origem != QUORVI_ORIGEM_PLATAFORMA;
  }
  auto site = presente(p, "sec-fetch-site");
  if (!site) return false;
  std::string s = minusculas_ascii(aparar(*site));
  return s != "same-origin" && s != "none";
}

}  // namespace prospeccao::rotas
