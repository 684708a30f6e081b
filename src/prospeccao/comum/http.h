// A small HTTP(S) client, used for the register mirror, the activity table,
// the outside services and the platform: libcurl (http_posix.cpp) or, on
// Windows, WinHTTP with file:// read from the disk (http_windows.cpp).
//
// Network failures, time-outs and HTTP error statuses (>= 400) are FalhaES
// whose what() says what happened in the library's words ("HTTP Error 404:
// Not Found", curl's own text), for the error output, and whose mensagem()
// says it in Portuguese for a person, starting in lower case so that it can
// follow "Não foi possível falar com ...: " ("a conexão foi recusada; ..."). A URL without a scheme curl can speak is
// EntradaInvalida (not retried by callers). Failures of the transfer itself
// are FalhaHttp, a FalhaES that also says at which stage it failed, so that
// callers of outside services can tell "not reachable" from "no answer".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "prospeccao/comum/falhas.h"

namespace prospeccao::http {

using ListaCabecalhos = std::vector<std::pair<std::string, std::string>>;
// Asked while a transfer runs; true gives it up (Opcoes::interromper).
using Interromper = std::function<bool()>;

struct FalhaHttp : FalhaES {
  enum class Tipo {
    conexao,      // the peer was never reached, or the request not sent
    tempo,        // the request went out and the answer did not come in time
    interrompida, // the request went out and the connection broke
    excesso,      // the body grew past Opcoes::limite_corpo
  };
  // `detalhe` in the library's words; the person's sentence from `t`.
  FalhaHttp(Tipo t, const std::string& detalhe) : FalhaES(causa(t), detalhe), tipo(t) {}
  FalhaHttp(Tipo t, std::string mensagem, const std::string& detalhe)
      : FalhaES(std::move(mensagem), detalhe), tipo(t) {}
  Tipo tipo;

  static std::string causa(Tipo t) {
    switch (t) {
      case Tipo::conexao:
        return "o endereço não atendeu; confira o endereço e se o servidor está no ar.";
      case Tipo::tempo:
        return "a resposta não chegou a tempo; tente de novo em instantes.";
      case Tipo::interrompida:
        return "a conexão caiu antes de a resposta chegar inteira; tente de novo.";
      case Tipo::excesso:
        return "a resposta passou do tamanho aceito.";
    }
    return "a conexão falhou; tente de novo.";
  }
};

// An HTTP error status (>= 400) of a download: `detalhe` as the library
// words it, the person's sentence with the status.
inline FalhaES falha_de_status(long status, const std::string& detalhe) {
  return FalhaES("o servidor respondeu com o erro HTTP " + std::to_string(status) + ".", detalhe);
}

// A transfer stopped by its caller's Opcoes::interromper (the process is
// ending, or the work it was for was given up). Not a failure of the peer:
// callers that count failures let it pass.
struct Interrompida : FalhaES {
  explicit Interrompida(const std::string& detalhe) : FalhaES("a transferência foi interrompida.", detalhe) {}
};

// An in-memory cookie jar: empty when made, never read from or written to
// disk, gone with the object. Requests that name it keep the cookies the
// server sets and send them back (a sign-in, then calls that carry its
// cookie). One request at a time may use a jar.
class Cookies {
 public:
  Cookies();
  ~Cookies();
  Cookies(const Cookies&) = delete;
  Cookies& operator=(const Cookies&) = delete;
  void* nativo() const { return compartilhado_; }  // CURLSH, or WinHTTP's session

 private:
  void* compartilhado_ = nullptr;
};

struct Opcoes {
  // Sent in this order. An empty value removes a header curl would add by
  // itself (as "Expect" on large bodies).
  ListaCabecalhos cabecalhos;
  // Limit on connecting and on each wait for data (no total limit).
  std::chrono::seconds tempo_limite{180};
  // Limit on the whole exchange, redirects included; 0: none.
  std::chrono::seconds tempo_total{0};
  bool seguir_redirecionamentos = true;
  // requisitar only: bodies longer than this many bytes are refused while
  // they arrive (FalhaHttp excesso); 0: no limit.
  std::size_t limite_corpo = 0;
  // Cookies kept between requests; none when null.
  Cookies* cookies = nullptr;
  // baixar_corpo only: sees the final answer's status and headers once,
  // before its first body byte (after the transfer when the body is empty),
  // whatever the status; what it throws stops the transfer and propagates.
  std::function<void(long status, const ListaCabecalhos& cabecalhos)> ao_responder;
  // Asked while the transfer runs (several times a second, at least once a
  // second while no data comes); true stops it with Interrompida.
  Interromper interromper;
};

struct Resposta {
  long status = 0;
  std::string razao;  // reason phrase of the last status line ("Not Found")
  std::string corpo;
  ListaCabecalhos cabecalhos;
};

// Sets up libcurl, and OpenSSL under it, for the whole process; the first
// request does it otherwise. A program whose requests run on short-lived
// threads (the server's connection threads) calls it first, on its main
// thread: the per-thread state that the set-up leaves behind then belongs to
// a thread that lives as long as the process, instead of being lost when the
// thread that happened to make the first request ends.
void iniciar();

// GET or POST with the whole body in memory (a POST carries a Content-Length);
// statuses >= 400 are answered, not thrown, so callers can read a refusal's
// body.
Resposta requisitar(const std::string& metodo, const std::string& url, const std::string& corpo,
                    const Opcoes& opcoes);

// GET `url` streaming the body to the already open `escrever` sink in blocks
// (each block handed over as it arrives, at most `bloco` bytes at a time).
// Throws FalhaES on a network failure or an HTTP error status; the bytes
// received before a network failure are handed over first. Exceptions thrown
// by `escrever` abort the transfer and propagate unchanged.
void baixar_corpo(const std::string& url, const Opcoes& opcoes, std::size_t bloco,
                  const std::function<void(const char*, std::size_t)>& escrever);

// True when `url` parses as an http or https URL with a host.
bool endereco_http(const std::string& url);

// The local path a file:// URL names ("file:///pasta/arq"; on Windows also
// "file:///C:/pasta/arq", percent escapes decoded); nothing for another URL.
std::optional<std::filesystem::path> caminho_de_arquivo(const std::string& url);

}  // namespace prospeccao::http
