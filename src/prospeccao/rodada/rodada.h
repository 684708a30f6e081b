// The prospecting run: fetches the register files it needs, keeps the active
// head offices of one state whose main activity is requested (narrowed by the
// search's targeting filters, and without the companies it must not take
// again), joins each with
// its company record and one administrator partner, rates the fit and writes
// "seguranca-rs.csv", "seguranca-rs.sqlite" and "relatorio.md" into the
// output folder. Progress lines go to `saida`, each written whole and flushed.
//
// Gives 0 when the result has at least 30 rows, else 2. Any failure stops the
// run and propagates with its message.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/cadastro/alvo.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/rodada/comparacao.h"

namespace prospeccao::rodada {

namespace fs = std::filesystem;

// The files a run writes into its output folder.
inline constexpr std::string_view ARQUIVO_CSV = "seguranca-rs.csv";
inline constexpr std::string_view ARQUIVO_SQLITE = "seguranca-rs.sqlite";
inline constexpr std::string_view ARQUIVO_RELATORIO = "relatorio.md";

struct ArgumentosRodada {
  // The search's name in the library, which its report's title gives; empty
  // from the command line.
  std::string nome;
  long long limite = 50;
  std::string uf = "RS";
  std::string produto = "Quorvi Pessoval";
  std::string competencia = std::string(download::COMPETENCIA_PADRAO);
  std::string base = download::espelho();  // an empty text is an invalid address like any other
  fs::path cache;
  fs::path saida;
  bool um_shard = false;
  std::optional<std::vector<std::string>> cnaes;
  std::optional<std::vector<std::string>> portes;
  // Files fetched at once, ahead of the scan (1 to MAXIMO_DOWNLOADS); the
  // results never depend on it.
  std::size_t downloads = 1;
  // While one establishments file is scanned, the next one, when already
  // whole in the cache, is read on another core (with two or more); the
  // results, requests and progress lines never depend on it.
  bool ler_adiante = true;
  // Targeting filters; none set reads and keeps what a run without them does.
  // A tax-regime filter makes the run read "Simples.zip" after the companies.
  cadastro::FiltrosPesquisa filtros;
  // Reviews files, or folders of them (cadastro::bases_revisadas): companies
  // reviewed there are skipped.
  std::vector<fs::path> pular;
  // Exclusion lists (cadastro::ler_lista_exclusao): their companies are skipped.
  std::vector<fs::path> excluir;
  // A refresh: the earlier search this run is compared with. The run reads
  // its files first, watches its companies while it scans the
  // establishments, and writes "diferencas.json", the carried reviews
  // ("revisao.json") and their history lines beside its result files.
  std::optional<Comparacao> comparar;
};

// QUORVI_DOWNLOADS, the server's number of downloads at once: nothing when
// unset or empty; AjusteInvalido when not a whole number from 1 to
// MAXIMO_DOWNLOADS.
std::optional<std::size_t> downloads_do_ambiente();

// `amb.painel`, when set, receives the "bytes so far" line of a terminal; it
// is never part of `saida`.
int executar(const ArgumentosRodada& args, std::ostream& saida,
             const download::Ambiente& amb = download::ambiente_padrao());

}  // namespace prospeccao::rodada
