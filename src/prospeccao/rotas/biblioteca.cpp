// The library endpoints: the summary of the searches and of the background
// job, the start of a new search, and the opening of a search for review.
// Summaries keep their characters as UTF-8. Invalid input (EntradaInvalida,
// 400) and a running job (Ocupado, 409) are answered by the shared failure
// mapping of Pedido::atender.
#include <cmath>
#include <limits>

#include "prospeccao/download/downloads.h"
#include "prospeccao/fila/memoria_fila.h"
#include "prospeccao/plataforma/pacote.h"
#include "prospeccao/rodada/rodada.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"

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

void Pedido::_pesquisas() {
  auto& bib = estado().biblioteca;
  if (!bib) return _erro(404, "biblioteca ausente");
  _enviar_json(200, bib->resumo(), true);
}

void Pedido::_criar_pesquisa() {
  auto bib = estado().biblioteca;
  if (!bib) return _erro(404, "biblioteca ausente");
  auto corpo = _ler_json();
  if (!corpo) return;
  if (!corpo->is_object()) return _erro(400, "json invalido");
  auto limite = converter_limite(membro(*corpo, "limite"));
  if (!limite) return _erro(400, "limite invalido");
  Json resumo;
  try {
    resumo = bib->iniciar(texto_membro(membro(*corpo, "nome")), texto_membro(membro(*corpo, "uf")),
                          Json(*limite), membro(*corpo, "cnaes"), membro(*corpo, "portes"), {},
                          std::nullopt, membro(*corpo, "downloads"), *corpo);
  } catch (const FalhaES& e) {
    // The search folder could not be made: the file system refused.
    return _erro(500, e.what());
  }
  _enviar_json(202, resumo, true);
}

// Whether the page may offer the number of downloads at once: not when the
// server's QUORVI_DOWNLOADS decides it for every search.
void Pedido::_downloads() {
  auto fixo = rodada::downloads_do_ambiente();
  _enviar_json(200, Json{{"downloads", fixo.value_or(1)},
                         {"fixo", fixo.has_value()},
                         {"minimo", 1},
                         {"maximo", download::MAXIMO_DOWNLOADS}});
}

void Pedido::_abrir_pesquisa() {
  auto bib = estado().biblioteca;
  if (!bib) return _erro(404, "biblioteca ausente");
  auto corpo = _ler_json();
  if (!corpo) return;
  if (!corpo->is_object()) return _erro(400, "json invalido");
  bib->abrir(texto_membro(membro(*corpo, "id")));
  _enviar_json(200, bib->resumo(), true);
}

// A customer list sent as it is (a CSV with a "cnpj" column, or one CNPJ per
// line), named by the query's "nome": POST /api/exclusoes?nome=Clientes.
void Pedido::_criar_exclusao() {
  auto bib = estado().biblioteca;
  if (!bib) return _erro(404, "biblioteca ausente");
  // Lists of a few hundred thousand CNPJs fit well below a package's limit.
  auto corpo = _corpo(plataforma::LIMITE_BYTES);
  if (!corpo) return;
  _enviar_json(201, bib->criar_exclusao(consulta("nome"), *corpo), true);
}

void Pedido::_exclusoes() {
  auto bib = estado().biblioteca;
  if (!bib) return _erro(404, "biblioteca ausente");
  _enviar_json(200, bib->exclusoes(), true);
}

// What other searches of the library say of the open search's companies.
void Pedido::_memoria() {
  auto bib = estado().biblioteca;
  if (!bib) return _erro(404, "biblioteca ausente");
  fila::FotoFila foto = _fila();
  std::vector<std::string> cnpjs;
  if (foto.fila) cnpjs = foto.fila->cnpjs;
  std::string aberta = foto.aberta ? texto_membro(membro(foto.aberta->pesquisa, "id")) : std::string();
  _enviar_json(200, bib->memoria(cnpjs, aberta), true);
}

}  // namespace prospeccao::rotas
