// What the review desk reads beside the queue and the library:
//
//   GET /api/aptas.xlsx                the approved companies of the open
//                                      search as a spreadsheet (planilha.h)
//   GET /api/aptas-excel.csv           the same as a CSV that Excel opens in
//                                      columns (planilha.h)
//   GET /api/relatorio?id=ID           a search's run report "relatorio.md",
//                                      as plain text
//   GET /api/pesquisas/empresas?id=ID  a search's queue package, read-only,
//                                      for the library's pictures
//
// A search is named by its identifier and must be listed in the index; its
// folder comes from Biblioteca::pasta, which confines it to the library root.
// Nothing here changes a file or the open search.
#include <filesystem>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/cadastro/catalogo.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/fila/fila.h"
#include "prospeccao/rodada/leitura.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/fila/memoria_fila.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/fila/planilha.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

using namespace fila;
using namespace revisoes;
using exportar::CsvIlegivel;
using exportar::TabelaFila;
using exportar::carregar_csv;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TIPO_XLSX =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The index entry of `id`, or null.
Json entrada(const Json& indice, const std::string& id) {
  const Json& pesquisas = membro(indice, "pesquisas");
  if (!id.empty() && pesquisas.is_array())
    for (const auto& e : pesquisas)
      if (membro(e, "id") == id) return e;
  return nullptr;
}

// The folder of the search named by the request's "id"; EntradaInvalida
// "pesquisa invalida" when the index does not list it. `achada` receives the
// index entry.
fs::path pasta_pedida(Pedido& p, biblioteca::Biblioteca& bib, Json& achada) {
  std::string id = p.consulta("id");
  achada = entrada(bib.ler(), id);
  if (achada.is_null()) throw EntradaInvalida("pesquisa invalida");
  return bib.pasta(id);
}

// "aptas-seguranca-no-rs-20260301-093456": the search's name with its
// accents folded (readable in any downloads folder, where the identifier's
// slug reads "seguran-a") and the moment of the search, so the exports of
// two searches do not overwrite each other. The page names its CSV the same
// way.
std::string nome_de_arquivo(const std::string& prefixo, const Json& pesquisa) {
  if (!pesquisa.is_object()) return prefixo;
  std::string legivel;
  bool separar = false;
  for (char c : cadastro::sem_acento(texto_membro(membro(pesquisa, "nome")))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (separar && !legivel.empty()) legivel += '-';
      separar = false;
      legivel += c;
    } else {
      separar = true;
    }
  }
  if (legivel.size() > 60) legivel.resize(60);
  std::string nome = prefixo;
  if (!legivel.empty()) nome += "-" + legivel;
  const std::string id = texto_membro(membro(pesquisa, "id"));
  if (id.size() >= 14 && so_digitos_ascii(std::string_view(id).substr(0, 14)))
    nome += "-" + id.substr(0, 8) + "-" + id.substr(8, 6);
  return nome;
}

Resposta aptas_xlsx(Pedido& p) {
  const Json pacote = p.pacote();
  const std::string nome = nome_de_arquivo("aptas", membro(pacote, "pesquisa")) + ".xlsx";
  return p.enviar(200, xlsx_aptas(pacote), TIPO_XLSX, std::nullopt, nome);
}

Resposta aptas_excel(Pedido& p) {
  FotoFila foto = p.fila();
  // Only the approved companies are read back from the queue kept in memory.
  Json aptas = aptas_de(foto);
  return p.enviar_negociado(csv_excel_aptas(aptas), "text/csv; charset=utf-8",
                            nome_de_arquivo("aptas", membro(aptas, "pesquisa")) + "-excel.csv");
}

Resposta relatorio(Pedido& p) {
  Json achada;
  fs::path pasta = pasta_pedida(p, p.biblioteca(), achada);
  auto texto = ler_arquivo(pasta / "relatorio.md");
  if (!texto) return p.erro(404, "relatorio ausente");
  return p.enviar(200, *texto, "text/plain; charset=utf-8");
}

Resposta empresas_pesquisa(Pedido& p) {
  Json achada;
  fs::path pasta = pasta_pedida(p, p.biblioteca(), achada);
  Json pacote = {{"competencia", ""}, {"coletado_em", ""}, {"empresas", Json::array()}};
  std::optional<TabelaFila> tabela = carregar_csv(pasta / biblioteca::ARQUIVO);
  if (tabela) {
    pacote["competencia"] = tabela->competencia;
    pacote["coletado_em"] = tabela->coletado_em;
    pacote["empresas"] = com_revisao(tabela->empresas, ler_revisoes(pasta / "revisao.json"));
  }
  pacote["pesquisa"] = std::move(achada);
  pacote["total"] = pacote["empresas"].size();
  return p.enviar_negociado(json_linha(pacote, true), "application/json; charset=utf-8");
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/aptas.xlsx", Portao::depois, aptas_xlsx},
    {"GET", "/api/aptas-excel.csv", Portao::depois, aptas_excel},
    {"GET", "/api/relatorio", Portao::depois, relatorio},
    {"GET", "/api/pesquisas/empresas", Portao::depois, empresas_pesquisa},
};

}  // namespace

std::span<const Rota> rotas_mesa() { return ROTAS; }

}  // namespace prospeccao::rotas
