// What the HTTP layer hands to the handler of one request: the request line
// and headers as parsed, and the connection to read the body from and write
// the one answer to. Nothing here knows routes or the program's state.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/partes.h"

namespace prospeccao::transporte {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

struct Requisicao {
  std::string metodo;
  std::string alvo;  // request target as sent (path and query)
  Cabecalhos cabecalhos;
  std::string endereco_cliente;
};

// The body announced by Content-Length did not arrive whole: the request is
// answered as an invalid body, never as a failure of the server.
struct CorpoIncompleto : FalhaES {
  using FalhaES::FalhaES;
};

class Conexao {
 public:
  virtual ~Conexao() = default;
  // Reads exactly `n` bytes of the body; CorpoIncompleto when they do not
  // arrive before the deadline or the peer stops sending.
  virtual std::string ler_corpo(std::size_t n) = 0;
  // The same `n` bytes handed to `parte` a block at a time as they arrive,
  // never held whole (large bodies go to a file); CorpoIncompleto as above.
  virtual void ler_corpo_em_partes(std::size_t n,
                                   const std::function<void(std::string_view)>& parte);
  // Writes the status line, the HTTP layer's Server and Date headers, the
  // given headers in order, the blank line and the body.
  virtual void escrever(int status, const Cabecalhos& cabecalhos, std::string_view corpo) = 0;
  // The same with the body in pieces, sent one after the other.
  virtual void escrever_partes(int status, const Cabecalhos& cabecalhos, const Partes& partes);
  // The answer's status line names HTTP/1.1 instead of HTTP/1.0 (the
  // connection still closes after it, and the answer says so): browsers
  // revalidate by ETag only what came as HTTP/1.1.
  void como_http11() { http11_ = true; }

 protected:
  bool http11_ = false;
};

}  // namespace prospeccao::transporte
