/*
 * Forecasts the names of the files a run has yet to ask for, working only from the counts in
 * Andamento. arquivos_previstos lists them in reading order, phase by phase, and
 * estabelecimentos_previstos supplies how many establishments files to add.
 */
#include "prospeccao/rodada/previsao.h"

#include <algorithm>
#include <cmath>

#include "prospeccao/download/cache.h"

namespace prospeccao::rodada {

using namespace download;

namespace {

constexpr std::array<const char*, 3> TABELAS = {"Cnaes.zip", "Municipios.zip", "Qualificacoes.zip"};

int estabelecimentos_previstos(const Andamento& a) {
  const int obtidos = a.obtidos[Andamento::estabelecimentos];
  const int restam = (a.um_shard ? 1 : static_cast<int>(SHARDS.size())) - obtidos;
  const int lidos = a.estabelecimentos_lidos;
  long double previstos;
  if (lidos == 0) {
    previstos = 1 - obtidos;
  } else {
    // With 100 candidates from 2 files read, 250 wanted and 3 files asked for, 150 are short at 50
    // per file: 3 files, less the 1 not yet read, leaves 2.
    const long double faltam = static_cast<long double>(a.bastantes) - static_cast<long double>(a.candidatos);
    const long double por_arquivo = static_cast<long double>(a.candidatos) / lidos;
    if (faltam <= 0) return 0;
    // No candidate so far gives no rate to divide by, so all the remaining files are expected.
    if (por_arquivo <= 0) return std::max(restam, 0);
    // The file asked for and not yet read brings its share too.
    previstos = std::ceil(faltam / por_arquivo) - (obtidos - lidos);
  }
  // The upper bound is kept at zero or more because std::clamp requires a low bound no greater
  // than the high one.
  return static_cast<int>(std::clamp<long double>(previstos, 0, std::max(restam, 0)));
}

}  // namespace

std::vector<std::string> arquivos_previstos(const Andamento& a) {
  std::vector<std::string> r;
  for (int i = a.obtidos[Andamento::tabelas]; i < static_cast<int>(TABELAS.size()); ++i)
    r.emplace_back(TABELAS[static_cast<std::size_t>(i)]);
  if (!a.acabou[Andamento::estabelecimentos]) {
    int de = a.obtidos[Andamento::estabelecimentos];
    for (int i = 0; i < estabelecimentos_previstos(a); ++i)
      r.push_back("Estabelecimentos" + SHARDS[static_cast<std::size_t>(de + i)] + ".zip");
  }
  // Zero candidates means an empty result only once the phase has ended; before that it may just
  // mean nothing was read.
  const bool sem_candidatos = a.acabou[Andamento::estabelecimentos] && a.candidatos == 0;
  if (sem_candidatos) return r;
  for (auto [fase, nome] : {std::pair{Andamento::empresas, "Empresas"}, {Andamento::socios, "Socios"}}) {
    if (a.acabou[fase]) continue;
    for (int i = a.obtidos[fase]; i <= 9; ++i) r.push_back(nome + std::to_string(i) + ".zip");
  }
  return r;
}

}  // namespace prospeccao::rodada
