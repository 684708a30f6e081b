// The review queue kept in memory between requests.
//
// Each file the queue is made of is parsed once per identity (device, inode,
// size, modification and change times) and the parsed form is shared,
// immutable, by every request that finds the file with the same identity. A
// file replaced or edited on disk has another identity at the next request
// and is read again. The last few CSVs stay parsed, with their compressed
// blocks, so sessions working on different searches do not read each
// other's out. The library index is held the same way (its identity and
// the library's count of its own rewrites), so opening another search, the end
// of a search job and an import all switch the queue at the next request.
//
// The queue answer is written from shared pieces: each company's JSON text
// (kept per CSV) followed by the text of its review (kept per reviews map).
// Readers copy neither, so any number of them share one set of pieces, and
// the bytes are the ones json_linha writes for the whole package.
//
// The answer also exists gzip-compressed, in blocks of BLOCO_EMPRESAS
// companies kept beside the pieces they were made from: a review compresses
// again only the block of its company, and reading the queue compresses
// nothing when it has not changed.
//
// A view may be of the library's open search or of any other search the index
// lists (the one a signed-in session opened for itself); every view keeps the
// paths of one search together, so a review lands beside the CSV it was
// checked against.
//
// Reviews recorded through `revisar` are applied under revisoes::TRAVA. Changes waiting
// for the same file are applied together and written with one rewrite; each
// returns only once the file holding it is in place. A reviews file that is
// there but cannot be read as a JSON object is moved aside (guardar_danificado,
// with a line on stderr) before anything is written in its place.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "prospeccao/comum/gzip.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/fila/fila.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/comum/partes.h"

namespace prospeccao::biblioteca {
class Biblioteca;
}

namespace prospeccao::fila {

namespace fs = std::filesystem;

// What tells one version of a file from another without reading it.
struct Identidade {
  std::uint64_t dispositivo = 0;
  std::uint64_t inode = 0;
  std::uint64_t tamanho = 0;
  std::int64_t modificado_ns = 0;
  std::int64_t mudado_ns = 0;
  bool operator==(const Identidade& o) const = default;
};
// Nothing when there is no file at `caminho`.
std::optional<Identidade> identidade(const fs::path& caminho);

// (result CSV, reviews file) of the queue.
using OrigemFila = std::pair<fs::path, fs::path>;

// A result CSV as read once, kept as the JSON text of its companies (the
// text is what the answer needs, and a tenth of the memory of JSON values).
struct FilaLida {
  std::string competencia, coletado_em;
  // {"competencia": ..., "coletado_em": ..., "empresas": [
  std::string cabeca;
  // Each company's JSON text without its closing brace, the ones after the
  // first preceded by ", ".
  std::vector<std::string> trechos;
  std::size_t bytes = 0;                                  // of all the trechos
  std::vector<std::string> cnpjs;                         // per company
  std::unordered_map<std::string, std::size_t> posicoes;  // cnpj -> first record

  std::size_t tamanho() const { return trechos.size(); }
  bool contem(const std::string& cnpj) const { return posicoes.count(cnpj) > 0; }
  // The record of company `i` (without "revisao"), read back from its text.
  Json empresa(std::size_t i) const;
  Json empresas() const;
};

struct RevisoesLidas {
  Json mapa = Json::object();
  bool danificado = false;  // a file is there that is not a JSON object
};

// What the library index says of the open search.
struct AbertaLida {
  std::optional<OrigemFila> origem;  // nothing when no search is open
  Json pesquisa;                     // its index entry, or null
  std::string pesquisa_texto;        // json_linha of `pesquisa`
};

// The review part of each company's record for one (CSV, reviews) pair.
struct RevisoesDaFila {
  std::shared_ptr<const FilaLida> fila;
  std::shared_ptr<const RevisoesLidas> revisoes;
  std::vector<std::string> textos;  // ", \"revisao\": {...}}" of reviewed companies
  std::vector<std::int32_t> qual;   // per company: index in `textos`, or -1
  std::size_t bytes = 0;            // of every company's review text
  std::string_view trecho(std::size_t i) const;
};

// The companies of one (CSV, reviews) pair compressed: each block holds the
// texts of BLOCO_EMPRESAS companies with their reviews', in queue order.
struct FilaComprimida {
  struct Bloco {
    std::string revisoes;  // the block's review texts, to know when it changed
    BlocoGzip gzip;
  };
  std::shared_ptr<const RevisoesDaFila> revisoes;  // what the blocks hold
  BlocoGzip cabeca;                                // the answer's head
  std::vector<std::shared_ptr<const Bloco>> blocos;
};
inline constexpr std::size_t BLOCO_EMPRESAS = 64;

// One consistent view of the queue, for one request.
struct FotoFila {
  bool com_biblioteca = false;
  std::shared_ptr<const AbertaLida> aberta;       // with a library
  std::optional<OrigemFila> origem;               // nothing: no open search
  std::shared_ptr<const FilaLida> fila;           // null: no open search or no CSV
  std::shared_ptr<const RevisoesLidas> revisoes;  // null when `fila` is
};

// The queue package as a JSON value (the answer of GET /api/empresas).
Json pacote_de(const FotoFila& foto);
// The approved companies of a view, as a package with their records (with
// "revisao") in "empresas" and, with a library, "pesquisa".
Json aptas_de(const FotoFila& foto);
// The approved-companies CSV of a view.
std::string csv_aptas_de(const FotoFila& foto);

// The answer of GET /api/empresas as pieces: the head, then each company's
// text and its review's, then the tail. Keeps what the pieces point into.
class RespostaFila : public Partes {
 public:
  RespostaFila(const FotoFila& foto, std::shared_ptr<const RevisoesDaFila> revisoes);
  std::size_t quantas() const override { return 2 * n_ + 2; }
  const std::string& cauda() const { return cauda_; }
  std::string_view parte(std::size_t i) const override;
  std::size_t tamanho() const override { return tamanho_; }

 private:
  std::shared_ptr<const FilaLida> fila_;
  std::shared_ptr<const RevisoesDaFila> revisoes_;
  std::string cabeca_, cauda_;
  std::size_t n_ = 0, tamanho_ = 0;
};

// One review to record (MemoriaFila::revisar).
struct Revisao {
  std::string cnpj, status, nota;
  // Who makes it, for the history: an e-mail, or "local" on the desktop.
  std::string por;
  // The "atualizado_em" the person last saw ("" for a company with no stored
  // review); when it is given and the stored review's differs, nothing
  // changes.
  std::optional<std::string> antes;
};
struct RevisaoFeita {
  bool conflito = false;
  // The stored entry after the change ({"status", "nota", "atualizado_em"}),
  // or, on a conflict, the one found; null when the company has none.
  Json guardada;
};

class MemoriaFila {
 public:
  // The queue of a search (with a library) or of the server's own files.
  // `pesquisa` names a search of the index; empty, or one the index does not
  // list, means the library's open search. CsvIlegivel when the CSV is there
  // but cannot be read; the library's failures (an open identifier that names
  // no folder) as they come.
  FotoFila foto(const biblioteca::Biblioteca* biblioteca, const fs::path& csv,
                const fs::path& revisao, const std::string& pesquisa = "");
  // Only the paths of the queue; nothing when no search is open.
  std::optional<OrigemFila> origem(const biblioteca::Biblioteca* biblioteca, const fs::path& csv,
                                   const fs::path& revisao, const std::string& pesquisa = "");

  // The index entry and paths of the search `pesquisa` when the index lists
  // it, else of the library's open search.
  std::shared_ptr<const AbertaLida> aberta(const biblioteca::Biblioteca& biblioteca,
                                           const std::string& pesquisa = "");
  // Null when the file does not exist.
  std::shared_ptr<const FilaLida> fila(const fs::path& csv);
  std::shared_ptr<const RevisoesLidas> revisoes(const fs::path& arquivo);
  // Null when the view has no CSV.
  std::shared_ptr<const RevisoesDaFila> revisoes_da_fila(const FotoFila& foto);
  // The blocks of `revisoes` compressed, reusing the blocks of the last
  // call whose companies and reviews are the same.
  std::shared_ptr<const FilaComprimida> comprimida(std::shared_ptr<const RevisoesDaFila> revisoes);
  // The whole compressed answer for `revisoes` and the answer's tail (which
  // changes with the open search's entry), with the digest of what it holds;
  // made once per version and shared by the requests that read it. A large
  // one keeps its bytes in a memory file too (PartesEmArquivo), sent by the
  // system from its own pages.
  struct Comprimida {
    std::shared_ptr<const Partes> corpo;
    std::array<unsigned char, 16> resumo{};
  };
  Comprimida resposta_comprimida(std::shared_ptr<const RevisoesDaFila> revisoes, const std::string& cauda);

  // Records one change in `arquivo` (aplicar_revisao) and appends its line
  // to the history beside it (historico.h) before returning; a
  // conflict (Revisao::antes) changes neither. Throws EntradaInvalida
  // ("cnpj invalido", "status invalido") with the file unchanged,
  // RevisoesDanificadas when a damaged file could not be moved aside, or
  // FalhaES when the file or the history could not be written.
  RevisaoFeita revisar(const fs::path& arquivo, const Revisao& revisao);

 private:
  struct Mudanca {
    const fs::path* arquivo;
    const Revisao* revisao;
    RevisaoFeita feito;
    bool feita = false;
    std::exception_ptr erro;
  };
  void _gravar_lote(const fs::path& arquivo) REQUIRES(revisoes::TRAVA);
  void _esquecer(Mudanca* m);

  // The index as last read, and the views made of it by search ("" for the
  // library's open one), all dropped when the index changes.
  struct {
    Trava trava;
    const biblioteca::Biblioteca* biblioteca GUARDED_BY(trava) = nullptr;
    std::uint64_t geracao GUARDED_BY(trava) = 0;
    std::optional<Identidade> id GUARDED_BY(trava);
    bool lido GUARDED_BY(trava) = false;
    Json indice GUARDED_BY(trava);
    std::map<std::string, std::shared_ptr<const AbertaLida>> valores GUARDED_BY(trava);
  } aberta_;
  // The CSVs last read, the most recent first: in hosted mode each session
  // has its own open search, and a few searches read in turn keep their
  // parsed form instead of reading each other's out at every request. At
  // most FILAS_GUARDADAS of them, and BYTES_GUARDADOS of company texts
  // besides the newest, which is always kept.
  struct FilaGuardada {
    fs::path caminho;
    Identidade id;
    std::shared_ptr<const FilaLida> valor;
  };
  static constexpr std::size_t FILAS_GUARDADAS = 4;
  static constexpr std::size_t BYTES_GUARDADOS = 64u << 20;
  struct {
    Trava trava;
    std::list<FilaGuardada> lidas GUARDED_BY(trava);
  } fila_;
  // The reviews file as last read or written. `mapa` changes only under
  // `trava` (the writer holds it for a whole batch); readers get a copy,
  // made once per version when first asked for, so a burst of reviews
  // with no reader copies nothing.
  struct {
    Trava trava;
    bool carregado GUARDED_BY(trava) = false;
    fs::path caminho GUARDED_BY(trava);
    std::optional<Identidade> id GUARDED_BY(trava);
    Json mapa GUARDED_BY(trava) = Json::object();
    bool danificado GUARDED_BY(trava) = false;
    std::shared_ptr<const RevisoesLidas> valor GUARDED_BY(trava);
  } revisoes_;
  void _atualizar_revisoes(const fs::path& arquivo) REQUIRES(revisoes_.trava);
  struct {
    Trava trava;
    std::shared_ptr<const RevisoesDaFila> valor GUARDED_BY(trava);
  } da_fila_;
  // The compressed blocks of the last queues, one per CSV as read (the most
  // recent first, as many as fila_ keeps).
  struct {
    Trava trava;
    std::list<std::shared_ptr<const FilaComprimida>> ultimas GUARDED_BY(trava);
  } comprimida_;
  std::shared_ptr<const BlocoGzip> _cauda_comprimida(const std::string& cauda);
  struct {
    Trava trava;
    std::string texto GUARDED_BY(trava);
    std::shared_ptr<const BlocoGzip> valor GUARDED_BY(trava);
  } cauda_;
  struct {
    Trava trava;
    std::shared_ptr<const FilaComprimida> fila GUARDED_BY(trava);
    std::shared_ptr<const BlocoGzip> cauda GUARDED_BY(trava);
    Comprimida valor GUARDED_BY(trava);
  } resposta_;
  Trava pendentes_trava_;
  std::vector<Mudanca*> pendentes_ GUARDED_BY(pendentes_trava_);
};

}  // namespace prospeccao::fila
