// The library's side of a search's targeting: the filter members of a
// request checked and written back in one form, an entry's filters carried
// by its package to the platform's new entry with the search of origin, and
// what a reader that ignores them still reads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apoio/apoio.h"
#include "apoio/respostas.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/cadastro/exclusoes.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/plataforma/pacote.h"

using namespace prospeccao;
using apoio::PastaTemporaria;
namespace fs = std::filesystem;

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

namespace {

// One list sent as the endpoint sends it: a place, the body written to the
// place's file, then read.
Json enviar_lista(biblioteca::Biblioteca& bib, const std::string& nome, const std::string& corpo) {
  auto envio = bib.comecar_exclusao(nome);
  apoio::escrever(envio->arquivo(), corpo);
  return bib.criar_exclusao(*envio);
}

}  // namespace

// A list is kept as its companies' bases, sorted, once each; the run reads
// them back. Sent again under the same name it replaces the earlier one and
// keeps its identifier; the lists together stay within the quota, and
// nothing of a refused list is kept.
TEST(ListasDeExclusao, BasesSubstituicaoECota) {
  PastaTemporaria tmp;
  biblioteca::Biblioteca bib(tmp / "raiz", tmp / "cache");
  Json r = enviar_lista(bib, "Clientes",
                        "CNPJ\r\n98.765.432/0001-10\r\n12.345.678/0001-95\r\n12.345.678/0002-76\r\nnada\r\n");
  EXPECT_EQ(r, (Json{{"id", r["id"]}, {"nome", "Clientes"}, {"total", 2}, {"invalidos", 1}, {"cnpjs", 3}}));
  const fs::path pasta = tmp / "raiz" / "exclusoes";
  const std::string id = r["id"];
  EXPECT_EQ(bib.lista_exclusao(id), pasta / (id + ".bases"));
  EXPECT_EQ(apoio::ler(pasta / (id + ".bases")), "12345678\n98765432\n");
  cadastro::ConjuntoBases bases;
  cadastro::ler_bases(bib.lista_exclusao(id), bases);
  EXPECT_EQ(bases, (cadastro::ConjuntoBases{"12345678", "98765432"}));

  Json outra = enviar_lista(bib, "clientes", "11222333000181\n");
  EXPECT_EQ(outra["id"], id) << "the same name is the same list";
  EXPECT_EQ(apoio::ler(pasta / (id + ".bases")), "11222333\n");
  ASSERT_EQ(bib.exclusoes()["exclusoes"].size(), 1u);
  EXPECT_EQ(bib.exclusoes()["exclusoes"][0]["total"], 1);

  ::setenv("QUORVI_COTA_EXCLUSOES", "3", 1);
  EXPECT_EQ(enviar_lista(bib, "Parceiros", "22333444000172\n33444555000163\n")["total"], 2);
  std::string cheia = apoio::mensagem_de([&] { enviar_lista(bib, "Mais", "44555666000154\n"); });
  EXPECT_EQ(cheia, "As listas de exclusão desta biblioteca passariam de 3 empresas (já guardam 3, esta lista "
                   "tem 1). Envie de novo, com o mesmo nome, uma lista que possa ser substituída.");
  // Replacing counts the new list instead of the old one.
  EXPECT_EQ(enviar_lista(bib, "Clientes", "44555666000154\n")["total"], 1);
  ::unsetenv("QUORVI_COTA_EXCLUSOES");
  EXPECT_EQ(bib.exclusoes()["exclusoes"].size(), 2u);
  EXPECT_EQ(apoio::mensagem_de([&] { enviar_lista(bib, "Vazia", "nada\n"); }), "nenhum cnpj valido");
  // The bodies' files went with their sends; only lists are left.
  for (const auto& nome : apoio::nomes_em(pasta))
    EXPECT_TRUE(nome.size() > 6 && (nome.substr(nome.size() - 6) == ".bases" || nome.substr(nome.size() - 5) == ".json"))
        << nome;
}

// At most two lists are read at once: a third is refused before its body is
// read, and a place is given back when its send ends, however it ends.
TEST(ListasDeExclusao, DuasLeiturasDeCadaVez) {
  PastaTemporaria tmp;
  biblioteca::Biblioteca bib(tmp / "raiz", tmp / "cache");
  auto um = bib.comecar_exclusao("Um");
  auto dois = bib.comecar_exclusao("Dois");
  try {
    bib.comecar_exclusao("Tres");
    ADD_FAILURE() << "a third place given";
  } catch (const Sobrecarga& e) {
    EXPECT_GT(e.segundos, 0);
  }
  apoio::escrever(um->arquivo(), "nada\n");
  EXPECT_THROW(bib.criar_exclusao(*um), EntradaInvalida);
  const fs::path arquivo = um->arquivo();
  um.reset();
  EXPECT_FALSE(fs::exists(arquivo));
  auto tres = bib.comecar_exclusao("Tres");
  EXPECT_EQ(apoio::mensagem_de([&] { bib.comecar_exclusao(std::string(81, 'x')); }), "nome invalido");
}
