/*
 * Keeps each month of the cache in its own folder and guards it with a lock file beside that
 * folder. A run takes the lock shared through `UsoDoMes`, and `podar_meses` takes it exclusive
 * without waiting, so a month in use is skipped. Both go through `travar_mes`, which copes with
 * the lock file being deleted along with its month.
 */
#include "prospeccao/download/meses.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "prospeccao/comum/ajustes.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/download/competencias.h"

namespace prospeccao::download {

namespace fs = std::filesystem;

namespace {

fs::path trava_do_mes(const fs::path& cache, std::string_view competencia) {
  return cache / (std::string(competencia) + ".em-uso");
}

// The lock file of a month, opened and locked; -1 when it cannot be had
// (held by another without waiting, or refused). A lock taken on a file that
// was removed meanwhile (a month removed while this one waited) is taken
// again on the file now at the path.
int travar_mes(const fs::path& caminho, bool exclusiva, bool esperar) {
  // Each try opens the path anew, since the file there may have changed; after eight the month
  // counts as not locked.
  for (int tentativa = 0; tentativa < 8; ++tentativa) {
    int fd = sistema::abrir(caminho, O_RDWR | O_CREAT);
    if (fd < 0) return -1;
    if (!sistema::travar_arquivo(fd, exclusiva, esperar)) {
      sistema::fechar(fd);
      return -1;
    }
    auto aberto = sistema::estado(fd);
    auto no_caminho = sistema::estado(caminho);
    // Same device and inode mean the locked file is still the one at the path. A lock on a deleted
    // file would exclude nobody, as the next caller would create and lock a new one.
    if (aberto && no_caminho && aberto->dispositivo == no_caminho->dispositivo &&
        aberto->inode == no_caminho->inode)
      return fd;
    sistema::fechar(fd);
  }
  return -1;
}

bool mes_com_arquivos(const fs::path& pasta) {
  std::error_code ec;
  // On an error `is_empty` gives false, so `ec` is tested too: a folder that cannot be read counts
  // as holding nothing.
  return !fs::is_empty(pasta, ec) && !ec;
}

}  // namespace

fs::path pasta_do_mes(const fs::path& cache, std::string_view competencia) {
  return cache / std::string(competencia);
}

UsoDoMes::UsoDoMes(const fs::path& cache, std::string_view competencia) {
  std::error_code ec;
  fs::create_directories(cache, ec);
  // The lock file lies in the cache folder, which must exist first. The month's folder is made
  // only under the lock, or a removal still running could delete it.
  fd_ = travar_mes(trava_do_mes(cache, competencia), false, true);
  fs::create_directories(pasta_do_mes(cache, competencia), ec);
}

UsoDoMes::~UsoDoMes() {
  if (fd_ >= 0) sistema::fechar(fd_);
}

std::size_t meses_guardados() {
  return static_cast<std::size_t>(ajustes::inteiro("QUORVI_MESES_CACHE", 2));
}

std::vector<std::string> podar_meses(const fs::path& cache, std::size_t manter) {
  std::vector<std::string> meses;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::error_code ec_tipo;
    std::string nome = it->path().filename().string();
    if (competencia_valida(nome) && it->is_directory(ec_tipo)) meses.push_back(std::move(nome));
  }
  std::sort(meses.begin(), meses.end(), std::greater<>());  // newest first

  std::vector<std::string> removidos;
  std::size_t guardados = 0;
  for (const auto& mes : meses) {
    const fs::path pasta = pasta_do_mes(cache, mes);
    bool cheio = mes_com_arquivos(pasta);
    // With `manter` 2 and months that are, newest first, full, empty, full and full, the first and
    // third stay and the second and fourth are tried for removal.
    if (cheio && guardados < manter) {
      ++guardados;
      continue;
    }
    const fs::path trava = trava_do_mes(cache, mes);
    int fd = travar_mes(trava, true, false);
    if (fd < 0) continue;  // a run reads it: it stays, and counts for nothing
    std::error_code ec_rm;
    fs::remove_all(pasta, ec_rm);
    if (!ec_rm) {
      // The lock file goes while its lock is still held; a run waiting on it then finds another
      // inode, or none, at the path and tries again.
      fs::remove(trava, ec_rm);
      removidos.push_back(mes);
    }
    sistema::fechar(fd);
  }
  return removidos;
}

void trazer_cache_plano(const fs::path& cache) {
  const fs::path nota = cache / "competencia.txt";
  auto lida = ler_arquivo(nota);
  if (!lida) return;
  std::string mes = aparar(*lida);
  std::error_code ec;
  if (!competencia_valida(mes)) {
    fs::remove(nota, ec);
    return;
  }
  const fs::path destino = pasta_do_mes(cache, mes);
  fs::create_directories(destino, ec);
  // The note is still there, so a later call can try again.
  if (ec) return;
  std::vector<fs::path> arquivos;  // listed first: the folder changes as they move
  for (fs::directory_iterator it(cache, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::error_code ec_tipo;
    if (it->is_regular_file(ec_tipo) && termina_com(it->path().filename().string(), ".zip"))
      arquivos.push_back(it->path());
  }
  for (const auto& a : arquivos) {
    std::error_code ec_mv;
    if (!fs::exists(destino / a.filename(), ec_mv)) fs::rename(a, destino / a.filename(), ec_mv);
  }
  // Removed last: a move cut short finds the note again and carries on with the files left.
  fs::remove(nota, ec);
}

}  // namespace prospeccao::download
