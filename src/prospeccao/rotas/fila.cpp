// Review queue endpoints: GET /api/empresas, POST /api/revisao and
// GET /api/aptas.csv, over the queue kept in memory (memoria_fila.h): files
// are read again only when they change; only the read-apply-write of a
// reviews file takes TRAVA. The queue answer goes gzip-compressed from the
// blocks kept with the queue, and is revalidated by its tag (negociacao.h).
//
// In hosted mode each session has its own open search (pesquisa_da_sessao);
// a review names the search it was made in ("pesquisa") and goes there or
// nowhere, so a colleague opening another search never moves it.
#include "prospeccao/revisoes/historico.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/travas.h"
#include "prospeccao/fila/fila.h"
#include "prospeccao/rodada/leitura.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/fila/memoria_fila.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

using namespace fila;
using namespace revisoes;
using exportar::CsvIlegivel;

std::string Pedido::pesquisa_da_sessao() {
  if (local()) return "";
  const std::string token = cookie();
  if (token.empty()) return "";
  return estado_.abertas.da_sessao(token);
}

void Pedido::abrir_na_sessao(const std::string& id) {
  acesso::Contas* contas = estado_.contas.get();
  estado_.abertas.abrir(cookie(), id, [contas](const std::string& sessao) {
    return contas && contas->usuario(sessao).has_value();
  });
}

std::string Pedido::autor() {
  if (local()) return "local";
  auto usuario = usuario_atual();
  return usuario ? usuario->email : std::string();
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> Pedido::pesquisa_listada(
    const std::string& id) {
  Estado& e = estado_;
  if (!e.biblioteca || id.empty()) return std::nullopt;
  std::shared_ptr<const AbertaLida> a;
  try {
    a = e.memoria_fila.aberta(*e.biblioteca, id);
  } catch (const EntradaInvalida&) {
    return std::nullopt;  // the open identifier names no folder
  }
  // A search the index does not list gives the library's open one instead.
  if (!a->origem || texto_membro(membro(a->pesquisa, "id")) != id) return std::nullopt;
  return a->origem;
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> Pedido::origem() {
  // Both paths come from one reading of the index: the open search may
  // change between two readings, and a review must land beside the CSV it
  // was checked against.
  Estado& e = estado_;
  return e.memoria_fila.origem(e.biblioteca.get(), e.csv_path, e.revisao_path, pesquisa_da_sessao());
}

FotoFila Pedido::fila(const std::string& pesquisa) {
  Estado& e = estado_;
  return e.memoria_fila.foto(e.biblioteca.get(), e.csv_path, e.revisao_path,
                             pesquisa.empty() ? pesquisa_da_sessao() : pesquisa);
}

Json Pedido::pacote() { return pacote_de(fila()); }

namespace {

// The queue's own answers read the open queue; an unreadable CSV is the
// server's own file gone bad (CsvIlegivel, 500), not a refusal of the request.

Resposta empresas(Pedido& p) {
  FotoFila foto = p.fila();
  constexpr std::string_view JSON_UTF8 = "application/json; charset=utf-8";
  MemoriaFila& memoria = p.memoria_fila();
  auto revisoes = memoria.revisoes_da_fila(foto);
  auto resposta = std::make_shared<RespostaFila>(foto, revisoes);
  const Negociacao n = negociacao_de(p.requisicao().cabecalhos);
  if (!n.pede_algo()) return p.enviar_partes(200, std::move(resposta), JSON_UTF8);
  if (!revisoes) {
    // No CSV: a few bytes, compressed as any other answer.
    std::string corpo;
    for (std::size_t i = 0; i < resposta->quantas(); ++i) corpo += resposta->parte(i);
    return p.enviar_negociado(std::move(corpo), JSON_UTF8);
  }
  auto comprimida = memoria.resposta_comprimida(revisoes, resposta->cauda());
  return p.enviar_revalidavel(n, comprimida.resumo, std::move(resposta), comprimida.corpo, JSON_UTF8);
}

// What the page shows of a stored review: the entry ({"status", "nota",
// "atualizado_em"}; "nova" with empty members when there is none) and who
// made its last change ("por", from the history; null when unknown).
Json revisao_com_autor(const Json& guardada, const std::filesystem::path& pasta, const std::string& cnpj) {
  Json r = Json::object();
  r["status"] = guardada.is_object() ? revisao_da_entrada(guardada)["status"] : Json("nova");
  r["nota"] = texto_membro(membro(guardada, "nota"));
  r["atualizado_em"] = texto_membro(membro(guardada, "atualizado_em"));
  Json historico = revisoes::ler_historico(pasta, cnpj);
  r["por"] = historico.empty() ? Json() : membro(historico.back(), "por");
  return r;
}

std::string rotulo_status(const std::string& status) {
  if (status == "apta") return "Apta";
  if (status == "revisar") return "Revisar";
  if (status == "descartada") return "Descartada";
  return "Nova";
}

Resposta revisao(Pedido& p) {
  const Json corpo = p.json_do_corpo();
  const std::string cnpj = texto_membro(membro(corpo, "cnpj"));
  Revisao r;
  r.cnpj = cnpj;
  r.status = texto_membro(membro(corpo, "status"));
  r.nota = texto_membro(membro(corpo, "nota"));
  r.por = p.autor();
  const Json& antes = membro(corpo, "antes");
  if (antes.is_string()) r.antes = antes.get<std::string>();
  else if (!antes.is_null()) return p.erro(400, "antes invalido");

  // The search named by the request, else the session's open one. Both
  // paths come from one reading of the index.
  std::optional<OrigemFila> origem;
  const Json& pesquisa = membro(corpo, "pesquisa");
  if (!pesquisa.is_null()) {
    origem = p.pesquisa_listada(texto_membro(pesquisa));
    if (!origem) return p.erro(404, "pesquisa nao encontrada");
  } else {
    origem = p.origem();
  }
  // Membership is tested against the CSV before the lock is taken; the
  // reviews themselves are not needed for it.
  std::shared_ptr<const FilaLida> fila;
  if (origem) fila = p.memoria_fila().fila(origem->first);
  if (!fila || !fila->contem(cnpj)) return p.erro(404, "cnpj fora da fila");
  // A reviews file that cannot be written (a full disk, a damaged file that
  // cannot be moved aside) records nothing, and the person is told why.
  RevisaoFeita feita = p.memoria_fila().revisar(origem->second, r);
  if (!r.antes) return p.json(200, Json{{"ok", true}});
  const std::filesystem::path pasta = origem->second.parent_path();
  Json guardada = revisao_com_autor(feita.guardada, pasta, cnpj);
  if (feita.conflito) {
    const std::string quem = guardada["por"].is_string() ? guardada["por"].get<std::string>() : "alguém";
    const std::string quando = texto_membro(guardada["atualizado_em"]);
    std::string mensagem = "Outra pessoa revisou esta empresa: " + quem + " marcou \"" +
                           rotulo_status(texto_membro(guardada["status"])) + "\"";
    if (!quando.empty()) mensagem += " em " + quando;
    mensagem += ".";
    return p.json(409, Json{{"erro", mensagem}, {"revisao", guardada}}, true);
  }
  return p.json(200, Json{{"ok", true}, {"revisao", guardada}}, true);
}

Resposta aptas(Pedido& p) {
  return p.enviar_negociado(csv_aptas_de(p.fila()), "text/csv; charset=utf-8");
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/empresas", Portao::depois, empresas},
    {"POST", "/api/revisao", Portao::depois, revisao},
    {"GET", "/api/aptas.csv", Portao::depois, aptas},
};

}  // namespace

std::span<const Rota> rotas_fila() { return ROTAS; }

}  // namespace prospeccao::rotas
