// One exchange with an outside JSON service (Minha Receita, Zondra): the
// request through comum/http with a bounded body, the answer checked (status
// in 2xx, UTF-8, one JSON value) and every failure told in Portuguese words
// that name the service, for the person who asked.
#pragma once

#include <chrono>
#include <string>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/http.h"
#include "prospeccao/comum/json.h"

namespace prospeccao::servico {

// A FalhaServico that says where the exchange failed: callers that treat an
// unreachable or refusing service apart (503) look at `etapa`.
struct FalhaChamada : FalhaServico {
  enum class Etapa {
    conexao,   // never reached: refused, unknown host, no connection in time
    status,    // answered with a status outside 2xx
    resposta,  // reached, but no usable answer: time-out after sending, a
               // broken connection, a body too long, not UTF-8, not JSON
  };
  FalhaChamada(Etapa e, long s, const std::string& mensagem) : FalhaServico(mensagem), etapa(e), status(s) {}
  Etapa etapa;
  long status = 0;
};

// The service's own answer that what was asked does not exist or is refused
// (Minha Receita: an unknown CNPJ, check digits it does not accept). A
// definite answer about that one thing, not a failure to reach the service:
// a whole-search pass counts these apart, and nothing stored changes.
struct Recusa : FalhaServico {
  using FalhaServico::FalhaServico;
};

struct Chamada {
  std::string servico;  // name shown to the user: "Minha Receita"
  std::string metodo = "GET";
  std::string url;
  std::string corpo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::chrono::seconds prazo{20};  // the whole exchange, redirects included
  std::size_t limite_corpo = 5 * 1024 * 1024;
  // True gives the exchange up (http::Interrompida, passed on as it is).
  http::Interromper interromper;
};

// The answer's JSON value; FalhaChamada otherwise, or http::Interrompida
// when `interromper` gave it up.
Json chamar_json(const Chamada& chamada);

}  // namespace prospeccao::servico
