// WinHTTP behind the calls of http.h, with file:// read from the disk (as
// curl does). Each call has its own request; a Cookies jar is a WinHTTP
// session, which keeps the cookies its requests receive. WinHTTP's calls
// block: a watching thread cancels a request (by closing its handle) when
// its caller asks to stop, no byte came for the wait limit, or the total
// limit passed.
#include "prospeccao/comum/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <thread>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::http {

// WinHTTP needs no process-wide start-up, so there is nothing to run once here; the function
// exists because http.h's callers may call it on either platform.
void iniciar() {}

namespace {

using Relogio = std::chrono::steady_clock;
using Tipo = FalhaHttp::Tipo;

// Sizes first, converts second: the first call returns the number of wide characters, the second
// fills them. The length is passed explicitly, so no terminator is counted; "é" is two bytes in
// and one wide character out. Empty input returns early because the API treats a zero length as an
// error.
std::wstring largo_http(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string estreito_http(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// WinHTTP's text for its error codes (they live in winhttp.dll).
std::string mensagem_winhttp(DWORD erro) {
  // FormatMessageW allocates this buffer itself, which is why it receives the pointer's address
  // and why LocalFree must follow once the text is copied.
  wchar_t* texto = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), erro, 0,
                             reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  std::string msg;
  if (n > 0 && texto) msg = estreito_http(std::wstring_view(texto, n));
  if (texto) ::LocalFree(texto);
  // System messages end in a line break, which would split the failure's text when it is joined to
  // other words.
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
    msg.pop_back();
  // An unknown code still gives a readable message: with no text found, 12345 becomes "erro de
  // rede 12345".
  if (msg.empty()) msg = "erro de rede " + std::to_string(erro);
  return msg;
}

// Owns session and connection handles. The request handle is kept out of it, because the watcher
// may have closed that one already.
struct FecharHandle {
  void operator()(void* h) const {
    if (h) ::WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, FecharHandle>;

// Opens the session without the asynchronous flag, so each call on its requests blocks until done;
// trocar's straight sequence and the watcher's cancelling both rest on that. The caller owns the
// handle.
HINTERNET nova_sessao() {
  HINTERNET s = ::WinHttpOpen(L"quorvi-sdr", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) throw FalhaES("nao foi possivel iniciar o cliente HTTP");
  return s;
}

// The parts of an http(s) URL; nothing for another scheme or no host.
struct Url {
  bool https = false;
  std::wstring host, caminho;
  INTERNET_PORT porta = 0;
};

std::optional<Url> partes_http(const std::string& url) {
  std::wstring w = largo_http(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  // A length of -1 asks for a pointer into w instead of a copy. The parts are not terminated and
  // live only as long as w, so they are copied into Url by pointer and length before returning.
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = DWORD(-1);
  if (!::WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &c)) return std::nullopt;
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  if (c.dwHostNameLength == 0) return std::nullopt;
  Url u;
  u.https = c.nScheme == INTERNET_SCHEME_HTTPS;
  u.host.assign(c.lpszHostName, c.dwHostNameLength);
  u.porta = c.nPort;
  u.caminho.assign(c.lpszUrlPath, c.dwUrlPathLength);
  // The query arrives apart from the path and must be joined again, or it would not be sent:
  // "/busca" and "?q=1" become "/busca?q=1". An address with neither asks for "/".
  if (c.dwExtraInfoLength > 0) u.caminho.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (u.caminho.empty()) u.caminho = L"/";
  return u;
}

// Only s is lowered, so prefixo must be given in lower case; a capital in it could never match.
bool comeca_sem_caixa(std::string_view s, std::string_view prefixo) {
  if (s.size() < prefixo.size()) return false;
  for (std::size_t i = 0; i < prefixo.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefixo[i]) return false;
  return true;
}

// The digit's value from 0 to 15, or -1 for a character that is no hex digit, which lets the
// caller leave a malformed escape as it stands.
int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// file:///C:/pasta/arq, file://C:/pasta/arq or file:///pasta/arq (the
// current drive), percent escapes decoded; nothing when it is no file URL.
std::optional<std::filesystem::path> caminho_de_file_windows(const std::string& url) {
  if (!comeca_sem_caixa(url, "file://")) return std::nullopt;
  std::string resto = url.substr(7);
  // Erases the 9 letters of "localhost" but keeps the slash, so "localhost/C:/a" becomes "/C:/a"
  // and follows the same path as the form without a host.
  if (resto.rfind("localhost/", 0) == 0) resto.erase(0, 9);
  std::string decodificado;
  for (std::size_t i = 0; i < resto.size(); ++i) {
    // "%20" gives 2 * 16 + 0 = 32, a space, and the index skips the two digits. An escape cut
    // short by the end, or with a bad digit as in "%zz", is copied literally.
    if (resto[i] == '%' && i + 2 < resto.size()) {
      int a = valor_hex(resto[i + 1]), b = valor_hex(resto[i + 2]);
      if (a >= 0 && b >= 0) {
        decodificado += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    decodificado += resto[i];
  }
  // "/C:/..." is the drive's path.
  if (decodificado.size() >= 3 && decodificado[0] == '/' && decodificado[2] == ':')
    decodificado.erase(0, 1);
  if (decodificado.empty()) return std::nullopt;
  return sistema::caminho_utf8(decodificado);
}

// The schemes this client speaks; anything else is the caller's mistake.
void conferir_url(const std::string& url) {
  // File addresses are settled first, since the host check further down would refuse them. For the
  // rest the order picks the message: no "://" is an invalid address, another scheme is
  // unsupported, and http(s) that cannot be split or has no host is invalid again.
  if (comeca_sem_caixa(url, "file://")) {
    if (!caminho_de_file_windows(url)) throw EntradaInvalida("endereco invalido: " + url);
    return;
  }
  auto dp = url.find("://");
  if (dp == std::string::npos || dp == 0) throw EntradaInvalida("endereco invalido: " + url);
  if (!comeca_sem_caixa(url, "http://") && !comeca_sem_caixa(url, "https://"))
    throw EntradaInvalida("protocolo nao suportado: " + url);
  if (!partes_http(url)) throw EntradaInvalida("endereco invalido: " + url);
}

std::string falha_status(long status, const std::string& razao) {
  std::string msg = "HTTP Error " + std::to_string(status);
  // The reason may be empty, as HTTP/2 sends none; then the text is "HTTP Error 404" with no
  // dangling colon, otherwise "HTTP Error 404: Not Found".
  if (!razao.empty()) msg += ": " + razao;
  return msg;
}

// Receives the body's bytes as they arrive; false stops the transfer.
using AoCorpo = std::function<bool(const char*, std::size_t)>;
// Sees the status and headers once, before the body.
using AoResponder = std::function<bool(long, const std::string&, const ListaCabecalhos&)>;

// Watches one transfer from a thread of its own and cancels it (closes the
// request handle, which fails the blocked call) when it must stop.
class Vigia {
 public:
  // Keeps a reference to the options, which must outlive it. The thread starts in the body, after
  // the members are built and limite_ is set, because vigiar reads them at once. A limit under one
  // second counts as one.
  Vigia(const Opcoes& o, HINTERNET pedido) : opcoes_(o), pedido_(pedido) {
    limite_ = std::chrono::seconds(std::max<long long>(1, o.tempo_limite.count()));
    thread_ = std::thread([this] { vigiar(); });
  }
  ~Vigia() {
    {
      // The lock is released before the join: the watcher needs it again to leave its wait, so
      // joining while holding it would deadlock. Setting fim_ under it keeps the wake-up from
      // falling between the watcher's test and its wait.
      Guarda l(trava_);
      fim_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Called by the transferring thread after each step that moved data; it restarts the wait limit
  // but not the total one.
  void chegou() { ultimo_ = Relogio::now().time_since_epoch().count(); }
  bool interrompido() const { return interrompido_; }
  bool estourou() const { return estourou_; }
  bool estourou_total() const { return estourou_total_; }
  std::chrono::seconds limite() const { return limite_; }
  // The handle, unless the watcher closed it (then the owner must not).
  HINTERNET tomar() { return fechado_.exchange(true) ? nullptr : pedido_; }

 private:
  void vigiar() {
    const auto inicio = Relogio::now();
    Guarda l(trava_);
    while (!fim_) {
      // Wakes every 200 ms to test the limits, so a 30 s limit is noticed at roughly 30 to 30.2 s.
      // The destructor's notify cuts the wait short.
      l.esperar_ate(cv_, Relogio::now() + std::chrono::milliseconds(200));
      if (fim_) break;
      auto agora = Relogio::now();
      Relogio::time_point ultimo{Relogio::duration(ultimo_.load())};
      // One cause is recorded, in this order: the caller's stop, silence, the total limit. The
      // caller's function runs on this thread, with trava_ held, so it must not depend on running
      // in the transferring thread.
      if (opcoes_.interromper && opcoes_.interromper()) interrompido_ = true;
      else if (agora - ultimo > limite_) estourou_ = true;
      else if (opcoes_.tempo_total.count() > 0 && agora - inicio > opcoes_.tempo_total)
        estourou_total_ = true;
      else continue;
      // Closes only after the cause is set: the blocked call fails at once, and falhar must
      // already find the flag to tell a cancelled transfer from a network error.
      if (!fechado_.exchange(true)) ::WinHttpCloseHandle(pedido_);
      break;
    }
  }

  const Opcoes& opcoes_;
  HINTERNET pedido_;
  std::chrono::seconds limite_;
  // Atomic because the transferring thread writes it while the watcher reads it, without the lock.
  // It starts at construction time, so the first wait is measured from there.
  std::atomic<Relogio::rep> ultimo_{Relogio::now().time_since_epoch().count()};
  std::atomic<bool> interrompido_{false}, estourou_{false}, estourou_total_{false};
  std::atomic<bool> fechado_{false};
  Trava trava_;
  std::condition_variable cv_;
  bool fim_ GUARDED_BY(trava_) = false;
  std::thread thread_;
};

std::wstring cabecalho_texto(HINTERNET pedido, DWORD qual) {
  // The first query has no buffer and fails on purpose, leaving the needed size in bytes. Any
  // other error, such as an absent header, gives an empty text.
  DWORD tamanho = 0;
  ::WinHttpQueryHeaders(pedido, qual, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &tamanho, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || tamanho == 0) return {};
  std::wstring w(tamanho / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(pedido, qual, WINHTTP_HEADER_NAME_BY_INDEX, w.data(), &tamanho,
                             WINHTTP_NO_HEADER_INDEX))
    return {};
  // After success the size is in bytes without the terminator, so halving it trims the spare
  // characters: 18 bytes leave 9 characters.
  w.resize(tamanho / sizeof(wchar_t));
  return w;
}

std::string aparar_http(std::string s) {
  const char* ws = " \t\r\n";
  auto a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

ListaCabecalhos lista_de(const std::string& brutos) {
  ListaCabecalhos lista;
  std::size_t p = brutos.find("\r\n");  // the status line goes first
  // p stands on the line break before the line being read. In "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" p
  // is 15 and q is 21, so the line has 21 - 15 - 2 = 4 characters. The closing blank line has no
  // colon and adds nothing.
  while (p != std::string::npos && p + 2 < brutos.size()) {
    std::size_t q = brutos.find("\r\n", p + 2);
    std::string linha = brutos.substr(p + 2, q == std::string::npos ? std::string::npos : q - p - 2);
    // Splits at the first colon only, so a value with colons of its own, such as a time, stays
    // whole. Repeated names stay as separate entries, in order.
    auto dp = linha.find(':');
    if (dp != std::string::npos)
      lista.emplace_back(aparar_http(linha.substr(0, dp)), aparar_http(linha.substr(dp + 1)));
    p = q;
  }
  return lista;
}

// One HTTP(S) exchange: the answer's status, reason and headers go to
// `responder`, its body to `corpo`. FalhaHttp (or Interrompida) on a
// transfer failure.
void trocar(const std::string& metodo, const std::string& url, const std::string& envio,
            const Opcoes& opcoes, const AoResponder& responder, const AoCorpo& corpo) {
  auto u = partes_http(url);
  if (!u) throw EntradaInvalida("endereco invalido: " + url);
  // Declared before the connection and the request, so it is destroyed after them. It stays empty
  // when a jar lends its session, which must survive this call.
  Handle propria;
  HINTERNET sessao;
  if (opcoes.cookies) {
    sessao = static_cast<HINTERNET>(opcoes.cookies->nativo());
  } else {
    propria.reset(nova_sessao());
    sessao = propria.get();
  }
  // Seconds to milliseconds, between 1000 and INT32_MAX: 30 gives 30000, 0 gives 1000, and 3000000
  // would give 3000000000, which does not fit an int and is capped.
  const int ms = static_cast<int>(
      std::min<long long>(INT32_MAX, std::max<long long>(1, opcoes.tempo_limite.count()) * 1000));
  Handle conexao(::WinHttpConnect(sessao, u->host.c_str(), u->porta, 0));
  if (!conexao) throw FalhaHttp(Tipo::conexao, mensagem_winhttp(::GetLastError()));
  HINTERNET pedido = ::WinHttpOpenRequest(conexao.get(), largo_http(metodo).c_str(),
                                          u->caminho.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          u->https ? WINHTTP_FLAG_SECURE : 0);
  if (!pedido) throw FalhaHttp(Tipo::conexao, mensagem_winhttp(::GetLastError()));
  ::WinHttpSetTimeouts(pedido, ms, ms, ms, ms);
  if (!opcoes.seguir_redirecionamentos) {
    DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(pedido, WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);
  } else {
    // A redirect may move between http and https (never onto the disk:
    // WinHTTP speaks no file://).
    DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    ::WinHttpSetOption(pedido, WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);
    DWORD maximo = 10;
    ::WinHttpSetOption(pedido, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maximo, sizeof maximo);
  }
  // Without a jar the request neither stores nor sends cookies by itself; a Cookie header given in
  // the options is still added below.
  if (!opcoes.cookies) {
    DWORD sem = WINHTTP_DISABLE_COOKIES;
    ::WinHttpSetOption(pedido, WINHTTP_OPTION_DISABLE_FEATURE, &sem, sizeof sem);
  }
  for (const auto& [nome, valor] : opcoes.cabecalhos) {
    std::wstring linha = largo_http(nome + ": " + valor);
    ::WinHttpAddRequestHeaders(pedido, linha.c_str(), static_cast<DWORD>(linha.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  }

  // From here the watcher may close the request at any moment. Fechar is declared after it, so on
  // every exit it runs first and claims the handle if still open; then the watcher's destructor
  // stops and joins the thread.
  Vigia vigia(opcoes, pedido);
  struct Fechar {
    Vigia& v;
    ~Fechar() {
      if (HINTERNET h = v.tomar()) ::WinHttpCloseHandle(h);
    }
  } fechar{vigia};
  bool enviado = false;
  // Always throws. The watcher's flags come before the error code, which after a cancel only says
  // that the handle went away. `enviado` separates a peer that was not reached (conexao) from one
  // that had the request (tempo or interrompida).
  auto falhar = [&](DWORD erro) {
    if (vigia.interrompido()) throw Interrompida("transferencia interrompida");
    if (vigia.estourou())
      throw FalhaHttp(enviado ? Tipo::tempo : Tipo::conexao,
                      "tempo esgotado: nenhum dado em " + std::to_string(vigia.limite().count()) +
                          " s");
    if (vigia.estourou_total())
      throw FalhaHttp(enviado ? Tipo::tempo : Tipo::conexao,
                      "tempo esgotado: sem resposta completa em " +
                          std::to_string(opcoes.tempo_total.count()) + " s");
    std::string msg = mensagem_winhttp(erro);
    switch (erro) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      case ERROR_WINHTTP_CANNOT_CONNECT:
        throw FalhaHttp(Tipo::conexao, msg);
      case ERROR_WINHTTP_TIMEOUT:
        throw FalhaHttp(enviado ? Tipo::tempo : Tipo::conexao, msg);
      default:
        throw FalhaHttp(enviado ? Tipo::interrompida : Tipo::conexao, msg);
    }
  };

  LPVOID dados = envio.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(envio.data());
  // The same size is given as the data's length and as the total, so the whole body goes with this
  // one call and no separate write follows.
  DWORD n_envio = static_cast<DWORD>(envio.size());
  if (!::WinHttpSendRequest(pedido, WINHTTP_NO_ADDITIONAL_HEADERS, 0, dados, n_envio, n_envio, 0))
    falhar(::GetLastError());
  enviado = true;
  vigia.chegou();
  if (!::WinHttpReceiveResponse(pedido, nullptr)) falhar(::GetLastError());
  vigia.chegou();

  DWORD status = 0, tamanho = sizeof status;
  ::WinHttpQueryHeaders(pedido, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &tamanho, WINHTTP_NO_HEADER_INDEX);
  std::string razao = estreito_http(cabecalho_texto(pedido, WINHTTP_QUERY_STATUS_TEXT));
  ListaCabecalhos cabecalhos =
      lista_de(estreito_http(cabecalho_texto(pedido, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
  // A refusal by the responder is a normal return, not a failure: the body is left unread, Fechar
  // closes the request, and the caller decides what to throw.
  if (!responder(static_cast<long>(status), razao, cabecalhos)) return;

  std::string bloco(64 * 1024, '\0');
  for (;;) {
    DWORD lidos = 0;
    if (!::WinHttpReadData(pedido, bloco.data(), static_cast<DWORD>(bloco.size()), &lidos))
      falhar(::GetLastError());
    // Zero bytes on a successful read is the end of the body. The block size here is only the
    // reading unit; callers regroup the bytes as they need.
    if (lidos == 0) break;
    vigia.chegou();
    if (!corpo(bloco.data(), lidos)) return;
  }
}

// file:// read from the disk in blocks, with the same stops as a transfer.
// The answer has no status (0), as curl gives for files.
void ler_file(const std::string& url, const Opcoes& opcoes, const AoResponder& responder,
              const AoCorpo& corpo) {
  auto caminho = caminho_de_file_windows(url);
  if (!caminho) throw EntradaInvalida("endereco invalido: " + url);
  int fd = sistema::abrir(*caminho, 0 /* O_RDONLY */);
  if (fd < 0)
    throw FalhaHttp(Tipo::conexao, "o arquivo pedido não existe ou não pôde ser lido.",
                    "Couldn't open file " + sistema::texto_utf8(*caminho));
  // Closes the descriptor on each way out, including exceptions thrown by the responder or the
  // body's receiver.
  struct Fechar {
    int fd;
    ~Fechar() { sistema::fechar(fd); }
  } fechar{fd};
  if (!responder(0, "", {})) return;
  std::string bloco(256 * 1024, '\0');
  for (;;) {
    // Tested before each read, so a stop waits for one block of 256 KB at most.
    if (opcoes.interromper && opcoes.interromper()) throw Interrompida("transferencia interrompida");
    long long n = sistema::ler(fd, bloco.data(), bloco.size());
    if (n < 0)
      throw FalhaHttp(Tipo::interrompida, "nao foi possivel ler " + sistema::texto_utf8(*caminho));
    if (n == 0) break;
    if (!corpo(bloco.data(), static_cast<std::size_t>(n))) return;
  }
}

void transferir(const std::string& metodo, const std::string& url, const std::string& envio,
                const Opcoes& opcoes, const AoResponder& responder, const AoCorpo& corpo) {
  conferir_url(url);
  if (comeca_sem_caixa(url, "file://")) ler_file(url, opcoes, responder, corpo);
  else trocar(metodo, url, envio, opcoes, responder, corpo);
}

}  // namespace

// Answers false where requisitar would throw: a bad address, another scheme or an empty host.
bool endereco_http(const std::string& url) { return partes_http(url).has_value(); }

std::optional<std::filesystem::path> caminho_de_arquivo(const std::string& url) {
  return caminho_de_file_windows(url);
}

// The jar is the session itself, so requests given the same Cookies share what they receive. It
// must outlive the calls using it, as trocar borrows the handle without owning it.
Cookies::Cookies() { compartilhado_ = nova_sessao(); }
Cookies::~Cookies() { ::WinHttpCloseHandle(static_cast<HINTERNET>(compartilhado_)); }

// An error status is not a failure here: a 404 comes back as a Resposta with its body. Only an
// address mistake, a failed or stopped transfer, or a body over the limit throws.
Resposta requisitar(const std::string& metodo, const std::string& url, const std::string& corpo,
                    const Opcoes& opcoes) {
  Resposta r;
  bool excedeu = false;
  auto responder = [&](long status, const std::string& razao, const ListaCabecalhos& cab) {
    r.status = status;
    r.razao = razao;
    r.cabecalhos = cab;
    // A body announced as too long is refused before any of it is read.
    if (opcoes.limite_corpo) {
      for (const auto& [nome, valor] : cab) {
        // Length 14 plus the prefix test amounts to equality without regard to case, so a longer
        // name that begins the same way does not count.
        if (nome.size() == 14 && comeca_sem_caixa(nome, "content-length") &&
            std::strtoull(valor.c_str(), nullptr, 10) > opcoes.limite_corpo)
          excedeu = true;
      }
    }
    return !excedeu;
  };
  auto receber = [&](const char* dados, std::size_t n) {
    // The length is tested before appending, so the limit is never passed in memory: with a limit
    // of 100 and 90 held, 20 more are refused, while 10 fit exactly. It also covers answers that
    // announce no length.
    if (opcoes.limite_corpo && r.corpo.size() + n > opcoes.limite_corpo) {
      excedeu = true;
      return false;
    }
    r.corpo.append(dados, n);
    return true;
  };
  transferir(metodo, url, corpo, opcoes, responder, receber);
  // Both ways of exceeding end transferir with a plain return, so the failure must be raised here;
  // otherwise a cut body would pass for a complete one.
  if (excedeu)
    throw FalhaHttp(Tipo::excesso,
                    "resposta maior que " + std::to_string(opcoes.limite_corpo) + " bytes");
  return r;
}

void baixar_corpo(const std::string& url, const Opcoes& opcoes, std::size_t bloco,
                  const std::function<void(const char*, std::size_t)>& escrever) {
  // A block of zero would leave no room in the buffer and the copying loop would never advance.
  const std::size_t tamanho_bloco = bloco == 0 ? 1 : bloco;
  std::string buffer;
  buffer.reserve(tamanho_bloco);
  long status_final = 0;
  std::string razao_final;
  bool respondido = false;
  auto entregar = [&] {
    if (buffer.empty()) return;
    escrever(buffer.data(), buffer.size());
    buffer.clear();
  };
  auto responder = [&](long status, const std::string& razao, const ListaCabecalhos& cab) {
    respondido = true;
    status_final = status;
    razao_final = razao;
    // An exception from the caller's function passes straight up through trocar, whose destructors
    // close the request and stop the watcher.
    if (opcoes.ao_responder) opcoes.ao_responder(status, cab);
    // The body of a refusal is not the file: it is not read.
    return status < 400;
  };
  auto receber = [&](const char* dados, std::size_t n) {
    std::size_t feito = 0;
    while (feito < n) {
      // Takes what is left or what fits, whichever is less. With blocks of 4, 10 bytes go out as 4
      // and 4, and 2 wait for the next arrival. A full buffer is emptied at once, so there is room
      // on every turn.
      std::size_t cabe = std::min(n - feito, tamanho_bloco - buffer.size());
      buffer.append(dados + feito, cabe);
      feito += cabe;
      if (buffer.size() >= tamanho_bloco) entregar();
    }
    return true;
  };
  try {
    transferir("GET", url, "", opcoes, responder, receber);
  } catch (const FalhaHttp&) {
    // What arrived before the failure is handed over first, so a caller can
    // resume after it; what the sink throws then goes first.
    if (respondido) entregar();
    throw;
  }
  // Thrown after transferir returned, since a refused answer stops it without an error. The buffer
  // is empty in that case, so the sink receives nothing.
  if (status_final >= 400) throw falha_de_status(status_final, falha_status(status_final, razao_final));
  // The last block, usually shorter than the others; an empty body makes no call to the sink.
  entregar();
}

}  // namespace prospeccao::http
