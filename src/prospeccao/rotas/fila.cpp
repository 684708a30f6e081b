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

namespace prospeccao::rotas {

using namespace fila;

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> Pedido::_origem() {
  // Both paths come from one reading of the index: the open search may
  // change between two readings, and a review must land beside the CSV it
  // was checked against.
  Estado& e = estado();
  return e.memoria_fila.origem(e.biblioteca.get(), e.csv_path, e.revisao_path);
}

FotoFila Pedido::_fila() {
  Estado& e = estado();
  return e.memoria_fila.foto(e.biblioteca.get(), e.csv_path, e.revisao_path);
}

Json Pedido::_pacote() { return pacote_de(_fila()); }

namespace {

// The queue for the queue's own answers, or nothing once an unreadable CSV
// has been answered.
std::optional<FotoFila> fila_ou_erro(Pedido& p) {
  try {
    return p._fila();
  } catch (const CsvIlegivel&) {
    p._erro(500, "csv ilegivel");
    return std::nullopt;
  }
}

}  // namespace

void Pedido::_empresas() {
  constexpr std::string_view JSON_UTF8 = "application/json; charset=utf-8";
  auto foto = fila_ou_erro(*this);
  if (!foto) return;
  MemoriaFila& memoria = estado().memoria_fila;
  auto revisoes = memoria.revisoes_da_fila(*foto);
  RespostaFila resposta(*foto, revisoes);
  const Negociacao n = negociacao_de(requisicao().cabecalhos);
  if (!n.pede_algo()) return _enviar_partes(200, resposta, JSON_UTF8);
  if (!revisoes) {
    // No CSV: a few bytes, compressed as any other answer.
    std::string corpo;
    for (std::size_t i = 0; i < resposta.quantas(); ++i) corpo += resposta.parte(i);
    return _enviar_negociado(corpo, JSON_UTF8);
  }
  auto comprimida = memoria.comprimida(revisoes);
  auto cauda = memoria.cauda_comprimida(resposta.cauda());
  std::vector<const BlocoGzip*> blocos = {&comprimida->cabeca};
  for (const auto& b : comprimida->blocos) blocos.push_back(&b->gzip);
  blocos.push_back(cauda.get());
  CorpoGzip gzip(blocos);
  _enviar_revalidavel(n, resumo_de(blocos), resposta, &gzip, JSON_UTF8);
}

void Pedido::_revisao() {
  auto corpo = _ler_json();
  if (!corpo) return;
  // The handler reads named members; any other JSON value is not a request.
  if (!corpo->is_object()) {
    _erro(400, "json invalido");
    return;
  }
  const std::string cnpj = texto_membro(membro(*corpo, "cnpj"));
  const std::string status = texto_membro(membro(*corpo, "status"));
  const std::string nota = texto_membro(membro(*corpo, "nota"));

  // Membership is tested against the CSV before the lock is taken; the
  // reviews themselves are not needed for it.
  auto origem = _origem();
  std::shared_ptr<const FilaLida> fila;
  try {
    if (origem) fila = estado().memoria_fila.fila(origem->first);
  } catch (const CsvIlegivel&) {
    return _erro(500, "csv ilegivel");
  }
  if (!fila || !fila->contem(cnpj)) return _erro(404, "cnpj fora da fila");
  try {
    estado().memoria_fila.revisar(origem->second, cnpj, status, nota);
  } catch (const EntradaInvalida& e) {
    _erro(400, e.what());
    return;
  } catch (const RevisoesDanificadas& e) {
    // Nothing was recorded, and the person is told why (the log has where).
    _erro(500, e.what());
    return;
  }
  _enviar_json(200, Json{{"ok", true}});
}

void Pedido::_aptas() {
  if (auto foto = fila_ou_erro(*this)) _enviar_negociado(csv_aptas_de(*foto), "text/csv; charset=utf-8");
}

}  // namespace prospeccao::rotas
