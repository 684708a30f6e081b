// Companies a search must not take again: the CNPJs of exclusion lists
// (customers, companies already in a CRM) and of reviews made in earlier
// searches. Both are judged by the company base (the CNPJ's first 8
// characters): a company listed by one of its establishments is the same
// company.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/cadastro/filtros.h"

namespace prospeccao::cadastro {

// A CNPJ as people write it, normalised (normalizar_cnpj, comum/cnpj.h);
// it must then have the form of a CNPJ: 12 characters of 0-9 or A-Z and 2
// check digits. Nothing otherwise. The check digits are not tested.
std::optional<std::string> cnpj_normalizado(std::string_view texto);

struct ListaExclusao {
  std::vector<std::string> cnpjs;  // normalised, first occurrence kept, in order
  std::size_t invalidos = 0;       // non-empty entries that are no CNPJ
};
// An exclusion list: a CSV whose header names a "cnpj" column (any case;
// "," or ";" separated), or one CNPJ per line. A byte-order mark is
// skipped; blank lines are not entries.
ListaExclusao ler_lista_exclusao(std::string_view texto);

// The bases of a list's CNPJs.
ConjuntoBases bases_de(const std::vector<std::string>& cnpjs);

// The bases of the companies reviewed (any status but "nova") in reviews
// files: each path a reviews file, or a folder whose "*.json" files and whose
// subfolders' "revisao.json" files are read. Missing or unreadable files and
// members that are no CNPJ count for nothing.
ConjuntoBases bases_revisadas(const std::vector<std::filesystem::path>& caminhos);

}  // namespace prospeccao::cadastro
