// What a request asks of an answer that can go out gzip-compressed and be
// revalidated: Accept-Encoding naming gzip (or "*") with a weight above
// zero, and If-None-Match with the entity tags the browser holds.
//
// Answers that use neither stay as they always were ("Cache-Control:
// no-store", no tag). Answers that use them carry "ETag", "Cache-Control:
// no-cache" (kept, asked again every time) and "Vary: Accept-Encoding", and
// are 304 without a body when the tag the browser holds is the current one.
// They name HTTP/1.1 in their status line, with "Connection: close" (one
// request per connection all the same): browsers ignore the ETag of an
// HTTP/1.0 answer and would never ask again with If-None-Match.
#pragma once

#include <string>
#include <string_view>

#include "prospeccao/transporte/conexao.h"

namespace prospeccao::rotas {

struct Negociacao {
  bool gzip = false;                 // the answer may go compressed
  bool condicional = false;          // If-None-Match was sent
  std::string se_nao_for;            // its values, joined with ", "
  bool pede_algo() const { return gzip || condicional; }
  // If-None-Match names `etiqueta` (weak comparison, as for GET), or "*".
  bool ja_tem(std::string_view etiqueta) const;
};

Negociacao negociacao_de(const transporte::Cabecalhos& cabecalhos);

// One Accept-Encoding value (a list of codings with optional ";q=" weights).
bool aceita_gzip(std::string_view accept_encoding);
// One If-None-Match value (a list of entity tags, or "*") against a tag.
bool etiqueta_confere(std::string_view if_none_match, std::string_view etiqueta);

}  // namespace prospeccao::rotas
