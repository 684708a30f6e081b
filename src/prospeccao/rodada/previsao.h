// What a run expects to read after the file in hand, for the downloads
// fetched ahead (downloads.h). A forecast only orders downloads: a wrong one
// costs a file fetched early or late, never a different result.
//
// The run reads the three code tables, the establishments files "1" to "9"
// and then "0"
// until it holds enough candidates, the company files "0" to "9" until every
// wanted base was met and the partner files "0" to "9" until each chosen
// company has an administrator. The establishments files still to come are
// estimated from the candidates per file read so far; before the first one is
// read, that file alone is expected (a state's first file usually holds
// enough, and fetching establishments files that are not needed costs far
// more than fetching company files early). The company and partner phases
// are expected to read to their last file unless they are known to have
// ended, and not at all when the run found no candidate.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace prospeccao::rodada {

struct Andamento {
  enum Fase { tabelas = 0, estabelecimentos = 1, empresas = 2, socios = 3 };
  std::array<int, 4> obtidos{};   // files asked for in each phase
  std::array<bool, 4> acabou{};   // the phase has ended, or will read nothing
  int estabelecimentos_lidos = 0;  // establishments files already scanned
  std::size_t candidatos = 0;
  long long bastantes = 0;  // the candidates that end the establishments phase
  bool um_shard = false;
};

// The names of the files expected after the last one asked for, in order.
std::vector<std::string> arquivos_previstos(const Andamento& a);

}  // namespace prospeccao::rodada
