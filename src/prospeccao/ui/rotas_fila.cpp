// Review queue endpoints: GET /api/empresas, POST /api/revisao and
// GET /api/aptas.csv. Each request reads the queue's CSV and reviews file
// again; only the read-apply-write of a reviews file takes TRAVA.

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/ui/fila.h"
#include "prospeccao/ui/pedido.h"
#include "prospeccao/ui/servidor.h"

namespace prospeccao::ui {

namespace {

// The queue's CSV exists but cannot be read or decoded. The file is the
// server's, not the caller's, so the queue endpoints answer it with 500;
// other callers of _pacote see it as the invalid input it derives from.
struct CsvIlegivel : EntradaInvalida {
  using EntradaInvalida::EntradaInvalida;
};

std::optional<TabelaFila> ler_fila(const std::filesystem::path& csv) {
  try {
    return carregar_csv(csv);
  } catch (const EntradaInvalida& e) {
    throw CsvIlegivel(e.what());
  }
}

}  // namespace

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> Pedido::_origem() {
  Estado& e = estado();
  if (!e.biblioteca) return std::make_pair(e.csv_path, e.revisao_path);
  try {
    // Both files from one reading of the index: the open search may change
    // between two readings, and a review must land beside the CSV it was
    // checked against.
    std::filesystem::path csv = e.biblioteca->csv_aberto();
    return std::make_pair(csv, csv.parent_path() / e.biblioteca->revisao_aberta().filename());
  } catch (const NaoAberta&) {
    return std::nullopt;
  }
}

Json Pedido::_pacote() {
  Json pacote = {{"competencia", ""}, {"coletado_em", ""}, {"empresas", Json::array()}};
  if (auto origem = _origem()) {
    if (auto tabela = ler_fila(origem->first)) {
      pacote["competencia"] = tabela->competencia;
      pacote["coletado_em"] = tabela->coletado_em;
      pacote["empresas"] = com_revisao(tabela->empresas, ler_revisoes(origem->second));
    }
  }
  if (estado().biblioteca) {
    Json indice = estado().biblioteca->ler();
    const Json& aberta = membro(indice, "aberta");
    Json pesquisa = nullptr;
    const Json& pesquisas = membro(indice, "pesquisas");
    if (aberta.is_string() && !aberta.get_ref<const std::string&>().empty() &&
        pesquisas.is_array()) {
      for (const auto& entrada : pesquisas) {
        if (membro(entrada, "id") == aberta) {
          pesquisa = entrada;
          break;
        }
      }
    }
    pacote["pesquisa"] = std::move(pesquisa);
  }
  pacote["total"] = pacote["empresas"].size();
  return pacote;
}

namespace {

// The queue package for the queue's own answers, or nothing once an
// unreadable CSV has been answered.
std::optional<Json> pacote_ou_erro(Pedido& p) {
  try {
    return p._pacote();
  } catch (const CsvIlegivel&) {
    p._erro(500, "csv ilegivel");
    return std::nullopt;
  }
}

}  // namespace

void Pedido::_empresas() {
  if (auto pacote = pacote_ou_erro(*this)) _enviar_json(200, *pacote, true);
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

  // Membership is tested against the CSV before the lock is taken.
  auto origem = _origem();
  std::optional<TabelaFila> tabela;
  try {
    if (origem) tabela = ler_fila(origem->first);
  } catch (const CsvIlegivel&) {
    _erro(500, "csv ilegivel");
    return;
  }
  bool na_fila = false;
  if (tabela) {
    for (const auto& e : tabela->empresas) {
      if (membro(e, "cnpj") == cnpj) {
        na_fila = true;
        break;
      }
    }
  }
  if (!na_fila) {
    _erro(404, "cnpj fora da fila");
    return;
  }

  try {
    std::lock_guard<std::mutex> trava(TRAVA);
    Json novo = aplicar_revisao(ler_revisoes(origem->second), cnpj, status, nota, agora_iso());
    gravar_revisoes(origem->second, novo);
  } catch (const EntradaInvalida& e) {
    _erro(400, e.what());
    return;
  }
  _enviar_json(200, Json{{"ok", true}});
}

void Pedido::_aptas() {
  if (auto pacote = pacote_ou_erro(*this)) _enviar(200, csv_aptas(*pacote), "text/csv; charset=utf-8");
}

}  // namespace prospeccao::ui
