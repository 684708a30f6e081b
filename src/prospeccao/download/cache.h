// The download cache of register files and the address scheme of the mirror.
//
// Files live flat in the cache folder under their remote names; while being
// fetched they are "{name}.parcial". baixar makes up to three attempts (waits
// of 2, 4 and 6 s, the third after the last attempt too), frees space before
// each attempt (by force after ENOSPC), resumes with Range after an attempt
// that received bytes, and fails with "nao baixou {name}: {failure}"; it is
// one file through the downloads of downloads.h with one connection.
// liberar_espaco keeps ESPACO_MINIMO free by deleting large register files,
// those already read by the run first, oldest first, sparing the files in use
// by a run. The waits and the free-space reading are injectable for tests.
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

namespace prospeccao::download {

namespace fs = std::filesystem;

// Built-in mirror base; espelho() gives QUORVI_ESPELHO when set, else it.
extern const std::string ESPELHO;
std::string espelho();
inline constexpr std::string_view COMPETENCIA_PADRAO = "2026-09-14";
// The establishment files a run reads, in order: "1" to "9", then "0", the
// largest, last, so that a run that stops early reads what it always did.
extern const std::array<std::string, 10> SHARDS;
inline constexpr std::uint64_t ESPACO_MINIMO = 943718400;
inline constexpr std::size_t BLOCO = 1048576;

// "Estabelecimentos", "Empresas" or "Socios", digits, ".zip", nothing else.
bool zip_grande(std::string_view nome);
std::string fonte_arquivo(std::string_view base, std::string_view competencia,
                          std::string_view nome);

using JaLidos = std::set<fs::path>;

struct Ambiente {
  // The wait after a failed attempt; null: a sleep that ends early when the
  // downloads are stopped.
  std::function<void(std::chrono::seconds)> esperar;
  std::function<std::uint64_t(const fs::path&)> espaco_livre;  // default: statvfs
  // Optional progress of a download: its bytes so far, after each block is
  // written (on the thread that writes it); what it throws fails the attempt.
  std::function<void(std::uint64_t)> progresso;
  // Limit on connecting and on each wait for data of a download.
  std::chrono::seconds tempo_limite{180};
  // Where a run shows a "\r"-updated progress line of its downloads and
  // scans (the command points it at a terminal's stderr); never the run's
  // progress lines. Null: no such line.
  std::ostream* painel = nullptr;
};
const Ambiente& ambiente_padrao();

// What a run's other downloads and its scan hold while space is freed: files
// never deleted (nor their partial files), and the bytes those downloads
// still expect, kept free on top of ESPACO_MINIMO.
struct EmUso {
  std::set<fs::path> arquivos;
  std::uint64_t reserva = 0;
};

std::uint64_t baixar(const std::string& url, const fs::path& destino,
                     const JaLidos* ja_lidos = nullptr, const Ambiente& amb = ambiente_padrao());
void liberar_espaco(const fs::path& cache, const fs::path& exceto, const JaLidos* ja_lidos = nullptr,
                    bool forcar = false, const Ambiente& amb = ambiente_padrao(),
                    const EmUso* em_uso = nullptr);

}  // namespace prospeccao::download
