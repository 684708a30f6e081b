// Review queue endpoints: GET /api/empresas, POST /api/revisao and
// GET /api/aptas.csv, over the queue kept in memory (memoria_fila.h): files
// are read again only when they change; only the read-apply-write of a
// reviews file takes TRAVA.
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
  auto foto = fila_ou_erro(*this);
  if (!foto) return;
  RespostaFila resposta(*foto, estado().memoria_fila.revisoes_da_fila(*foto));
  _enviar_partes(200, resposta, "application/json; charset=utf-8");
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
  if (auto foto = fila_ou_erro(*this)) _enviar(200, csv_aptas_de(*foto), "text/csv; charset=utf-8");
}

}  // namespace prospeccao::rotas
