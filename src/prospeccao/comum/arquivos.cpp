#include "prospeccao/comum/arquivos.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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

void gravar_arquivo(const fs::path& destino, std::string_view conteudo) {
  std::error_code ec;
  if (destino.has_parent_path()) fs::create_directories(destino.parent_path(), ec);
  std::FILE* f = nullptr;
  int fd = sistema::abrir(destino, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd >= 0 && (f = ::fdopen(fd, "wb")) == nullptr) sistema::fechar(fd);
  if (!f) falha_gravar(destino, errno);
  bool ok = std::fwrite(conteudo.data(), 1, conteudo.size(), f) == conteudo.size();
  ok = (std::fflush(f) == 0) && ok;
  int erro = errno;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) falha_gravar(destino, erro);
}

void gravar_atomico(const fs::path& destino, const fs::path& temporario, std::string_view conteudo,
                    bool privado) {
  std::error_code ec;
  if (temporario.has_parent_path()) fs::create_directories(temporario.parent_path(), ec);
  int fd = sistema::abrir(temporario, O_WRONLY | O_CREAT | O_TRUNC, privado);
  if (fd < 0) falha_gravar(destino, errno);
  int erro = 0;
  for (std::size_t feito = 0; erro == 0 && feito < conteudo.size();) {
    long long n = sistema::escrever(fd, conteudo.data() + feito, conteudo.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) erro = n < 0 ? errno : EIO;
    else feito += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the name does: after a crash the target
  // is the old file or the whole new one.
  if (erro == 0 && !sistema::sincronizar(fd)) erro = errno;
  if (sistema::fechar(fd) != 0 && erro == 0) erro = errno;
  if (erro != 0) {
    fs::remove(temporario, ec);
    falha_gravar(destino, erro);
  }
  ec = sistema::substituir(temporario, destino);
  if (ec) {
    std::error_code ignorado;
    fs::remove(temporario, ignorado);
    throw FalhaES("nao foi possivel gravar " + destino.string() + ": " + ec.message(), ec);
  }
  sistema::sincronizar_pasta(destino.parent_path());
}

void trocar_atomico(const fs::path& temporario, const fs::path& destino) {
  std::error_code ec;
  int fd = sistema::abrir(temporario, O_RDWR);
  int erro = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (!sistema::sincronizar(fd)) erro = errno;
    sistema::fechar(fd);
  }
  if (erro == 0) {
    ec = sistema::substituir(temporario, destino);
    if (ec) erro = ec.value();
  }
  if (erro != 0) {
    fs::remove(temporario, ec);
    falha_gravar(destino, erro);
  }
  sistema::sincronizar_pasta(destino.parent_path());
}

ArquivoNovo::ArquivoNovo(const fs::path& caminho) : caminho_(caminho) {
  fd_ = sistema::abrir_sem_ligacao(caminho, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd_ < 0) falha_gravar(caminho_, errno);
}

ArquivoNovo::~ArquivoNovo() {
  if (fd_ >= 0) sistema::fechar(fd_);
}

void ArquivoNovo::escrever(std::string_view pedaco) {
  while (!pedaco.empty()) {
    long long n = sistema::escrever(fd_, pedaco.data(), pedaco.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) falha_gravar(caminho_, n < 0 ? errno : EIO);
    pedaco.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ArquivoNovo::terminar() {
  int fd = fd_;
  fd_ = -1;
  if (sistema::fechar(fd) != 0) falha_gravar(caminho_, errno);
}

void sincronizar_volume(const fs::path& caminho) { sistema::sincronizar_volume(caminho); }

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
    int fd = sistema::abrir(temporario, O_RDWR);
    int erro = fd < 0 ? errno : 0;
    if (fd >= 0) {
      if (!sistema::sincronizar(fd)) erro = errno;
      sistema::fechar(fd);
    }
    if (erro != 0) falha_gravar(destino, erro);
  }
  for (const auto& [temporario, destino] : arquivos_) {
    std::error_code ec = sistema::substituir(temporario, destino);
    if (ec) throw FalhaES("nao foi possivel gravar " + destino.string() + ": " + ec.message(), ec);
    sistema::sincronizar_pasta(destino.parent_path());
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
  fs::path exe = sistema::executavel();
  if (exe.empty()) return fs::current_path();
  return exe.parent_path().parent_path();
}

}  // namespace prospeccao
