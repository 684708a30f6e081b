// The request handler. A Pedido lives for one request: it routes by exact
// path (GET, POST and OPTIONS tables in their fixed order), applies the
// origin test of local mode and the sign-in gate, and writes exactly one
// answer through the shared operations below. Endpoint groups (queue,
// library, activities, accounts...) are member functions defined in their own
// files (rotas_*.cpp); they read bodies with _json and answer with _enviar.
//
// Handlers may throw the failure kinds of comum/falhas.h; atender() maps them
// to statuses in one place. Any other failure is reported on stderr with the
// client's address and answered 500 when nothing was sent yet.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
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
#include "prospeccao/transporte/conexao.h"

namespace prospeccao::fila {
struct FotoFila;
}

namespace prospeccao::rotas {

struct Estado;

using transporte::Cabecalhos;
using transporte::Conexao;
using transporte::CorpoIncompleto;
using transporte::Requisicao;
using fila::FotoFila;

// Fixed route tables (respostas.cpp). ARQUIVOS: path -> file in the web
// folder; PUBLICOS: paths that pass the gate without a user; DOWNLOADS: path
// -> file inside the web folder; NOMES_DOWNLOAD: path -> name offered to the
// browser; TIPOS: file suffix -> content type.
extern const std::map<std::string, std::string, std::less<>> ARQUIVOS;
extern const std::set<std::string, std::less<>> PUBLICOS;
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
// true is 1 and false 0; nothing for anything else (rotas_biblioteca.cpp).
std::optional<long long> converter_limite(const Json& valor);
// The origin test of local mode: ORIGEM_PLATAFORMA exactly, or an http URL
// whose host is localhost or 127.0.0.1 (any port).
bool origem_agente(std::string_view origem);

class Pedido {
 public:
  Pedido(Estado& estado, Conexao& conexao, Requisicao requisicao);

  // Dispatches on the method and maps failures to answers.
  void atender();
  // Runs `manipulador` under the same mapping of failures to answers.
  void atender_com(const std::function<void()>& manipulador);
  bool respondeu() const { return respondeu_; }

  // --- shared operations -------------------------------------------------
  bool _local() const;
  bool _origem_agente(std::string_view origem) const;
  // Appends the cross-origin headers when local mode and the Origin allow.
  void _cors(Cabecalhos& cabecalhos) const;
  bool _liberado(const std::string& caminho);
  std::optional<std::string> _corpo(std::size_t limite);
  std::optional<Json> _json(std::size_t limite = 8192);
  std::optional<Json> _ler_json() { return _json(8192); }
  void _redirecionar(const std::string& destino);
  void _enviar(int status, std::string_view corpo, std::string_view tipo,
               std::optional<std::string> cookie = std::nullopt,
               std::optional<std::string> arquivo_nome = std::nullopt);
  // _enviar with the body in pieces.
  void _enviar_partes(int status, const Partes& partes, std::string_view tipo);
  // JSON answers: one line; non-ASCII escaped unless `manter_utf8`.
  void _enviar_json(int status, const Json& corpo, bool manter_utf8 = false,
                    std::optional<std::string> cookie = std::nullopt);
  void _erro(int status, const std::string& mensagem);  // {"erro": mensagem}
  // A 200 answer that may go out gzip-compressed and be revalidated
  // (negociacao.h); a request that asks for neither gets exactly what
  // _enviar writes. The gzip body comes from the server's CacheGzip.
  void _enviar_negociado(std::string_view corpo, std::string_view tipo,
                         std::optional<std::string> arquivo_nome = std::nullopt);
  // The same for a body already in both forms: `corpo` as it is, `gzip` its
  // compressed form, `resumo` the digest of what `corpo` holds.
  void _enviar_revalidavel(const Negociacao& negociacao, const std::array<unsigned char, 16>& resumo,
                           const Partes& corpo, const Partes* gzip, std::string_view tipo,
                           const std::optional<std::string>& arquivo_nome = std::nullopt);

  // The request: exact path (no query), header values, query values.
  const std::string& caminho() const { return caminho_; }
  std::string cabecalho(std::string_view nome) const;  // "" when absent
  // First value of `chave` in the query, URL-decoded; "" when absent.
  std::string consulta(std::string_view chave) const;
  const Requisicao& requisicao() const { return req_; }
  Estado& estado() { return estado_; }

  // --- routing (rotas.cpp) -------------------------------------------------
  void do_GET();
  void do_POST();
  void do_OPTIONS();
  void log_message() {}

  // --- static files and downloads (respostas.cpp) --------------------------
  void _arquivo_estatico(const std::string& nome);
  void _download();

  // --- review queue (rotas_fila.cpp) ---------------------------------------
  // (CSV path, reviews path) of the queue; nothing when no search is open.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> _origem();
  // The queue package. _fila() is the same queue as kept in memory
  // (memoria_fila.h), without building the package: `fila->posicoes` finds
  // a company by CNPJ and `fila->empresa(i)` gives its record.
  Json _pacote();
  FotoFila _fila();
  void _empresas();
  void _revisao();
  void _aptas();

  // --- review desk extras (rotas_mesa.cpp) ---------------------------------
  void _aptas_xlsx();
  void _aptas_excel();
  void _relatorio();
  void _empresas_pesquisa();

  // --- library (rotas_biblioteca.cpp) --------------------------------------
  void _pesquisas();
  void _criar_pesquisa();
  void _abrir_pesquisa();
  void _downloads();

  // --- company enrichment (rotas_enriquecimento.cpp) -----------------------
  // GET /api/revalidar and /api/zondra: one company of the open queue.
  void _revalidar();
  void _zondra();
  // The company's record files: in the open search's folder, else (no
  // library, no open search, an open identifier that names no folder) beside
  // the server's own CSV. Never fails.
  std::filesystem::path _cache_revalidacao(const std::string& cnpj);
  std::filesystem::path _cache_zondra(const std::string& cnpj);
  // The people a fresh web search looks for (partners of the revalidation
  // record, else the queue's partner, else none).
  Json _socios_conhecidos(const std::string& cnpj, const Json& empresa);
  // GET /api/enriquecimento: {"revalidacao": [cnpj...], "zondra": [cnpj...]},
  // the companies that have a record where the two endpoints above keep them.
  void _enriquecimento();
  // GET (progress) and POST (start) of the whole-search passes on
  // /api/revalidar/todas and /api/zondra/todas.
  void _revalidar_todas();
  void _zondra_todas();

  // --- platform exchange (rotas_plataforma.cpp) ---------------------------
  bool _token_ok();  // the request carries an upload token that has not expired
  void _autorizar();
  void _agente();
  void _agente_pesquisar();
  void _importar_pesquisa();
  void _publicar();

  // --- activity search (rotas_cnaes.cpp) -----------------------------------
  void _cnaes();

  // --- sign-in and accesses (rotas_acesso.cpp) -----------------------------
  std::string _cookie() const;
  bool _seguro() const;
  std::optional<acesso::Usuario> _usuario_atual();
  void _login();
  void _sair();
  void _sessao();
  void _listar_usuarios();
  void _criar_usuario();

 private:
  // Writes the one answer of this request (the second is a logic error).
  void _escrever(int status, const Cabecalhos& cabecalhos, std::string_view corpo);
  void _escrever_partes(int status, const Cabecalhos& cabecalhos, const Partes& partes);
  Cabecalhos _cabecalhos(std::string_view tipo, std::size_t tamanho,
                         const std::optional<std::string>& cookie,
                         const std::optional<std::string>& arquivo_nome) const;
  void _nao_suportado();

  Estado& estado_;
  Conexao& conexao_;
  Requisicao req_;
  std::string caminho_;
  std::string consulta_;
  bool respondeu_ = false;
};

}  // namespace prospeccao::rotas
