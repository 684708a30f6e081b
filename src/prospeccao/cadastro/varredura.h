// Streaming reads of the zipped register tables.
//
// abrir_csv_zip opens the first file member of a ZIP archive (directory
// entries skipped) and yields its records: bytes inflated as a stream,
// Latin-1 decoded to UTF-8, split by the register's ";" dialect (quotes,
// doubled quotes, line breaks inside quotes, CR LF / LF / CR, empty lines as
// records with no fields, quoting errors tolerated). A member read to its end
// has its CRC-32 and size checked.
//
// The scans open and close their own source on every path and stop as soon as
// their goal is met. Failures: FalhaES for files that cannot be opened or
// read; ZipDanificado (a FalhaES) for files that are not ZIP archives, hold
// damaged data (a CRC-32 or size that does not match, deflate data that does
// not inflate) or have no file member ("Zip sem arquivo: {path}").
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "prospeccao/cadastro/layout.h"
#include "prospeccao/cadastro/filtros.h"
#include "prospeccao/cadastro/alvo.h"
#include "prospeccao/comum/falhas.h"

namespace prospeccao::cadastro {

// A file that is there but is no sound ZIP of the register: fetching it
// again may mend it (a mirror caught mid-copy, a transfer that got other
// bytes).
struct ZipDanificado : FalhaES {
  // `detalhe`: which file and what is wrong with it (for the error output).
  explicit ZipDanificado(const std::string& detalhe)
      : FalhaES("Um arquivo do cadastro está danificado; comece a pesquisa de novo para baixá-lo outra vez.",
                detalhe) {}
  ZipDanificado(std::string mensagem, const std::string& detalhe) : FalhaES(std::move(mensagem), detalhe) {}
};

// Checks `caminho` as a ZIP without inflating its member: a central
// directory that reads, local headers that agree with it, and a file
// member. ZipDanificado when not; FalhaES when the file cannot be read.
void conferir_zip(const std::filesystem::path& caminho);

class FonteRegistros {
 public:
  virtual ~FonteRegistros() = default;
  // Fills `campos` with the next record; false at the end of the member.
  virtual bool proximo(Campos& campos) = 0;
  // Bytes of the member read so far (uncompressed), for progress display.
  virtual std::uint64_t bytes_lidos() const = 0;
  virtual void fechar() = 0;
};

std::unique_ptr<FonteRegistros> abrir_csv_zip(const std::filesystem::path& caminho);

layout::TabelaCodigos carregar_tabela(const std::filesystem::path& caminho);

// What a search adds to the establishments scan; nothing set keeps the scan
// as it is without filters. A candidate must pass `filtros`; one whose
// company base is in `excluidas` or `revisadas` (judged in that order) is
// counted and left out. Neither kind counts toward the cap.
//
// `observadas` (a refresh): the company bases of an earlier search. Every
// establishment of these bases met in the file is reported in `observados`,
// in or out of the filters, so the refresh can tell why a company left
// without reading the file again. Its cost is one lookup of the raw first
// field per record.
struct AlvoEstabelecimentos {
  const FiltrosPesquisa* filtros = nullptr;
  const ConjuntoBases* excluidas = nullptr;
  const ConjuntoBases* revisadas = nullptr;
  const ConjuntoBases* observadas = nullptr;
};
struct ResultadoEstabelecimentos {
  std::vector<layout::Candidato> candidatos;
  std::vector<layout::Observado> observados;
  std::uint64_t linhas = 0;
  std::uint64_t pulados_excluidas = 0, pulados_revisadas = 0;
};
ResultadoEstabelecimentos varrer_estabelecimentos(const std::filesystem::path& caminho,
                                                  std::string_view uf,
                                                  const layout::MapaAtividades& cnaes,
                                                  std::size_t teto,
                                                  std::unordered_set<std::string>& vistos,
                                                  const AlvoEstabelecimentos& alvo = {});

// The same scan of a file read ahead, while the files before it are still
// being scanned, so without the run's set of CNPJs already taken: every
// candidate that passes the search is kept with the number of records read
// up to it (a CNPJ met again in the file only once), the excluded and
// reviewed ones marked, until `teto` candidates neither excluded nor
// reviewed were found. `parar` set ends the read early (its result is then
// of no use). concluir_adiantada gives what varrer_estabelecimentos would
// have given for that file and set (adding to the set as it would), or
// nothing when the read stopped at its own cap before the scan in order
// would have (candidates already taken from earlier files among them): the
// file must then be scanned in order.
struct LeituraAdiantada {
  enum Destino { tomado, excluida, revisada };
  struct Achado {
    std::uint64_t linha = 0;
    Destino destino = tomado;
    layout::Candidato candidato;
  };
  std::vector<Achado> achados;
  std::vector<std::pair<std::uint64_t, layout::Observado>> observados;
  std::uint64_t linhas = 0;
  bool inteira = false;  // read to the end of the member
};
LeituraAdiantada ler_estabelecimentos_adiante(const std::filesystem::path& caminho,
                                              std::string_view uf,
                                              const layout::MapaAtividades& cnaes,
                                              std::size_t teto, const AlvoEstabelecimentos& alvo,
                                              const std::atomic<bool>& parar);
std::optional<ResultadoEstabelecimentos> concluir_adiantada(LeituraAdiantada&& lida,
                                                            std::size_t teto,
                                                            std::unordered_set<std::string>& vistos);

// With `filtros`, a company of an accepted size is taken only when it also
// passes the company filters; `fora_do_alvo` counts those it failed.
struct ResultadoEmpresas {
  std::unordered_map<std::string, layout::Empresa> empresas;
  ConjuntoBases vistas;
  std::uint64_t linhas = 0;
  std::uint64_t fora_do_alvo = 0;
};
ResultadoEmpresas varrer_empresas(const std::filesystem::path& caminho, const ConjuntoBases& bases,
                                  const ConjuntoPortes& portes = {},
                                  const FiltrosPesquisa* filtros = nullptr);

// The tax-regime class (regime_simples) of each wanted base that
// "Simples.zip" holds, the first record of a base deciding; stops once every
// wanted base was met. A base it lacks never opted in.
struct ResultadoSimples {
  std::unordered_map<std::string, std::string_view> regimes;
  std::uint64_t linhas = 0;
};
ResultadoSimples varrer_simples(const std::filesystem::path& caminho, const ConjuntoBases& bases);

struct ResultadoSocios {
  std::unordered_map<std::string, layout::Socio> socios;
  std::uint64_t linhas = 0;
};
ResultadoSocios varrer_socios(const std::filesystem::path& caminho, const ConjuntoBases& bases);

}  // namespace prospeccao::cadastro
