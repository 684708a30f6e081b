// Failure kinds of the whole program. Every failure carries a short
// Portuguese message meant for the user; the HTTP layer maps each kind to one
// fixed status in a single place (Pedido::atender_com, rotas/rotas.cpp).
//
//   FalhaInterna     the server itself failed (its disk, its own files, a
//                    library it uses)                                   -> 500
//                    Its what() says what failed and where (paths, library
//                    texts) and goes to the server's error output only; the
//                    person reads mensagem(), a Portuguese sentence.
//   EntradaInvalida  invalid input from a request or a file   -> 400
//   Ocupado          a search job is already running          -> 409
//   FalhaPlataforma  the platform cannot be reached/refuses   -> 502
//   NaoAberta        no search is open                        -> 404
//   FalhaES          input/output or network failure, a FalhaInterna; the
//                    download cache retries these and the activity endpoint
//                    answers 503. Its sentence follows the cause: a full disk
//                    says so.
//   FalhaServico     an outside lookup service (Minha Receita, Zondra) failed
//                    or answered something unusable                    -> 502
//   Indisponivel     the web-search service cannot be reached or refuses -> 503
//   MuitasTentativas too many failed sign-ins, wait a while             -> 429
//   AcessoNegado     the account may not do this (closed access)        -> 403
//   NaoEncontrado    what the request names does not exist              -> 404
//   Sobrecarga       the server takes no more of this work at the moment;
//                    try again in `segundos`          -> 503 with Retry-After
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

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
struct FalhaInterna : Falha {
  FalhaInterna(std::string mensagem, const std::string& detalhe)
      : Falha(detalhe), mensagem_(std::move(mensagem)) {}
  const std::string& mensagem() const noexcept { return mensagem_; }

 private:
  std::string mensagem_;
};

// What a person reads of a failed read or write whose system error is `erro`
// (an errno value; 0 when unknown). A file that reached the size limit of
// the process (EFBIG) meets the same wall as a full disk.
inline std::string mensagem_de_es(int erro) {
  bool cheio = erro == ENOSPC || erro == EFBIG;
#ifdef EDQUOT
  cheio = cheio || erro == EDQUOT;
#endif
  if (cheio) return "O disco do servidor está cheio; nada foi gravado.";
  if (erro == EACCES || erro == EPERM || erro == EROFS)
    return "O servidor não tem permissão de acesso aos seus arquivos; nada foi gravado.";
  return "O servidor não conseguiu ler, gravar ou baixar o que precisava. Tente de novo em instantes.";
}

struct FalhaES : FalhaInterna {
  // `detalhe`: what failed and where; `erro`: the errno behind it, if any.
  explicit FalhaES(const std::string& detalhe, int erro = 0)
      : FalhaInterna(mensagem_de_es(erro), detalhe) {}
  // The same with the file system's error code (any platform's).
  FalhaES(const std::string& detalhe, const std::error_code& ec) : FalhaES(detalhe, errno_de(ec)) {}
  FalhaES(std::string mensagem, const std::string& detalhe) : FalhaInterna(std::move(mensagem), detalhe) {}

 private:
  static int errno_de(const std::error_code& ec) {
    const std::error_condition c = ec.default_error_condition();
    return c.category() == std::generic_category() ? c.value() : 0;
  }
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
