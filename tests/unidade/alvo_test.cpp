// The targeting filters one record at a time: each filter's edges, cells the
// register leaves empty or unreadable, and the texts people and requests
// give (amounts, dates, codes, CNPJs of exclusion lists).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "prospeccao/cadastro/alvo.h"
#include "prospeccao/cadastro/exclusoes.h"
#include "prospeccao/cadastro/layout.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/fila/planilha.h"

using namespace prospeccao;
using namespace prospeccao::cadastro;

namespace {

// Takes the four cells the cases vary; the rest of the candidate keeps its defaults.
layout::Candidato candidato(std::string municipio, std::string inicio, std::string telefone,
                            std::string email) {
  layout::Candidato c;
  c.municipio_codigo = std::move(municipio);
  c.data_inicio = std::move(inicio);
  c.telefone = std::move(telefone);
  c.email = std::move(email);
  return c;
}

// Builds a register row as text cells, placed by the layout indexes, which must stay below the
// seven allocated here. Capital remains text because reading it is part of what empresa_no_alvo is
// tested for.
Campos empresa(std::string natureza, std::string capital) {
  Campos r(7);
  r[layout::empresa::cnpj_basico] = "11222333";
  r[layout::empresa::natureza_juridica] = std::move(natureza);
  r[layout::empresa::capital_social] = std::move(capital);
  r[layout::empresa::porte] = "03";
  return r;
}

}  // namespace

// An unset filter ignores its cell, so records with blank cells pass here, while the same blanks
// fail once the matching filter is set.
TEST(FiltrosPesquisa, SemFiltroTudoPassa) {
  FiltrosPesquisa f;
  EXPECT_TRUE(f.vazio());
  EXPECT_TRUE(estabelecimento_no_alvo(candidato("", "", "", ""), f));
  EXPECT_TRUE(empresa_no_alvo(empresa("", ""), f));
  EXPECT_TRUE(descrever_filtros(f, {}).empty());
}

TEST(FiltrosPesquisa, EstabelecimentoNasBordas) {
  // All the filters are on at once and each rejected row breaks just one of them, so a failure
  // names the filter at fault.
  FiltrosPesquisa f;
  f.municipios = {"8801"};
  f.abertura_desde = "20150101";
  f.abertura_ate = "20201231";
  f.com_telefone = true;
  f.com_email = true;
  struct Caso {
    const char* nome;
    layout::Candidato c;
    bool passa;
  } casos[] = {
      {"dentro", candidato("8801", "20150101", "(51) 3333", "a@b"), true},
      {"ultimo dia", candidato("8801", "20201231", "(51) 3333", "a@b"), true},
      {"vespera", candidato("8801", "20141231", "(51) 3333", "a@b"), false},
      {"dia seguinte", candidato("8801", "20210101", "(51) 3333", "a@b"), false},
      {"data zero", candidato("8801", "0", "(51) 3333", "a@b"), false},
      {"data zeros", candidato("8801", "00000000", "(51) 3333", "a@b"), false},
      {"data vazia", candidato("8801", "", "(51) 3333", "a@b"), false},
      {"outro municipio", candidato("8969", "20160101", "(51) 3333", "a@b"), false},
      {"sem telefone", candidato("8801", "20160101", "", "a@b"), false},
      {"sem email", candidato("8801", "20160101", "(51) 3333", ""), false},
  };
  for (const auto& c : casos) EXPECT_EQ(estabelecimento_no_alvo(c.c, f), c.passa) << c.nome;

  // A single bound leaves the other side open, and the blank city, phone and e-mail no longer
  // matter because those filters are unset.
  FiltrosPesquisa so_ate;
  so_ate.abertura_ate = "20201231";
  EXPECT_TRUE(estabelecimento_no_alvo(candidato("", "19990101", "", ""), so_ate));
  EXPECT_FALSE(estabelecimento_no_alvo(candidato("", "20210101", "", ""), so_ate));
}

// Both capital limits are inclusive and compared in whole centavos: "99999,99" is 9999999, one
// below the minimum, and "1000000,01" is 100000001, one above the maximum. A blank or unreadable
// capital fails once a limit is set. The legal nature matches with or without its hyphen.
TEST(FiltrosPesquisa, EmpresaNasBordas) {
  FiltrosPesquisa f;
  f.capital_min = 10000000;   // R$ 100.000,00
  f.capital_max = 100000000;  // R$ 1.000.000,00
  f.naturezas = {"2062"};
  struct Caso {
    const char* natureza;
    const char* capital;
    bool passa;
  } casos[] = {
      {"2062", "100000,00", true},   {"2062", "1000000,00", true},  {"2062", "99999,99", false},
      {"2062", "1000000,01", false}, {"2062", "1.000.000,00", true}, {"2062", "", false},
      {"2062", "abc", false},        {"2135", "500000,00", false},   {"206-2", "500000,00", true},
      {"2062", "500000", true},
  };
  for (const auto& c : casos)
    EXPECT_EQ(empresa_no_alvo(empresa(c.natureza, c.capital), f), c.passa)
        << c.natureza << " " << c.capital;
}

TEST(FiltrosPesquisa, AtividadeSecundaria) {
  layout::MapaAtividades mapa{{"8011101", "Vigilância"}};
  // One requested code anywhere in the comma-separated cell is enough.
  EXPECT_TRUE(secundaria_pedida("4120400,8011101", mapa));
  // Punctuation inside a code is ignored, so this reads as 8011101.
  EXPECT_TRUE(secundaria_pedida("8011-1/01", mapa));
  EXPECT_FALSE(secundaria_pedida("4120400,8020001", mapa));
  EXPECT_FALSE(secundaria_pedida("", mapa));
  EXPECT_FALSE(secundaria_pedida("80111014120400", mapa));  // two codes without a comma are no code
}

TEST(FiltrosPesquisa, RegimeDoSimples) {
  // The Simples answer sits in the second cell and the MEI answer in the fifth; the cells between
  // them hold dates.
  auto linha = [](std::string simples, std::string mei) {
    return Campos{"11222333", simples, "20100101", "", mei, "", ""};
  };
  // MEI wins when both answers are "S". Anything but "S" seen here, blank included, counts as not
  // opted in.
  EXPECT_EQ(regime_simples(linha("S", "S")), REGIME_MEI);
  EXPECT_EQ(regime_simples(linha("S", "N")), REGIME_SIMPLES);
  EXPECT_EQ(regime_simples(linha("S", "")), REGIME_SIMPLES);
  EXPECT_EQ(regime_simples(linha("N", "N")), REGIME_NENHUM);
  EXPECT_EQ(regime_simples(linha("", "")), REGIME_NENHUM);
  // A row cut short after the CNPJ reads as having no regime; the missing cells must not be
  // accessed.
  EXPECT_EQ(regime_simples(Campos{"11222333"}), REGIME_NENHUM);
}

TEST(FiltrosPesquisa, TextosDePessoasEPedidos) {
  // Amounts typed by people take a comma or a dot before one or two decimals. A lone decimal digit
  // means tenths: "1500,5" gives 150050 centavos. Mixing both marks, as in "1.000,00", is refused
  // here, though the register's capital accepts thousands dots.
  EXPECT_EQ(centavos_reais("100000"), 10000000);
  EXPECT_EQ(centavos_reais("1500,5"), 150050);
  EXPECT_EQ(centavos_reais("1500.50"), 150050);
  EXPECT_EQ(centavos_reais(" 0 "), 0);
  for (const char* ruim : {"", "-1", "1.000,00", "1,234", "abc", "1,", "1e5"})
    EXPECT_FALSE(centavos_reais(ruim)) << ruim;

  EXPECT_EQ(centavos_capital("999999999999,00"), 99999999999900LL);  // sentinel rows still compare
  // Zero is a value of its own, distinct from the empty result given for a blank cell or a lone
  // comma.
  EXPECT_EQ(centavos_capital("0,00"), 0);
  EXPECT_FALSE(centavos_capital(""));
  EXPECT_FALSE(centavos_capital(","));

  // The result drops the hyphens, giving the same form as abertura_desde and abertura_ate. The day
  // is checked against the calendar: 29 February passes in 2024 and fails in 2023.
  EXPECT_EQ(data_iso("2024-02-29"), "20240229");
  for (const char* ruim : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-1-01", "01/02/2024", ""})
    EXPECT_FALSE(data_iso(ruim)) << ruim;

  // Short codes are padded with zeros to four digits; longer ones are refused, not cut.
  EXPECT_EQ(codigo_municipio("8801"), "8801");
  EXPECT_EQ(codigo_municipio("1"), "0001");
  EXPECT_FALSE(codigo_municipio("88010"));
  EXPECT_FALSE(codigo_municipio("88a1"));
  EXPECT_EQ(codigo_natureza("206-2"), "2062");
  EXPECT_FALSE(codigo_natureza("20621"));

  // The last two digits are centavos and the rest is grouped in threes; 5 needs padding to become
  // "0,05".
  EXPECT_EQ(reais(123456789), "R$ 1.234.567,89");
  EXPECT_EQ(reais(5), "R$ 0,05");
}

TEST(FiltrosPesquisa, DescricaoParaORelatorio) {
  FiltrosPesquisa f;
  // Given out of order on purpose: the report lists 0001 first, and prints it bare because the
  // table has no name for it.
  f.municipios = {"8801", "0001"};
  f.abertura_desde = "20150101";
  f.capital_max = 5000000;
  // The report puts MEI first whatever the order given here.
  f.simples = {"nenhum", "mei"};
  f.cnae_secundaria = true;
  layout::TabelaCodigos municipios{{"8801", "PORTO ALEGRE"}};
  EXPECT_EQ(descrever_filtros(f, municipios),
            (std::vector<std::string>{"- Municípios: 0001, PORTO ALEGRE (8801)",
                                      "- Início da atividade: a partir de 01/01/2015",
                                      "- Capital social: até R$ 50.000,00",
                                      "- Regime: MEI, fora do Simples e do MEI",
                                      "- Atividade pedida como principal ou secundária"}));
}

TEST(ListaExclusao, FormatosDeCnpj) {
  struct Caso {
    const char* texto;
    // Holds the fourteen characters left once separators are removed, or nullopt when the text is
    // refused. An unexpected sign such as "#" refuses the text instead of being skipped.
    std::optional<std::string> cnpj;
  } casos[] = {
      {"12.345.678/0001-95", "12345678000195"},
      {"12345678000195", "12345678000195"},
      {" 12 345 678 0001 95 ", "12345678000195"},
      {"12.abc.345/01de-35", "12ABC34501DE35"},  // alphanumeric, upper-cased
      {"12ABC34501DE3X", std::nullopt},          // check digits stay numeric
      {"1234567800019", std::nullopt},
      {"12.345.678/0001-951", std::nullopt},
      {"12#45678000195", std::nullopt},
      {"12.ABC.345/01DE\u201335", "12ABC34501DE35"},     // en dash
      {"12\u00a0345\u00a0678/0001-95", "12345678000195"},  // no-break spaces
      {"12_345_678_0001_95", "12345678000195"},
  };
  for (const auto& c : casos) EXPECT_EQ(cnpj_normalizado(c.texto), c.cnpj) << c.texto;
}

TEST(ListaExclusao, ColunaCnpjOuUmPorLinha) {
  // A header naming CNPJ selects that column, even after a byte-order mark. The repeated client is
  // kept once, although written in two formats, and the blank line is not counted as invalid; only
  // "sem cnpj" is.
  auto com_coluna = ler_lista_exclusao(
      "\xEF\xBB\xBFRazao;CNPJ;Cidade\r\n"
      "Cliente A;12.345.678/0001-95;Porto Alegre\r\n"
      "Cliente B;sem cnpj;Canoas\r\n"
      "\r\n"
      "Cliente A de novo;12345678000195;Porto Alegre\r\n"
      "Cliente C;12ABC34501DE35;\r\n");
  EXPECT_EQ(com_coluna.cnpjs, (std::vector<std::string>{"12345678000195", "12ABC34501DE35"}));
  EXPECT_EQ(com_coluna.invalidos, 1u);

  // Without a header the first line is already data, so it must not be skipped.
  auto por_linha = ler_lista_exclusao("12.345.678/0001-95\n98765432000110\nxyz\n\n");
  EXPECT_EQ(por_linha.cnpjs, (std::vector<std::string>{"12345678000195", "98765432000110"}));
  EXPECT_EQ(por_linha.invalidos, 1u);

  // The base is the first eight characters, shared by all establishments of a company.
  EXPECT_EQ(bases_de(por_linha.cnpjs), (ConjuntoBases{"12345678", "98765432"}));
}

// Read in pieces of any size, a list gives what it gives read whole: a
// byte-order mark, a CR LF or a quoted cell cut between two pieces included.
TEST(ListaExclusao, LidaEmPedacos) {
  // The first list has a line break inside a quoted cell; the second mixes CR LF, LF and a lone CR
  // and ends without a newline; the fourth stops in the middle of a byte-order mark.
  const std::string listas[] = {
      "\xEF\xBB\xBFRazao;CNPJ\r\n\"Cliente\r\nA\";12.345.678/0001-95\r\nB;\"98.765.432/0001-10\"\r\n;x\r\n",
      "12.345.678/0001-95\r\n98765432000110\rxyz\n\n11222333000181",
      "cnpj\n" + std::string(300, '1') + "\n11222333000181\n",  // a cell too long is no CNPJ
      "\xEF\xBB",
      "",
  };
  for (const std::string& lista : listas) {
    auto inteira = ler_lista_exclusao(lista);
    // One byte at a time cuts every sequence; three puts the cut right after the byte-order mark,
    // and the other sizes shift it elsewhere.
    for (std::size_t tamanho : {1u, 2u, 3u, 7u}) {
      std::vector<std::string> cnpjs;
      LeitorExclusao leitor([&](std::string&& c) { cnpjs.push_back(std::move(c)); });
      for (std::size_t i = 0; i < lista.size(); i += tamanho) leitor.alimentar(std::string_view(lista).substr(i, tamanho));
      // Must come before the comparisons: the last line may have no newline to close it, as in the
      // second list.
      leitor.terminar();
      EXPECT_EQ(cnpjs, inteira.cnpjs) << tamanho << ": " << lista;
      EXPECT_EQ(leitor.invalidos(), inteira.invalidos) << tamanho << ": " << lista;
    }
  }
  // Matching the whole read proves only that both ways agree, so two lists are also checked
  // against fixed results.
  auto primeira = ler_lista_exclusao(listas[0]);
  EXPECT_EQ(primeira.cnpjs, (std::vector<std::string>{"12345678000195", "98765432000110"}));
  EXPECT_EQ(primeira.invalidos, 1u);
  // The 300-digit cell counts as one invalid entry and the line after it is still read.
  auto longa = ler_lista_exclusao(listas[2]);
  EXPECT_EQ(longa.cnpjs, (std::vector<std::string>{"11222333000181"}));
  EXPECT_EQ(longa.invalidos, 1u);
}

// The program's own CSV for Excel (CNPJs as ="…" text formulas, ";") comes
// back as an exclusion list.
TEST(ListaExclusao, CsvParaExcelDoProprioPrograma) {
  // The name "A; B" contains the separator, so it must not shift the columns, and the first CNPJ
  // must keep its leading zero. The company with status "nova" is left out of the export.
  Json pacote = {{"empresas", Json::array({{{"cnpj", "01222333000181"}, {"razao_social", "A; B"},
                                             {"revisao", {{"status", "apta"}}}},
                                            {{"cnpj", "12ABC34501DE35"}, {"revisao", {{"status", "apta"}}}},
                                            {{"cnpj", "98765432000110"}, {"revisao", {{"status", "nova"}}}}})}};
  auto lista = ler_lista_exclusao(fila::csv_excel_aptas(pacote));
  EXPECT_EQ(lista.cnpjs, (std::vector<std::string>{"01222333000181", "12ABC34501DE35"}));
  EXPECT_EQ(lista.invalidos, 0u);
}
