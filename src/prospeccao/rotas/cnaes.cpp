// The activity search of the browser pages: GET /api/cnaes?q=words, or a
// code or its beginning written with or without punctuation. The
// official activity table is loaded on first use (fetched into the library's
// cache when absent) and then held for the server's whole life; while it
// cannot be had the answer is 503 and nothing is held, so the next request
// tries again.
#include <memory>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/cadastro/catalogo.h"
#include "prospeccao/cadastro/varredura.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

namespace {

Resposta cnaes(Pedido& p) {
  auto bib = p.estado().biblioteca;
  if (!bib) return p.erro(404, "biblioteca ausente");
  std::string palavras = p.consulta("q");
  auto tabela = p.estado().tabela_cnaes.load();
  if (!tabela) {
    std::filesystem::path zip;
    try {
      zip = cadastro::garantir_cnaes(bib->cache());
    } catch (const FalhaES&) {
      return p.erro(503, "A tabela de CNAE não está disponível.");
    }
    // A Cnaes.zip that is there but damaged is not a passing outage: its
    // failure goes to the server's handling of unexpected failures.
    tabela = std::make_shared<const layout::TabelaCodigos>(cadastro::carregar_tabela(zip));
    // Two first loads may race; either table serves.
    p.estado().tabela_cnaes.store(tabela);
  }
  // Digits and punctuation ("8011", "80.11-1") look codes up by prefix;
  // words search the descriptions.
  auto prefixo = cadastro::prefixo_de_codigo(palavras);
  auto achados = prefixo ? cadastro::buscar_cnaes_por_codigo(*tabela, *prefixo)
                         : cadastro::buscar_cnaes(*tabela, palavras);
  Json resposta = Json::array();
  for (const auto& achado : achados)
    resposta.push_back(Json{{"codigo", achado.codigo}, {"descricao", achado.descricao}});
  return p.json(200, resposta, true);
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/cnaes", Portao::depois, cnaes},
};

}  // namespace

std::span<const Rota> rotas_cnaes() { return ROTAS; }

}  // namespace prospeccao::rotas
