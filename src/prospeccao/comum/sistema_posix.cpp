// sistema.h over POSIX (Linux).
#include "prospeccao/comum/sistema.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "prospeccao/comum/travas.h"

namespace prospeccao::sistema {

int abrir(const fs::path& caminho, int flags, bool privado) {
  // The mode matters only when O_CREAT makes the file, and the process umask still takes bits away
  // from it.
  int fd = ::open(caminho.c_str(), flags | O_CLOEXEC, privado ? 0600 : 0666);
  // A file left at the path keeps its old mode through O_CREAT: set it anew.
  if (fd >= 0 && privado && ::fchmod(fd, 0600) != 0) {
    // close may overwrite errno, so the fchmod error is put back for the caller.
    int erro = errno;
    ::close(fd);
    errno = erro;
    return -1;
  }
  return fd;
}

// O_NOFOLLOW looks at the last component of the path only; links in the folders above it are still
// followed.
int abrir_sem_ligacao(const fs::path& caminho, int flags) {
  // O_NONBLOCK: a FIFO put at the path does not hold the open.
  return ::open(caminho.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
}

int fechar(int fd) { return ::close(fd); }

// flock ties the lock to the open file description, so descriptors duplicated from fd share it.
bool travar_arquivo(int fd, bool exclusiva, bool esperar) {
  int op = (exclusiva ? LOCK_EX : LOCK_SH) | (esperar ? 0 : LOCK_NB);
  for (;;) {
    if (::flock(fd, op) == 0) return true;
    // A signal during the wait is no refusal, so the call is made again; with LOCK_NB a lock held
    // elsewhere ends here as false.
    if (errno != EINTR) return false;
  }
}

long long escrever(int fd, const void* dados, std::size_t n) { return ::write(fd, dados, n); }

long long escrever_em(int fd, const void* dados, std::size_t n, std::uint64_t posicao) {
  return ::pwrite(fd, dados, n, static_cast<off_t>(posicao));
}

long long ler(int fd, void* destino, std::size_t n) { return ::read(fd, destino, n); }

int arquivo_em_memoria(const std::vector<std::string_view>& pedacos) {
#ifdef MFD_ALLOW_SEALING
  int fd = ::memfd_create("quorvi-resposta", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  for (std::string_view p : pedacos) {
    // write may take only part of a piece: if 4096 of 10000 bytes go in, the view shrinks to the
    // remaining 5904 and the loop goes on. Empty pieces are skipped.
    while (!p.empty()) {
      auto n = ::write(fd, p.data(), p.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return -1;
      }
      p.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Sealed: nothing in the program can change the bytes that go out.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
#else
  (void)pedacos;
  errno = ENOSYS;
  return -1;
#endif
}

int truncar(int fd, std::uint64_t tamanho) { return ::ftruncate(fd, static_cast<off_t>(tamanho)); }

bool sincronizar(int fd) { return ::fsync(fd) == 0; }

void sincronizar_pasta(const fs::path& pasta) {
  // An empty path, such as the parent_path of a bare file name, stands for the current folder.
  int fd = ::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void sincronizar_volume(const fs::path& caminho) {
  // syncfs accepts any descriptor on the volume, so opening caminho for reading is enough.
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

std::error_code substituir(const fs::path& de, const fs::path& para) {
  std::error_code ec;
  // rename works within one file system only; across two, ec carries the error and para stays as
  // it was.
  fs::rename(de, para, ec);
  return ec;
}

int mover_sem_substituir(const fs::path& de, const fs::path& para) {
  if (::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, para.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

namespace {

Estado de_stat(const struct stat& st) {
  auto ns = [](const timespec& t) {
    // Seconds are widened before multiplying: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  Estado e;
  e.regular = S_ISREG(st.st_mode);
  e.dispositivo = st.st_dev;
  e.inode = st.st_ino;
  e.tamanho = static_cast<std::uint64_t>(st.st_size);
  e.modificado_ns = ns(st.st_mtim);
  // The change time also moves when only metadata such as the mode changes, so comparing two
  // Estado values notices that as well.
  e.mudado_ns = ns(st.st_ctim);
  return e;
}

}  // namespace

std::optional<Estado> estado(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return de_stat(st);
}

std::optional<Estado> estado(const fs::path& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return std::nullopt;
  return de_stat(st);
}

std::uint64_t espaco_livre(const fs::path& pasta) {
  struct statvfs s {};
  if (::statvfs(pasta.c_str(), &s) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "nao foi possivel medir o espaco livre de " + pasta.string());
  // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it counts in: 1000
  // blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
}

fs::path executavel() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::optional<std::uint64_t> bytes_lidos() {
  // "rchar" of /proc/self/io: every byte read() returned, files included.
  std::ifstream io("/proc/self/io");
  std::string chave;
  std::uint64_t valor = 0;
  // The file is a list of "name: number" lines, so each turn reads one pair; a failed open ends
  // the loop at once.
  while (io >> chave >> valor)
    if (chave == "rchar:") return valor;
  return std::nullopt;
}

std::size_t nucleos() {
#ifdef __linux__
  cpu_set_t conjunto;
  CPU_ZERO(&conjunto);
  // The call fails when the kernel's CPU mask does not fit in cpu_set_t; the count then comes from
  // the standard library, where 0 means unknown and becomes 1.
  if (::sched_getaffinity(0, sizeof conjunto, &conjunto) == 0)
    return std::max(1, CPU_COUNT(&conjunto));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

bool erro_no_terminal() { return ::isatty(STDERR_FILENO) != 0; }

fs::path pasta_pessoal() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one. If the password database has no folder either, the
  // current folder is used.
  if (home == nullptr || *home == '\0') {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return fs::path(home ? home : ".");
}

std::optional<std::string> variavel(const char* nome) {
  const char* v = std::getenv(nome);
  // A variable set to nothing gives an empty string, which differs from an unset one.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

fs::path caminho_utf8(std::string_view texto) { return fs::path(texto); }
std::string texto_utf8(const fs::path& caminho) { return caminho.string(); }

// With SIGPIPE ignored, a write to a closed connection returns -1 with EPIPE.
void preparar_processo() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

sigset_t sinais_de_parada() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}

}  // namespace

void reservar_encerramento() {
  sigset_t s = sinais_de_parada();
  // sigwait needs its signals blocked, otherwise their default action could end the process first.
  // Threads started earlier keep their old mask, so this must run before them.
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// The waiting thread is known once it waits; a wake-up asked before that is
// remembered and the wait returns at once.
struct Encerramento::Estado {
  Trava trava;
  bool acordado GUARDED_BY(trava) = false;
  bool esperando GUARDED_BY(trava) = false;
  pthread_t quem GUARDED_BY(trava){};
};

Encerramento::Encerramento() : e_(new Estado) { reservar_encerramento(); }
Encerramento::~Encerramento() { delete e_; }

// The lock is released before sigwait, or acordar could not take it during the wait. If acordar
// comes first, acordado ends the call here; if it comes between the block and sigwait, its SIGTERM
// stays pending, because the signal is blocked, and sigwait takes it at once.
void Encerramento::esperar() {
  {
    Guarda l(e_->trava);
    if (e_->acordado) return;
    e_->esperando = true;
    e_->quem = pthread_self();
  }
  sigset_t s = sinais_de_parada();
  int sinal = 0;
  sigwait(&s, &sinal);
}

void Encerramento::acordar() {
  Guarda l(e_->trava);
  e_->acordado = true;
  // SIGTERM sent to the waiting thread stays pending until its sigwait.
  if (e_->esperando) pthread_kill(e_->quem, SIGTERM);
}

bool abrir_navegador(const std::string& url, const std::string& programa) {
  // Everything the child needs is prepared before fork: after it, in a
  // threaded process, only async-signal-safe calls are allowed.
  std::string prog = programa.empty() ? std::string("xdg-open") : programa;
  std::string arg = url;
  // execvp wants writable char pointers, so prog and arg are local copies that the child still
  // finds in its own memory after fork.
  char* argv[] = {prog.data(), arg.data(), nullptr};
  // dup2 does not carry the close-on-exec flag over, so the child's descriptors 0 to 2 stay open
  // through exec while this one closes. If the open fails, the child keeps the program's own
  // streams.
  int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  sigset_t nenhum;
  sigemptyset(&nenhum);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (nulo >= 0) ::close(nulo);
    return false;
  }
  if (pid == 0) {
    if (nulo >= 0) {
      ::dup2(nulo, 0);
      ::dup2(nulo, 1);
      ::dup2(nulo, 2);
    }
    // The browser must not inherit the server's sockets (it could keep the
    // port taken after the program ends), nor its blocked signals.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
      for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &nenhum, nullptr);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  if (nulo >= 0) ::close(nulo);
  int st = 0;
  // The call blocks until the child ends; an interrupting signal only restarts the wait.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A program that cannot be started makes the child exit with 127, which gives false here, as
  // does a child ended by a signal.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace prospeccao::sistema
