// The reviews file "revisao.json" of a search, beside its result CSV: a JSON
// object {cnpj: {"status", "nota", "atualizado_em"}}, one entry per reviewed
// company (a company back to "nova" has none).
//
// Every change of any reviews file (and of the history beside it,
// historico.h) happens under TRAVA (read, apply, write); the file is replaced
// whole through a temporary and a rename (gravar_atomico), so readers take no
// lock. A broken reviews file reads as no reviews, and is moved aside
// (guardar_danificado) before a change is written in its place.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao {
class ArquivosJuntos;
}

namespace prospeccao::revisoes {

inline constexpr std::string_view ARQUIVO_REVISOES = "revisao.json";

extern const std::array<std::string, 4> STATUS;  // apta, nova, revisar, descartada
extern Trava TRAVA;

// A reviews file as read: the map (empty unless the file held a JSON object)
// and whether a file was there that could not be read as one.
struct LeituraRevisoes {
  Json mapa = Json::object();
  bool danificado = false;
};
// `bytes` is nothing when the file could not be read.
LeituraRevisoes revisoes_de_bytes(const std::optional<std::string>& bytes);
Json ler_revisoes(const std::filesystem::path& caminho);
// Callers hold TRAVA for the whole read-change-write.
void gravar_revisoes(const std::filesystem::path& caminho, const Json& revisoes) REQUIRES(TRAVA);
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
// Fails with EntradaInvalida "cnpj invalido" (not the form of a CNPJ,
// comum/cnpj.h: the queue's own value, never normalised) or "status invalido".
Json aplicar_revisao(const Json& atual, const std::string& cnpj, const std::string& status,
                     const std::string& nota, const std::string& agora);
// The same change made in `mapa` itself; `mapa` is untouched on failure.
void aplicar_revisao_em(Json& mapa, const std::string& cnpj, const std::string& status,
                        const std::string& nota, const std::string& agora);

// Reviews carried from an earlier search into a new one.
struct Transporte {
  Json revisoes = Json::object();  // the carried entries, by CNPJ
  std::string origem;              // the earlier search, as its history lines name it
  std::string por;                 // who asked: an e-mail, or "local"
  std::string em;                  // when, as the history lines say it
};
// The new search's reviews: the carried ones added to `existentes` (what the
// new search's folder already holds wins).
Json com_transportadas(const Json& existentes, const Json& transportadas);
// Carries `t` into the search in `pasta` whose result files are staged in
// `resultado`: under TRAVA, its reviews file (with com_transportadas) is
// staged beside them and the whole set published; then, under TRAVA again,
// one history line per carried review {"em", "por", "cnpj", "status",
// "nota", "origem"} is appended with one write.
void transportar(ArquivosJuntos& resultado, const std::filesystem::path& pasta, const Transporte& t);
// The same carry as a refresh run is handed it (rodada::Comparacao), with
// `origem` and `por` fixed and "em" the moment it is called.
std::function<void(ArquivosJuntos&, const std::filesystem::path&, const Json&)> transporte(
    std::string origem, std::string por);

}  // namespace prospeccao::revisoes
