/*
 * Checks the rules that turn raw register rows into clean values and decide which establishments,
 * companies and partners are kept. The first tests pin down the cell, date, phone and address
 * helpers on their own. The later ones feed whole records to the three filters, which return an
 * empty optional for a rejected row and the cleaned fields for an accepted one. Records are built
 * in memory by the two helpers at the top, so nothing here reads a file, and the tests can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "prospeccao/cadastro/layout.h"
#include "prospeccao/cadastro/filtros.h"

using namespace prospeccao;
using namespace prospeccao::cadastro;

namespace {

// An establishment record of 30 fields with the given cells set.
Campos estabelecimento(std::vector<std::pair<std::size_t, std::string>> celulas,
                       std::size_t tamanho = 30) {
  // Cells not listed stay empty. A listed position at or past the given size is dropped instead of
  // growing the record, so short records can be built from the same list.
  Campos r(tamanho);
  for (auto& [pos, v] : celulas)
    if (pos < tamanho) r[pos] = v;
  return r;
}

// A record that passes every establishment rule for RS and the security activities, so a test can
// change one cell and know what caused a rejection. Phone and e-mail are left unnormalised on
// purpose for the candidate test, and no address cell is set.
Campos valido() {
  namespace e = layout::estabelecimento;
  return estabelecimento({{e::cnpj_basico, "11222333"},
                          {e::cnpj_ordem, "0001"},
                          {e::cnpj_dv, "81"},
                          {e::matriz_filial, "1"},
                          {e::nome_fantasia, "Vigilância Pampa"},
                          {e::situacao, "02"},
                          {e::data_situacao, "20150312"},
                          {e::data_inicio, "20010101"},
                          {e::cnae, "8011101"},
                          {e::uf, "RS"},
                          {e::municipio, "8801"},
                          {e::ddd1, "51"},
                          {e::telefone1, "3333-4444"},
                          {e::email, "Contato@Pampa.COM.br"}});
}

}  // namespace

TEST(Celula, LimpezaDeEspacosEAspas) {
  struct Caso {
    std::string campo, esperado;
  } casos[] = {
      {"abc", "abc"},
      {"  \"RS\"  ", "RS"},             // spaces outside the quotes go
      {"\"  RS  \"", "  RS  "},         // spaces inside the quotes stay
      {"\xC2\xA0RS\xC2\xA0", "RS"},     // no-break space is white space
      {"\u2003x\t\n", "x"},             // Unicode em space and controls
      {"\"\"\"a\"\"", "a"},             // every quote at both ends
      {"a\"b", "a\"b"},                 // inner quotes stay
      {"\"", ""},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(celula({c.campo}, 0), c.esperado) << c.campo;
  // A position past the end reads as an empty cell, which is what lets the filters take short
  // records without checking each column first.
  EXPECT_EQ(celula({"a"}, 1), "");
  EXPECT_EQ(celula({}, 0), "");
}

TEST(Celula, DigitosDatasCnpj) {
  EXPECT_EQ(so_digitos("8011-1/01"), "8011101");
  EXPECT_EQ(so_digitos(""), "");
  EXPECT_EQ(so_digitos("abc"), "");
  // Eight digits are reordered to day/month/year with no calendar check, so 20151399 gives
  // 99/13/2015. Any other length comes back as it is once the outer spaces are gone: " 2015 "
  // gives 2015, and the nine digits of 201503120 are not cut to eight.
  struct Caso {
    std::string entrada, esperado;
  } datas[] = {{"20150312", "12/03/2015"}, {"2015-03-12", "12/03/2015"}, {"", ""},
               {" 2015 ", "2015"},         {"20151399", "99/13/2015"},  {"201503120", "201503120"},
               // No date in the register: nothing, never a made-up 00/00/0000.
               {"0", ""},                  {"00000000", ""},            {" 00000000 ", ""},
               {"0000-00-00", ""}};
  for (const auto& c : datas) EXPECT_EQ(data_receita(c.entrada), c.esperado) << c.entrada;
  EXPECT_EQ(cnpj_completo("11222333", "0001", "81"), "11222333000181");
  // The three parts are joined as given, with no zero padding and no digit check: "1", "" and "x"
  // make "1x".
  EXPECT_EQ(cnpj_completo("1", "", "x"), "1x");
}

TEST(Celula, TelefoneEEndereco) {
  EXPECT_EQ(telefone("51", "3333-4444"), "(51) 33334444");
  EXPECT_EQ(telefone("", "33334444"), "33334444");
  // An area code alone is not a phone: without a digit in the number the result is empty. The
  // reverse is allowed, and a code without digits only loses its parentheses.
  EXPECT_EQ(telefone("51", ""), "");
  EXPECT_EQ(telefone("(51)", "abc"), "");
  EXPECT_EQ(telefone("x", "9"), "9");

  namespace e = layout::estabelecimento;
  // Street type and name are joined by a space, the other parts by a comma and a space. The empty
  // complement is skipped, so no double comma appears between 12 and CENTRO.
  Campos r = estabelecimento({{e::tipo_logradouro, "RUA"},
                              {e::logradouro, "DAS FLORES"},
                              {e::numero, "12"},
                              {e::complemento, ""},
                              {e::bairro, "CENTRO"},
                              {e::cep, "90010000"}});
  EXPECT_EQ(endereco(r), "RUA DAS FLORES, 12, CENTRO, 90010000");
  EXPECT_EQ(endereco(estabelecimento({})), "");
  // Each part goes through the cell cleaning first: the quotes around the postcode go, its leading
  // zero stays.
  EXPECT_EQ(endereco(estabelecimento({{e::logradouro, "DAS FLORES"}, {e::cep, "\"0901\""}})),
            "DAS FLORES, 0901");
  EXPECT_EQ(endereco(estabelecimento({{e::tipo_logradouro, "RUA"}, {e::bairro, " X "}})),
            "RUA, X");
  EXPECT_EQ(endereco(estabelecimento({{e::tipo_logradouro, "RUA"}}, 14)), "RUA");
}

TEST(Estabelecimento, CandidatoCompleto) {
  // The wanted state is given in lower case while the record has RS: the comparison ignores case
  // on both sides.
  auto c = estabelecimento_candidato(valido(), "rs", layout::CNAES_SEGURANCA);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cnpj_basico, "11222333");
  EXPECT_EQ(c->cnpj, "11222333000181");
  EXPECT_EQ(c->nome_fantasia, "Vigilância Pampa");
  EXPECT_EQ(c->cnae, "8011101");
  EXPECT_EQ(c->cnae_descricao, "Atividades de vigilância e segurança privada");
  EXPECT_EQ(c->situacao, "Ativa");
  // Dates stay in the register's year-month-day digits here; the candidate does not carry the
  // display form that data_receita makes.
  EXPECT_EQ(c->data_situacao, "20150312");
  EXPECT_EQ(c->data_inicio, "20010101");
  EXPECT_EQ(c->uf, "RS");
  EXPECT_EQ(c->municipio_codigo, "8801");
  EXPECT_EQ(c->endereco, "");
  EXPECT_EQ(c->telefone, "(51) 33334444");
  EXPECT_EQ(c->email, "contato@pampa.com.br");
}

TEST(Estabelecimento, RegrasDeAceite) {
  namespace e = layout::estabelecimento;
  // Each row replaces one cell of an accepted record. State, head-office mark and status are
  // compared as cleaned text, so "2" is not "02" and "01" is not "1". The activity is compared by
  // its digits: "8011-1/01" becomes 8011101 and passes, while the eight digits of "80111010" match
  // no key.
  struct Caso {
    std::size_t pos;
    std::string valor;
    bool aceito;
  } casos[] = {
      {e::uf, "rs", true},        {e::uf, " RS ", true},     {e::uf, "SC", false},
      {e::uf, "", false},         {e::matriz_filial, " 1 ", true},
      {e::matriz_filial, "01", false}, {e::matriz_filial, "2", false},
      {e::situacao, "2", false},  {e::situacao, "08", false}, {e::situacao, "\"02\"", true},
      {e::cnae, "8011-1/01", true}, {e::cnae, "80111010", false}, {e::cnae, "", false},
      {e::cnae, "4120400", false},
  };
  for (const auto& c : casos) {
    // A fresh record for each case, so that a change made by one row cannot affect the next.
    Campos r = valido();
    r[c.pos] = c.valor;
    EXPECT_EQ(estabelecimento_candidato(r, "RS", layout::CNAES_SEGURANCA).has_value(), c.aceito)
        << "posicao " << c.pos << " valor '" << c.valor << "'";
  }
  // The activity map given by the caller decides, with its own description.
  layout::MapaAtividades obras = {{"4120400", "Construção de edifícios"}};
  // Activity 4120400 was refused in the table above with the security map; here only the map
  // differs.
  Campos r = valido();
  r[e::cnae] = "4120-4/00";
  auto c = estabelecimento_candidato(r, "RS", obras);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cnae_descricao, "Construção de edifícios");
}

TEST(Estabelecimento, RegistroCurtoESegundoTelefone) {
  namespace e = layout::estabelecimento;
  Campos r = valido();
  r.resize(25);  // no e-mail column
  // With the first number empty, the second pair is used whole: the first area code, 51, is still
  // in the record but must not be combined with the second number.
  r[e::telefone1] = "";
  r[e::ddd2] = "54";
  r[e::telefone2] = "9999-8888";
  auto c = estabelecimento_candidato(r, "RS", layout::CNAES_SEGURANCA);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->email, "");
  EXPECT_EQ(c->telefone, "(54) 99998888");

  r.resize(12);  // too short to hold a state: rejected, no error
  EXPECT_FALSE(estabelecimento_candidato(r, "RS", layout::CNAES_SEGURANCA));
}

TEST(Empresa, PorteEBases) {
  ConjuntoBases bases = {"11222333"};
  // The size is the sixth column, and the company name has outer spaces to show that it is
  // trimmed.
  auto empresa = [](std::string base, std::string porte) {
    return Campos{base, " ACME LTDA ", "2062", "49", "1000,00", porte, ""};
  };
  // An empty set of accepted sizes means the default sizes, not "accept nothing": with {} sizes 03
  // and 05 pass, 01 and the empty size do not. A single digit is padded to two before the lookup,
  // so "5" is returned as "05" and "1" matches {"01"}. An empty size stays empty and "005" is not
  // shortened; both pass only when the caller lists them.
  struct Caso {
    std::string base, porte;
    ConjuntoPortes aceitos;
    std::optional<std::string> esperado;
  } casos[] = {
      {"11222333", "5", {}, "05"},          {"11222333", "05", {}, "05"},
      {"11222333", "03", {}, "03"},         {"11222333", "01", {}, std::nullopt},
      {"11222333", "", {}, std::nullopt},   {"11222333", "1", {"01"}, "01"},
      {"11222333", "", {""}, ""},           {"11222333", "005", {"005"}, "005"},
      {"99999999", "05", {}, std::nullopt}, {"\"11222333\"", "05", {}, "05"},
  };
  for (const auto& c : casos) {
    auto e = empresa_aceita(empresa(c.base, c.porte), bases, c.aceitos);
    // Must stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(e.has_value(), c.esperado.has_value()) << c.base << " " << c.porte;
    if (!e) continue;
    EXPECT_EQ(e->porte, *c.esperado);
    EXPECT_EQ(e->cnpj_basico, "11222333");
    EXPECT_EQ(e->razao_social, "ACME LTDA");
    EXPECT_EQ(e->capital_social, "1000,00");
  }
  EXPECT_FALSE(empresa_aceita(Campos{"11222333"}, bases));  // short record: empty size
}

TEST(Socio, QualificacaoENome) {
  ConjuntoBases bases = {"11222333"};
  // The role code is padded like the company size, so "5" is accepted as "05", but "075" is not
  // reduced to a known code. An empty name or a base outside the set rejects the partner even when
  // the role is accepted.
  struct Caso {
    std::string base, nome, qualificacao;
    std::optional<std::string> esperado;
  } casos[] = {
      {"11222333", "ANA", "49", "49"},       {"11222333", "ANA", "5", "05"},
      {"11222333", "", "49", std::nullopt},  {"11222333", "ANA", "22", std::nullopt},
      {"11222333", "ANA", "", std::nullopt}, {"11222333", "ANA", "075", std::nullopt},
      {"88888888", "ANA", "49", std::nullopt},
  };
  for (const auto& c : casos) {
    // Five columns are enough for the filter; the role is the last one it needs.
    auto s = socio_admin(Campos{c.base, "2", c.nome, "***123456**", c.qualificacao}, bases);
    ASSERT_EQ(s.has_value(), c.esperado.has_value()) << c.nome << " " << c.qualificacao;
    if (!s) continue;
    EXPECT_EQ(s->qualificacao_codigo, *c.esperado);
    EXPECT_EQ(s->nome, c.nome);
    EXPECT_EQ(s->identificador, "2");
    EXPECT_EQ(s->cnpj_basico, "11222333");
  }
}
