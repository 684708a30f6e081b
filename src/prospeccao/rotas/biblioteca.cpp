// The library endpoints: the summary of the searches and of the background
// job, the start of a new search, and the opening of a search for review.
// Summaries keep their characters as UTF-8. Invalid input (EntradaInvalida,
// 400) and a running job (Ocupado, 409) are answered by the shared failure
// mapping of Pedido::atender.
#include <cmath>
#include <limits>

#include "prospeccao/download/downloads.h"
#include "prospeccao/rodada/rodada.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

namespace {

// Beyond this a limit is out of range anyway; clamping keeps the converted
// value inside long long and still fails validation with "limite invalido".
constexpr long long LIMITE_TETO = 1000000000000LL;

long long limitar(long double x) {
  if (x > LIMITE_TETO) return LIMITE_TETO;
  if (x < -LIMITE_TETO) return -LIMITE_TETO;
  return static_cast<long long>(x);
}

}  // namespace

// Blanks around a number written as a string are allowed.
std::optional<long long> converter_limite(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) return limitar(static_cast<long double>(v.get<unsigned long long>()));
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return limitar(std::trunc(static_cast<long double>(d)));
  }
  if (!v.is_string()) return std::nullopt;
  std::string t = aparar(v.get<std::string>());
  std::size_t i = 0;
  bool negativo = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
  if (!so_digitos_ascii(std::string_view(t).substr(i))) return std::nullopt;
  long double x = 0;
  for (; i < t.size(); ++i) x = x * 10 + (t[i] - '0');
  return limitar(negativo ? -x : x);
}

namespace {

Resposta pesquisas(Pedido& p) {
  auto& bib = p.estado().biblioteca;
  if (!bib) return p.erro(404, "biblioteca ausente");
  return p.json(200, bib->resumo(), true);
}

Resposta criar_pesquisa(Pedido& p) {
  auto bib = p.estado().biblioteca;
  if (!bib) return p.erro(404, "biblioteca ausente");
  const Json corpo = p.json_do_corpo();
  auto limite = converter_limite(membro(corpo, "limite"));
  if (!limite) return p.erro(400, "limite invalido");
  Json resumo;
  try {
    resumo = bib->iniciar(texto_membro(membro(corpo, "nome")), texto_membro(membro(corpo, "uf")),
                          Json(*limite), membro(corpo, "cnaes"), membro(corpo, "portes"), {},
                          std::nullopt, membro(corpo, "downloads"));
  } catch (const FalhaES& e) {
    // The search folder could not be made: the file system refused.
    return p.erro(500, e.what());
  }
  return p.json(202, resumo, true);
}

// Whether the page may offer the number of downloads at once: not when the
// server's QUORVI_DOWNLOADS decides it for every search.
Resposta downloads(Pedido& p) {
  auto fixo = rodada::downloads_do_ambiente();
  return p.json(200, Json{{"downloads", fixo.value_or(1)},
                         {"fixo", fixo.has_value()},
                         {"minimo", 1},
                         {"maximo", download::MAXIMO_DOWNLOADS}});
}

Resposta abrir_pesquisa(Pedido& p) {
  auto bib = p.estado().biblioteca;
  if (!bib) return p.erro(404, "biblioteca ausente");
  const Json corpo = p.json_do_corpo();
  bib->abrir(texto_membro(membro(corpo, "id")));
  return p.json(200, bib->resumo(), true);
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/pesquisas", Portao::depois, pesquisas},
    {"GET", "/api/downloads", Portao::depois, downloads},
    {"POST", "/api/pesquisas", Portao::depois, criar_pesquisa},
    {"POST", "/api/pesquisas/abrir", Portao::depois, abrir_pesquisa},
};

}  // namespace

std::span<const Rota> rotas_biblioteca() { return ROTAS; }

}  // namespace prospeccao::rotas
