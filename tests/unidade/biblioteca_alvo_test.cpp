// The library's side of a search's targeting: the filter members of a
// request checked and written back in one form, an entry's filters carried
// by its package to the platform's new entry with the search of origin, and
// what a reader that ignores them still reads.
#include <gtest/gtest.h>

#include "apoio/apoio.h"
#include "apoio/respostas.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/plataforma/pacote.h"

using namespace prospeccao;
using apoio::PastaTemporaria;

TEST(FiltrosDoPedido, AusentesVaziosENormalizados) {
  // Absent, null, false and empty members are no filter, and write nothing.
  for (const char* pedido : {"{}", R"({"municipios": null, "naturezas": [], "simples": [],
       "abertura_desde": "", "abertura_ate": null, "com_telefone": false, "capital_min": null})"}) {
    auto f = biblioteca::validar_filtros(Json::parse(pedido));
    EXPECT_TRUE(f.vazio()) << pedido;
    EXPECT_EQ(biblioteca::json_filtros(f), Json::object()) << pedido;
  }
  // Codes as people and programs write them come back in the register's form,
  // sorted, once each; amounts in reais keep their centavos.
  auto f = biblioteca::validar_filtros(Json::parse(R"({"municipios": ["8801", 1, " 969 ", "8801"],
      "naturezas": ["206-2", 2135], "simples": ["NENHUM", "mei", "mei"], "capital_min": 1500.5,
      "capital_max": 2000000, "abertura_ate": "2020-12-31", "cnae_secundaria": true})"));
  EXPECT_EQ(f.capital_min, 150050);
  EXPECT_EQ(biblioteca::json_filtros(f), Json::parse(R"({"municipios": ["0001", "0969", "8801"],
      "abertura_ate": "2020-12-31", "capital_min": 1500.5, "capital_max": 2000000,
      "naturezas": ["2062", "2135"], "simples": ["mei", "nenhum"], "cnae_secundaria": true})"));
  // What json_filtros writes reads back as the same filters.
  EXPECT_EQ(biblioteca::json_filtros(biblioteca::validar_filtros(biblioteca::json_filtros(f))),
            biblioteca::json_filtros(f));
}

TEST(FiltrosDoPedido, PacoteLevaOsFiltrosEAOrigem) {
  PastaTemporaria origem, destino;
  apoio::escrever(origem / "seguranca-rs.csv", "cnpj,razao_social\r\n11222333000181,Vigilância Sul\r\n");
  Json entrada = Json::parse(R"({"id": "20261001090000-rs-vigilancia", "nome": "Vigilância", "uf": "RS",
      "limite": 50, "cnaes": ["8011101"], "portes": ["03"], "empresas": 1, "situacao": "pronta",
      "criado_em": "2026-10-01T12:00:00+00:00", "municipios": ["8801"], "com_email": true,
      "capital_max": 1500.5, "pular_revisadas": true, "excluir": ["20261001080000-lista-clientes"]})");
  Json meta = plataforma::meta_da_entrada(entrada);
  // The five members first, then the filters; what stays local does not travel.
  EXPECT_EQ(json_linha(meta, true),
            R"({"nome": "Vigilância", "uf": "RS", "limite": 50, "cnaes": ["8011101"], "portes": ["03"], )"
            R"("municipios": ["8801"], "com_email": true, "capital_max": 1500.5})");
  meta["origem"] = entrada["id"];

  biblioteca::Biblioteca bib(destino / "pesquisas", destino / "cache");
  Json s = bib.receber(plataforma::compactar(origem.caminho(), meta));
  const Json& e = s["pesquisas"][0];
  EXPECT_EQ(e["municipios"], Json::array({"8801"}));
  EXPECT_EQ(e["com_email"], true);
  EXPECT_EQ(e["capital_max"], 1500.5);
  EXPECT_EQ(e["origem"], "20261001090000-rs-vigilancia");
  EXPECT_FALSE(e.contains("pular_revisadas"));

  // An origin that is no identifier is not kept; a bad filter refuses the package.
  meta["origem"] = "../fora";
  meta["nome"] = "Vigilância 2";  // identifiers are unique to the second only
  s = bib.receber(plataforma::compactar(origem.caminho(), meta));
  EXPECT_FALSE(s["pesquisas"][0].contains("origem"));
  meta["simples"] = Json::array({"lucro real"});
  EXPECT_EQ(apoio::mensagem_de([&] { bib.receber(plataforma::compactar(origem.caminho(), meta)); }),
            "simples invalido");
}
