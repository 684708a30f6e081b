// The targeting filters of a search, judged inside the single streaming pass
// over the register:
//   - establishment filters (municipality, activity start date, phone,
//     e-mail, secondary activities) judge a candidate before it counts toward
//     the run's candidate bound, so a narrow filter still fills the list;
//   - company filters (share capital, legal nature) judge a company's first
//     record together with its size;
//   - the tax-regime filter judges the classes that "Simples.zip" gives the
//     bases still wanted.
// A filter left empty keeps everything: a search without filters reads and
// keeps exactly what it did before they existed.
//
// A cell the register leaves empty or unreadable (a date "0", a capital that
// is not a number) is outside every range: nothing is guessed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/cadastro/filtros.h"
#include "prospeccao/cadastro/layout.h"

namespace prospeccao::cadastro {

// The three classes of the tax-regime filter, as a request names them.
inline constexpr std::string_view REGIME_MEI = "mei";          // in the MEI
inline constexpr std::string_view REGIME_SIMPLES = "simples";  // in the Simples, not the MEI
inline constexpr std::string_view REGIME_NENHUM = "nenhum";    // in neither

// The members that carry the filters in a request, an index entry and a
// package's meta.json, in the order they are written.
inline constexpr std::array<std::string_view, 10> MEMBROS_FILTROS = {
    "municipios",  "abertura_desde", "abertura_ate", "com_telefone", "com_email",
    "capital_min", "capital_max",    "naturezas",    "simples",      "cnae_secundaria"};

struct FiltrosPesquisa {
  std::set<std::string, std::less<>> municipios;  // register codes, 4 digits
  std::string abertura_desde, abertura_ate;       // YYYYMMDD; "" leaves that end open
  bool com_telefone = false;
  bool com_email = false;
  std::optional<long long> capital_min, capital_max;  // centavos
  std::set<std::string, std::less<>> naturezas;       // 4 digits
  std::set<std::string, std::less<>> simples;         // REGIME_* names
  bool cnae_secundaria = false;

  bool de_estabelecimento() const;  // any establishment filter set
  bool de_empresa() const;          // capital or nature set
  bool vazio() const { return !de_estabelecimento() && !de_empresa() && simples.empty(); }
};

// The establishment filters other than the activity one, on a candidate that
// estabelecimento_candidato took.
bool estabelecimento_no_alvo(const layout::Candidato& candidato, const FiltrosPesquisa& filtros);
// The company filters on a companies-table record.
bool empresa_no_alvo(const Campos& registro, const FiltrosPesquisa& filtros);

// Whether any code of a secondary-activities cell ("8011101,8020001") is in
// the map; codes are read through their digits.
bool secundaria_pedida(std::string_view celula, const layout::MapaAtividades& cnaes);

// A share-capital cell ("1000,00", "1.000,00", "1000") in centavos: a comma
// is the decimal mark and dots group thousands. Nothing for an empty cell or
// one that is not such a number.
std::optional<long long> centavos_capital(std::string_view celula);
// A reais amount typed by a person or given by a request ("100000",
// "1500,50", "1500.50"): at most two decimals, not negative. Nothing
// otherwise.
std::optional<long long> centavos_reais(std::string_view texto);
// "AAAA-MM-DD" of a real calendar day as YYYYMMDD; nothing otherwise.
std::optional<std::string> data_iso(std::string_view texto);
// A municipality code as the register writes it: 1 to 4 digits, zero-filled
// on the left to 4. Nothing otherwise.
std::optional<std::string> codigo_municipio(std::string_view texto);
// A legal-nature code: its digits, which must be 4 ("2062", "206-2").
std::optional<std::string> codigo_natureza(std::string_view texto);

// The class of a "Simples.zip" record: REGIME_MEI when opcao_mei is "S",
// REGIME_SIMPLES when only opcao_pelo_simples is, REGIME_NENHUM otherwise.
// A base the file lacks never opted in: REGIME_NENHUM.
std::string_view regime_simples(const Campos& registro);

// "R$ 1.234.567,89"
std::string reais(long long centavos);
// One report line per filter set ("- Municípios: PORTO ALEGRE (8801)"), in
// the order of the struct; none when no filter is set. `municipios` names the
// codes when it has them.
std::vector<std::string> descrever_filtros(const FiltrosPesquisa& filtros,
                                           const layout::TabelaCodigos& municipios);

}  // namespace prospeccao::cadastro
