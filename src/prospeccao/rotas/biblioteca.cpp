// The library endpoints: the summary of the searches and of the background
// job, the start of a new search, the opening of a search for review, and
// the register competences a new search may read.
// Summaries keep their characters as UTF-8. Invalid input (EntradaInvalida,
// 400) and a running job (Ocupado, 409) are answered by the shared failure
// mapping of Pedido::atender.
//
// On the hosted platform a start is never busy: it waits in the library's
// first-come queue (Biblioteca::enfileirar) under the signed-in user's
// e-mail, and the summaries there carry the queue and each job's owner. The
// desktop program (local mode) keeps one search at a time and its 409.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "prospeccao/download/competencias.h"
#include "prospeccao/download/downloads.h"
#include "prospeccao/fila/memoria_fila.h"
#include "prospeccao/plataforma/pacote.h"
#include "prospeccao/rodada/rodada.h"
#include "prospeccao/rodada/comparacao.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

namespace {

// Beyond this a limit is out of range anyway; clamping keeps the converted
// value inside long long and still fails validation with "limite invalido".
constexpr long long LIMITE_TETO = 1000000000000LL;

long long limitar(long double x) {
  if (x > LIMITE_TETO) return LIMITE_TETO;
  if (x < -LIMITE_TETO) return -LIMITE_TETO;
  return static_cast<long long>(x);
}

}  // namespace

// Blanks around a number written as a string are allowed.
std::optional<long long> converter_limite(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) return limitar(static_cast<long double>(v.get<unsigned long long>()));
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return limitar(std::trunc(static_cast<long double>(d)));
  }
  if (!v.is_string()) return std::nullopt;
  std::string t = aparar(v.get<std::string>());
  std::size_t i = 0;
  bool negativo = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
  if (!so_digitos_ascii(std::string_view(t).substr(i))) return std::nullopt;
  long double x = 0;
  for (; i < t.size(); ++i) x = x * 10 + (t[i] - '0');
  return limitar(negativo ? -x : x);
}

namespace {

// The library's summary as a session sees it: "aberta" is the search the
// session opened for itself while the index lists it.
Json resumo_da_sessao(Pedido& p, biblioteca::Biblioteca& bib) {
  Json r = bib.resumo(!p.local());
  const std::string propria = p.pesquisa_da_sessao();
  if (!propria.empty() && p.pesquisa_listada(propria)) r["aberta"] = propria;
  return r;
}

Resposta pesquisas(Pedido& p) { return p.json(200, resumo_da_sessao(p, p.biblioteca()), true); }

Resposta criar_pesquisa(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  const Json corpo = p.json_do_corpo();
  auto limite = converter_limite(membro(corpo, "limite"));
  if (!limite) return p.erro(400, "limite invalido");
  const std::string nome = texto_membro(membro(corpo, "nome"));
  const std::string uf = texto_membro(membro(corpo, "uf"));
  // A search folder the file system refuses is the server's failure
  // (FalhaES, 500): the person reads what happened, the log where.
  Json resumo;
  if (p.local()) {
    resumo = bib.iniciar(nome, uf, Json(*limite), membro(corpo, "cnaes"), membro(corpo, "portes"), {},
                         std::nullopt, membro(corpo, "downloads"), membro(corpo, "competencia"), corpo);
  } else {
    // The gate let only a signed-in user through.
    auto usuario = p.usuario_atual();
    resumo = bib.enfileirar(usuario ? usuario->email : std::string(), nome, uf, Json(*limite),
                            membro(corpo, "cnaes"), membro(corpo, "portes"), membro(corpo, "downloads"),
                            membro(corpo, "competencia"), corpo);
  }
  return p.json(202, resumo, true);
}

// A refresh: the search {"id"} again, with its parameters, on the
// competence asked for ("competencia", optional: the newest the mirror
// lists). Started as POST /api/pesquisas starts a search; who asked goes
// into the history of the carried reviews.
Resposta atualizar_pesquisa(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  const Json corpo = p.json_do_corpo();
  const std::string id = texto_membro(membro(corpo, "id"));
  // The entry holds the parameters, its filters and companies to skip; a
  // search imported from a result file takes the activities of its rows.
  const Json anterior = bib.entrada(id);
  const Json meta = plataforma::meta_do_pacote(anterior, bib.pasta(id));
  auto limite = converter_limite(membro(anterior, "limite"));
  if (!limite) return p.erro(400, "limite invalido");
  auto usuario = p.usuario_atual();
  biblioteca::Atualizacao atualizacao{id, usuario ? usuario->email : std::string("local")};
  const std::string nome = texto_membro(membro(anterior, "nome"));
  const std::string uf = texto_membro(membro(anterior, "uf"));
  // As a new search: one at a time on the desktop, the first-come queue on
  // the platform.
  Json resumo;
  if (p.local()) {
    resumo = bib.iniciar(nome, uf, Json(*limite), membro(meta, "cnaes"), membro(meta, "portes"), {},
                         std::nullopt, membro(corpo, "downloads"), membro(corpo, "competencia"), anterior,
                         atualizacao);
  } else {
    resumo = bib.enfileirar(usuario ? usuario->email : std::string(), nome, uf, Json(*limite),
                            membro(meta, "cnaes"), membro(meta, "portes"), membro(corpo, "downloads"),
                            membro(corpo, "competencia"), anterior, {}, atualizacao);
  }
  return p.json(202, resumo, true);
}

// "Tentar de novo": the failed search {"id"} started again from the request
// its entry keeps (name, state, limit, activities, sizes, filters, companies
// to skip, competence; a refresh stays a refresh of the same search), as a
// new search, answered as POST /api/pesquisas answers. A search that has not
// failed: 400 "pesquisa invalida".
Resposta repetir_pesquisa(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  const Json corpo = p.json_do_corpo();
  const std::string id = texto_membro(membro(corpo, "id"));
  const Json anterior = bib.entrada(id);
  if (texto_membro(membro(anterior, "situacao")) != "falhou") return p.erro(400, "pesquisa invalida");
  auto limite = converter_limite(membro(anterior, "limite"));
  if (!limite) return p.erro(400, "limite invalido");
  const std::string nome = texto_membro(membro(anterior, "nome"));
  const std::string uf = texto_membro(membro(anterior, "uf"));
  const Json& competencia = membro(anterior, "competencia");
  auto usuario = p.usuario_atual();
  std::optional<biblioteca::Atualizacao> atualizacao;
  if (const std::string origem = texto_membro(membro(anterior, "origem")); !origem.empty())
    atualizacao = biblioteca::Atualizacao{origem, usuario ? usuario->email : std::string("local")};
  Json resumo;
  if (p.local()) {
    resumo = bib.iniciar(nome, uf, Json(*limite), membro(anterior, "cnaes"), membro(anterior, "portes"), {},
                         std::nullopt, membro(corpo, "downloads"), competencia, anterior, atualizacao);
  } else {
    resumo = bib.enfileirar(usuario ? usuario->email : std::string(), nome, uf, Json(*limite),
                            membro(anterior, "cnaes"), membro(anterior, "portes"), membro(corpo, "downloads"),
                            competencia, anterior, {}, atualizacao);
  }
  return p.json(202, resumo, true);
}

// What a refresh found: {"origem", "competencias", "novas", "sairam",
// "mudaram"}; 404 "sem diferencas" for a search that is no refresh or whose
// run has not ended.
Resposta diferencas(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  Json registro = bib.diferencas(p.consulta("id"));
  if (registro.is_null()) return p.erro(404, "sem diferencas");
  return p.json(200, rodada::resumo_diferencas(registro), true);
}

// The reviewed companies that left with a refresh, each with its last
// review, so nobody calls a closed company: {"origem", "sairam": [{"cnpj",
// "razao_social", "motivo", "status", "nota", "atualizado_em"}]}.
Resposta sairam(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  Json registro = bib.diferencas(p.consulta("id"));
  if (registro.is_null()) return p.erro(404, "sem diferencas");
  const Json& lista = membro(registro, "revisadas_que_sairam");
  return p.json(200, Json{{"origem", membro(registro, "origem")},
                          {"sairam", lista.is_array() ? lista : Json::array()}}, true);
}

// Whether the page may offer the number of downloads at once: not when the
// server's QUORVI_DOWNLOADS decides it for every search.
Resposta downloads(Pedido& p) {
  auto fixo = rodada::downloads_do_ambiente();
  return p.json(200, Json{{"downloads", fixo.value_or(1)},
                         {"fixo", fixo.has_value()},
                         {"minimo", 1},
                         {"maximo", download::MAXIMO_DOWNLOADS}});
}

// The competences the register mirror lists, newest first, and the one a
// search that names none reads.
Resposta competencias(Pedido& p) {
  std::vector<std::string> lista = download::listar_competencias(download::espelho());
  Json r = Json::object();
  r["competencias"] = lista;
  r["padrao"] = download::escolher_competencia("", lista);
  return p.json(200, r, true);
}

// Local mode opens the library's search (the one person's desk); hosted mode
// opens it for the session alone, with the same checks: listed in the index,
// and a result table to review.
Resposta abrir_pesquisa(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  const Json corpo = p.json_do_corpo();
  const std::string id = texto_membro(membro(corpo, "id"));
  if (p.local()) {
    bib.abrir(id);
    return p.json(200, bib.resumo(), true);
  }
  auto origem = p.pesquisa_listada(id);
  std::error_code ec;
  if (!origem || !std::filesystem::is_regular_file(origem->first, ec))
    throw EntradaInvalida("pesquisa invalida");
  p.abrir_na_sessao(id);
  return p.json(200, resumo_da_sessao(p, bib), true);
}

// A customer list sent as it is (a CSV with a "cnpj" column, or one CNPJ per
// line), named by the query's "nome": POST /api/exclusoes?nome=Clientes.
Resposta criar_exclusao(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  // A place is taken before the body is read (past the few lists read at
  // once the answer is 503 at once); the body goes to a file as it arrives
  // and is read from there in one pass, never held whole. Lists of a few
  // hundred thousand CNPJs fit well below a package's limit. A file the file
  // system refuses is the server's failure (FalhaES, 500).
  std::unique_ptr<biblioteca::EnvioExclusao> envio = bib.comecar_exclusao(p.consulta("nome"));
  ArquivoNovo arquivo(envio->arquivo());
  p.corpo_em_partes(plataforma::LIMITE_BYTES, [&](std::string_view b) { arquivo.escrever(b); });
  arquivo.terminar();
  return p.json(201, bib.criar_exclusao(*envio), true);
}

Resposta exclusoes(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  return p.json(200, bib.exclusoes(), true);
}

// POST /api/exclusoes/renomear {"id", "nome"}: the list with its new name.
Resposta renomear_exclusao(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  const Json corpo = p.json_do_corpo();
  return p.json(200, bib.renomear_exclusao(texto_membro(membro(corpo, "id")),
                                           texto_membro(membro(corpo, "nome"))),
                true);
}

// POST /api/exclusoes/apagar {"id"}: the lists that remain.
Resposta apagar_exclusao(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  const Json corpo = p.json_do_corpo();
  return p.json(200, bib.apagar_exclusao(texto_membro(membro(corpo, "id"))), true);
}

// What other searches of the library say of the open search's companies.
Resposta memoria(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  fila::FotoFila foto = p.fila();
  std::vector<std::string> cnpjs;
  if (foto.fila) cnpjs = foto.fila->cnpjs;
  std::string aberta = foto.aberta ? texto_membro(membro(foto.aberta->pesquisa, "id")) : std::string();
  return p.json(200, bib.memoria(cnpjs, aberta), true);
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/exclusoes", Portao::depois, exclusoes},
    {"POST", "/api/exclusoes", Portao::depois, criar_exclusao},
    {"POST", "/api/exclusoes/renomear", Portao::depois, renomear_exclusao},
    {"POST", "/api/exclusoes/apagar", Portao::depois, apagar_exclusao},
    {"GET", "/api/memoria", Portao::depois, memoria},
    {"GET", "/api/pesquisas", Portao::depois, pesquisas},
    {"GET", "/api/downloads", Portao::depois, downloads},
    {"GET", "/api/competencias", Portao::depois, competencias},
    {"POST", "/api/pesquisas", Portao::depois, criar_pesquisa},
    {"POST", "/api/pesquisas/abrir", Portao::depois, abrir_pesquisa},
    {"POST", "/api/pesquisas/atualizar", Portao::depois, atualizar_pesquisa},
    {"POST", "/api/pesquisas/repetir", Portao::depois, repetir_pesquisa},
    {"GET", "/api/diferencas", Portao::depois, diferencas},
    {"GET", "/api/sairam", Portao::depois, sairam},
};

}  // namespace

std::span<const Rota> rotas_biblioteca() { return ROTAS; }

}  // namespace prospeccao::rotas
