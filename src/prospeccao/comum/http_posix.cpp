// libcurl behind the two calls of http.h. One easy handle per call, cleaned up
// on every path; nothing is shared between calls except curl's global init.
#include "prospeccao/comum/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "prospeccao/comum/falhas.h"

namespace prospeccao::http {

namespace {

// curl_global_init is not thread-safe on every build; run it once.
void iniciar_curl() {
  static std::once_flag feito;
  std::call_once(feito, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void iniciar() { iniciar_curl(); }

namespace {

struct LiberarEasy {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LiberarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct LiberarUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, LiberarEasy>;
using Lista = std::unique_ptr<curl_slist, LiberarLista>;

// The schemes this client speaks. Anything else (or no scheme at all, which
// curl would otherwise guess as http) is the caller's mistake, not a network
// failure, so it is refused before any connection and never retried.
void conferir_url(const std::string& url) {
  std::unique_ptr<CURLU, LiberarUrl> u(curl_url());
  if (!u) throw FalhaES("sem memoria para o endereco");
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw EntradaInvalida("endereco invalido: " + url);
  char* esquema = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &esquema, 0) != CURLUE_OK || !esquema)
    throw EntradaInvalida("endereco invalido: " + url);
  std::string e(esquema);
  curl_free(esquema);
  if (e != "http" && e != "https" && e != "file")
    throw EntradaInvalida("protocolo nao suportado: " + url);
}

// What the header callback learns: the last status line (a redirect chain
// starts a new one at each hop) and the headers that follow it.
struct Cabecalhos {
  std::string razao;
  std::vector<std::pair<std::string, std::string>> lista;
};

std::string aparar_ascii(std::string s) {
  const char* ws = " \t\r\n";
  auto a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

size_t ao_cabecalho(char* dados, size_t tam, size_t n, void* usuario) {
  auto* c = static_cast<Cabecalhos*>(usuario);
  std::string linha(dados, tam * n);
  if (linha.rfind("HTTP/", 0) == 0) {
    c->lista.clear();
    c->razao.clear();
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    auto sp1 = linha.find(' ');
    if (sp1 != std::string::npos) {
      auto sp2 = linha.find(' ', sp1 + 1);
      if (sp2 != std::string::npos) c->razao = aparar_ascii(linha.substr(sp2 + 1));
    }
  } else {
    auto dp = linha.find(':');
    if (dp != std::string::npos)
      c->lista.emplace_back(aparar_ascii(linha.substr(0, dp)), aparar_ascii(linha.substr(dp + 1)));
  }
  return tam * n;
}

// Watches each wait for data: the time since the last body byte arrived.
// curl's own low-speed check averages over several seconds, so a body that
// stops after a burst would run on well past the limit.
struct Vigia {
  std::chrono::steady_clock::duration limite{};
  std::chrono::steady_clock::time_point ultimo = std::chrono::steady_clock::now();
  curl_off_t recebido = 0;
  bool estourou = false;
  const std::function<bool()>* interromper = nullptr;
  bool interrompido = false;
};

int ao_progresso(void* usuario, curl_off_t, curl_off_t baixado, curl_off_t, curl_off_t enviado) {
  auto* v = static_cast<Vigia*>(usuario);
  if (v->interromper && *v->interromper && (*v->interromper)()) {
    v->interrompido = true;
    return 1;
  }
  auto agora = std::chrono::steady_clock::now();
  if (baixado + enviado != v->recebido) {
    v->recebido = baixado + enviado;
    v->ultimo = agora;
    return 0;
  }
  if (agora - v->ultimo > v->limite) {
    v->estourou = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

Easy preparar(const std::string& url, const Opcoes& opcoes, Lista& lista, char* erro,
              Cabecalhos& cab, Vigia& vigia) {
  iniciar_curl();
  conferir_url(url);
  Easy c(curl_easy_init());
  if (!c) throw FalhaES("nao foi possivel iniciar o cliente HTTP");
  for (const auto& [nome, valor] : opcoes.cabecalhos) {
    std::string linha = nome + ": " + valor;
    curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
    if (!nova) throw FalhaES("sem memoria para os cabecalhos");
    lista.release();
    lista.reset(nova);
  }
  long segundos = static_cast<long>(opcoes.tempo_limite.count());
  if (segundos < 1) segundos = 1;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // A redirect may move between http and https, never onto the local disk.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, opcoes.seguir_redirecionamentos ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, segundos);
  if (opcoes.tempo_total.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(opcoes.tempo_total.count()));
  // "Each wait for data": no byte for the whole limit ends the transfer; a
  // slow but moving download goes on.
  vigia.limite = std::chrono::seconds(segundos);
  vigia.ultimo = std::chrono::steady_clock::now();
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ao_progresso);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &vigia);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ao_cabecalho);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &cab);
  if (lista) curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista.get());
  if (opcoes.cookies) {
    curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(opcoes.cookies->nativo()));
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // turns the cookie engine on, no file read
  }
  erro[0] = '\0';
  return c;
}

// Whether the request left this side: a failure before that means the peer
// was never reached; after it, the peer had the request and did not answer.
bool pedido_enviado(CURL* h) {
  long enviado = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &enviado);
  return enviado > 0;
}

// What a person reads of a failed transfer, in Portuguese; curl's own text
// stays the failure's detail (what()).
std::string causa_curl(CURLcode rc, bool enviado, bool com_total) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "o nome do servidor não foi encontrado; confira o endereço.";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "o proxy da rede não foi encontrado; confira a configuração da rede.";
    case CURLE_COULDNT_CONNECT:
      return "a conexão foi recusada; confira o endereço e se o servidor está no ar.";
    case CURLE_OPERATION_TIMEDOUT:
      return enviado && com_total ? "a resposta não chegou a tempo; tente de novo em instantes."
                                  : "o servidor não atendeu a tempo; tente de novo em instantes.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return "a conexão segura (HTTPS) não pôde ser feita; confira o endereço e o certificado do servidor.";
    case CURLE_FILE_COULDNT_READ_FILE:
      return "o arquivo pedido não existe ou não pôde ser lido.";
    default:
      return FalhaHttp::causa(enviado ? FalhaHttp::Tipo::interrompida : FalhaHttp::Tipo::conexao);
  }
}

[[noreturn]] void falha_curl(CURL* h, CURLcode rc, const char* erro, const Vigia& vigia,
                             const Opcoes& opcoes) {
  using Tipo = FalhaHttp::Tipo;
  const bool enviado = pedido_enviado(h);
  if (vigia.interrompido) throw Interrompida("transferencia interrompida");
  if (vigia.estourou)
    throw FalhaHttp(enviado ? Tipo::tempo : Tipo::conexao, "o servidor parou de responder; tente de novo em instantes.",
                    "tempo esgotado: nenhum dado em " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(vigia.limite).count()) +
                        " s");
  std::string msg = erro[0] ? std::string(erro) : std::string(curl_easy_strerror(rc));
  const std::string causa = causa_curl(rc, enviado, opcoes.tempo_total.count() > 0);
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      throw EntradaInvalida(msg);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      throw FalhaHttp(Tipo::conexao, causa, msg);
    case CURLE_OPERATION_TIMEDOUT:
      // Only callers that asked for a total limit can meet it after the
      // request went out; the connect limit is always there.
      if (enviado && opcoes.tempo_total.count() > 0)
        msg = "tempo esgotado: sem resposta completa em " + std::to_string(opcoes.tempo_total.count()) + " s";
      throw FalhaHttp(enviado ? Tipo::tempo : Tipo::conexao, causa, msg);
    case CURLE_FILESIZE_EXCEEDED:
      throw FalhaHttp(Tipo::excesso, "resposta maior que " + std::to_string(opcoes.limite_corpo) + " bytes");
    default:
      throw FalhaHttp(enviado ? Tipo::interrompida : Tipo::conexao, causa, msg);
  }
}

std::string falha_status(long status, const std::string& razao) {
  std::string msg = "HTTP Error " + std::to_string(status);
  if (!razao.empty()) msg += ": " + razao;
  return msg;
}

// State of one streamed download, reached from the write callback.
struct Transferencia {
  CURL* h = nullptr;
  std::size_t bloco = 0;
  const std::function<void(const char*, std::size_t)>* escrever = nullptr;
  const Opcoes* opcoes = nullptr;
  const Cabecalhos* cabecalhos = nullptr;
  bool respondido = false;         // ao_responder already called
  std::string buffer;
  long status_erro = 0;            // an error status seen before the body
  std::exception_ptr excecao;      // thrown by the sink, rethrown after curl returns

  // The caller's look at the answer, once; false when it threw.
  bool responder(long status) {
    if (respondido) return true;
    respondido = true;
    if (!opcoes->ao_responder) return true;
    try {
      opcoes->ao_responder(status, cabecalhos->lista);
    } catch (...) {
      excecao = std::current_exception();
      return false;
    }
    return true;
  }

  void entregar() {
    if (buffer.empty()) return;
    (*escrever)(buffer.data(), buffer.size());
    buffer.clear();
  }
};

size_t ao_corpo_streaming(char* dados, size_t tam, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  std::size_t total = tam * n;
  long status = 0;
  curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
  if (!t->responder(status)) return 0;
  if (status >= 400) {
    // The body of a refusal is not the file: stop without writing it.
    t->status_erro = status;
    return 0;
  }
  try {
    std::size_t feito = 0;
    while (feito < total) {
      std::size_t cabe = std::min(total - feito, t->bloco - t->buffer.size());
      t->buffer.append(dados + feito, cabe);
      feito += cabe;
      if (t->buffer.size() >= t->bloco) t->entregar();
    }
  } catch (...) {
    t->excecao = std::current_exception();
    return 0;
  }
  return total;
}

// A body kept in memory, bounded while it arrives: a peer that sends without
// end is cut off at the limit instead of filling the memory.
struct Memoria {
  std::string* corpo = nullptr;
  std::size_t limite = 0;  // 0: none
  bool excedeu = false;
};

size_t ao_corpo_memoria(char* dados, size_t tam, size_t n, void* usuario) {
  auto* m = static_cast<Memoria*>(usuario);
  std::size_t total = tam * n;
  if (m->limite && m->corpo->size() + total > m->limite) {
    m->excedeu = true;
    return 0;  // aborts the transfer
  }
  m->corpo->append(dados, total);
  return total;
}

}  // namespace

bool endereco_http(const std::string& url) {
  std::unique_ptr<CURLU, LiberarUrl> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* esquema = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && esquema && host &&
            *host && (std::string_view(esquema) == "http" || std::string_view(esquema) == "https");
  curl_free(esquema);
  curl_free(host);
  return ok;
}

std::optional<std::filesystem::path> caminho_de_arquivo(const std::string& url) {
  constexpr std::string_view ARQUIVO = "file://";
  if (url.compare(0, ARQUIVO.size(), ARQUIVO) != 0) return std::nullopt;
  return std::filesystem::path(url.substr(ARQUIVO.size()));
}

Cookies::Cookies() {
  iniciar_curl();
  CURLSH* sh = curl_share_init();
  if (!sh) throw FalhaES("nao foi possivel iniciar o cliente HTTP");
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  compartilhado_ = sh;
}

Cookies::~Cookies() { curl_share_cleanup(static_cast<CURLSH*>(compartilhado_)); }

Resposta requisitar(const std::string& metodo, const std::string& url, const std::string& corpo,
                    const Opcoes& opcoes) {
  Lista lista;
  char erro[CURL_ERROR_SIZE];
  Cabecalhos cab;
  Vigia vigia;
  vigia.interromper = &opcoes.interromper;
  Easy c = preparar(url, opcoes, lista, erro, cab, vigia);
  Resposta r;
  CURL* h = c.get();
  if (metodo == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
  } else if (metodo != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, metodo.c_str());
    if (!corpo.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
    }
  }
  Memoria memoria{&r.corpo, opcoes.limite_corpo};
  if (opcoes.limite_corpo)
    // A body announced as too long is refused before any of it is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opcoes.limite_corpo));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ao_corpo_memoria);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &memoria);
  CURLcode rc = curl_easy_perform(h);
  if (memoria.excedeu)
    throw FalhaHttp(FalhaHttp::Tipo::excesso,
                    "resposta maior que " + std::to_string(opcoes.limite_corpo) + " bytes");
  if (rc != CURLE_OK) falha_curl(h, rc, erro, vigia, opcoes);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  r.razao = std::move(cab.razao);
  r.cabecalhos = std::move(cab.lista);
  return r;
}

void baixar_corpo(const std::string& url, const Opcoes& opcoes, std::size_t bloco,
                  const std::function<void(const char*, std::size_t)>& escrever) {
  Lista lista;
  char erro[CURL_ERROR_SIZE];
  Cabecalhos cab;
  Vigia vigia;
  vigia.interromper = &opcoes.interromper;
  Easy c = preparar(url, opcoes, lista, erro, cab, vigia);
  CURL* h = c.get();
  Transferencia t;
  t.h = h;
  t.bloco = bloco == 0 ? 1 : bloco;
  t.escrever = &escrever;
  t.opcoes = &opcoes;
  t.cabecalhos = &cab;
  t.buffer.reserve(t.bloco);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ao_corpo_streaming);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(h);
  if (t.excecao) std::rethrow_exception(t.excecao);
  if (t.status_erro) throw falha_de_status(t.status_erro, falha_status(t.status_erro, cab.razao));
  if (rc != CURLE_OK) {
    // What arrived before the failure is handed over first, so a caller can
    // resume after it; what the sink throws then goes first.
    if (t.respondido) t.entregar();
    falha_curl(h, rc, erro, vigia, opcoes);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An answer without a body never reached the write callback.
  if (!t.responder(status)) std::rethrow_exception(t.excecao);
  // file:// answers no status (0); an error status with an empty body never
  // reached the write callback.
  if (status >= 400) throw falha_de_status(status, falha_status(status, cab.razao));
  t.entregar();
}

}  // namespace prospeccao::http
