// The activity catalogue: folding, word search, activity maps and the fetch
// of Cnaes.zip from the mirror.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/cadastro/catalogo.h"

using namespace prospeccao;
using namespace prospeccao::cadastro;
using apoio::Espelho;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> codigos(const std::vector<CnaeEncontrado>& r) {
  std::vector<std::string> c;
  for (const auto& e : r) c.push_back(e.codigo);
  return c;
}

const layout::TabelaCodigos TABELA = {
    {"8011101", "Atividades de vigilância e segurança privada"},
    {"8012900", "Atividades de transporte de valores"},
    {"4120400", "Construção de edifícios"},
    {"4211101", "Construção de rodovias e ferrovias"},
    {"4399103", "Obras de alvenaria"},
    {"4313400", "Obras de terraplenagem"},
    {"4330404", "Serviços de pintura de edifícios em geral"},
    {"7112000", "Serviços de engenharia de obras"},
    {"2330301", "Fabricação de estruturas pré-moldadas de concreto para construção"},
    {"0111301", "Cultivo de arroz"},
    {"80111", "Vigilância abreviada"},       // not 7 digits
    {"80111OX", "Vigilância com letras"},    // not 7 digits
};

}  // namespace

TEST(SemAcento, Dobra) {
  struct Caso {
    const char* entrada;
    const char* saida;
  };
  for (Caso c : {Caso{"São Paulo", "sao paulo"}, {"CONSTRUÇÃO CIVIL", "construcao civil"},
                 {"", ""}, {"vigilância ", "vigilancia "}, {"  Ação, 123!", "  acao, 123!"},
                 {"Ñandú Ø ß", "nandu ø ß"}, {"ÉCOLE", "ecole"}}) {
    EXPECT_EQ(sem_acento(c.entrada), c.saida) << c.entrada;
  }
  // Already decomposed input: the combining mark goes too.
  EXPECT_EQ(sem_acento("Sa\xcc\x83o"), "sao");
}

TEST(BuscarCnaes, PalavrasComunsEMinimoDeTres) {
  auto r = buscar_cnaes(TABELA, "Vigilância");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].codigo, "8011101");
  EXPECT_EQ(r[0].descricao, "Atividades de vigilância e segurança privada");

  EXPECT_TRUE(buscar_cnaes(TABELA, "vi").empty());
  EXPECT_TRUE(buscar_cnaes(TABELA, "  ab  ").empty());
  EXPECT_TRUE(buscar_cnaes(TABELA, "").empty());
  // "ção" folds to "cao": three characters, so the search runs.
  EXPECT_EQ(codigos(buscar_cnaes(TABELA, "ção")),
            (std::vector<std::string>{"4120400", "4211101", "2330301"}));
}

TEST(BuscarCnaes, ConstrucaoVemPrimeiroEmOrdemDeCodigo) {
  EXPECT_EQ(codigos(buscar_cnaes(TABELA, " OBRAS ")),
            (std::vector<std::string>{"4313400", "4399103", "7112000"}));
}

TEST(BuscarCnaes, EmpreitadaIgnoraAsPalavras) {
  // Only 41/42/43 codes that speak of construction or works; 4330404 (paint)
  // and 7112000 (works, but not construction code) stay out.
  EXPECT_EQ(codigos(buscar_cnaes(TABELA, "Empreiteira de qualquer coisa")),
            (std::vector<std::string>{"4120400", "4211101", "4313400", "4399103"}));
}

TEST(BuscarCnaes, LimiteECodigosInvalidos) {
  layout::TabelaCodigos grande;
  for (int i = 0; i < 30; ++i) grande["80" + std::to_string(10000 + i)] = "Segurança " + std::to_string(i);
  grande["8010"] = "Segurança curta";
  auto r = buscar_cnaes(grande, "seguranca");
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r.front().codigo, "8010000");
  EXPECT_EQ(r.back().codigo, "8010011");
  EXPECT_EQ(buscar_cnaes(grande, "seguranca", 3).size(), 3u);
  for (const auto& e : buscar_cnaes(grande, "curta")) ADD_FAILURE() << e.codigo;
  EXPECT_TRUE(buscar_cnaes(TABELA, "abreviada").empty());
}

TEST(ResolverCnaes, OrdemRepeticaoEAusencia) {
  auto m = resolver_cnaes(TABELA, {"8012900", "8011101", "8012900"});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.itens()[0].first, "8012900");
  EXPECT_EQ(m.itens()[1].second, "Atividades de vigilância e segurança privada");
  try {
    resolver_cnaes(TABELA, {"8011101", "9999999", "8012900"});
    FAIL() << "sem falha";
  } catch (const EntradaInvalida& e) {
    EXPECT_EQ(std::string(e.what()), "cnae ausente: 9999999");
  }
}

TEST(CnaesSeguranca, OficialQuandoHaSenaoEmbutida) {
  layout::TabelaCodigos t = {{"8011101", ""},
                             {"8020001", "Monitoramento oficial"},
                             {"8020002", "Outras oficiais"}};
  auto m = cnaes_seguranca_com_oficial(t);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m.itens()[0], (std::pair<std::string, std::string>{
                              "8011101", "Atividades de vigilância e segurança privada"}));
  EXPECT_EQ(m.itens()[1].second, "Atividades de transporte de valores");
  EXPECT_EQ(m.itens()[2].second, "Monitoramento oficial");
  EXPECT_EQ(m.itens()[3].second, "Outras oficiais");
}

namespace {

class GarantirCnaes : public ::testing::Test {
 protected:
  apoio::PastaTemporaria remoto, local;
  Espelho espelho{remoto.caminho()};
  void SetUp() override { ::setenv("QUORVI_ESPELHO", espelho.base().c_str(), 1); }
  void TearDown() override { ::unsetenv("QUORVI_ESPELHO"); }
  std::vector<std::string> nomes(const fs::path& p) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(p)) r.push_back(e.path().filename().string());
    return r;
  }
};

}  // namespace

TEST_F(GarantirCnaes, FalhaNaoDeixaArquivoDepoisFunciona) {
  apoio::escrever(remoto / "Cnaes.zip", "zip da tabela");
  fs::path cache = local / "sub" / "cache";
  // A mirror that lists no month: the table of the default competence, in
  // that month's folder of the cache.
  const fs::path mes = cache / "2026-09-14";
  espelho.programar("Cnaes.zip", Espelho::Defeito::indisponivel, 1);
  EXPECT_THROW(garantir_cnaes(cache), FalhaES);
  EXPECT_TRUE(nomes(mes).empty());  // folder made, nothing left in it

  espelho.programar("Cnaes.zip", Espelho::Defeito::cortar, 1);
  EXPECT_THROW(garantir_cnaes(cache), FalhaES);
  EXPECT_TRUE(nomes(mes).empty());

  EXPECT_EQ(garantir_cnaes(cache), mes / "Cnaes.zip");
  EXPECT_EQ(apoio::ler(mes / "Cnaes.zip"), "zip da tabela");
  EXPECT_EQ(nomes(mes), std::vector<std::string>{"Cnaes.zip"});
  auto rec = espelho.recebidos();
  std::vector<std::string> tabelas;
  for (const auto& r : rec)
    if (r.nome == "Cnaes.zip") tabelas.push_back(r.alvo);
  ASSERT_EQ(tabelas.size(), 3u);
  EXPECT_EQ(tabelas[2], "/arquivos/2026-09-14/Cnaes.zip");
  EXPECT_EQ(rec.back().user_agent, "");  // a plain GET with the client's defaults

  // Present and not empty: used without fetching it again.
  garantir_cnaes(cache);
  EXPECT_EQ(espelho.pedidos("Cnaes.zip"), 3);
}

TEST_F(GarantirCnaes, ArquivoVazioBuscadoDeNovo) {
  apoio::escrever(remoto / "Cnaes.zip", "novo");
  apoio::escrever(local / "2026-09-14" / "Cnaes.zip", "");
  garantir_cnaes(local.caminho());
  EXPECT_EQ(apoio::ler(local / "2026-09-14" / "Cnaes.zip"), "novo");
}

// A mirror whose only month is not the default one: the table comes from
// the newest month it lists, and a month the cache already holds does not
// stand in for it.
TEST_F(GarantirCnaes, DaCompetenciaMaisNovaDoEspelho) {
  apoio::escrever(remoto / "2026-11-14" / "Cnaes.zip", "de novembro");
  apoio::escrever(remoto / "2026-10-12" / "Cnaes.zip", "de outubro");
  apoio::escrever(local / "2026-09-14" / "Cnaes.zip", "de setembro, no cache");
  EXPECT_EQ(garantir_cnaes(local.caminho()), local / "2026-11-14" / "Cnaes.zip");
  EXPECT_EQ(apoio::ler(local / "2026-11-14" / "Cnaes.zip"), "de novembro");
  EXPECT_EQ(espelho.ordem().back(), "Cnaes.zip");
  EXPECT_EQ(espelho.recebidos().back().alvo, "/arquivos/2026-11-14/Cnaes.zip");
  // Any other code table a picker reads: the month already here serves.
  apoio::escrever(local / "2026-09-14" / "Municipios.zip", "municipios");
  EXPECT_EQ(garantir_tabela(local.caminho(), "Municipios.zip"), local / "2026-09-14" / "Municipios.zip");
}

TEST_F(GarantirCnaes, DuasCargasSimultaneas) {
  std::string dados(3 << 20, 'c');
  apoio::escrever(remoto / "Cnaes.zip", dados);
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      try {
        garantir_cnaes(local.caminho());
      } catch (...) {
        ++falhas;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(falhas, 0);
  EXPECT_EQ(apoio::ler(local / "2026-09-14" / "Cnaes.zip"), dados);
  EXPECT_EQ(nomes(local / "2026-09-14"), std::vector<std::string>{"Cnaes.zip"});
}

// The picker's search by code: digits with punctuation look codes up by
// prefix; anything with a letter, or fewer than two digits, is not a code.
TEST(BuscarCnaesPorCodigo, ConsultaDeCodigoEPrefixo) {
  struct Caso {
    const char* consulta;
    std::optional<std::string> prefixo;
  };
  for (const Caso& c : {Caso{"8011", "8011"}, {"80.11-1", "80111"},
                        {" 8011-1/01 ", "8011101"}, {"80", "80"}, {"8", std::nullopt},
                        {"8.", std::nullopt}, {"", std::nullopt}, {"---", std::nullopt},
                        {"80 vigilância", std::nullopt}, {"cnae 8011", std::nullopt},
                        {"8011\t101", "8011101"}}) {
    EXPECT_EQ(prefixo_de_codigo(c.consulta), c.prefixo) << c.consulta;
  }

  EXPECT_EQ(codigos(buscar_cnaes_por_codigo(TABELA, "8011")), (std::vector<std::string>{"8011101"}));
  EXPECT_EQ(codigos(buscar_cnaes_por_codigo(TABELA, "801")),
            (std::vector<std::string>{"8011101", "8012900"}));
  EXPECT_EQ(buscar_cnaes_por_codigo(TABELA, "8011101")[0].descricao,
            "Atividades de vigilância e segurança privada");
  // Codes that are not 7 digits never answer, even when they share the prefix.
  EXPECT_EQ(codigos(buscar_cnaes_por_codigo(TABELA, "80111")), (std::vector<std::string>{"8011101"}));
  EXPECT_TRUE(buscar_cnaes_por_codigo(TABELA, "99").empty());
  EXPECT_TRUE(buscar_cnaes_por_codigo(TABELA, "80111010").empty());

  layout::TabelaCodigos grande;
  for (int i = 0; i < 30; ++i) grande["43" + std::to_string(10000 + i)] = "Obra " + std::to_string(i);
  auto r = buscar_cnaes_por_codigo(grande, "43");
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r.front().codigo, "4310000");
  EXPECT_EQ(r.back().codigo, "4310011");
  EXPECT_EQ(buscar_cnaes_por_codigo(grande, "43", 3).size(), 3u);
}
