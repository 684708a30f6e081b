// The platform exchange: upload tokens and the import of search packages on
// the platform; the agent status, the agent search and the publishing of a
// finished search on the desktop (local mode only).
//
// The token table (TokensEnvio) guards itself, for one lookup or one purge
// with its insertion, never with the library mutex. Uploads run on the
// request thread (publishing) or on the job thread (agent search) without any
// lock. The publishing password goes into the one sign-in request and is
// neither kept nor answered nor written anywhere.
#include <chrono>
#include <iostream>

#include "prospeccao/acesso/contas.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/plataforma/envio.h"
#include "prospeccao/plataforma/pacote.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

namespace {

constexpr std::string_view BEARER = "Bearer ";

Json job_parado() {
  Json job = Json::object();
  job["rodando"] = false;
  job["id"] = "";
  job["erro"] = "";
  job["log"] = Json::array();
  job["plataforma_id"] = "";
  return job;
}

}  // namespace

bool Pedido::token_ok() {
  std::string autorizacao = cabecalho("Authorization");
  if (!comeca_com(autorizacao, BEARER)) return false;
  return tokens().valido(aparar(std::string_view(autorizacao).substr(BEARER.size())));
}

namespace {

Resposta autorizar(Pedido& p) {
  auto usuario = p.usuario_atual();
  const std::string token =
      p.tokens().emitir(usuario ? std::optional<std::string>(usuario->email) : std::nullopt);
  // An access closed since the gate let this request in: its closing may
  // have swept the table before this token was in it, so it goes now.
  if (usuario && !p.usuario_atual()) {
    p.tokens().retirar(token);
    return p.erro(401, p.motivo_sem_sessao());
  }
  return p.json(200, Json{{"token", token}});
}

Resposta importar_pesquisa(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  // A place is taken before the body is read: past the few packages
  // received at once the answer is 503 at once, and nothing is read or
  // written (Sobrecarga).
  std::unique_ptr<biblioteca::Recebimento> recebimento = bib.comecar_recebimento();
  // A package or search folder the file system refuses is the server's
  // failure (FalhaES, 500), its paths for the log alone.
  ArquivoNovo pacote(recebimento->pacote());
  p.corpo_em_partes(plataforma::LIMITE_BYTES, [&](std::string_view b) { pacote.escrever(b); });
  pacote.terminar();
  Json resumo = bib.receber(*recebimento);
  return p.json(201, resumo, true);
}

Resposta agente(Pedido& p) {
  if (!p.local()) return p.erro(404, "nao encontrado");
  auto bib = p.biblioteca_se_houver();
  Json resposta = Json::object();
  resposta["ok"] = true;
  resposta["job"] = bib ? bib->resumo()["job"] : job_parado();
  return p.json(200, resposta, true);
}

Resposta agente_pesquisar(Pedido& p) {
  if (!p.local()) return p.erro(404, "nao encontrado");
  biblioteca::Biblioteca& bib = p.biblioteca();
  const Json corpo = p.json_do_corpo();
  std::string base = plataforma::endereco_plataforma(texto_membro(membro(corpo, "plataforma")));
  std::string token = texto_membro(membro(corpo, "token"));
  // Only the platform can judge the token, when the finished search arrives.
  if (token.empty()) return p.erro(400, "token ausente");
  auto limite = converter_limite(membro(corpo, "limite"));
  if (!limite) return p.erro(400, "limite invalido");
  Json envio = Json::object();
  envio["base"] = base;
  envio["token"] = token;
  Json resumo = bib.iniciar(texto_membro(membro(corpo, "nome")), texto_membro(membro(corpo, "uf")),
                            Json(*limite), membro(corpo, "cnaes"), membro(corpo, "portes"), {},
                            std::move(envio), Json(), Json(), corpo);
  return p.json(202, resumo, true);
}

Resposta publicar(Pedido& p) {
  if (!p.local()) return p.erro(404, "nao encontrado");
  biblioteca::Biblioteca& bib = p.biblioteca();
  const Json corpo = p.json_do_corpo();
  std::string id = texto_membro(membro(corpo, "id"));
  fs::path pasta = bib.pasta(id);  // "pesquisa invalida" for a malformed identifier
  Json indice = bib.ler();
  const Json* entrada = nullptr;
  for (const Json& e : membro(indice, "pesquisas"))
    if (membro(e, "id") == id) {
      entrada = &e;
      break;
    }
  if (!entrada) return p.erro(400, "pesquisa invalida");
  // The platform lists the search of origin, so a second copy can be told.
  Json meta = plataforma::meta_do_pacote(*entrada, pasta);
  meta["origem"] = id;
  const std::string url = texto_membro(membro(corpo, "url"));
  Json resposta = plataforma::enviar(pasta, meta, url, texto_membro(membro(corpo, "email")),
                                     texto_membro(membro(corpo, "senha")));
  // The answer stays the platform's; the local entry only remembers where it went.
  std::string recebida;
  for (const Json& e : membro(resposta, "pesquisas"))
    if (membro(e, "origem") == id) {
      recebida = texto_membro(membro(e, "id"));
      break;
    }
  try {
    bib.marcar_publicada(id, plataforma::endereco_plataforma(url), recebida);
  } catch (const std::exception& e) {
    std::cerr << "nao foi possivel anotar a publicacao de " << id << ": " << e.what() << std::endl;
  }
  return p.json(200, resposta, true);
}

// GET /api/programas: the desktop builds this server can hand out, so a page
// offers only those; each one it lacks names the command that makes it.
Resposta programas(Pedido& p) {
  struct Programa {
    std::string_view sistema, endereco, comando;
  };
  static constexpr Programa LISTA[] = {
      {"Linux", "/downloads/Quorvi-SDR-linux", "cmake --build build --target Quorvi-SDR-linux"},
      {"Windows", "/downloads/Quorvi-SDR-Setup.exe", "bash scripts/windows.sh"},
  };
  Json lista = Json::array();
  for (const auto& programa : LISTA) {
    auto entrada = DOWNLOADS.find(programa.endereco);
    std::error_code ec;
    const bool ha = entrada != DOWNLOADS.end() &&
                    fs::is_regular_file(p.pasta_downloads() / fs::path(entrada->second).filename(), ec);
    Json item = Json::object();
    item["sistema"] = programa.sistema;
    item["endereco"] = programa.endereco;
    item["disponivel"] = ha;
    if (!ha) item["comando"] = programa.comando;
    lista.push_back(std::move(item));
  }
  return p.json(200, Json{{"programas", lista}}, true);
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/programas", Portao::depois, programas},
    {"POST", "/api/pesquisas/autorizar", Portao::depois, autorizar},
    {"POST", "/api/pesquisas/importar", Portao::token, importar_pesquisa},
    {"GET", "/api/agente", Portao::antes, agente},
    {"POST", "/api/agente/pesquisar", Portao::antes, agente_pesquisar},
    {"POST", "/api/publicar", Portao::depois, publicar},
};

}  // namespace

std::span<const Rota> rotas_plataforma() { return ROTAS; }

}  // namespace prospeccao::rotas
