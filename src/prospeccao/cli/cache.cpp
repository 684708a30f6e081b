// The download cache. A file is fetched into "{name}.parcial" and renamed to
// its own name only once the whole body is on disk, so a file under a final
// name is always complete. Space is freed before every attempt.
#include "prospeccao/cli/cache.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/http.h"

namespace prospeccao::cli {

const std::string ESPELHO = QUORVI_ESPELHO_PADRAO;
const std::array<std::string, 9> SHARDS = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};

std::string espelho() {
  const char* v = std::getenv("QUORVI_ESPELHO");
  if (v && *v) return v;
  return ESPELHO;
}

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

std::uint64_t espaco_statvfs(const fs::path& pasta) {
  struct statvfs s {};
  if (::statvfs(pasta.c_str(), &s) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "nao foi possivel medir o espaco livre de " + pasta.string());
  return static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
}

std::uint64_t medir(const Ambiente& amb, const fs::path& pasta) {
  return amb.espaco_livre ? amb.espaco_livre(pasta) : espaco_statvfs(pasta);
}

void esperar(const Ambiente& amb, std::chrono::seconds s) {
  if (amb.esperar)
    amb.esperar(s);
  else
    std::this_thread::sleep_for(s);
}

fs::path resolvido(const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)); }

// Removes one file; absence is no failure, anything else is.
void apagar(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("nao foi possivel apagar", p, ec);
}

bool termina_com(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// A file descriptor closed on every path; write errors carry errno so that a
// full device (ENOSPC) can be told apart from other failures.
class ArquivoParcial {
 public:
  explicit ArquivoParcial(fs::path caminho) : caminho_(std::move(caminho)) {
    fd_ = ::open(caminho_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) falhar();
  }
  ~ArquivoParcial() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArquivoParcial(const ArquivoParcial&) = delete;
  ArquivoParcial& operator=(const ArquivoParcial&) = delete;

  void escrever(const char* dados, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, dados, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        falhar();
      }
      dados += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  // Data on disk before the rename, so a crash cannot leave a short file
  // under the final name.
  void fechar() {
    if (::fdatasync(fd_) != 0 && errno != EINVAL) falhar();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) falhar();
  }

 private:
  [[noreturn]] void falhar() {
    throw std::system_error(errno, std::generic_category(),
                            "nao foi possivel gravar " + caminho_.string());
  }
  fs::path caminho_;
  int fd_ = -1;
};

// One attempt: GET into the partial file, then rename it over the destination.
void tentar(const std::string& url, const fs::path& destino, const fs::path& parcial,
            const Ambiente& amb) {
  http::Opcoes op;
  op.cabecalhos = {{"User-Agent", "quorvi-prospeccao/0.1"}};
  op.tempo_limite = amb.tempo_limite;
  ArquivoParcial arquivo(parcial);
  std::uint64_t total = 0;
  http::baixar_corpo(url, op, BLOCO, [&](const char* dados, std::size_t n) {
    arquivo.escrever(dados, n);
    total += n;
    if (amb.progresso) amb.progresso(total);
  });
  arquivo.fechar();
  fs::rename(parcial, destino);
}

}  // namespace

const Ambiente& ambiente_padrao() {
  static const Ambiente amb{
      [](std::chrono::seconds s) { std::this_thread::sleep_for(s); },
      espaco_statvfs,
      nullptr,
  };
  return amb;
}

std::uint64_t baixar(const std::string& url, const fs::path& destino, const JaLidos* ja_lidos,
                     const Ambiente& amb) {
  fs::path pasta = destino.parent_path().empty() ? fs::path(".") : destino.parent_path();
  fs::create_directories(pasta);
  std::error_code ec;
  if (fs::is_regular_file(destino, ec)) {
    auto tam = fs::file_size(destino, ec);
    if (!ec && tam > 0) return tam;
  }
  fs::path parcial = destino;
  parcial += ".parcial";

  std::string ultima;
  bool forcar = false;
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    bool cheio = false;
    try {
      liberar_espaco(pasta, destino, ja_lidos, forcar, amb);
      tentar(url, destino, parcial, amb);
      return fs::file_size(destino);
    } catch (const std::system_error& e) {  // file system, write and rename failures
      ultima = e.what();
      cheio = e.code() == std::errc::no_space_on_device;
    } catch (const FalhaES& e) {  // network failures, HTTP error statuses, time-outs
      ultima = e.what();
    }
    fs::remove(parcial, ec);
    // After a full device the next attempt frees space whatever it measures.
    forcar = cheio;
    esperar(amb, std::chrono::seconds(2 * (tentativa + 1)));
  }
  throw FalhaES("nao baixou " + destino.filename().string() + ": " + ultima);
}

void liberar_espaco(const fs::path& cache, const fs::path& exceto, const JaLidos* ja_lidos,
                    bool forcar, const Ambiente& amb) {
  fs::create_directories(cache);

  // Partial files are never worth keeping: a live attempt recreates its own.
  std::vector<fs::path> parciais;
  for (const auto& e : fs::directory_iterator(cache)) {
    std::error_code ec;
    if (e.is_directory(ec)) continue;
    if (termina_com(e.path().filename().string(), ".parcial")) parciais.push_back(e.path());
  }
  for (const auto& p : parciais) apagar(p);

  if (!forcar && medir(amb, cache) >= ESPACO_MINIMO) return;

  fs::path protegido = resolvido(exceto);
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
    fs::path r = resolvido(e.path());
    if (r == protegido) continue;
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
    if (!forcar && medir(amb, cache) >= ESPACO_MINIMO) return;
  }
}

}  // namespace prospeccao::cli
