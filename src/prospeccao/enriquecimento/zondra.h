// Public web search of one company through the local search service Zondra:
// a few questions (own site, staff mentions, network pages, a LinkedIn
// profile for each of up to four people), distilled into a web-search record.
//
// `buscar` is the only network call (POST {base}/api/search). A service that
// cannot be reached or answers an error status is Indisponivel("Zondra
// indisponível em {base}", 503 at the endpoints); any other failure (no
// answer in time, a body that is not a JSON object, hits that are not a
// list) is FalhaServico (502). A search sends its questions one after the
// other and stops at the first failure; nothing of it is kept then. A search
// given up through `interromper` ends in http::Interrompida.
//
// Every name and text comparison works on folded text (lower case, accents
// removed) and is a plain substring test.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/http.h"
#include "prospeccao/comum/json.h"

namespace prospeccao::zondra {

extern const std::string BASE_PADRAO;  // "http://127.0.0.1:3000"
extern const std::array<std::string, 4> SINAIS_QUADRO;
extern const std::array<std::string, 5> SINAIS_PJ;
constexpr std::size_t LIMITE_PERFIS = 4;
constexpr std::size_t LIMITE_RESPOSTA = 5 * 1024 * 1024;

// The public web domains of the networks, lower case, without "www.".
extern const std::string DOMINIO_LINKEDIN;   // "linkedin.com"
extern const std::string DOMINIO_INSTAGRAM;  // "instagram.com"
extern const std::string DOMINIO_FACEBOOK;   // "facebook.com"

struct Rede {
  std::string chave;   // "linkedin"
  std::string marca;   // what a URL of the network's pages contains
  std::string rotulo;  // "LinkedIn"
};
extern const std::array<Rede, 3> REDES;  // linkedin, instagram, facebook, in this order

// The base in use: ZONDRA_URL when it is an http(s) URL with a host, else
// BASE_PADRAO (a variable that is set but empty or not such a URL counts as
// unset).
std::string base();

// One question; the parsed answer, always a JSON object.
Json buscar(const std::string& base, const std::string& consulta, int timeout = 25,
           const http::Interromper& interromper = {});

// Search result records {"titulo", "url", "trecho", "provedor", "erro"}:
// from the answer's first hit (an empty hit when there is none), and from
// every hit that is an object, in order.
Json ler_busca(const Json& resposta);
Json listar_resultados(const Json& resposta);

std::string nome_busca(const std::string& razao_social);
std::string nome_pessoal(const std::string& nome);
// {"site", "quadro", "linkedin", "redes"} for a company record.
Json consultas(const Json& empresa);
std::string consulta_perfil(const std::string& pessoa, const std::string& razao_social);
// Up to LIMITE_PERFIS people {"nome", "qualificacao"} worth a profile search,
// administrators first.
Json pessoas(const Json& socios);

bool cita_quadro(std::string_view texto);
std::vector<std::string> _tokens(std::string_view nome, std::size_t minimo);
bool menciona(std::string_view nome, std::string_view texto);
bool confere_pessoa(std::string_view nome, std::string_view texto);
// At most one finding per network: a copy of the record with "rede".
Json classificar_redes(const Json& registros, std::string_view razao_social);
// The first LinkedIn personal profile that matches the person and the
// company, or the empty profile record.
Json escolher_perfil(const Json& registros, std::string_view pessoa, std::string_view razao_social);

// The whole search of one company. Without `socios` the queue's own partner
// is searched; a given sequence (even empty) is used as it is.
Json pesquisar_empresa(const Json& empresa, const std::string& base = BASE_PADRAO,
                       const std::string& consultado_em = "",
                       const std::optional<Json>& socios = std::nullopt,
                       const http::Interromper& interromper = {});

// The people a fresh search looks for: the partners of the company's
// revalidation record at `revalidacao` when it has some (a record that does
// not parse has none), else the queue's partner, else none.
Json socios_conhecidos(const std::filesystem::path& revalidacao, const Json& empresa);

}  // namespace prospeccao::zondra
