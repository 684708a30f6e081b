// The run report "relatorio.md": what one run measured, as fixed Markdown
// lines. It reports figures of the run only; nothing is estimated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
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
};

std::string texto_relatorio(const DadosRelatorio& dados);
// Creates the folders above `destino` and writes the text as UTF-8, through
// a sibling renamed over the report only when whole.
void escrever_relatorio(const std::filesystem::path& destino, const DadosRelatorio& dados);

}  // namespace prospeccao::relatorio
