// The review queue: the companies of the open search's result CSV, each with
// its provenance and the person's review, and the reviews file "revisao.json"
// beside the CSV (the result files are never changed).
//
// Every change of any reviews file happens under TRAVA (read, apply, write);
// the file is replaced through "revisao.json.tmp" and a rename, so readers
// take no lock. A broken reviews file reads as no reviews.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/json.h"

namespace prospeccao::ui {

extern const std::array<std::string, 4> STATUS;  // apta, nova, revisar, descartada
extern std::mutex TRAVA;

// A competence folder inside a source address: "/YYYY-MM-DD/"; gives the date
// or "".
std::string achar_competencia(std::string_view fonte);

struct TabelaFila {
  std::string competencia;
  std::string coletado_em;
  Json empresas = Json::array();  // company records without "revisao"
};

TabelaFila empresas_da_tabela(const std::vector<Registro>& linhas);
// Nothing when the file does not exist; EntradaInvalida("csv ilegivel") when
// it exists but cannot be read or decoded.
std::optional<TabelaFila> carregar_csv(const std::filesystem::path& caminho);

Json ler_revisoes(const std::filesystem::path& caminho);
void gravar_revisoes(const std::filesystem::path& caminho, const Json& revisoes);
Json com_revisao(const Json& empresas, const Json& revisoes);
// Fails with EntradaInvalida "cnpj invalido" or "status invalido".
Json aplicar_revisao(const Json& atual, const std::string& cnpj, const std::string& status,
                     const std::string& nota, const std::string& agora);
std::string csv_aptas(const Json& pacote);

}  // namespace prospeccao::ui
