// A result CSV read back: each row becomes a company record of the review
// queue, {field: value, ..., "fontes": {field: provenance}}, with the values
// trimmed and a provenance record only for a field that has both a value and
// a source. The data's competence and collection time come from the first
// row whose cnpj source names a competence folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"

namespace prospeccao::exportar {

// A competence folder inside a source address: "/YYYY-MM-DD/" or, for a
// mirror that names its folders by month, "/YYYY-MM/"; gives the folder's
// name or "".
std::string achar_competencia(std::string_view fonte);

struct TabelaFila {
  std::string competencia;
  std::string coletado_em;
  Json empresas = Json::array();  // company records without "revisao"
};

// The CSV exists but cannot be read or decoded. The file is the server's,
// not the caller's: a FalhaInterna (500) with the message "csv ilegivel";
// `detalhe` says which file and why, for the error output.
struct CsvIlegivel : FalhaInterna {
  explicit CsvIlegivel(const std::string& detalhe = "csv ilegivel") : FalhaInterna("csv ilegivel", detalhe) {}
};

TabelaFila empresas_da_tabela(const std::vector<Registro>& linhas);
// Nothing when the file does not exist; CsvIlegivel when it exists but cannot
// be read or decoded.
std::optional<TabelaFila> carregar_csv(const std::filesystem::path& caminho);
// The table of a result CSV's bytes; CsvIlegivel when they are not UTF-8.
TabelaFila tabela_de_bytes(std::string_view bytes);
// The same companies handed to `cada` one at a time, in file order, so the
// whole table is never held at once; gives the competence and collection time.
struct CabecaFila {
  std::string competencia, coletado_em;
};
CabecaFila ler_empresas_csv(std::string_view bytes, const std::function<void(Json&&)>& cada);

}  // namespace prospeccao::exportar
