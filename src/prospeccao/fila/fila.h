// The review queue: the companies of the open search's result CSV, each with
// its provenance and the person's review, and the reviews file "revisao.json"
// beside the CSV (the result files are never changed).
//
// Every change of any reviews file happens under TRAVA (read, apply, write);
// the file is replaced through "revisao.json.tmp" and a rename, so readers
// take no lock. A broken reviews file reads as no reviews, and is moved aside
// (guardar_danificado) before a change is written in its place.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::fila {

extern const std::array<std::string, 4> STATUS;  // apta, nova, revisar, descartada
extern Trava TRAVA;

// A competence folder inside a source address: "/YYYY-MM-DD/" or, for a
// mirror that names its folders by month, "/YYYY-MM/"; gives the folder's
// name or "".
std::string achar_competencia(std::string_view fonte);

struct TabelaFila {
  std::string competencia;
  std::string coletado_em;
  Json empresas = Json::array();  // company records without "revisao"
};

// The queue's CSV exists but cannot be read or decoded. The file is the
// server's, not the caller's: a FalhaInterna (500) with the message "csv
// ilegivel"; `detalhe` says which file and why, for the error output.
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

// A reviews file as read: the map (empty unless the file held a JSON object)
// and whether a file was there that could not be read as one.
struct LeituraRevisoes {
  Json mapa = Json::object();
  bool danificado = false;
};
// `bytes` is nothing when the file could not be read.
LeituraRevisoes revisoes_de_bytes(const std::optional<std::string>& bytes);
Json ler_revisoes(const std::filesystem::path& caminho);
void gravar_revisoes(const std::filesystem::path& caminho, const Json& revisoes);
// A damaged reviews file could not be moved aside, so nothing may be written
// in its place. mensagem() is the person's; what() says why, for the log.
struct RevisoesDanificadas : FalhaInterna {
  explicit RevisoesDanificadas(const std::string& detalhe)
      : FalhaInterna("O arquivo de revisões está danificado e não pôde ser guardado à parte; "
                     "nada foi gravado.",
                     detalhe) {}
};
// Moves a damaged reviews file aside, to "{name}.danificado-YYYYMMDD-HHMMSS"
// (UTC; "-2", "-3"... when taken), never over another file; gives the new
// path. RevisoesDanificadas when it cannot be moved.
std::filesystem::path guardar_danificado(const std::filesystem::path& caminho);
// The review shown for a company from its stored entry (null when there is
// none): {"status", "nota"}; "nova" unless a valid status is stored, the note
// cut to 500 characters.
Json revisao_da_entrada(const Json& entrada);
// The entries of a reviews map by CNPJ, for lookups in a loop (a Json object
// finds its members by walking them).
std::unordered_map<std::string_view, const Json*> entradas_por_cnpj(const Json& revisoes);
Json com_revisao(const Json& empresas, const Json& revisoes);
// Fails with EntradaInvalida "cnpj invalido" (not the form of a CNPJ,
// comum/cnpj.h: the queue's own value, never normalised) or "status invalido".
Json aplicar_revisao(const Json& atual, const std::string& cnpj, const std::string& status,
                     const std::string& nota, const std::string& agora);
// The same change made in `mapa` itself; `mapa` is untouched on failure.
void aplicar_revisao_em(Json& mapa, const std::string& cnpj, const std::string& status,
                        const std::string& nota, const std::string& agora);
std::string csv_aptas(const Json& pacote);
// The same CSV from company records without "revisao" and the reviews map.
std::string csv_aptas(const Json& empresas, const Json& revisoes);

}  // namespace prospeccao::fila
