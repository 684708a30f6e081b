// One request on its way through the server: what the HTTP layer parsed, the
// connection its body comes from, and the shared state. Pedido routes it
// through the route table (tabela.h): the refusals of local mode (a foreign
// Host or Origin), the gate, then the route's handler, whose returned answer
// is written once. Handlers read bodies and build answers with the
// operations below, so the header order on the wire is decided in one place.
//
// A handler reaches only the services it asks Pedido for (the library, the
// accounts, the session and upload tables, ...), each of which guards
// itself; the server's whole state stays out of its hands.
//
// Handlers throw the failure kinds of comum/falhas.h and catch none of them:
// atender() maps each kind to its status in one place. A FalhaInterna's
// details (paths, library texts) go to stderr with the client's address and
// the person reads its sentence; any other failure is reported the same way
// and answered 500 "erro interno".
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prospeccao/acesso/contas.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/partes.h"
#include "prospeccao/rotas/negociacao.h"
#include "prospeccao/rotas/resposta.h"
#include "prospeccao/transporte/conexao.h"

namespace prospeccao::fila {
struct FotoFila;
class MemoriaFila;
}  // namespace prospeccao::fila
namespace prospeccao::biblioteca {
class Biblioteca;
class Atribuicoes;
}  // namespace prospeccao::biblioteca
namespace prospeccao::enriquecer {
class Passada;
}

namespace prospeccao::rotas {

struct Estado;
class TokensEnvio;
class PesquisasAbertas;
class AtividadesGuardadas;
using transporte::Cabecalhos;
using transporte::Conexao;
using transporte::CorpoIncompleto;
using transporte::Requisicao;

// Fixed tables of static files (respostas.cpp). ARQUIVOS: path -> file in
// the web folder; PUBLICOS: paths that pass the gate without a user;
// DOWNLOADS: path -> file inside the web folder; NOMES_DOWNLOAD: path -> name
// offered to the browser; TIPOS: file suffix -> content type.
extern const std::map<std::string, std::string, std::less<>> ARQUIVOS;
extern const std::set<std::string, std::less<>> PUBLICOS;
// The modules of the sign-in page: like PUBLICOS, they pass the gate without
// a user (they hold code only, the same for everyone).
extern const std::set<std::string, std::less<>> MODULOS_ENTRADA;
extern const std::map<std::string, std::string, std::less<>> DOWNLOADS;
extern const std::map<std::string, std::string, std::less<>> NOMES_DOWNLOAD;
extern const std::map<std::string, std::string, std::less<>> TIPOS;
// The front end's ES modules: "/js/{nome}.js", with a name of lower-case
// letters, digits and "-", is the file "js/{nome}.js" of the web folder
// (served like the pages, after the gate); any other path gives nothing.
std::optional<std::string> modulo_web(std::string_view caminho);

// One query component URL-decoded: '+' is a space, "%XX" a byte; bytes that
// are not UTF-8 come out as U+FFFD.
std::string decodificar_url(std::string_view s);
// What a person typed as a search's limit, made an integer: an integer
// stands, a fraction is cut toward zero, a string of a whole number is read,
// true is 1 and false 0; nothing for anything else (biblioteca.cpp).
std::optional<long long> converter_limite(const Json& valor);
// The origin test of local mode: ORIGEM_PLATAFORMA exactly, or an http URL
// whose host is localhost or 127.0.0.1 (any port).
bool origem_agente(std::string_view origem);

class Pedido {
 public:
  Pedido(Estado& estado, Conexao& conexao, Requisicao requisicao);

  // Routes the request, maps failures to answers and writes the one answer.
  void atender();
  // The same with `manipulador` in place of the route table.
  void atender_com(const std::function<Resposta()>& manipulador);

  // --- the request ----------------------------------------------------------
  // Exact path (no query), header values ("" when absent), query values
  // (first value of `chave`, URL-decoded; "" when absent or blank).
  const std::string& caminho() const { return caminho_; }
  std::string cabecalho(std::string_view nome) const;
  std::string consulta(std::string_view chave) const;
  const Requisicao& requisicao() const { return req_; }

  // --- what handlers reach of the server (each part guards itself) ----------
  bool local() const;
  // The library; NaoEncontrado "biblioteca ausente" (404) when the server
  // was started without one.
  biblioteca::Biblioteca& biblioteca();
  std::shared_ptr<biblioteca::Biblioteca> biblioteca_se_houver();  // null without one
  acesso::Contas* contas();  // null on a server without an accounts store
  TokensEnvio& tokens();
  biblioteca::Atribuicoes& atribuicoes();
  AtividadesGuardadas& atividades();
  fila::MemoriaFila& memoria_fila();
  std::filesystem::path pasta_downloads() const;  // the desktop builds offered
  enriquecer::Passada& passada_revalidar();
  enriquecer::Passada& passada_zondra();
  // True once the server is ending: lookups on request threads give up.
  std::function<bool()> encerrando() const;
  // The session opens the search `id` for itself (hosted mode).
  void abrir_na_sessao(const std::string& id);

  // The body announced by Content-Length, at most `limite` bytes; 
  // EntradaInvalida "corpo invalido" when absent, too large or incomplete.
  std::string corpo(std::size_t limite);
  // The same body handed to `parte` a block at a time as it arrives, never
  // held whole (a package goes to a file); the same failures.
  void corpo_em_partes(std::size_t limite, const std::function<void(std::string_view)>& parte);
  // The body as a UTF-8 JSON object; EntradaInvalida "corpo invalido" or
  // "json invalido" otherwise.
  Json json_do_corpo(std::size_t limite = 8192);

  // --- answers (built here, written by atender) ------------------------------
  Resposta enviar(int status, std::string corpo, std::string_view tipo,
                  std::optional<std::string> cookie = std::nullopt,
                  std::optional<std::string> arquivo_nome = std::nullopt) const;
  Resposta enviar_partes(int status, std::shared_ptr<const Partes> partes, std::string_view tipo) const;
  // JSON answers: one line; non-ASCII escaped unless `manter_utf8`.
  Resposta json(int status, const Json& corpo, bool manter_utf8 = false,
                std::optional<std::string> cookie = std::nullopt) const;
  Resposta erro(int status, const std::string& mensagem) const;  // {"erro": mensagem}
  Resposta texto(int status, std::string corpo) const;            // text/plain
  Resposta redirecionar(const std::string& destino) const;
  Resposta arquivo_estatico(const std::string& nome) const;       // a file of the web folder
  // A 200 answer that may go out gzip-compressed and be revalidated
  // (negociacao.h); a request that asks for neither gets exactly what
  // enviar writes. The gzip body comes from the server's CacheGzip.
  Resposta enviar_negociado(std::string corpo, std::string_view tipo,
                            std::optional<std::string> arquivo_nome = std::nullopt) const;
  // The same for a body already in both forms: `corpo` as it is, `gzip` its
  // compressed form, `resumo` the digest of what `corpo` holds.
  Resposta enviar_revalidavel(const Negociacao& negociacao, const std::array<unsigned char, 16>& resumo,
                              std::shared_ptr<const Partes> corpo, std::shared_ptr<const Partes> gzip,
                              std::string_view tipo,
                              const std::optional<std::string>& arquivo_nome = std::nullopt) const;

  // --- what several handlers share -------------------------------------------
  // The signed-in user of the session cookie (hosted mode).
  std::optional<acesso::Usuario> usuario_atual();
  // Why a request has no signed-in user, as its 401 says: "Acesso
  // desativado." when its session ended with its account, else "Entre para
  // continuar.".
  std::string motivo_sem_sessao();
  std::string cookie() const;  // the session cookie's value, "" when absent
  bool seguro() const;         // a front proxy says the browser came over HTTPS
  bool token_ok();             // the request carries an upload token that has not expired
  // Hosted mode: the search this session opened for itself, "" when it opened
  // none (and always in local mode); the queue of "" is the library's open
  // search, as is that of a search the index no longer lists.
  std::string pesquisa_da_sessao();
  // Who makes a change, for the history: the signed-in user's e-mail, or
  // "local" in local mode.
  std::string autor();
  // (CSV path, reviews path) of the search `id` when the library's index
  // lists it; nothing otherwise (no library, unknown identifier).
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> pesquisa_listada(
      const std::string& id);
  // (CSV path, reviews path) of the open queue; nothing when no search is open.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> origem();
  // The open queue as kept in memory (memoria_fila.h): `fila->posicoes`
  // finds a company by CNPJ and `fila->empresa(i)` gives its record; and
  // the queue package built from it. The open queue is the session's
  // (pesquisa_da_sessao), or the search `pesquisa` when it is given.
  fila::FotoFila fila(const std::string& pesquisa = "");
  Json pacote();
  // A company's enrichment record files: in the open search's folder, else
  // (no library, no open search, an open identifier that names no folder)
  // beside the server's own CSV. Never fails.
  std::filesystem::path pasta_registros();  // the folder the two below are in
  std::filesystem::path cache_revalidacao(const std::string& cnpj);
  std::filesystem::path cache_zondra(const std::string& cnpj);
  // The people a fresh web search looks for (partners of the revalidation
  // record, else the queue's partner, else none).
  Json socios_conhecidos(const std::string& cnpj, const Json& empresa);

 private:
  Resposta rotear();
  // The gate: nothing when the caller may go on, else the refusal (401, or
  // a redirect to the sign-in page or away from it).
  std::optional<Resposta> portao();
  void cors(Cabecalhos& cabecalhos) const;
  Cabecalhos cabecalhos(std::string_view tipo, std::size_t tamanho,
                        const std::optional<std::string>& cookie,
                        const std::optional<std::string>& arquivo_nome) const;
  void escrever(const Resposta& r);

  Estado& estado_;
  Conexao& conexao_;
  Requisicao req_;
  std::string caminho_;
  std::string consulta_;
};

}  // namespace prospeccao::rotas
