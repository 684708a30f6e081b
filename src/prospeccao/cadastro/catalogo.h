// The activity catalogue: the activity map of a run, the word search over the
// official activity table, the text folding it uses, and the fetch of
// Cnaes.zip that the server's activity endpoint relies on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/cadastro/layout.h"

namespace prospeccao::cadastro {

// The four default codes, with the table's description when it has a
// non-empty one, else the built-in one.
layout::MapaAtividades cnaes_seguranca_com_oficial(const layout::TabelaCodigos& tabela);
// Each code must be in the table, else EntradaInvalida("cnae ausente: {codigo}").
layout::MapaAtividades resolver_cnaes(const layout::TabelaCodigos& tabela,
                                      const std::vector<std::string>& codigos);
// Lower case, NFD, nonspacing marks removed.
std::string sem_acento(std::string_view texto);

struct CnaeEncontrado {
  std::string codigo;
  std::string descricao;
};
std::vector<CnaeEncontrado> buscar_cnaes(const layout::TabelaCodigos& tabela,
                                         std::string_view palavras, std::size_t limite = 12);

// The search by code that the activity picker offers beside the word search.
// A query of digits and punctuation only ("8011", "80.11-1", "8011-1/01")
// with at least two digits asks for codes by prefix: gives its digits. Any
// other query gives nothing and stays a word query.
std::optional<std::string> prefixo_de_codigo(std::string_view consulta);
// The table's 7-digit codes that begin with `prefixo`, in code order, at most
// `limite`.
std::vector<CnaeEncontrado> buscar_cnaes_por_codigo(const layout::TabelaCodigos& tabela,
                                                    std::string_view prefixo,
                                                    std::size_t limite = 12);

// Cnaes.zip of the newest month the built-in mirror (or its run-time
// override) lists, in that month's folder of `cache` (download/meses.h),
// fetched when absent or empty. A mirror that lists no month gives the
// newest month the cache holds the table of, else COMPETENCIA_PADRAO. The
// fetch goes to a temporary file of its own that is renamed into place only
// when complete. Network and file-system failures are FalhaES.
std::filesystem::path garantir_cnaes(const std::filesystem::path& cache);
// The same for any code table of the register ("Municipios.zip"), except
// that a month of the cache that holds the table serves without asking the
// mirror (the pickers read it at every request).
std::filesystem::path garantir_tabela(const std::filesystem::path& cache, const std::string& nome);

// Municipalities of the register's table whose folded name holds the folded
// query (at least 3 characters): names that begin with it first, then by
// name; at most `limite`. The table has no state column, so names shared by
// towns of several states come once per code.
struct MunicipioEncontrado {
  std::string codigo;
  std::string nome;
};
std::vector<MunicipioEncontrado> buscar_municipios(const layout::TabelaCodigos& tabela,
                                                   std::string_view consulta,
                                                   std::size_t limite = 20);

}  // namespace prospeccao::cadastro
