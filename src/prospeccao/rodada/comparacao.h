// A refresh: a run of a newer competence compared with an earlier search.
//
// The earlier search's files (its result CSV and its reviews file) are read
// once, before the run fetches anything. Its company bases are watched while
// the run scans the establishments (cadastro::AlvoEstabelecimentos::
// observadas), so that the reason a company left is known without a second
// pass over the register. At the end of the run the comparison gives:
//   - "novas": CNPJs of the new result that the earlier one did not hold, in
//     the new result's order;
//   - "sairam": CNPJs of the earlier result that the new one lacks, each with
//     the reason the register shows, in the earlier order;
//   - "mudaram": CNPJs in both whose compared fields (CAMPOS_COMPARADOS)
//     differ, with before and after, in the earlier order.
// Reviews of companies in both are carried to the new search, each with a
// line in the new search's history file; reviewed companies that left are
// listed with their last review.
//
// The diff is kept in the new search's folder as "diferencas.json".
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "prospeccao/cadastro/filtros.h"
#include "prospeccao/cadastro/layout.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/json.h"

namespace prospeccao::rodada {

namespace fs = std::filesystem;

inline constexpr std::string_view ARQUIVO_DIFERENCAS = "diferencas.json";

// The fields whose change puts a company among "mudaram", in this order:
// contact (phone, e-mail, address and its municipality), size, partner and
// share capital.
inline constexpr std::array<std::string_view, 7> CAMPOS_COMPARADOS = {
    "telefone", "email", "endereco", "municipio", "porte", "socio_nome", "capital_social"};

// How the carried reviews reach the new search, chosen by who starts the
// run (the run knows neither the reviews file nor its lock): called once,
// with the result files staged in `resultado` and the reviews carried, by
// CNPJ; it publishes the result files (resultado.publicar()) with whatever
// it stages beside them. revisoes::transportar does it for a search folder.
using Transportar = std::function<void(ArquivosJuntos& resultado, const fs::path& pasta,
                                       const Json& transportadas)>;

// What a run compares with (ArgumentosRodada::comparar).
struct Comparacao {
  fs::path pasta;                  // the earlier search's folder
  std::string origem;              // its identifier, as the diff names it
  std::string competencia_origem;  // "": the competence its CSV's sources name
  std::string por;                 // who asked: an e-mail, or "local"
  // Unset: the reviews to carry are only listed in the diff.
  Transportar transportar;
};

// The earlier search as read at the start of a refresh.
struct Anterior {
  std::string competencia;
  std::vector<std::string> ordem;                    // CNPJs in file order, each once
  std::unordered_map<std::string, Registro> linhas;  // CNPJ -> field values
  Json revisoes = Json::object();                    // its reviews file
  cadastro::ConjuntoBases bases() const;
};
// FalhaES "pesquisa anterior sem resultado: {path}" when the folder has no
// result CSV; exportar::CsvIlegivel when it cannot be read.
Anterior ler_anterior(const Comparacao& c);

// What the run knows, at its end, of the earlier companies it did not keep.
struct Vestigios {
  std::unordered_map<std::string, layout::Observado> observados;  // first met, by CNPJ
  std::unordered_set<std::string> candidatos;                     // CNPJs taken as candidates
  const cadastro::ConjuntoBases* bases_vistas = nullptr;          // company bases met
  const cadastro::ConjuntoBases* bases_aceitas = nullptr;         // companies accepted
  const layout::TabelaCodigos* municipios = nullptr;
};
// The reason an earlier company is not in the new result, in the user's
// words: "BAIXADA em 03/10/2026", "mudou de município: PORTO ALEGRE/RS →
// CANOAS/RS", "mudou de atividade: 8011101 → 4120400", "fora dos filtros da
// pesquisa", "empresa fora dos portes ou filtros pedidos", "fora do limite
// da pesquisa", "não encontrada nos arquivos lidos"...
std::string motivo_saida(const Registro& antes, const Vestigios& v);
// "BAIXADA", "SUSPENSA", "INAPTA", "NULA", "ATIVA", or "situação {código}".
std::string rotulo_situacao(std::string_view codigo);

struct Diferencas {
  std::string origem;
  std::array<std::string, 2> competencias;  // earlier, newer
  std::vector<std::string> novas;
  struct Saida {
    std::string cnpj, motivo;
  };
  std::vector<Saida> sairam;
  struct Mudanca {
    std::string cnpj;
    std::vector<std::array<std::string, 3>> campos;  // campo, antes, depois
  };
  std::vector<Mudanca> mudaram;
  Json transportadas = Json::object();      // reviews carried, by CNPJ
  Json revisadas_que_sairam = Json::array();  // {"cnpj", "razao_social", "motivo", "status", "nota", "atualizado_em"}
};

// `novas_linhas` are the new result's rows (field values, before
// provenance).
Diferencas comparar(const Anterior& antes, const std::vector<Registro>& novas_linhas,
                    const Vestigios& v, const std::string& origem,
                    const std::string& competencia_nova);

// The whole record kept in "diferencas.json".
Json json_diferencas(const Diferencas& d);
// The answer of GET /api/diferencas from that record: "origem",
// "competencias", "novas", "sairam" and "mudaram" only.
Json resumo_diferencas(const Json& registro);
// The report's lines for the section "Atualização".
std::vector<std::string> linhas_relatorio(const Diferencas& d);

}  // namespace prospeccao::rodada
