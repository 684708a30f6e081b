#include "prospeccao/comum/arquivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "prospeccao/comum/falhas.h"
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
  if (!c) throw FalhaES("nao foi possivel ler " + caminho.string() + ": " + std::strerror(errno));
  return *c;
}

namespace {

[[noreturn]] void falha_gravar(const fs::path& destino, int erro) {
  throw FalhaES("nao foi possivel gravar " + destino.string() + ": " + std::strerror(erro));
}

// Flushes a folder's entries (a rename in it) to the disk. Best effort: some
// file systems refuse fsync on folders, and the rename has happened anyway.
void sincronizar_pasta(const fs::path& pasta) {
  int fd = ::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void gravar_arquivo(const fs::path& destino, std::string_view conteudo) {
  std::error_code ec;
  if (destino.has_parent_path()) fs::create_directories(destino.parent_path(), ec);
  std::FILE* f = std::fopen(destino.c_str(), "wb");
  if (!f) throw FalhaES("nao foi possivel gravar " + destino.string() + ": " + std::strerror(errno));
  bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size();
  ok = (std::fflush(f) == 0) && ok;
  int erro = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) throw FalhaES("nao foi possivel gravar " + destino.string() + ": " + std::strerror(erro));
}

void gravar_atomico(const fs::path& destino, const fs::path& temporario, std::string_view conteudo,
                    bool privado) {
  std::error_code ec;
  if (temporario.has_parent_path()) fs::create_directories(temporario.parent_path(), ec);
  int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privado ? 0600 : 0666);
  if (fd < 0) falha_gravar(destino, errno);
  // A leftover temporary keeps its old mode through O_CREAT; set it anew.
  int erro = 0;
  if (privado && ::fchmod(fd, 0600) != 0) erro = errno;
  for (std::size_t feito = 0; erro == 0 && feito < conteudo.size();) {
    ssize_t n = ::write(fd, conteudo.data() + feito, conteudo.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) erro = n < 0 ? errno : EIO;
    else feito += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the name does: after a crash the target
  // is the old file or the whole new one.
  if (erro == 0 && ::fsync(fd) != 0) erro = errno;
  if (::close(fd) != 0 && erro == 0) erro = errno;
  if (erro != 0) {
    fs::remove(temporario, ec);
    falha_gravar(destino, erro);
  }
  fs::rename(temporario, destino, ec);
  if (ec) {
    fs::remove(temporario, ec);
    throw FalhaES("nao foi possivel gravar " + destino.string() + ": " + ec.message());
  }
  sincronizar_pasta(destino.parent_path());
}

void trocar_atomico(const fs::path& temporario, const fs::path& destino) {
  std::error_code ec;
  int fd = ::open(temporario.c_str(), O_RDONLY | O_CLOEXEC);
  int erro = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::fsync(fd) != 0) erro = errno;
    ::close(fd);
  }
  if (erro == 0) {
    fs::rename(temporario, destino, ec);
    if (ec) erro = ec.value();
  }
  if (erro != 0) {
    fs::remove(temporario, ec);
    falha_gravar(destino, erro);
  }
  sincronizar_pasta(destino.parent_path());
}

ArquivoNovo::ArquivoNovo(const fs::path& caminho) : caminho_(caminho) {
  fd_ = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) falha_gravar(caminho_, errno);
}

ArquivoNovo::~ArquivoNovo() {
  if (fd_ >= 0) ::close(fd_);
}

void ArquivoNovo::escrever(std::string_view pedaco) {
  while (!pedaco.empty()) {
    ssize_t n = ::write(fd_, pedaco.data(), pedaco.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) falha_gravar(caminho_, n < 0 ? errno : EIO);
    pedaco.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ArquivoNovo::terminar() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) falha_gravar(caminho_, errno);
}

void sincronizar_volume(const fs::path& caminho) {
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

ArquivosJuntos::~ArquivosJuntos() {
  if (publicado_) return;
  std::error_code ec;
  for (const auto& [temporario, destino] : arquivos_) fs::remove(temporario, ec);
}

fs::path ArquivosJuntos::temporario(const fs::path& destino) {
  arquivos_.emplace_back(irmao_tmp(destino), destino);
  return arquivos_.back().first;
}

void ArquivosJuntos::publicar() {
  for (const auto& [temporario, destino] : arquivos_) {
    int fd = ::open(temporario.c_str(), O_RDONLY | O_CLOEXEC);
    int erro = fd < 0 ? errno : 0;
    if (fd >= 0) {
      if (::fsync(fd) != 0) erro = errno;
      ::close(fd);
    }
    if (erro != 0) falha_gravar(destino, erro);
  }
  for (const auto& [temporario, destino] : arquivos_) {
    std::error_code ec;
    fs::rename(temporario, destino, ec);
    if (ec) throw FalhaES("nao foi possivel gravar " + destino.string() + ": " + ec.message());
    sincronizar_pasta(destino.parent_path());
  }
  publicado_ = true;
}

fs::path irmao_tmp(const fs::path& destino) {
  std::string nome = destino.filename().string();
  const std::string suf = ".json";
  if (nome.size() >= suf.size() && nome.compare(nome.size() - suf.size(), suf.size(), suf) == 0)
    nome = nome.substr(0, nome.size() - suf.size()) + ".json.tmp";
  else
    nome += ".tmp";
  return destino.parent_path() / nome;
}

bool nome_temporario(std::string_view nome) {
  for (std::string_view fim : {".tmp", ".tmp-journal", ".tmp-wal", ".tmp-shm"})
    if (nome.size() > fim.size() && termina_com(nome, fim)) return true;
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
  if (!c.has_filename()) c = c.parent_path();
  if (!p.has_filename()) p = p.parent_path();
  auto ic = c.begin();
  for (auto ip = p.begin(); ip != p.end(); ++ip, ++ic) {
    if (ic == c.end() || *ic != *ip) return false;
  }
  return true;
}

fs::path raiz_instalacao() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path().parent_path();
}

}  // namespace prospeccao
