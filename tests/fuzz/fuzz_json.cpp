// The JSON reader on arbitrary bytes, as every request body and JSON file is
// read: only UTF-8 text that is exactly one JSON value is accepted; what is
// accepted is written back by the program's two writers and must read back
// as the same value. Accepted objects also go through the member texts and
// the search request validation, as the endpoints do with them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/revisoes/revisoes.h"

using namespace prospeccao;

namespace {

// A number beyond double's range reads as infinity, which no JSON text can
// hold; such values are not written back by the program as they are.
bool finito(const Json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& e : v)
      if (!finito(e)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  std::string_view bytes(reinterpret_cast<const char*>(dados), n);
  auto valor = ler_json_utf8(bytes);
  if (!valor) return 0;
  if (!utf8_valido(bytes)) std::abort();  // accepted text is always UTF-8

  for (bool manter : {false, true}) {
    if (!finito(*valor)) break;
    std::string linha = json_linha(*valor, manter);
    if (!manter && linha.find_first_of("\r\n") != std::string::npos) std::abort();  // one line
    auto de_novo = ler_json_utf8(linha);
    if (!de_novo || *de_novo != *valor) std::abort();
  }
  auto arquivo = ler_json_utf8(json_arquivo(*valor));
  if (!arquivo || (finito(*valor) && *arquivo != *valor)) std::abort();

  if (!valor->is_object()) return 0;
  for (const auto& [chave, membro_valor] : valor->items()) (void)texto_membro(membro_valor);
  try {
    biblioteca::validar_pedido(texto_membro(membro(*valor, "nome")),
                               texto_membro(membro(*valor, "uf")), membro(*valor, "limite"),
                               membro(*valor, "cnaes"), membro(*valor, "portes"));
  } catch (const EntradaInvalida&) {
  }
  // A reviews file holding this object, with one change applied.
  try {
    Json mapa = revisoes::aplicar_revisao(*valor, texto_membro(membro(*valor, "cnpj")),
                                        texto_membro(membro(*valor, "status")),
                                        texto_membro(membro(*valor, "nota")), "2026-01-01T00:00:00+00:00");
    (void)json_arquivo(mapa);
  } catch (const EntradaInvalida&) {
  }
  return 0;
}
