// executar fetching ahead of its scan, in-process with the waits recorded: a
// download given up stops the run exactly as with one download at a time when
// the run needs that file, and not at all when it was only fetched ahead.
#include <gtest/gtest.h>

#include <mutex>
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

class RodadaAFrente : public ::testing::Test {
 protected:
  apoio::PastaTemporaria remoto, local;
  Espelho espelho{remoto.caminho()};
  std::mutex m;
  std::vector<long> esperas;
  Ambiente amb;

  // Two candidates in the only establishments file read; their companies in
  // Empresas0 or, for the second, in Empresas2 (`longe`), so that the run
  // needs Empresas1, which the mirror answers with 404; administrators in
  // Socios0.
  std::vector<std::vector<std::string>> empresas2 = {{"99999999"}};

  void registro(bool longe) {
    amb.esperar = [this](std::chrono::seconds s) {
      std::lock_guard<std::mutex> l(m);
      esperas.push_back(static_cast<long>(s.count()));
    };
    amb.espaco_livre = [](const fs::path&) { return ESPACO_MINIMO * 2; };
    apoio::escrever_tabela(remoto / "Cnaes.zip", {{"8011101", "Vigilância"}});
    apoio::escrever_tabela(remoto / "Municipios.zip", {{"8801", "PORTO ALEGRE"}});
    apoio::escrever_tabela(remoto / "Qualificacoes.zip", {{"49", "Sócio-Administrador"}});
    apoio::escrever_tabela(remoto / "Estabelecimentos1.zip",
                           {Estabelecimento{.base = "11111111"}.linha(),
                            Estabelecimento{.base = "22222222"}.linha()});
    std::vector<std::vector<std::string>> emp0 = {apoio::linha_empresa("11111111", "A", "03")};
    (longe ? empresas2 : emp0).push_back(apoio::linha_empresa("22222222", "B", "05"));
    apoio::escrever_tabela(remoto / "Empresas0.zip", emp0);
    apoio::escrever_tabela(remoto / "Empresas2.zip", empresas2);
    apoio::escrever_tabela(remoto / "Socios0.zip", {apoio::linha_socio("11111111", "ANA", "49"),
                                                    apoio::linha_socio("22222222", "BIA", "49")});
    // Empresas1 answers 404; every other file exists.
    apoio::completar_registro(remoto.caminho());
    fs::remove(remoto / "Empresas1.zip");
  }

  struct Fim {
    std::string linhas, erro;
    std::vector<long> esperas;
    std::vector<std::string> cnpjs;
  };
  Fim rodar(std::size_t downloads) {
    fs::remove_all(local / "cache");
    fs::remove_all(local / "saida");
    esperas.clear();
    ArgumentosRodada a;
    a.base = espelho.base();
    a.cache = local / "cache";
    a.saida = local / "saida";
    a.um_shard = true;
    a.downloads = downloads;
    std::ostringstream saida;
    Fim f;
    try {
      executar(a, saida, amb);
      for (auto& l : ler_tabela_csv(apoio::ler(local / "saida" / "seguranca-rs.csv")).linhas)
        f.cnpjs.push_back(l["cnpj"]);
    } catch (const std::exception& e) {
      f.erro = e.what();
    }
    f.linhas = saida.str();
    std::lock_guard<std::mutex> l(m);
    f.esperas = esperas;
    return f;
  }
};

}  // namespace

TEST_F(RodadaAFrente, ArquivoNecessarioQueNaoVemParaARodadaComoAntes) {
  registro(true);
  Fim um = rodar(1), quatro = rodar(4);
  EXPECT_EQ(um.erro, "nao baixou Empresas1.zip: HTTP Error 404: Not Found");
  EXPECT_EQ(um.esperas, (std::vector<long>{2, 4, 6}));
  EXPECT_EQ(um.linhas,
            "baixando Estabelecimentos1.zip\n"
            "Estabelecimentos1.zip: 2 linhas, 2 matrizes no filtro\n"
            "baixando Empresas0.zip\n"
            "Empresas0.zip: 1 portes aceitos, 1 CNPJs localizados\n"
            "baixando Empresas1.zip\n");
  EXPECT_EQ(quatro.erro, um.erro);
  EXPECT_EQ(quatro.linhas, um.linhas);
  EXPECT_EQ(quatro.esperas, um.esperas);
  EXPECT_FALSE(fs::exists(local / "saida" / "seguranca-rs.csv"));
  for (const auto& e : fs::directory_iterator(local / "cache" / "2026-09-14"))
    EXPECT_EQ(e.path().extension(), ".zip") << e.path();
}

TEST_F(RodadaAFrente, ArquivoSoBuscadoAFrenteQueNaoVemNaoMudaNada) {
  registro(false);
  Fim um = rodar(1), quatro = rodar(4);
  EXPECT_EQ(um.erro, "");
  EXPECT_TRUE(um.esperas.empty());
  EXPECT_EQ(um.cnpjs, (std::vector<std::string>{"11111111000191", "22222222000191"}));
  // Empresas1 was asked for ahead (and answered 404) while Empresas0 was
  // read; the run never needed it.
  EXPECT_GE(espelho.pedidos("Empresas1.zip"), 1);
  EXPECT_EQ(quatro.erro, "");
  EXPECT_EQ(quatro.linhas, um.linhas);
  EXPECT_EQ(quatro.cnpjs, um.cnpjs);
}
