// Failure kinds of the whole program. Every failure carries a short
// Portuguese message meant for the user; the HTTP layer maps each kind to one
// fixed status in a single place (ui/respostas).
//
//   EntradaInvalida  invalid input from a request or a file   -> 400
//   Ocupado          a search job is already running          -> 409
//   FalhaPlataforma  the platform cannot be reached/refuses   -> 502
//   NaoAberta        no search is open                        -> 404
//   FalhaES          input/output or network failure; the download cache
//                    retries these and the activity endpoint answers 503.
//   FalhaServico     an outside lookup service (Minha Receita, Zondra) failed
//                    or answered something unusable                    -> 502
//   Indisponivel     the web-search service cannot be reached or refuses -> 503
//   MuitasTentativas too many failed sign-ins, wait a while             -> 429
//   AcessoNegado     the account may not do this (closed access)        -> 403
//   NaoEncontrado    what the request names does not exist              -> 404
//   Sobrecarga       the server takes no more of this work at the moment;
//                    try again in `segundos`          -> 503 with Retry-After
#pragma once

#include <stdexcept>
#include <string>

namespace prospeccao {

struct Falha : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct EntradaInvalida : Falha {
  using Falha::Falha;
};
struct Ocupado : Falha {
  using Falha::Falha;
};
struct FalhaPlataforma : Falha {
  using Falha::Falha;
};
struct NaoAberta : Falha {
  using Falha::Falha;
};
struct FalhaES : Falha {
  using Falha::Falha;
};
struct FalhaServico : Falha {
  using Falha::Falha;
};
struct Indisponivel : Falha {
  using Falha::Falha;
};
struct MuitasTentativas : Falha {
  using Falha::Falha;
};
struct AcessoNegado : Falha {
  using Falha::Falha;
};
struct NaoEncontrado : Falha {
  using Falha::Falha;
};
struct Sobrecarga : Falha {
  Sobrecarga(const std::string& mensagem, int s) : Falha(mensagem), segundos(s) {}
  int segundos;
};

}  // namespace prospeccao
