/*
 * Pins what avaliar answers for one company record and one product: a level, "alta" or "baixa",
 * and a motive compared as a whole string, so the wording, order and separators of its parts are
 * all fixed. The table cases start from a fresh copy of one base company and change a few fields,
 * so a different result comes from those fields. The later tests pass their own activity map and
 * size codes, then an empty record.
 */
#include <gtest/gtest.h>

#include "prospeccao/rodada/aderencia.h"

using namespace prospeccao;
using prospeccao::aderencia::avaliar;

namespace {

// Returned by value, so a test can erase or overwrite fields without touching the next one.
// Unchanged, it rates "alta" with the default map and sizes.
Registro vigilancia() {
  return {{"cnae", "8011101"},
          {"cnae_descricao", "Atividades de vigilância e segurança privada"},
          {"uf", "RS"},
          {"situacao", "Ativa"},
          {"porte", "03"},
          {"socio_nome", "Maria Souza"}};
}

// Expected only for the exact product "pessoval"; "Pessoval" and "Quorvi Pessoval" are printed as
// given.
const std::string PESSOVAL =
    "produto Quorvi Pessoval, crédito a colaboradores, exige quadro e exclui MEI e microempresa";

}  // namespace

TEST(Aderencia, CasosDaRegra) {
  struct Caso {
    std::string nome;
    Registro mudanca;  // fields set over the base company ("-" erases)
    std::string produto, nivel, motivo;
  };
  // Ends in "; " because the next part follows directly. The case with a code outside the map
  // leaves this prefix out, since its motive drops the CNAE part.
  const std::string cnae = "CNAE 8011101 (Atividades de vigilância e segurança privada); ";
  std::vector<Caso> casos = {
      {"completa", {}, "Quorvi Pessoval", "alta",
       cnae + "UF RS; situação Ativa; porte Empresa de pequeno porte; produto Quorvi Pessoval"},
      {"pessoval sem socio", {{"socio_nome", ""}}, "pessoval", "alta",
       cnae + "UF RS; situação Ativa; porte Empresa de pequeno porte; " + PESSOVAL +
           "; sem sócio-administrador no trecho do QSA lido"},
      {"socio ausente", {{"socio_nome", "-"}}, "X", "alta",
       cnae + "UF RS; situação Ativa; porte Empresa de pequeno porte; produto X; "
              "sem sócio-administrador no trecho do QSA lido"},
      {"microempresa", {{"porte", "01"}}, "X", "baixa",
       cnae + "UF RS; situação Ativa; porte Microempresa; produto X"},
      {"demais", {{"porte", "05"}}, "X", "alta", cnae + "UF RS; situação Ativa; porte Demais; produto X"},
      {"cnae fora", {{"cnae", "4930202"}}, "X", "baixa",
       "UF RS; situação Ativa; porte Empresa de pequeno porte; produto X"},
      {"porte desconhecido", {{"porte", "07"}}, "X", "baixa",
       cnae + "UF RS; situação Ativa; porte 07; produto X"},
      {"porte vazio", {{"porte", ""}}, "X", "baixa", cnae + "UF RS; situação Ativa; produto X"},
      {"descricao do mapa", {{"cnae", "8020002"}, {"cnae_descricao", ""}}, "X", "alta",
       "CNAE 8020002 (Outras atividades de serviços de segurança); UF RS; situação Ativa; porte "
       "Empresa de pequeno porte; produto X"},
      {"P maiusculo", {}, "Pessoval", "alta",
       cnae + "UF RS; situação Ativa; porte Empresa de pequeno porte; produto Pessoval"},
      {"sem uf nem situacao", {{"uf", ""}, {"situacao", "-"}}, "X", "alta",
       cnae + "porte Empresa de pequeno porte; produto X"},
  };
  for (const auto& c : casos) {
    Registro e = vigilancia();
    for (const auto& [k, v] : c.mudanca) {
      // Erasing gives an absent key and "" a present but empty one; for the partner name both must
      // lead to the same closing note.
      if (v == "-")
        e.erase(k);
      else
        e[k] = v;
    }
    auto a = avaliar(e, c.produto);
    EXPECT_EQ(a.aderencia, c.nivel) << c.nome;
    EXPECT_EQ(a.aderencia_motivo, c.motivo) << c.nome;
  }
}

TEST(Aderencia, MapaEPortesDoPedido) {
  layout::MapaAtividades mapa = {{"4930202", "Transporte rodoviário de carga"}};
  Registro e = vigilancia();
  e["cnae"] = "4930202";
  // With the description blank, the text in the motive has to come from the map passed in.
  e["cnae_descricao"] = "";
  e["porte"] = "01";
  // Size "01" rates "baixa" by default; listing it here turns the same size into "alta".
  auto a = avaliar(e, "X", mapa, {"01"});
  EXPECT_EQ(a.aderencia, "alta");
  EXPECT_EQ(a.aderencia_motivo,
            "CNAE 4930202 (Transporte rodoviário de carga); UF RS; situação Ativa; porte "
            "Microempresa; produto X");
  // The request's map replaces the default one: a security code is now outside it.
  EXPECT_EQ(avaliar(vigilancia(), "X", mapa).aderencia, "baixa");
  // Only the given size codes are accepted.
  EXPECT_EQ(avaliar(vigilancia(), "X", {}, {"05"}).aderencia, "baixa");
}

TEST(Aderencia, RegistroVazio) {
  // Empty fields drop out of the motive, but the product part stays even without a name, hence
  // "produto " right before the semicolon.
  auto a = avaliar({}, "");
  EXPECT_EQ(a.aderencia, "baixa");
  EXPECT_EQ(a.aderencia_motivo, "produto ; sem sócio-administrador no trecho do QSA lido");
}
