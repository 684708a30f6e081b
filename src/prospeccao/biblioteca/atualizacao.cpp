// Refreshes: a new search with an earlier one's parameters on a newer
// competence of the register, compared with it while it runs. The
// comparison itself is the run's (rodada/comparacao.h); the library checks
// the earlier search, records the origin in the new entry and hands the
// recorded diff to the endpoints.
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/rodada/leitura.h"
#include "prospeccao/rodada/comparacao.h"

namespace prospeccao::biblioteca {

Json Biblioteca::entrada(const std::string& id) const {
  if (!id.empty()) {
    Json indice = ler();
    for (const Json& e : pesquisas_de(indice))
      if (texto_membro(membro(e, "id")) == id) return e;
  }
  throw EntradaInvalida("pesquisa invalida");
}

void Biblioteca::_preparar_atualizacao(const Atualizacao& atualizacao, PedidoValidado& pedido) const {
  const Json anterior = entrada(atualizacao.origem);
  const fs::path csv = pasta(atualizacao.origem) / ARQUIVO;
  std::error_code ec;
  if (!fs::is_regular_file(csv, ec)) throw EntradaInvalida("pesquisa invalida");
  std::string competencia = texto_membro(membro(anterior, "competencia"));
  if (competencia.empty()) {
    // An imported search names its competence only in its rows' sources.
    try {
      if (auto tabela = exportar::carregar_csv(csv)) competencia = tabela->competencia;
    } catch (const exportar::CsvIlegivel&) {
      throw EntradaInvalida("pesquisa invalida");
    }
  }
  // Folder names ("AAAA-MM-DD" or "AAAA-MM") sort as their dates do.
  if (!competencia.empty() && pedido.competencia <= competencia)
    throw EntradaInvalida("competencia nao e mais nova");
  pedido.origem = atualizacao.origem;
  pedido.competencia_origem = competencia;
  pedido.por = atualizacao.por.empty() ? "local" : atualizacao.por;
}

Json Biblioteca::diferencas(const std::string& id) const {
  entrada(id);  // an unknown search is refused, a known one without a diff is null
  auto texto = ler_arquivo(pasta(id) / std::string(rodada::ARQUIVO_DIFERENCAS));
  if (!texto) return Json();
  auto j = ler_json_utf8(*texto);
  return j && j->is_object() ? *j : Json();
}

}  // namespace prospeccao::biblioteca
