// executar called in-process, with the waits injected: requested activities
// and sizes, a download given up, and the terminal panel kept apart from the
// progress lines.
#include <gtest/gtest.h>

#include <sstream>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/rodada/rodada.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/falhas.h"

using namespace prospeccao;
using namespace prospeccao::download;
using namespace prospeccao::rodada;
using apoio::Espelho;
using apoio::Estabelecimento;
namespace fs = std::filesystem;

namespace {

class RodadaUnidade : public ::testing::Test {
 protected:
  apoio::PastaTemporaria remoto, local;
  Espelho espelho{remoto.caminho()};
  std::vector<long> esperas;
  Ambiente amb;

  void SetUp() override {
    amb.esperar = [this](std::chrono::seconds s) { esperas.push_back(static_cast<long>(s.count())); };
    amb.espaco_livre = [](const fs::path&) { return ESPACO_MINIMO * 2; };
    apoio::escrever_tabela(remoto / "Cnaes.zip",
                           {{"8011101", "Vigilância oficial"},
                            {"8012900", "Transporte de valores oficial"}});
    apoio::escrever_tabela(remoto / "Municipios.zip", {{"8801", "PORTO ALEGRE"}});
    apoio::escrever_tabela(remoto / "Qualificacoes.zip", {{"49", "Sócio-Administrador"}});
    apoio::escrever_tabela(
        remoto / "Estabelecimentos1.zip",
        {Estabelecimento{.base = "11111111"}.linha(),
         Estabelecimento{.base = "22222222", .cnae = "8012900"}.linha(),
         Estabelecimento{.base = "33333333"}.linha()});
    apoio::escrever_tabela(remoto / "Empresas0.zip",
                           {apoio::linha_empresa("11111111", "A LTDA", "03"),
                            apoio::linha_empresa("22222222", "B LTDA", "05"),
                            apoio::linha_empresa("33333333", "C ME", "01")});
    apoio::escrever_tabela(remoto / "Socios0.zip",
                           {apoio::linha_socio("11111111", "ANA", "49"),
                            apoio::linha_socio("22222222", "BETO", "49"),
                            apoio::linha_socio("33333333", "CAIO", "49")});
  }

  ArgumentosRodada args() {
    ArgumentosRodada a;
    a.base = espelho.base();
    a.cache = local / "cache";
    a.saida = local / "saida";
    a.um_shard = true;
    return a;
  }
  std::vector<std::string> cnpjs() {
    std::vector<std::string> r;
    for (auto& l : ler_tabela_csv(apoio::ler(local / "saida" / "seguranca-rs.csv")).linhas)
      r.push_back(l["cnpj"]);
    return r;
  }
};

}  // namespace

TEST_F(RodadaUnidade, CnaeAusenteParaAntesDosArquivosGrandes) {
  auto a = args();
  a.cnaes = std::vector<std::string>{"80.11-1-01", "99.99-9-99", "8012900"};
  std::ostringstream saida;
  try {
    executar(a, saida, amb);
    FAIL() << "sem falha";
  } catch (const EntradaInvalida& e) {
    EXPECT_EQ(std::string(e.what()), "cnae ausente: 9999999");
  }
  EXPECT_EQ(saida.str(), "");
  EXPECT_EQ(espelho.ordem(),
            (std::vector<std::string>{"Cnaes.zip", "Municipios.zip", "Qualificacoes.zip"}));
  EXPECT_FALSE(fs::exists(local / "saida"));
}

TEST_F(RodadaUnidade, CodigosPedidosReduzidosAosDigitos) {
  struct Caso {
    std::optional<std::vector<std::string>> cnaes;
    std::vector<std::string> esperado;
    std::string descricao;  // of the first row
  };
  for (const Caso& c :
       {Caso{std::vector<std::string>{"80.11-1-01", ""}, {"11111111000191"}, "Vigilância oficial"},
        Caso{std::vector<std::string>{"80.12-9-00"}, {"22222222000191"},
             "Transporte de valores oficial"},
        // No digits at all, or nothing asked: the default set, with the
        // official descriptions where the table has them.
        Caso{std::vector<std::string>{"abc", ""}, {"11111111000191", "22222222000191"},
             "Vigilância oficial"},
        Caso{std::nullopt, {"11111111000191", "22222222000191"}, "Vigilância oficial"}}) {
    auto a = args();
    a.cnaes = c.cnaes;
    std::ostringstream saida;
    EXPECT_EQ(executar(a, saida, amb), 2);
    EXPECT_EQ(cnpjs(), c.esperado);
    auto t = ler_tabela_csv(apoio::ler(local / "saida" / "seguranca-rs.csv"));
    EXPECT_EQ(t.linhas[0]["cnae_descricao"], c.descricao);
  }
}

TEST_F(RodadaUnidade, PortesPedidos) {
  auto a = args();
  a.portes = std::vector<std::string>{"01"};
  std::ostringstream saida;
  executar(a, saida, amb);
  auto t = ler_tabela_csv(apoio::ler(local / "saida" / "seguranca-rs.csv"));
  ASSERT_EQ(t.linhas.size(), 1u);
  EXPECT_EQ(t.linhas[0]["cnpj"], "33333333000191");
  EXPECT_EQ(t.linhas[0]["porte"], "Microempresa");
  // The rule accepts the sizes the run accepted.
  EXPECT_EQ(t.linhas[0]["aderencia"], "alta");
}

TEST_F(RodadaUnidade, DownloadDesistidoParaARodada) {
  espelho.programar("Empresas0.zip", Espelho::Defeito::indisponivel);
  apoio::escrever(local / "saida" / "seguranca-rs.csv", "anterior");
  std::ostringstream saida;
  try {
    executar(args(), saida, amb);
    FAIL() << "sem falha";
  } catch (const FalhaES& e) {
    EXPECT_EQ(std::string(e.what()),
              "nao baixou Empresas0.zip: HTTP Error 503: Service Unavailable");
  }
  EXPECT_EQ(esperas, (std::vector<long>{2, 4, 6}));
  EXPECT_EQ(saida.str(),
            "baixando Estabelecimentos1.zip\n"
            "Estabelecimentos1.zip: 3 linhas, 3 matrizes no filtro\n"
            "baixando Empresas0.zip\n");
  EXPECT_EQ(apoio::ler(local / "saida" / "seguranca-rs.csv"), "anterior");
  EXPECT_FALSE(fs::exists(local / "cache" / "Empresas0.zip.parcial"));
}

TEST_F(RodadaUnidade, PainelNaoMisturaComAsLinhas) {
  std::ostringstream sem, com, painel;
  executar(args(), sem, amb);
  fs::remove_all(local / "cache");
  Ambiente a = amb;
  a.painel = &painel;
  executar(args(), com, a);
  EXPECT_EQ(com.str(), sem.str());
  EXPECT_EQ(com.str().find('\r'), std::string::npos);
}

// A download cut off after its progress was shown: the terminal's progress
// line is cleared before the failure reaches the command, which prints its
// message on the same terminal.
TEST_F(RodadaUnidade, PainelLimpoAntesDaFalha) {
  // Large enough for whole blocks to arrive (and be shown) before the cut.
  apoio::escrever(remoto / "Estabelecimentos1.zip", std::string(3 * BLOCO, 'z'));
  espelho.programar("Estabelecimentos1.zip", Espelho::Defeito::cortar);
  // Slow enough for the waiting run to show what has arrived.
  espelho.ritmo(2.0 * BLOCO, std::chrono::milliseconds(0));
  std::ostringstream saida, painel;
  Ambiente a = amb;
  a.painel = &painel;
  EXPECT_THROW(executar(args(), saida, a), FalhaES);
  const std::string tela = painel.str();
  ASSERT_NE(tela.find("Estabelecimentos1.zip: "), std::string::npos) << "progress was shown: " << tela;
  const std::string limpa = "\r\033[K";
  ASSERT_GE(tela.size(), limpa.size());
  EXPECT_EQ(tela.substr(tela.size() - limpa.size()), limpa);
}
