// sistema.h over Windows (MinGW-w64): the C runtime's descriptors opened
// through the wide calls, Win32 for what the runtime lacks.
#include "prospeccao/comum/sistema.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <io.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "prospeccao/comum/travas.h"

namespace prospeccao::sistema {

namespace {

// A Win32 error as the errno the callers report.
int errno_de(DWORD erro) {
  switch (erro) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

HANDLE nativo(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::wstring largo(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string estreito(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

}  // namespace

int abrir(const fs::path& caminho, int flags, bool) {
  // CreateFileW rather than the runtime's open: the file is shared for
  // reading, writing and deleting, as POSIX files are, so a reader never
  // stops a rename over the file.
  const int acesso_flags = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  DWORD acesso = acesso_flags == O_WRONLY ? GENERIC_WRITE
                 : acesso_flags == O_RDWR ? GENERIC_READ | GENERIC_WRITE
                                          : GENERIC_READ;
  DWORD criacao = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL)) criacao = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC)) criacao = CREATE_ALWAYS;
  else if (flags & O_CREAT) criacao = OPEN_ALWAYS;
  else if (flags & O_TRUNC) criacao = TRUNCATE_EXISTING;
  HANDLE h = ::CreateFileW(caminho.c_str(), acesso,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           criacao, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_de(::GetLastError());
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), acesso_flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

bool travar_arquivo(int fd, bool exclusiva, bool esperar) {
  OVERLAPPED ov{};
  DWORD modo = (exclusiva ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (esperar ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return ::LockFileEx(nativo(fd), modo, 0, MAXDWORD, MAXDWORD, &ov) != 0;
}

int abrir_sem_ligacao(const fs::path& caminho, int flags) {
  std::error_code ec;
  if (fs::is_symlink(caminho, ec)) {
    errno = ELOOP;
    return -1;
  }
  return abrir(caminho, flags);
}

int fechar(int fd) { return ::_close(fd); }

long long escrever(int fd, const void* dados, std::size_t n) {
  return ::_write(fd, dados, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}

long long escrever_em(int fd, const void* dados, std::size_t n, std::uint64_t posicao) {
  // An explicit offset: the descriptor's own position is not used, so
  // several threads may write their stretches of one file at once.
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(posicao & 0xffffffffu);
  o.OffsetHigh = static_cast<DWORD>(posicao >> 32);
  DWORD feito = 0;
  DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!::WriteFile(nativo(fd), dados, pedido, &feito, &o)) {
    errno = errno_de(::GetLastError());
    return -1;
  }
  return feito;
}

long long ler(int fd, void* destino, std::size_t n) {
  return ::_read(fd, destino, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}

// Winsock cannot send from a C runtime descriptor: answers go from memory.
int arquivo_em_memoria(const std::vector<std::string_view>&) {
  errno = ENOSYS;
  return -1;
}

int truncar(int fd, std::uint64_t tamanho) {
  int r = ::_chsize_s(fd, static_cast<__int64>(tamanho));
  if (r != 0) {
    errno = r;
    return -1;
  }
  return 0;
}

bool sincronizar(int fd) {
  if (!::FlushFileBuffers(nativo(fd))) {
    errno = errno_de(::GetLastError());
    return false;
  }
  return true;
}

// NTFS journals its folder entries, and substituir writes the rename through.
void sincronizar_pasta(const fs::path&) {}
// Flushing a whole volume asks for an administrator; each file was flushed.
void sincronizar_volume(const fs::path&) {}

std::error_code substituir(const fs::path& de, const fs::path& para) {
  // A reader that opened the target without sharing its deletion (another
  // program, an antivirus scan) holds the name for a moment: try again for
  // up to a second before giving up.
  DWORD erro = 0;
  for (int tentativa = 0; tentativa < 20; ++tentativa) {
    if (::MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    erro = ::GetLastError();
    if (erro != ERROR_ACCESS_DENIED && erro != ERROR_SHARING_VIOLATION) break;
    ::Sleep(50);
  }
  return std::error_code(static_cast<int>(erro), std::system_category());
}

int mover_sem_substituir(const fs::path& de, const fs::path& para) {
  if (::MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return errno_de(::GetLastError());
}

namespace {

std::int64_t ns_de(const FILETIME& t) {
  // 100 ns units since 1601-01-01.
  std::uint64_t v = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (static_cast<std::int64_t>(v) - 116444736000000000LL) * 100;
}

std::optional<Estado> de_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!::GetFileInformationByHandle(h, &i)) return std::nullopt;
  Estado e;
  e.regular = (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  e.dispositivo = i.dwVolumeSerialNumber;
  e.inode = (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow;
  e.tamanho = (static_cast<std::uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
  e.modificado_ns = ns_de(i.ftLastWriteTime);
  FILE_BASIC_INFO b{};
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b)) {
    FILETIME mudado{static_cast<DWORD>(b.ChangeTime.QuadPart & 0xffffffffu),
                    static_cast<DWORD>(b.ChangeTime.QuadPart >> 32)};
    e.mudado_ns = ns_de(mudado);
  }
  return e;
}

}  // namespace

std::optional<Estado> estado(int fd) { return de_handle(nativo(fd)); }

std::optional<Estado> estado(const fs::path& caminho) {
  HANDLE h = ::CreateFileW(caminho.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto e = de_handle(h);
  ::CloseHandle(h);
  return e;
}

std::uint64_t espaco_livre(const fs::path& pasta) {
  ULARGE_INTEGER livre{};
  if (!::GetDiskFreeSpaceExW(pasta.c_str(), &livre, nullptr, nullptr))
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "nao foi possivel medir o espaco livre de " + texto_utf8(pasta));
  return livre.QuadPart;
}

fs::path executavel() {
  std::wstring w(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, w.data(), static_cast<DWORD>(w.size()));
  if (n == 0 || n >= w.size()) return {};
  w.resize(n);
  return fs::path(w);
}

std::size_t nucleos() { return std::max(1u, std::thread::hardware_concurrency()); }

std::optional<std::uint64_t> bytes_lidos() {
  IO_COUNTERS c{};
  if (!::GetProcessIoCounters(::GetCurrentProcess(), &c)) return std::nullopt;
  return c.ReadTransferCount;
}

bool erro_no_terminal() { return ::_isatty(2) != 0; }

fs::path pasta_pessoal() {
  if (const wchar_t* p = ::_wgetenv(L"USERPROFILE"); p != nullptr && *p != L'\0') return fs::path(p);
  return fs::path(L".");
}

std::optional<std::string> variavel(const char* nome) {
  const wchar_t* v = ::_wgetenv(largo(nome).c_str());
  if (v == nullptr) return std::nullopt;
  return estreito(v);
}

fs::path caminho_utf8(std::string_view texto) { return fs::path(largo(texto)); }
std::string texto_utf8(const fs::path& caminho) { return estreito(caminho.native()); }

void preparar_processo() {
  // The console shows the program's UTF-8 messages as they are.
  ::SetConsoleOutputCP(CP_UTF8);
  WSADATA w;
  ::WSAStartup(MAKEWORD(2, 2), &w);
}

void reservar_encerramento() {}

namespace {

// The console's handler runs on a thread of its own that Windows starts; it
// can only reach the waiting object through here. Set while an Encerramento
// lives.
Trava trava_console;
HANDLE pedido_console GUARDED_BY(trava_console) = nullptr;     // event: the user asked to end
HANDLE terminado_console GUARDED_BY(trava_console) = nullptr;  // event: the Encerramento is gone

BOOL WINAPI ao_console(DWORD tipo) {
  HANDLE pedido, terminado;
  {
    Guarda l(trava_console);
    pedido = pedido_console;
    terminado = terminado_console;
  }
  if (pedido == nullptr) return FALSE;
  ::SetEvent(pedido);
  // On a closed window, log-off or shut-down Windows ends the process once
  // this returns (or after about five seconds): hold it while the program
  // closes its files and connections.
  if (tipo == CTRL_CLOSE_EVENT || tipo == CTRL_LOGOFF_EVENT || tipo == CTRL_SHUTDOWN_EVENT)
    ::WaitForSingleObject(terminado, 4500);
  return TRUE;
}

}  // namespace

struct Encerramento::Estado {
  HANDLE pedido = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE terminado = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

Encerramento::Encerramento() : e_(new Estado) {
  {
    Guarda l(trava_console);
    pedido_console = e_->pedido;
    terminado_console = e_->terminado;
  }
  ::SetConsoleCtrlHandler(ao_console, TRUE);
}

Encerramento::~Encerramento() {
  ::SetEvent(e_->terminado);
  {
    Guarda l(trava_console);
    pedido_console = nullptr;
    terminado_console = nullptr;
  }
  // The handler may still hold the events for a moment: they stay open
  // until the process ends.
  delete e_;
}

void Encerramento::esperar() { ::WaitForSingleObject(e_->pedido, INFINITE); }
void Encerramento::acordar() { ::SetEvent(e_->pedido); }

bool abrir_navegador(const std::string& url, const std::string& programa) {
  // ShellExecute opens whatever it is given (a program, a document): only a
  // web address goes to it, and no quote can end the argument early.
  if ((url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) ||
      url.find('"') != std::string::npos)
    return false;
  std::wstring u = largo(url);
  HINSTANCE r;
  if (programa.empty()) {
    // The URL's own handler: the default browser. Nothing goes through a
    // shell command line.
    r = ::ShellExecuteW(nullptr, L"open", u.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  } else {
    std::wstring arg = L"\"" + u + L"\"";
    r = ::ShellExecuteW(nullptr, L"open", largo(programa).c_str(), arg.c_str(), nullptr,
                        SW_SHOWNORMAL);
  }
  return reinterpret_cast<INT_PTR>(r) > 32;
}

}  // namespace prospeccao::sistema
