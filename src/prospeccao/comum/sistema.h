// The operating system under the units: the few calls that differ between
// POSIX (sistema_posix.cpp) and Windows (sistema_windows.cpp). The rest of
// the program is written once over these and the standard library.
//
// Paths are std::filesystem::path throughout; on Windows they reach the
// system through its wide (UTF-16) calls, so names with spaces and accents
// work. Text that becomes a path, or a path that becomes text, goes through
// caminho_utf8 / texto_utf8 (UTF-8 on both systems).
//
// File descriptors are the C runtime's (POSIX ones, or MinGW's); every file
// is opened in binary mode and is not inherited by programs started later.
// Failures return -1 (or false) with errno set, as the C calls they stand for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace prospeccao::sistema {

namespace fs = std::filesystem;

// open(2): `flags` from <fcntl.h> (O_RDONLY, O_WRONLY, O_CREAT, O_TRUNC,
// O_EXCL); `privado` makes the file readable by its owner only, also one
// that was already there (POSIX 0600; on Windows the file inherits the
// folder's access list, which for the user's profile is the user's alone).
int abrir(const fs::path& caminho, int flags, bool privado = false);
// A new or truncated file for writing that refuses a symbolic link at the
// path (O_NOFOLLOW).
int abrir_sem_ligacao(const fs::path& caminho, int flags);
int fechar(int fd);
// Locks the whole open file for this process, shared or exclusive, waiting
// for it or not. False when another holds it (without waiting) or the system
// refuses. The lock lasts until the file is closed.
bool travar_arquivo(int fd, bool exclusiva, bool esperar);
// write(2) and pwrite(2); short counts as the system gives them.
long long escrever(int fd, const void* dados, std::size_t n);
long long escrever_em(int fd, const void* dados, std::size_t n, std::uint64_t posicao);
long long ler(int fd, void* destino, std::size_t n);
int truncar(int fd, std::uint64_t tamanho);
// The file's data and size reach the disk (fsync; FlushFileBuffers).
bool sincronizar(int fd);
// The folder's entries (a rename in it) reach the disk. Best effort: some
// file systems refuse it. On Windows a rename made by substituir is already
// written through.
void sincronizar_pasta(const fs::path& pasta);
// Everything written to the volume holding `caminho`. Best effort.
void sincronizar_volume(const fs::path& caminho);
// Puts `de` in the place of `para` in one step: readers see the old file or
// the new one (rename(2); MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH, which replaces an existing target on NTFS).
std::error_code substituir(const fs::path& de, const fs::path& para);
// Renames `de` to `para` unless something is there already: 0, or the errno
// (EEXIST when `para` exists). renameat2 with RENAME_NOREPLACE; MoveFileExW
// without replacing.
int mover_sem_substituir(const fs::path& de, const fs::path& para);

// A file with no name that lives in memory (memfd_create), holding the
// pieces' bytes in order, sealed against any change, positioned at 0; not
// inherited by programs started later. -1 where the system has no such file
// (Windows) or refuses one; the caller then keeps the bytes as text only.
int arquivo_em_memoria(const std::vector<std::string_view>& pedacos);

// What tells one version of a file from another without reading it.
struct Estado {
  bool regular = false;
  std::uint64_t dispositivo = 0, inode = 0, tamanho = 0;
  std::int64_t modificado_ns = 0, mudado_ns = 0;  // since the epoch
  bool operator==(const Estado&) const = default;
};
std::optional<Estado> estado(int fd);
// Nothing when there is nothing at the path (links are followed).
std::optional<Estado> estado(const fs::path& caminho);
// Bytes the user may still write on the volume that holds `pasta`; throws
// std::system_error when it cannot be measured.
std::uint64_t espaco_livre(const fs::path& pasta);

// The running executable, links resolved; empty when unknown.
fs::path executavel();
// Bytes this process has read from files so far; nothing where unknown.
std::optional<std::uint64_t> bytes_lidos();
// The cores this process may run on (its CPU affinity where the system has
// one), at least 1.
std::size_t nucleos();
// Whether standard error is a terminal (a console on Windows).
bool erro_no_terminal();
// The user's home folder (HOME or the password database; USERPROFILE).
fs::path pasta_pessoal();
// The value of an environment variable, as UTF-8; nothing when unset.
std::optional<std::string> variavel(const char* nome);

fs::path caminho_utf8(std::string_view texto);
std::string texto_utf8(const fs::path& caminho);

// A process-wide set-up every program runs first: writes to a closed socket
// fail instead of ending the process (SIGPIPE ignored); on Windows, sockets
// are started and the console speaks UTF-8.
void preparar_processo();

// The user's requests to end the program: SIGINT and SIGTERM; on Windows
// Ctrl-C, Ctrl-Break and closing the console window. Made on the main thread
// before any other thread starts (on POSIX the signals are then blocked in
// every thread, which inherit the mask, and only esperar takes them); one
// thread waits in esperar. On Windows the console's close is held back (for
// the few seconds Windows allows) until the object is gone, so the program
// ends its work cleanly first.
// Blocks the end requests in the calling thread (POSIX), so threads it starts
// from now on leave them to Encerramento; nothing on Windows. Encerramento's
// constructor does it too.
void reservar_encerramento();
class Encerramento {
 public:
  Encerramento();
  ~Encerramento();
  Encerramento(const Encerramento&) = delete;
  Encerramento& operator=(const Encerramento&) = delete;
  // Returns once the user asks to end, or acordar was called (before or
  // during the wait).
  void esperar();
  // Wakes esperar from any thread.
  void acordar();

 private:
  struct Estado;
  Estado* e_;
};

// Opens `url` in the default browser without a shell ("xdg-open" started
// through fork/exec and waited for; ShellExecuteW on Windows). A `programa`
// other than the default is started with `url` as its one argument. False
// when it could not be started or failed.
bool abrir_navegador(const std::string& url, const std::string& programa = "");

}  // namespace prospeccao::sistema
