// Review queue endpoints: GET /api/empresas, POST /api/revisao and
// GET /api/aptas.csv, over the queue kept in memory (memoria_fila.h): files
// are read again only when they change; only the read-apply-write of a
// reviews file takes TRAVA. The queue answer goes gzip-compressed from the
// blocks kept with the queue, and is revalidated by its tag (negociacao.h).
#include "prospeccao/comum/falhas.h"
#include "prospeccao/fila/fila.h"
#include "prospeccao/fila/memoria_fila.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

using namespace fila;

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> Pedido::origem() {
  // Both paths come from one reading of the index: the open search may
  // change between two readings, and a review must land beside the CSV it
  // was checked against.
  Estado& e = estado();
  return e.memoria_fila.origem(e.biblioteca.get(), e.csv_path, e.revisao_path);
}

FotoFila Pedido::fila() {
  Estado& e = estado();
  return e.memoria_fila.foto(e.biblioteca.get(), e.csv_path, e.revisao_path);
}

Json Pedido::pacote() { return pacote_de(fila()); }

namespace {

// The queue's own answers read the open queue; an unreadable CSV is the
// server's own file gone bad: 500, not a refusal of the request.

Resposta empresas(Pedido& p) {
  FotoFila foto;
  try {
    foto = p.fila();
  } catch (const CsvIlegivel&) {
    return p.erro(500, "csv ilegivel");
  }
  constexpr std::string_view JSON_UTF8 = "application/json; charset=utf-8";
  MemoriaFila& memoria = p.estado().memoria_fila;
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

Resposta revisao(Pedido& p) {
  const Json corpo = p.json_do_corpo();
  const std::string cnpj = texto_membro(membro(corpo, "cnpj"));
  const std::string status = texto_membro(membro(corpo, "status"));
  const std::string nota = texto_membro(membro(corpo, "nota"));

  // Membership is tested against the CSV before the lock is taken; the
  // reviews themselves are not needed for it.
  auto origem = p.origem();
  std::shared_ptr<const FilaLida> fila;
  try {
    if (origem) fila = p.estado().memoria_fila.fila(origem->first);
  } catch (const CsvIlegivel&) {
    return p.erro(500, "csv ilegivel");
  }
  if (!fila || !fila->contem(cnpj)) return p.erro(404, "cnpj fora da fila");
  try {
    p.estado().memoria_fila.revisar(origem->second, cnpj, status, nota);
  } catch (const EntradaInvalida& e) {
    return p.erro(400, e.what());
  } catch (const RevisoesDanificadas& e) {
    // Nothing was recorded, and the person is told why (the log has where).
    return p.erro(500, e.what());
  }
  return p.json(200, Json{{"ok", true}});
}

Resposta aptas(Pedido& p) {
  FotoFila foto;
  try {
    foto = p.fila();
  } catch (const CsvIlegivel&) {
    return p.erro(500, "csv ilegivel");
  }
  return p.enviar_negociado(csv_aptas_de(foto), "text/csv; charset=utf-8");
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/empresas", Portao::depois, empresas},
    {"POST", "/api/revisao", Portao::depois, revisao},
    {"GET", "/api/aptas.csv", Portao::depois, aptas},
};

}  // namespace

std::span<const Rota> rotas_fila() { return ROTAS; }

}  // namespace prospeccao::rotas
