// The months of the download cache. Each competence keeps its files in a
// folder of its own, "{cache}/{competencia}/", so that a run of one month
// never deletes nor reuses the files of another. A run holds its month in
// use (UsoDoMes) from before its first download to its end; old months go
// only through podar_meses, which keeps the newest months (QUORVI_MESES_CACHE,
// 2 by default) and never removes a month that someone holds. The hold is a
// lock on "{cache}/{competencia}.em-uso", beside the folder, so it also
// spans processes (the command and the server on one cache).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace prospeccao::download {

std::filesystem::path pasta_do_mes(const std::filesystem::path& cache, std::string_view competencia);

// Holds one month of the cache in use. The constructor waits while that
// month is being removed; then it cannot be removed until destruction. A
// lock that the system refuses is no failure: the month is used unheld.
class UsoDoMes {
 public:
  UsoDoMes(const std::filesystem::path& cache, std::string_view competencia);
  ~UsoDoMes();
  UsoDoMes(const UsoDoMes&) = delete;
  UsoDoMes& operator=(const UsoDoMes&) = delete;

 private:
  int fd_ = -1;
};

// QUORVI_MESES_CACHE: how many months the cache keeps (1 to 120, default 2).
std::size_t meses_guardados();

// Removes every month folder of `cache` (a folder named as a competence)
// that nobody holds and that is either empty or not among the newest
// `manter` months holding files; gives the months removed. Files directly in
// the cache folder and folders of other names are left alone.
std::vector<std::string> podar_meses(const std::filesystem::path& cache, std::size_t manter);

// An older cache kept every file directly in the cache folder, with
// "competencia.txt" naming their month: those register files move into their
// month's folder (a file already there wins) and the note goes. A cache
// without the note is left as it is: the month of its files is unknown.
void trazer_cache_plano(const std::filesystem::path& cache);

}  // namespace prospeccao::download
