// The upload client: sends one search of the local library, packed by
// compactar, to a platform (this same server in hosted mode), whose import
// endpoint stores it as a new search and answers its library summary.
//
// Two ways in: `enviar` signs in with the user's platform e-mail and password
// and uploads with the sign-in cookie (a fresh in-memory jar per call; the
// password goes into that one sign-in request and nowhere else);
// `enviar_token` uploads with an upload token the platform issued, in an
// "Authorization: Bearer" header. Both check the address and pack before any
// network use, keep no state between calls and take no lock; the sign-in may
// take 30 s and the upload 120 s, each as a whole (connecting, sending and
// the whole answer), so a platform that trickles its answer is cut off in
// time. Redirects are not followed: the exchange never needs them, and a
// password or token must not travel on to another address.
//
// Failures: EntradaInvalida for "endereco invalido", "pesquisa incompleta",
// "pesquisa grande demais" and an answer that is not a UTF-8 JSON object;
// FalhaPlataforma for an error answer (message from _erro_http) and for a
// platform that cannot be reached ("Não foi possível falar com a plataforma: "
// and the cause).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "prospeccao/comum/http.h"
#include "prospeccao/comum/json.h"

namespace prospeccao::plataforma {

namespace fs = std::filesystem;

inline constexpr std::chrono::seconds TEMPO_ENTRADA{30};
inline constexpr std::chrono::seconds TEMPO_ENVIO{120};

// The whole-exchange limits of one call; tests shorten them.
struct Prazos {
  std::chrono::seconds entrada = TEMPO_ENTRADA;
  std::chrono::seconds envio = TEMPO_ENVIO;
};

// The text trimmed, every "/" at its end removed; it must be an http or https
// URL (scheme in any case) with a host. The trimmed text is the address: the
// paths "/api/login" and "/api/pesquisas/importar" are appended to it.
std::string endereco_plataforma(const std::string& texto);

Json enviar(const fs::path& pasta, const Json& meta, const std::string& endereco,
            const std::string& email, const std::string& senha, Prazos prazos = {});
Json enviar_token(const fs::path& pasta, const Json& meta, const std::string& endereco,
                  const std::string& token, Prazos prazos = {});

// POSTs the package to the import path of `endereco` with `extras` after the
// Content-Type, within the whole-exchange limit `opcoes.tempo_total`; the
// platform's answer as a JSON object.
Json _publicar(const std::string& endereco, const std::string& pacote, http::Opcoes opcoes,
               const std::vector<std::pair<std::string, std::string>>& extras);
// The message for an answer whose status is outside 200 to 299.
std::string _erro_http(const http::Resposta& resposta);

}  // namespace prospeccao::plataforma
