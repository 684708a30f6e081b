// executar fetching ahead of its scan, in-process with the waits recorded: a
// download given up stops the run exactly as with one download at a time when
// the run needs that file, and not at all when it was only fetched ahead; and
// the next establishments file read ahead of the scan changes nothing.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <mutex>
#include <sstream>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/download/meses.h"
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

namespace {

// The establishments file after the one being scanned, read ahead when it is
// already whole in the cache: for each register, the run that reads ahead
// prints, writes and requests exactly what the run in order does. The cache
// starts with every file but Estabelecimentos3 and Empresas0, which both
// runs fetch when they need them.
class RodadaLeituraAdiante : public ::testing::Test {
 protected:
  apoio::PastaTemporaria remoto, local;
  Espelho espelho{remoto.caminho()};
  Ambiente amb;

  struct Caso {
    const char* nome;
    long long limite;
    std::array<int, 10> por_arquivo;  // candidates of each establishments file, in the run's order
    bool alfanumericas = false;
    bool no_fim = false;  // companies and partners in the last files (Empresas9, Socios9)
  };

  static std::string base_de(const Caso& c, const std::string& shard, int j) {
    std::string n = std::to_string(j);
    return (c.alfanumericas ? "A" : "1") + shard + std::string(6 - n.size(), '0') + n;
  }

  void registro(const Caso& c) {
    amb.espaco_livre = [](const fs::path&) { return ESPACO_MINIMO * 2; };
    apoio::escrever_tabela(remoto / "Cnaes.zip", {{"8011101", "Vigilância"}});
    apoio::escrever_tabela(remoto / "Municipios.zip", {{"8801", "PORTO ALEGRE"}});
    apoio::escrever_tabela(remoto / "Qualificacoes.zip", {{"49", "Sócio-Administrador"}});
    std::map<std::string, std::vector<std::vector<std::string>>> empresas, socios;
    const std::vector<std::string> ordem = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    std::string primeira;
    for (std::size_t i = 0; i < ordem.size(); ++i) {
      const std::string& s = ordem[i];
      std::vector<std::vector<std::string>> linhas = {
          Estabelecimento{.base = "99999999", .uf = "SC"}.linha()};  // nobody wants it
      for (int j = 0; j < c.por_arquivo[i]; ++j) {
        std::string b = base_de(c, s, j);
        if (primeira.empty()) primeira = b;
        linhas.push_back(Estabelecimento{.base = b}.linha());
        std::string tabela = c.no_fim ? "9" : s;
        empresas[tabela].push_back(apoio::linha_empresa(b, "EMPRESA " + b, j % 2 ? "03" : "05"));
        socios[tabela].push_back(apoio::linha_socio(b, "SOCIO " + b, "49"));
      }
      // An establishment of the first file met again: the first one wins.
      if (i == 1 && !primeira.empty())
        linhas.push_back(Estabelecimento{.base = primeira, .fantasia = "DE NOVO"}.linha());
      apoio::escrever_tabela(remoto / ("Estabelecimentos" + s + ".zip"), linhas);
    }
    for (auto& [s, l] : empresas) apoio::escrever_tabela(remoto / ("Empresas" + s + ".zip"), l);
    for (auto& [s, l] : socios) apoio::escrever_tabela(remoto / ("Socios" + s + ".zip"), l);
    apoio::completar_registro(remoto.caminho());
  }

  struct Fim {
    std::string linhas, csv, relatorio;
    std::vector<std::string> pedidos;
  };
  Fim rodar(const Caso& c, bool adiante) {
    fs::remove_all(local / "cache");
    fs::remove_all(local / "saida");
    ArgumentosRodada a;
    a.base = espelho.base();
    a.cache = local / "cache";
    a.saida = local / "saida";
    a.limite = c.limite;
    a.ler_adiante = adiante;
    const fs::path mes = pasta_do_mes(a.cache, a.competencia);
    fs::create_directories(mes);
    for (const auto& e : fs::directory_iterator(remoto.caminho())) {
      const std::string nome = e.path().filename().string();
      if (nome != "Estabelecimentos3.zip" && nome != "Empresas0.zip")
        fs::copy_file(e.path(), mes / nome);
    }
    espelho.zerar();
    std::ostringstream saida;
    Fim f;
    executar(a, saida, amb);
    f.linhas = saida.str();
    // The time of the run and of its collection aside.
    std::string coletado;
    std::istringstream relatorio(apoio::ler(local / "saida" / "relatorio.md"));
    for (std::string l; std::getline(relatorio, l);) {
      if (l.rfind("- Tempo da rodada:", 0) == 0) continue;
      if (l.rfind("- Coletado em: ", 0) == 0) {
        coletado = l.substr(15);
        continue;
      }
      f.relatorio += l + '\n';
    }
    f.csv = apoio::ler(local / "saida" / "seguranca-rs.csv");
    EXPECT_FALSE(coletado.empty());
    for (std::size_t p; !coletado.empty() && (p = f.csv.find(coletado)) != std::string::npos;)
      f.csv.replace(p, coletado.size(), "(coletado)");
    f.pedidos = espelho.ordem();
    return f;
  }
};

}  // namespace

TEST_F(RodadaLeituraAdiante, MesmasLinhasArquivosEPedidosQueEmOrdem) {
  const std::vector<Caso> casos = {
      {"para no arquivo 1", 1, {9, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"para no arquivo 9", 2, {1, 1, 1, 1, 1, 1, 1, 1, 8, 1}},
      {"lê até o arquivo 0", 2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false, true},
      {"bases alfanuméricas", 1, {2, 0, 3, 0, 0, 0, 0, 1, 0, 4}, true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    for (const auto& e : fs::directory_iterator(remoto.caminho())) fs::remove(e.path());
    registro(c);
    Fim em_ordem = rodar(c, false), adiante = rodar(c, true);
    EXPECT_EQ(adiante.linhas, em_ordem.linhas);
    EXPECT_EQ(adiante.csv, em_ordem.csv);
    EXPECT_EQ(adiante.relatorio, em_ordem.relatorio);
    EXPECT_EQ(adiante.pedidos, em_ordem.pedidos);
    EXPECT_NE(em_ordem.csv.find("EMPRESA"), std::string::npos);
  }
}
