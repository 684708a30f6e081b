// A small HTTP(S) client over libcurl, used for the register mirror, the
// activity table and, later, the outside services.
//
// Network failures, time-outs and HTTP error statuses (>= 400) are FalhaES
// whose message says what happened ("HTTP Error 404: Not Found", a time-out,
// a refused connection). A URL without a scheme curl can speak is
// EntradaInvalida (not retried by callers).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace prospeccao::http {

using ListaCabecalhos = std::vector<std::pair<std::string, std::string>>;

struct Opcoes {
  ListaCabecalhos cabecalhos;
  // Limit on connecting and on each wait for data (no total limit).
  std::chrono::seconds tempo_limite{180};
  bool seguir_redirecionamentos = true;
  // baixar_corpo only: sees the final answer's status and headers once,
  // before its first body byte (after the transfer when the body is empty),
  // whatever the status; what it throws stops the transfer and propagates.
  std::function<void(long status, const ListaCabecalhos& cabecalhos)> ao_responder;
  // baixar_corpo only: asked while the transfer runs (several times a
  // second, also while no data comes); true stops it with a FalhaES.
  std::function<bool()> interromper;
};

struct Resposta {
  long status = 0;
  std::string corpo;
  ListaCabecalhos cabecalhos;
};

// GET or POST with the whole body in memory; statuses >= 400 are answered, not
// thrown, so callers can read a refusal's body.
Resposta requisitar(const std::string& metodo, const std::string& url, const std::string& corpo,
                    const Opcoes& opcoes);

// GET `url` streaming the body to the already open `escrever` sink in blocks
// (each block handed over as it arrives, at most `bloco` bytes at a time).
// Throws FalhaES on a network failure or an HTTP error status; the bytes
// received before a network failure are handed over first. Exceptions thrown
// by `escrever` abort the transfer and propagate unchanged.
void baixar_corpo(const std::string& url, const Opcoes& opcoes, std::size_t bloco,
                  const std::function<void(const char*, std::size_t)>& escrever);

}  // namespace prospeccao::http
