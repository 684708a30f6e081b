/*
 * Reads whole files and writes them either in place or through a temporary renamed over the
 * target, alone or as a set. In the atomic route the constructor creates the temporary, content
 * arrives through escrever or by name, sincronizar flushes and closes it, and trocar renames it;
 * publicado_ then tells the destructor there is nothing to remove. fd_ is -1 once the object owns
 * no descriptor, which makes escrever fail and sincronizar reopen the file. The remaining
 * functions recognise left-over temporaries and work on paths.
 */
#include "prospeccao/comum/arquivos.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao {

std::optional<std::string> ler_arquivo(const fs::path& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

std::string ler_arquivo_ou_falha(const fs::path& caminho) {
  auto c = ler_arquivo(caminho);
  if (!c) {
    const int erro = errno;
    throw FalhaES("nao foi possivel ler " + caminho.string() + ": " + std::strerror(erro), erro);
  }
  return *c;
}

namespace {

[[noreturn]] void falha_gravar(const fs::path& destino, int erro) {
  throw FalhaES("nao foi possivel gravar " + destino.string() + ": " + std::strerror(erro), erro);
}

}  // namespace

// Truncates the target itself, so a failure half-way leaves a partial file where gravar_atomico
// would keep the old one. A folder that could not be created shows up as the failed open.
void gravar_arquivo(const fs::path& destino, std::string_view conteudo) {
  std::error_code ec;
  if (destino.has_parent_path()) fs::create_directories(destino.parent_path(), ec);
  std::FILE* f = nullptr;
  int fd = sistema::abrir(destino, O_WRONLY | O_CREAT | O_TRUNC);
  // fdopen takes the descriptor over only on success; after a failure it must be closed here.
  if (fd >= 0 && (f = ::fdopen(fd, "wb")) == nullptr) sistema::fechar(fd);
  if (!f) falha_gravar(destino, errno);
  bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size();
  // The call stands before `&& ok` so that the flush, and the close below, run even after a short
  // write.
  ok = (std::fflush(f) == 0) && ok;
  int erro = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) falha_gravar(destino, erro);
}

namespace {

// Every byte of `pedaco` to `fd` (short writes go on), or FalhaES naming
// `destino`.
void escrever_tudo(int fd, std::string_view pedaco, const fs::path& destino) {
  while (!pedaco.empty()) {
    long long n = sistema::escrever(fd, pedaco.data(), pedaco.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 would repeat forever, so it is reported as EIO.
    if (n <= 0) falha_gravar(destino, n < 0 ? errno : EIO);
    pedaco.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Twelve hexadecimal digits that no other writer is likely to draw; the
// O_EXCL open settles the rare draw that is taken.
std::string sufixo_aleatorio() {
  static thread_local std::mt19937_64 gerador{std::random_device{}()};
  char sufixo[16];
  std::snprintf(sufixo, sizeof sufixo, "%012llx",
                static_cast<unsigned long long>(gerador() & 0xffffffffffffull));
  return sufixo;
}

}  // namespace

EscritaAtomica::EscritaAtomica(const fs::path& destino, bool privado) : destino_(destino) {
  std::error_code ec;
  if (destino_.has_parent_path()) fs::create_directories(destino_.parent_path(), ec);
  for (int tentativa = 0; tentativa < 16; ++tentativa) {
    temporario_ = destino_;
    temporario_ += ".tmp." + sufixo_aleatorio();
    fd_ = sistema::abrir(temporario_, O_WRONLY | O_CREAT | O_EXCL, privado);
    // Only a taken name is worth another draw; any other error ends the loop and is reported
    // below. The destructor does not run after that throw, and no temporary exists to remove.
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) falha_gravar(destino_, errno);
}

EscritaAtomica::~EscritaAtomica() {
  if (fd_ >= 0) sistema::fechar(fd_);
  if (publicado_) return;
  std::error_code ec;
  fs::remove(temporario_, ec);
}

const fs::path& EscritaAtomica::por_nome() {
  if (fd_ >= 0) {
    int fd = fd_;
    // Cleared before closing, so that a throw here does not make the destructor close the
    // descriptor twice.
    fd_ = -1;
    if (sistema::fechar(fd) != 0) falha_gravar(destino_, errno);
  }
  return temporario_;
}

void EscritaAtomica::escrever(std::string_view pedaco) {
  if (fd_ < 0) falha_gravar(destino_, EBADF);
  escrever_tudo(fd_, pedaco, destino_);
}

void EscritaAtomica::sincronizar() {
  // The data reaches the disk before the name does: after a crash the target
  // is the old file or the whole new one.
  int fd = fd_ >= 0 ? fd_ : sistema::abrir(temporario_, O_RDWR);
  fd_ = -1;
  int erro = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (!sistema::sincronizar(fd)) erro = errno;
    // The close runs even after a failed flush, and the earlier error is the one reported.
    if (sistema::fechar(fd) != 0 && erro == 0) erro = errno;
  }
  if (erro != 0) falha_gravar(destino_, erro);
}

void EscritaAtomica::trocar() {
  if (std::error_code ec = sistema::substituir(temporario_, destino_))
    throw FalhaES("nao foi possivel gravar " + destino_.string() + ": " + ec.message(), ec);
  // Set only after the rename succeeds; until then the destructor still removes the temporary.
  publicado_ = true;
  sistema::sincronizar_pasta(destino_.parent_path());
}

void EscritaAtomica::publicar() {
  sincronizar();
  trocar();
}

void gravar_atomico(const fs::path& destino, std::string_view conteudo, bool privado) {
  EscritaAtomica escrita(destino, privado);
  escrita.escrever(conteudo);
  escrita.publicar();
}

// Writes to the final path directly, so an object dropped early leaves there what was written so
// far.
ArquivoNovo::ArquivoNovo(const fs::path& caminho) : caminho_(caminho) {
  fd_ = sistema::abrir_sem_ligacao(caminho, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd_ < 0) falha_gravar(caminho_, errno);
}

ArquivoNovo::~ArquivoNovo() {
  if (fd_ >= 0) sistema::fechar(fd_);
}

void ArquivoNovo::escrever(std::string_view pedaco) { escrever_tudo(fd_, pedaco, caminho_); }

void ArquivoNovo::terminar() {
  int fd = fd_;
  fd_ = -1;
  if (sistema::fechar(fd) != 0) falha_gravar(caminho_, errno);
}

void sincronizar_volume(const fs::path& caminho) { sistema::sincronizar_volume(caminho); }

ArquivosJuntos::~ArquivosJuntos() = default;

fs::path ArquivosJuntos::temporario(const fs::path& destino) {
  arquivos_.push_back(std::make_unique<EscritaAtomica>(destino));
  return arquivos_.back()->por_nome();
}

void ArquivosJuntos::publicar() {
  // All flushes come before the first rename, so one that fails leaves every target untouched.
  for (auto& a : arquivos_) a->sincronizar();
  for (auto& a : arquivos_) a->trocar();
}

bool nome_temporario(std::string_view nome) {
  // SQLite's journals keep the name of the file they belong to.
  for (std::string_view diario : {"-journal", "-wal", "-shm"})
    if (termina_com(nome, diario)) {
      nome.remove_suffix(diario.size());
      break;
    }
  if (nome.size() > 4 && termina_com(nome, ".tmp")) return true;
  // For "a.db.tmp.0f3c-wal" the loop above leaves "a.db.tmp.0f3c", and the characters after the
  // last ".tmp." decide. Nothing before or after that mark means false; the number of digits is
  // not checked.
  auto p = nome.rfind(".tmp.");
  if (p == std::string_view::npos || p == 0 || p + 5 == nome.size()) return false;
  for (char c : nome.substr(p + 5))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool dentro_de(const fs::path& caminho, const fs::path& pasta) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::absolute(caminho), ec);
  if (ec) return false;
  fs::path p = fs::weakly_canonical(fs::absolute(pasta), ec);
  if (ec) return false;
  // A trailing slash leaves an empty last component, which would make "/a/b/" differ from "/a/b".
  if (!c.has_filename()) c = c.parent_path();
  if (!p.has_filename()) p = p.parent_path();
  auto ic = c.begin();
  for (auto ip = p.begin(); ip != p.end(); ++ip, ++ic) {
    // A `caminho` that runs out first is outside: "/a" is not in "/a/b".
    if (ic == c.end() || *ic != *ip) return false;
  }
  return true;
}

fs::path raiz_instalacao() {
  fs::path exe = sistema::executavel();
  // Without a known executable path the working directory stands in.
  if (exe.empty()) return fs::current_path();
  return exe.parent_path().parent_path();
}

}  // namespace prospeccao
