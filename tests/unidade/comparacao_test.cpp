// The refresh's comparison on its own: why an earlier company left, from what
// the run saw of it, and which changes and reviews the diff takes.
#include <gtest/gtest.h>

#include <functional>

#include "prospeccao/rodada/comparacao.h"
#include "prospeccao/revisoes/revisoes.h"

using namespace prospeccao;
using namespace prospeccao::rodada;

namespace {

// Baseline row of the earlier result. Its uf, municipio and cnae agree with what visto() reports,
// so a case that alters one field of the observation differs from this row in that field alone.
Registro antes_de(const std::string& cnpj) {
  return {{"cnpj", cnpj}, {"razao_social", "EMPRESA"}, {"uf", "RS"}, {"municipio", "PORTO ALEGRE"},
          {"cnae", "8011101"}, {"telefone", "(51) 3333-4444"}, {"email", "a@b.com.br"},
          {"endereco", "RUA A, 1"}, {"porte", "Empresa de pequeno porte"}, {"socio_nome", "FULANO"},
          {"capital_social", "100000,00"}};
}

// The municipality is a code here but a name in antes_de(); 8801 becomes PORTO ALEGRE through the
// municipios table, so an untouched observation shows no move.
layout::Observado visto(const std::string& cnpj) {
  return {cnpj, "1", "02", "20200101", "RS", "8801", "8011101", true};
}

}  // namespace

// Each case has its own CNPJ because all of them share one Vestigios, keyed by CNPJ and by its
// first eight digits, the base.
TEST(Comparacao, MotivoDeCadaSaida) {
  const layout::TabelaCodigos municipios = {{"8801", "PORTO ALEGRE"}, {"8969", "CAXIAS DO SUL"}};
  // These two sets separate the candidates: base 10000006 is seen but not accepted, 10000008 is in
  // both and so fell to the limit, and 10000010 is in neither, so its company counts as not found.
  const cadastro::ConjuntoBases vistas = {"10000006", "10000007", "10000008"};
  const cadastro::ConjuntoBases aceitas = {"10000008"};
  struct Caso {
    std::string cnpj;
    std::function<void(layout::Observado&)> mudar;  // null: the run never met it
    bool candidato;
    std::string motivo;
  };
  // The status code may come with or without its leading zero ("08", "4"). Municipality 9999 is
  // missing from the table, so the reason shows the bare code. For 10000009 only no_alvo changes,
  // which leaves the general reason about filters.
  const std::vector<Caso> casos = {
      {"10000001000191", [](auto& o) { o.situacao = "08"; o.data_situacao = "20261003"; o.no_alvo = false; },
       false, "BAIXADA em 03/10/2026"},
      {"10000002000191", [](auto& o) { o.situacao = "4"; o.no_alvo = false; }, false, "INAPTA em 01/01/2020"},
      {"10000003000191", [](auto& o) { o.municipio_codigo = "8969"; o.no_alvo = false; }, false,
       "mudou de município: PORTO ALEGRE/RS → CAXIAS DO SUL/RS"},
      {"10000004000191", [](auto& o) { o.uf = "SC"; o.municipio_codigo = "9999"; o.no_alvo = false; }, false,
       "mudou de município: PORTO ALEGRE/RS → 9999/SC"},
      {"10000005000191", [](auto& o) { o.cnae = "4120400"; o.no_alvo = false; }, false,
       "mudou de atividade: 8011101 → 4120400"},
      {"10000009000191", [](auto& o) { o.no_alvo = false; }, false, "fora dos filtros da pesquisa"},
      {"10000006000191", [](auto&) {}, true, "empresa fora dos portes ou filtros pedidos"},
      {"10000010000191", [](auto&) {}, true, "empresa não encontrada nos arquivos lidos"},
      {"10000008000191", [](auto&) {}, true, "fora do limite da pesquisa"},
      {"10000011000191", nullptr, false, "não encontrada nos arquivos lidos"},
  };
  // Vestigios keeps pointers to the sets and the table, so those locals must outlive it.
  Vestigios v;
  v.bases_vistas = &vistas;
  v.bases_aceitas = &aceitas;
  v.municipios = &municipios;
  for (const auto& c : casos) {
    // An empty std::function tests false, so the nullptr case leaves no observation at all.
    if (c.mudar) {
      auto o = visto(c.cnpj);
      c.mudar(o);
      v.observados[c.cnpj] = o;
    }
    if (c.candidato) v.candidatos.insert(c.cnpj);
  }
  // Checked in a second loop, once the traces of every case are in place, so each reason must come
  // from its own company's entries.
  for (const auto& c : casos) EXPECT_EQ(motivo_saida(antes_de(c.cnpj), v), c.motivo) << c.cnpj;
}

// Every compared field that differs is listed in the fixed order; a row the
// same in both is not; a review goes over only when it says something.
TEST(Comparacao, CamposMudadosERevisoesLevadas) {
  Anterior a;
  a.competencia = "2026-09-14";
  for (const char* c : {"20000001000191", "20000002000191", "20000003000191"}) {
    // The CNPJ goes into both ordem and linhas, the list giving the sequence and the map the row.
    a.ordem.push_back(c);
    a.linhas[c] = antes_de(c);
  }
  a.revisoes = Json{{"20000001000191", {{"status", "apta"}, {"nota", ""}, {"atualizado_em", "x"}}},
                    {"20000002000191", {{"status", "nova"}, {"nota", ""}, {"atualizado_em", "y"}}},
                    {"20000003000191", {{"status", "nova"}, {"nota", "ligar"}, {"atualizado_em", "z"}}}};
  std::vector<Registro> novas = {antes_de("20000001000191"), antes_de("20000002000191"),
                                 antes_de("20000003000191")};
  // Assigned in a different order from the expected list below, where capital_social comes last.
  novas[1]["capital_social"] = "200000,00";
  novas[1]["email"] = "";
  novas[1]["socio_nome"] = "BELTRANO";
  // All three earlier companies are still present, so an empty Vestigios is enough: no departure
  // needs a reason.
  Diferencas d = comparar(a, novas, Vestigios{}, "anterior", "2026-10-12");
  EXPECT_TRUE(d.novas.empty());
  EXPECT_TRUE(d.sairam.empty());
  // ASSERT stops the test here, since the next lines index the first element.
  ASSERT_EQ(d.mudaram.size(), 1u);
  EXPECT_EQ(d.mudaram[0].cnpj, "20000002000191");
  using C = std::array<std::string, 3>;
  // Each triple is field, old value, new value; an e-mail that was emptied still counts as a
  // change.
  EXPECT_EQ(d.mudaram[0].campos, (std::vector<C>{C{"email", "a@b.com.br", ""},
                                                 C{"socio_nome", "FULANO", "BELTRANO"},
                                                 C{"capital_social", "100000,00", "200000,00"}}));
  // "nova" without a note is no review; a note alone is.
  EXPECT_EQ(d.transportadas.size(), 2u);
  EXPECT_TRUE(d.transportadas.contains("20000001000191"));
  EXPECT_TRUE(d.transportadas.contains("20000003000191"));
  // The output folder's own review of a company wins over the carried one.
  Json existentes = {{"20000001000191", {{"status", "descartada"}, {"nota", "já é cliente"}}}};
  // The first company has a review on both sides and the folder's "descartada" beats the carried
  // "apta"; the third has only the carried one, which is added.
  Json juntas = revisoes::com_transportadas(existentes, d.transportadas);
  EXPECT_EQ(juntas["20000001000191"]["status"], "descartada");
  EXPECT_EQ(juntas["20000003000191"]["nota"], "ligar");
}
