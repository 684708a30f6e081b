// The result table: every value of a result row carries its provenance
// (source, collection time, confidence, origin). Written as a CSV of 100
// columns (five per field) and as an SQLite table `companies`.
//
// A result row is a Registro keyed by the 100 column names. The CSV dialect is
// the one of comum/csv.h. Failures to create folders or write files reach the
// caller (FalhaES); gravar_sqlite always closes the database. Both files are
// built in a temporary of their own (comum/arquivos.h) renamed over the
// target only when whole, so a failure (a full disk) never leaves a torn
// file under the final name.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/csv.h"

namespace prospeccao::exportar {

extern const std::array<std::string, 20> CAMPOS;
extern const std::string FONTE_INFERENCIA;  // "regra-local:aderencia-pessoval-rs"

struct Proveniencia {
  std::string fonte, coletado_em, confianca, origem;
};
// The sources of one run: its collection time and one record per public table.
struct Fontes {
  std::string coletado_em;
  Proveniencia estabelecimento, empresa, socio;
};

Proveniencia provar(std::string_view campo, const Fontes& fontes);
// `registro` holds field values by field name (any may be missing).
Registro linha_csv(const Registro& registro, const Fontes& fontes);
const std::vector<std::string>& colunas_csv();
// Fails with EntradaInvalida when a row holds a name outside the columns.
void gravar_csv(const std::filesystem::path& destino, const std::vector<Registro>& linhas);
void gravar_sqlite(const std::filesystem::path& destino, const std::vector<Registro>& linhas,
                   const std::string& competencia);
// The same two files written straight into `arquivo` with no rename, for a
// caller that replaces several files together (the run's result set): the
// CSV whole, the database built there (a refused row removes it and fails).
void escrever_csv(const std::filesystem::path& arquivo, const std::vector<Registro>& linhas);
void escrever_sqlite(const std::filesystem::path& arquivo, const std::vector<Registro>& linhas,
                     const std::string& competencia);
// Removes a database file and the journals SQLite may keep beside it; only
// the journals. A journal left beside a database that is replaced would be
// replayed onto the new one.
void remover_banco(const std::filesystem::path& banco);
void remover_diarios(const std::filesystem::path& banco);
bool registro_util(const Registro& linha);

}  // namespace prospeccao::exportar
