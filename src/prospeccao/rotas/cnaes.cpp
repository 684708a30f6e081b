// The activity search of the browser pages: GET /api/cnaes?q=words, or a
// code or its beginning written with or without punctuation. The
// official activity table is loaded on first use (fetched into the library's
// cache when absent) and then held for the server's whole life; while it
// cannot be had the answer is 503 and nothing is held, so the next request
// tries again. The hosted platform loads it at start, on a thread of its own
// (preparar_atividades), so its pages list activities without any desktop
// program; one load at a time, so the table is fetched once.
#include <iostream>
#include <memory>
#include <thread>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/cadastro/catalogo.h"
#include "prospeccao/cadastro/varredura.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/servidor.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

namespace {

// The table file cannot be had now (the fetch failed): a passing outage,
// answered 503 with the sentence; `motivo` says why, for the error output.
struct SemTabela : Indisponivel {
  SemTabela(const std::string& mensagem, std::string m) : Indisponivel(mensagem), motivo(std::move(m)) {}
  std::string motivo;
};

// The held table, else loaded now (fetched into the library's cache when
// absent) and held. SemTabela while the file cannot be fetched; a Cnaes.zip
// that is there but damaged fails as its reader does. Loads wait for one
// another, so a request during the start-up load does not fetch the file a
// second time.
AtividadesGuardadas::Tabela tabela_atividades(AtividadesGuardadas& guardadas, const fs::path& cache) {
  return guardadas.obter([&cache] {
    fs::path zip;
    try {
      zip = cadastro::garantir_cnaes(cache);
    } catch (const FalhaES& f) {
      throw SemTabela("A tabela de CNAE não está disponível.", f.what());
    }
    return std::make_shared<const layout::TabelaCodigos>(cadastro::carregar_tabela(zip));
  });
}

// The municipality table's file in the cache, fetched when absent;
// SemTabela while it cannot be fetched.
fs::path tabela_municipios(const fs::path& cache) {
  try {
    return cadastro::garantir_tabela(cache, "Municipios.zip");
  } catch (const FalhaES& f) {
    throw SemTabela("A tabela de municípios não está disponível.", f.what());
  }
}

Resposta cnaes(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  std::string palavras = p.consulta("q");
  // A Cnaes.zip that is there but damaged is not a passing outage: it fails
  // as its reader does.
  auto tabela = tabela_atividades(p.atividades(), bib.cache());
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

// The municipality picker of the new-search form: GET
// /api/municipios?uf=RS&q=porto. The register's municipality table is read
// from the library's cache (fetched once when absent) at each request; it is
// small. It holds no state, so "uf" narrows nothing: a town of another state
// simply finds no establishment of the search's state.
Resposta municipios(Pedido& p) {
  biblioteca::Biblioteca& bib = p.biblioteca();
  const std::filesystem::path zip = tabela_municipios(bib.cache());
  Json lista = Json::array();
  const auto tabela = cadastro::carregar_tabela(zip);
  // "codigos=8801,7107": the names of municipalities already chosen (a form
  // filled from an earlier search), in the order asked; unknown codes are
  // left out.
  const std::string codigos = p.consulta("codigos");
  if (!codigos.empty()) {
    std::size_t inicio = 0;
    while (inicio <= codigos.size() && lista.size() < 100) {
      std::size_t fim = std::min(codigos.find(',', inicio), codigos.size());
      auto it = tabela.find(codigos.substr(inicio, fim - inicio));
      if (it != tabela.end()) lista.push_back(Json{{"codigo", it->first}, {"nome", it->second}});
      inicio = fim + 1;
    }
    return p.json(200, Json{{"municipios", lista}}, true);
  }
  for (const auto& m : cadastro::buscar_municipios(tabela, p.consulta("q")))
    lista.push_back(Json{{"codigo", m.codigo}, {"nome", m.nome}});
  return p.json(200, Json{{"municipios", lista}}, true);
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/cnaes", Portao::depois, cnaes},
    {"GET", "/api/municipios", Portao::depois, municipios},
};

}  // namespace

std::span<const Rota> rotas_cnaes() { return ROTAS; }

void preparar_atividades(std::shared_ptr<Estado> estado) {
  if (estado->local || !estado->biblioteca) return;
  const fs::path cache = estado->biblioteca->cache();
  std::thread([estado = std::move(estado), cache] {
    try {
      tabela_atividades(estado->atividades, cache);
    } catch (const SemTabela& f) {
      // The pages' first activity search tries again.
      std::cerr << "tabela de CNAE indisponivel na partida: " << f.motivo << std::endl;
    } catch (const std::exception& f) {
      std::cerr << "tabela de CNAE invalida na partida: " << f.what() << std::endl;
    }
  }).detach();
}

}  // namespace prospeccao::rotas
