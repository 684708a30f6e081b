// The run report "relatorio.md": what one run measured, as fixed Markdown
// lines. It reports figures of the run only; nothing is estimated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/csv.h"
#include "prospeccao/cadastro/layout.h"

namespace prospeccao::relatorio {

// Statistics of one register file scanned by a run.
struct ArquivoLido {
  std::string arquivo;
  std::string url;
  std::uint64_t bytes = 0;
  std::uint64_t linhas = 0;
  std::uint64_t candidatos = 0;
};

// Where the run's register files came from, as the report tells it: a mirror
// laid out by month, the Receita Federal's own share, or a folder of this
// machine (a file:// base).
enum class Fonte { espelho, compartilhamento, local };

// What the search asked for. The command's defaults (state RS, the four
// security activities, the default product, no filters) make the default
// search, whose report keeps the proof-of-concept texts; every other search
// is named by its title, and its texts speak only of what it asked for.
struct PesquisaRelatada {
  std::string nome;  // the library's name of the search; empty from the command line
  std::string uf = "RS";
  std::vector<std::string> cnaes;  // activity codes asked, in order; empty: the four security ones
  bool padrao = true;
};

struct DadosRelatorio {
  std::vector<Registro> linhas;
  std::vector<ArquivoLido> arquivos;
  std::uint64_t bytes_lidos = 0;
  double segundos = 0;
  std::string competencia, base, coletado_em;
  std::vector<layout::EntradaOuro> ouro;
  // Lines of the search's targeting ("- Municípios: ..."); none for a search
  // without filters or companies to skip, whose report has no such section.
  std::vector<std::string> alvo;
  // Lines of a refresh's comparison with the earlier search (counts, carried
  // reviews, reviewed companies that left); none for a plain run.
  std::vector<std::string> atualizacao;
  PesquisaRelatada pesquisa;
  Fonte fonte = Fonte::espelho;
  std::string host;  // host of the source; empty for a local folder
};

// The kind and host of a base address: file:// is a local folder; a share
// link (".../s/TOKEN") or the Receita's own host is its share; anything else
// a mirror. The host never carries a user, a password or a token.
Fonte fonte_de(std::string_view base, std::string& host);

std::string texto_relatorio(const DadosRelatorio& dados);
// Creates the folders above `destino` and writes the text as UTF-8, through
// a sibling renamed over the report only when whole.
void escrever_relatorio(const std::filesystem::path& destino, const DadosRelatorio& dados);

}  // namespace prospeccao::relatorio
