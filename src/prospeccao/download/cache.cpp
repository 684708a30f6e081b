// The download cache: the mirror's address scheme, one download, and the
// freeing of space. The transfers themselves are the downloads' (downloads.cpp).
#include "prospeccao/download/cache.h"
#include "prospeccao/comum/ajustes.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "prospeccao/download/downloads.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::download {

const std::string ESPELHO = QUORVI_ESPELHO_PADRAO;
const std::array<std::string, 10> SHARDS = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};

std::string espelho() {
  return ajustes::url("QUORVI_ESPELHO", ESPELHO);
}

// At least one digit must stand between prefix and extension: "Empresas3.zip" passes,
// "Empresas.zip" and "Empresas3.zip.parcial" do not. liberar_espaco picks its complete files by
// this test, so widening it widens what may be deleted.
bool zip_grande(std::string_view nome) {
  for (std::string_view prefixo : {"Estabelecimentos", "Empresas", "Socios"}) {
    if (nome.substr(0, prefixo.size()) != prefixo) continue;
    std::string_view resto = nome.substr(prefixo.size());
    std::size_t d = 0;
    while (d < resto.size() && resto[d] >= '0' && resto[d] <= '9') ++d;
    return d > 0 && resto.substr(d) == ".zip";
  }
  return false;
}

// Puts the slashes in itself, so a `base` ending in one would yield a double slash.
std::string fonte_arquivo(std::string_view base, std::string_view competencia,
                          std::string_view nome) {
  std::string r(base);
  r += '/';
  r += competencia;
  r += '/';
  r += nome;
  return r;
}

namespace {

std::uint64_t espaco_statvfs(const fs::path& pasta) { return sistema::espaco_livre(pasta); }

// A measure supplied in `amb` takes precedence over the system's.
std::uint64_t medir(const Ambiente& amb, const fs::path& pasta) {
  return amb.espaco_livre ? amb.espaco_livre(pasta) : espaco_statvfs(pasta);
}

// Gives paths one spelling so that set lookups match; the weak form also accepts a file that does
// not exist yet.
fs::path resolvido(const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)); }

// Removes one file; absence is no failure, anything else is.
void apagar(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("nao foi possivel apagar", p, ec);
}

}  // namespace

const Ambiente& ambiente_padrao() {
  static const Ambiente amb{nullptr, espaco_statvfs, nullptr};
  return amb;
}

std::uint64_t baixar(const std::string& url, const fs::path& destino, const JaLidos* ja_lidos,
                     const Ambiente& amb) {
  // A bare file name has an empty parent, which stands for the current directory.
  fs::path pasta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
  Downloads downloads(pasta, 1, amb, ja_lidos ? *ja_lidos : JaLidos{});
  ArquivoRemoto remoto;
  remoto.nome = destino.filename().string();
  remoto.url = url;
  // A null `ja_lidos` differs from an empty set: both hand over an empty set, but only null leaves
  // this flag false.
  remoto.com_lidos = ja_lidos != nullptr;
  return downloads.obter(remoto);
}

// Deletes orphaned partial files first, whatever the free space, then complete zips until the
// target is met. With `forcar` every unprotected zip goes, without measuring. Running out of
// candidates below the target is not reported, so a caller that needs the space must measure
// again.
void liberar_espaco(const fs::path& cache, const fs::path& exceto, const JaLidos* ja_lidos,
                    bool forcar, const Ambiente& amb, const EmUso* em_uso) {
  fs::create_directories(cache);

  std::set<fs::path> protegidos = {resolvido(exceto)};
  std::uint64_t alvo = ESPACO_MINIMO;
  if (em_uso) {
    for (const auto& p : em_uso->arquivos) protegidos.insert(resolvido(p));
    // Space promised to downloads in flight is added to the minimum, since they have yet to fill
    // it.
    alvo += em_uso->reserva;
  }

  // Partial files left by an interrupted process are never worth keeping;
  // those of downloads in flight (the destination's own included, which a
  // resumed attempt appends to) are.
  std::vector<fs::path> parciais;
  for (const auto& e : fs::directory_iterator(cache)) {
    std::error_code ec;
    if (e.is_directory(ec)) continue;
    std::string nome = e.path().filename().string();
    if (!termina_com(nome, ".parcial")) continue;
    // Drops the 8 characters of ".parcial": "Socios1.zip.parcial" belongs to "Socios1.zip", and is
    // kept if that file is protected.
    fs::path dono = e.path().parent_path() / nome.substr(0, nome.size() - 8);
    if (!protegidos.count(resolvido(dono))) parciais.push_back(e.path());
  }
  // Deletion waits until the directory walk is over, so the iterator never runs over a changing
  // folder. It also comes before the measurement below, which then counts the space regained.
  for (const auto& p : parciais) apagar(p);

  if (!forcar && medir(amb, cache) >= alvo) return;

  std::set<fs::path> lidos;
  if (ja_lidos)
    for (const auto& p : *ja_lidos) lidos.insert(resolvido(p));

  struct Candidato {
    fs::path caminho;
    bool lido;
    fs::file_time_type quando;
  };
  std::vector<Candidato> candidatos;
  for (const auto& e : fs::directory_iterator(cache)) {
    std::error_code ec;
    if (!e.is_regular_file(ec) || !zip_grande(e.path().filename().string())) continue;
    // Lookups use the resolved path, while the candidate keeps the path as listed for deletion.
    fs::path r = resolvido(e.path());
    if (protegidos.count(r)) continue;
    auto quando = fs::last_write_time(e.path(), ec);
    if (ec) continue;  // vanished meanwhile
    candidatos.push_back({e.path(), lidos.count(r) > 0, quando});
  }
  // Files this run has already read go first; within each group the oldest.
  std::stable_sort(candidatos.begin(), candidatos.end(), [](const auto& a, const auto& b) {
    if (a.lido != b.lido) return a.lido;
    return a.quando < b.quando;
  });
  for (const auto& c : candidatos) {
    apagar(c.caminho);
    std::error_code ec;
    // An error here is ignored, unlike in apagar, which throws and ends the whole clean-up.
    fs::remove(caminho_etag(c.caminho), ec);  // no use without its file
    // Measuring after each deletion keeps as many files as the target allows.
    if (!forcar && medir(amb, cache) >= alvo) return;
  }
}

}  // namespace prospeccao::download
