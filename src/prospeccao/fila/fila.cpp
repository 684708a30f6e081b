/*
 * Joins company records with their reviews by CNPJ and writes the approved ones as CSV text.
 * `entradas_por_cnpj` indexes the reviews, `entrada_de` looks a company up and
 * `revisao_da_entrada` turns the entry into its review. Both forms of `csv_aptas` go through
 * `linha_apta`, so they share columns and filter. The index points into the reviews, which must
 * outlive it.
 */
#include "prospeccao/fila/fila.h"

#include "prospeccao/comum/csv.h"
#include "prospeccao/revisoes/revisoes.h"

namespace prospeccao::fila {

using revisoes::entradas_por_cnpj;
using revisoes::revisao_da_entrada;

namespace {

std::string texto_json(const Json& v) {
  return v.is_string() ? v.get<std::string>() : texto_membro(v);
}

// A company without an entry gets a null value, static because a reference is returned.
const Json& entrada_de(const std::unordered_map<std::string_view, const Json*>& entradas,
                       const std::string& cnpj) {
  static const Json nulo;
  auto it = entradas.find(cnpj);
  return it == entradas.end() ? nulo : *it->second;
}

}  // namespace

Json com_revisao(const Json& empresas, const Json& revisoes) {
  auto entradas = entradas_por_cnpj(revisoes);
  Json saida = Json::array();
  for (const auto& empresa : empresas) {
    Json copia = empresa;
    copia["revisao"] = revisao_da_entrada(entrada_de(entradas, texto_json(membro(empresa, "cnpj"))));
    saida.push_back(std::move(copia));
  }
  return saida;
}

namespace {

const std::vector<std::string> COLUNAS_APTAS = {"cnpj",  "razao_social", "municipio",
                                                "cnae",  "porte",        "telefone",
                                                "email", "socio_nome",   "nota"};

// Appends the line of one company when its review is "apta".
void linha_apta(std::string& texto, const Json& empresa, const Json& revisao) {
  if (texto_json(membro(revisao, "status")) != "apta") return;
  std::vector<std::string> campos;
  // Stops one short: the first eight columns come from the company, the ninth, "nota", from the
  // review. "nota" must therefore stay last in COLUNAS_APTAS.
  for (std::size_t i = 0; i + 1 < COLUNAS_APTAS.size(); ++i)
    campos.push_back(texto_json(membro(empresa, COLUNAS_APTAS[i])));
  campos.push_back(texto_json(membro(revisao, "nota")));
  texto += linha_csv_texto(campos);
}

}  // namespace

std::string csv_aptas(const Json& pacote) {
  std::string texto = linha_csv_texto(COLUNAS_APTAS);
  const Json& empresas = membro(pacote, "empresas");
  if (!empresas.is_array()) return texto;
  for (const auto& e : empresas) linha_apta(texto, e, membro(e, "revisao"));
  return texto;
}

// An input that is not a list yields the heading line alone.
std::string csv_aptas(const Json& empresas, const Json& revisoes) {
  std::string texto = linha_csv_texto(COLUNAS_APTAS);
  if (!empresas.is_array()) return texto;
  auto entradas = entradas_por_cnpj(revisoes);
  for (const auto& e : empresas)
    linha_apta(texto, e, revisao_da_entrada(entrada_de(entradas, texto_json(membro(e, "cnpj")))));
  return texto;
}

}  // namespace prospeccao::fila
