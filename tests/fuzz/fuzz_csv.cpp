// The CSV reader on arbitrary bytes, as the review queue reads a result file:
// the table by header names, the company records with their provenance and
// reviews, and the approved-companies CSV. Every record the reader finds,
// written back by the program's writer, must read back as the same fields,
// and the record count used by the library must match the reader.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/fila/fila.h"
#include "prospeccao/rodada/leitura.h"

using namespace prospeccao;

namespace {

// An empty line and a line of one empty field are written alike.
std::vector<std::string> normal(std::vector<std::string> r) {
  if (r.size() == 1 && r[0].empty()) r.clear();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(dados), n);

  std::vector<std::vector<std::string>> registros;
  ler_registros_csv(texto, ',', [&](std::vector<std::string>& r) { registros.push_back(r); });
  if (contar_registros_csv(texto) != registros.size()) std::abort();

  std::string escrito;
  for (const auto& r : registros) escrito += linha_csv_texto(r);
  std::size_t i = 0;
  ler_registros_csv(escrito, ',', [&](std::vector<std::string>& r) {
    if (i >= registros.size() || normal(r) != normal(registros[i])) std::abort();
    ++i;
  });
  if (i != registros.size()) std::abort();

  try {
    TabelaCsv tabela = ler_tabela_csv(texto);
    exportar::TabelaFila fila = exportar::empresas_da_tabela(tabela.linhas);
    Json revisoes = Json::object();
    for (const auto& e : fila.empresas)
      revisoes[e["cnpj"].get<std::string>()] = Json{{"status", "apta"}, {"nota", "ok"}};
    Json pacote = Json::object();
    pacote["competencia"] = fila.competencia;
    pacote["coletado_em"] = fila.coletado_em;
    pacote["empresas"] = fila::com_revisao(fila.empresas, revisoes);
    pacote["total"] = fila.empresas.size();
    (void)json_linha(pacote, true);
    (void)fila::csv_aptas(pacote);
  } catch (const EntradaInvalida&) {
  }
  return 0;
}
