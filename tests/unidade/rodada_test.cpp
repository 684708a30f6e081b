// executar called in-process, with the waits injected: requested activities
// and sizes, a download given up, and the terminal panel kept apart from the
// progress lines.
#include <gtest/gtest.h>

#include <algorithm>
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
  EXPECT_FALSE(fs::exists(local / "cache" / "2026-09-14" / "Empresas0.zip.parcial"));
}

// A run of a month the mirror does not have fails on its first file and
// leaves the files of every other month where they are: the next run of a
// month already read asks the mirror for nothing.
TEST_F(RodadaUnidade, MesQueOEspelhoNaoTemNaoApagaOCache) {
  std::ostringstream saida;
  EXPECT_EQ(executar(args(), saida, amb), 2);
  const auto pedidos = espelho.recebidos().size();
  ASSERT_GT(pedidos, 0u);

  espelho.programar("Cnaes.zip", Espelho::Defeito::nao_encontrado, 3);
  auto a = args();
  a.competencia = "2025-01";
  EXPECT_THROW(executar(a, saida, amb), FalhaES);
  EXPECT_EQ(espelho.recebidos().size(), pedidos + 3);

  esperas.clear();
  EXPECT_EQ(executar(args(), saida, amb), 2);
  EXPECT_EQ(espelho.recebidos().size(), pedidos + 3);  // all from the cache
  EXPECT_EQ(cnpjs(), (std::vector<std::string>{"11111111000191", "22222222000191"}));

  // Two months read; a third one that comes keeps the newest two (by
  // default) and drops the empty folder of the month that never came.
  auto b = args();
  b.competencia = "2026-10-12";
  EXPECT_EQ(executar(b, saida, amb), 2);
  b.competencia = "2026-11-14";
  EXPECT_EQ(executar(b, saida, amb), 2);
  std::vector<std::string> meses;
  for (const auto& e : fs::directory_iterator(local / "cache"))
    if (e.is_directory()) meses.push_back(e.path().filename().string());
  std::sort(meses.begin(), meses.end());
  EXPECT_EQ(meses, (std::vector<std::string>{"2026-10-12", "2026-11-14"}));
}

// A register file that is there but is no sound ZIP: cut short under a
// length that matched (a mirror in mid-sync), or with other bytes in its
// member (found by its CRC-32 when read). It is set aside and fetched
// again once; a second bad copy stops the run with words naming the file
// and the mirror. Without that, every later run failed on the cached copy
// without a request.
TEST_F(RodadaUnidade, ArquivoDanificadoBaixadoDeNovoUmaVez) {
  const std::string bom = apoio::ler(remoto / "Estabelecimentos1.zip");
  std::string trocado = bom;
  // The first byte of the member's data, after the local header and name.
  std::size_t dados = 30 + static_cast<unsigned char>(bom[26]) + 256 * static_cast<unsigned char>(bom[27]) +
                      static_cast<unsigned char>(bom[28]) + 256 * static_cast<unsigned char>(bom[29]);
  trocado[dados + 2] = static_cast<char>(trocado[dados + 2] ^ 0x5a);
  const fs::path no_cache = local / "cache" / "2026-09-14" / "Estabelecimentos1.zip";
  const std::vector<std::string> esperados = {"11111111000191", "22222222000191"};

  for (const std::string& ruim : {bom.substr(0, bom.size() / 2), trocado}) {
    SCOPED_TRACE(ruim.size());
    fs::remove_all(local / "cache");
    apoio::escrever(no_cache, ruim);
    espelho.zerar();
    std::ostringstream saida;
    EXPECT_EQ(executar(args(), saida, amb), 2);
    EXPECT_EQ(cnpjs(), esperados);
    EXPECT_EQ(espelho.pedidos("Estabelecimentos1.zip"), 1);
    EXPECT_EQ(apoio::ler(no_cache), bom);
    EXPECT_FALSE(fs::exists(no_cache.string() + ".danificado"));
    EXPECT_NE(saida.str().find("Estabelecimentos1.zip danificado no cache; baixando de novo\n"),
              std::string::npos) << saida.str();
  }

  // The mirror itself sends the cut copy, twice.
  fs::remove_all(local / "cache");
  apoio::escrever(remoto / "Estabelecimentos1.zip", bom.substr(0, bom.size() - 10));
  espelho.zerar();
  std::ostringstream saida;
  try {
    executar(args(), saida, amb);
    FAIL() << "sem falha";
  } catch (const FalhaES& e) {
    const std::string m = e.what();
    EXPECT_TRUE(m.starts_with("O arquivo Estabelecimentos1.zip veio danificado do espelho " + espelho.base() +
                              " duas vezes;")) << m;
  }
  EXPECT_EQ(espelho.pedidos("Estabelecimentos1.zip"), 2);
}

// The competence names a folder of the cache: what is not a real one
// (a path, a day no month has) stops the run before anything is fetched.
TEST_F(RodadaUnidade, CompetenciaQueNaoEDataParaAntes) {
  for (const char* ruim : {"../fora", "2026-02-30", ""}) {
    auto a = args();
    a.competencia = ruim;
    std::ostringstream saida;
    EXPECT_THROW(executar(a, saida, amb), EntradaInvalida) << ruim;
  }
  EXPECT_EQ(espelho.recebidos().size(), 0u);
  EXPECT_FALSE(fs::exists(local / "fora"));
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
