// The download cache of register files and the address scheme of the mirror.
//
// Files live flat in the cache folder under their remote names; while being
// fetched they are "{name}.parcial". baixar makes up to three attempts (waits
// of 2, 4 and 6 s, the third after the last attempt too), frees space before
// each attempt (by force after ENOSPC), and fails with
// "nao baixou {name}: {failure}". liberar_espaco keeps ESPACO_MINIMO free by
// deleting large register files, those already read by the run first, oldest
// first. The waits and the free-space reading are injectable for tests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>

namespace prospeccao::cli {

namespace fs = std::filesystem;

// Built-in mirror base; espelho() gives QUORVI_ESPELHO when set, else it.
extern const std::string ESPELHO;
std::string espelho();
inline constexpr std::string_view COMPETENCIA_PADRAO = "2026-09-14";
extern const std::array<std::string, 9> SHARDS;  // "1" .. "9"
inline constexpr std::uint64_t ESPACO_MINIMO = 943718400;
inline constexpr std::size_t BLOCO = 1048576;

// "Estabelecimentos", "Empresas" or "Socios", digits, ".zip", nothing else.
bool zip_grande(std::string_view nome);
std::string fonte_arquivo(std::string_view base, std::string_view competencia,
                          std::string_view nome);

using JaLidos = std::set<fs::path>;

struct Ambiente {
  std::function<void(std::chrono::seconds)> esperar;  // default: sleep
  std::function<std::uint64_t(const fs::path&)> espaco_livre;  // default: statvfs
  // Optional progress of a download: bytes so far.
  std::function<void(std::uint64_t)> progresso;
  // Limit on connecting and on each wait for data of a download.
  std::chrono::seconds tempo_limite{180};
  // Where a run shows a "\r"-updated progress line of its downloads and
  // scans (the command points it at a terminal's stderr); never the run's
  // progress lines. Null: no such line.
  std::ostream* painel = nullptr;
};
const Ambiente& ambiente_padrao();

std::uint64_t baixar(const std::string& url, const fs::path& destino,
                     const JaLidos* ja_lidos = nullptr, const Ambiente& amb = ambiente_padrao());
void liberar_espaco(const fs::path& cache, const fs::path& exceto, const JaLidos* ja_lidos = nullptr,
                    bool forcar = false, const Ambiente& amb = ambiente_padrao());

}  // namespace prospeccao::cli
