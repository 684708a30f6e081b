// The register as it is today, end to end through the real server: a mirror
// (nginx on loopback, its folder index by autoindex) offering two
// competences, a new search that names none and reads the newest, a
// register whose establishments, companies and partners carry alphanumeric
// CNPJs, and such a company reviewed, revalidated, searched on the web
// (loopback stand-ins), exported, packed, received and imported.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "apoio/nginx.h"
#include "apoio/pacote.h"
#include "apoio/respostas.h"
#include "apoio/servicos.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/plataforma/pacote.h"

using namespace prospeccao;
using apoio::Estabelecimento;
using apoio::json_de;
namespace fs = std::filesystem;

namespace {

const std::string LETRAS = "12ABC34501DE35";

// A small register: head offices with and without letters in Estabelecimentos1
// and 0, their companies and partners in other files.
void escrever_registro(const fs::path& pasta) {
  fs::create_directories(pasta);
  apoio::escrever_tabela(pasta / "Cnaes.zip",
                         {{"8011101", "Atividades de vigilância e segurança privada"}});
  apoio::escrever_tabela(pasta / "Municipios.zip", {{"8801", "PORTO ALEGRE"}});
  apoio::escrever_tabela(pasta / "Qualificacoes.zip", {{"49", "Sócio-Administrador"}});
  apoio::escrever_tabela(
      pasta / "Estabelecimentos1.zip",
      {Estabelecimento{.base = "11111111", .fantasia = "Numerica"}.linha(),
       Estabelecimento{.base = "12ABC345", .ordem = "01DE", .dv = "35", .fantasia = "Letras"}.linha()});
  apoio::escrever_tabela(
      pasta / "Estabelecimentos0.zip",
      {Estabelecimento{.base = "A1B2C3D4", .ordem = "E5F6", .dv = "68", .fantasia = "Alfa"}.linha()});
  apoio::escrever_tabela(pasta / "Empresas2.zip",
                         {apoio::linha_empresa("12ABC345", "LETRAS LTDA", "03"),
                          apoio::linha_empresa("A1B2C3D4", "ALFA LTDA", "05"),
                          apoio::linha_empresa("11111111", "NUMERICA LTDA", "03")});
  apoio::escrever_tabela(pasta / "Socios5.zip", {apoio::linha_socio("12ABC345", "LUIS LETRAS", "49")});
  apoio::completar_registro(pasta);
}

class CadastroAtual : public ::testing::Test {
 protected:
  apoio::PastaTemporaria raiz, tmp;
  apoio::ServicosFalsos servicos;
  std::unique_ptr<apoio::NginxComIndice> nginx;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<apoio::Processo> tela;

  void SetUp() override {
    // The newest competence holds the register; an older one is listed too.
    escrever_registro(raiz / "arquivos" / "2026-10-12");
    escrever_registro(raiz / "arquivos" / "2026-09-14");
    fs::create_directories(raiz / "arquivos" / "antigos");
    apoio::escrever(raiz / "arquivos" / "LEIAME.txt", "espelho de teste");
    nginx = std::make_unique<apoio::NginxComIndice>(raiz.caminho());
    fs::create_directories(tmp / "web");
    tela = std::make_unique<apoio::Processo>(
        apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, tmp.caminho(), tmp.caminho()),
        std::vector<std::pair<std::string, std::string>>{
            {"QUORVI_LOCAL", "1"},
            {"QUORVI_ESPELHO", nginx->endereco("/arquivos")},
            {"QUORVI_FONTE", servicos.base()},
            {"ZONDRA_URL", servicos.base()}});
    ASSERT_TRUE(tela->esperar_saida("tela em http://")) << tela->erros();
  }

  Json pedir_json(const std::string& metodo, const std::string& alvo, const std::string& corpo = "",
                  int status = 200) {
    auto r = apoio::pedir(porta, metodo, alvo, corpo);
    EXPECT_EQ(r.status, status) << metodo << " " << alvo << ": " << r.corpo;
    return json_de(r);
  }

  // Polls the summary until the job has ended.
  Json esperar_job() {
    for (int i = 0; i < 600; ++i) {
      Json r = pedir_json("GET", "/api/pesquisas");
      if (!r["job"]["rodando"].get<bool>()) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "o job não terminou";
    return Json();
  }
};

}  // namespace

TEST_F(CadastroAtual, CompetenciaMaisRecenteECnpjComLetrasDePontaAPonta) {
  // The mirror's competences, from its index page.
  EXPECT_EQ(pedir_json("GET", "/api/competencias"),
            Json::parse(R"({"competencias": ["2026-10-12", "2026-09-14"], "padrao": "2026-10-12"})"));

  // A search that names no competence reads the newest.
  Json inicio = pedir_json("POST", "/api/pesquisas",
                           R"({"nome": "Hoje", "uf": "RS", "limite": 5, "cnaes": ["8011101"]})", 202);
  EXPECT_EQ(inicio["pesquisas"][0]["competencia"], "2026-10-12");
  Json fim = esperar_job();
  ASSERT_EQ(fim["job"]["erro"], "") << fim.dump();
  const Json& entrada = fim["pesquisas"][0];
  EXPECT_EQ(entrada["situacao"], "pronta");
  EXPECT_EQ(entrada["empresas"], 3);
  EXPECT_EQ(entrada["competencia"], "2026-10-12");
  const std::string id = entrada["id"];
  const fs::path pasta = tmp / "pesquisas" / id;
  const std::string pedidos = nginx->pedidos();
  EXPECT_NE(pedidos.find("GET /arquivos/2026-10-12/Estabelecimentos0.zip "), std::string::npos) << pedidos;
  EXPECT_EQ(pedidos.find("/arquivos/2026-09-14/"), std::string::npos) << pedidos;
  const std::string relatorio = apoio::ler(pasta / "relatorio.md");
  EXPECT_NE(relatorio.find("- Competência do arquivo: 2026-10-12\n"), std::string::npos);
  // One activity asked: the report says what was read, from where, and no
  // more than that.
  EXPECT_NE(relatorio.find("que vieram do espelho `127.0.0.1:" + std::to_string(nginx->porta()) +
                           "`, competência 2026-10-12. Foram lidos 10 arquivos de "
                           "estabelecimentos; o `Estabelecimentos0.zip` foi lido por último."),
            std::string::npos)
      << relatorio;
  EXPECT_TRUE(relatorio.starts_with("# Pesquisa: Hoje (RS)\n")) << relatorio;

  // The queue holds the company with letters as the register writes it.
  Json fila = pedir_json("GET", "/api/empresas");
  EXPECT_EQ(fila["competencia"], "2026-10-12");
  ASSERT_EQ(fila["total"], 3);
  EXPECT_EQ(fila["empresas"][1]["cnpj"], LETRAS);
  EXPECT_EQ(fila["empresas"][2]["cnpj"], "A1B2C3D4E5F668");
  EXPECT_EQ(fila["empresas"][1]["socio_nome"], "LUIS LETRAS");

  // Reviewed.
  pedir_json("POST", "/api/revisao",
             R"({"cnpj": ")" + LETRAS + R"(", "status": "apta", "nota": "empresa nova"})");
  EXPECT_EQ(Json::parse(apoio::ler(pasta / "revisao.json"))[LETRAS]["status"], "apta");

  // Revalidated and searched on the web, the CNPJ written as a person would.
  servicos.receita(LETRAS, {{"cnpj", LETRAS},
                            {"razao_social", "LETRAS LTDA"},
                            {"descricao_situacao_cadastral", "ATIVA"},
                            {"qsa", Json::array({{{"nome_socio", "LUIS LETRAS"},
                                                  {"qualificacao_socio", "Sócio-Administrador"}}})}});
  Json rev = pedir_json("GET", "/api/revalidar?cnpj=12.abc.345%2F01de-35&atualizar=1");
  EXPECT_EQ(rev["cnpj"], LETRAS);
  EXPECT_EQ(rev["fonte"], servicos.base() + "/" + LETRAS);
  Json web = pedir_json("GET", "/api/zondra?cnpj=" + LETRAS + "&atualizar=1");
  EXPECT_EQ(web["cnpj"], LETRAS);
  EXPECT_EQ(pedir_json("GET", "/api/revalidar?cnpj=12ABC34501DE35"), rev);
  bool pediu_letras = false;
  for (const auto& p : servicos.recebidos()) pediu_letras |= p.alvo == "/" + LETRAS;
  EXPECT_TRUE(pediu_letras);
  EXPECT_TRUE(fs::is_regular_file(pasta / "revalidacao" / (LETRAS + ".json")));
  EXPECT_TRUE(fs::is_regular_file(pasta / "zondra" / (LETRAS + ".json")));
  EXPECT_EQ(pedir_json("GET", "/api/enriquecimento"),
            Json::parse(R"({"revalidacao": [")" + LETRAS + R"("], "zondra": [")" + LETRAS + R"("]})"));
  // A CNPJ that is none is refused before any service is asked.
  auto ruim = apoio::pedir(porta, "GET", "/api/revalidar?cnpj=12ABC34501DEAB&atualizar=1");
  EXPECT_EQ(ruim.status, 400);
  EXPECT_EQ(ruim.corpo, apoio::erro("cnpj invalido"));

  // Exports keep the letters.
  auto aptas = apoio::pedir(porta, "GET", "/api/aptas.csv");
  EXPECT_EQ(aptas.status, 200);
  EXPECT_NE(aptas.corpo.find("\r\n" + LETRAS + ",LETRAS LTDA,"), std::string::npos) << aptas.corpo;
  auto planilha = apoio::pedir(porta, "GET", "/api/aptas.xlsx");
  ASSERT_EQ(planilha.status, 200);
  std::string textos;  // the sheet's text cells, wherever the writer keeps them
  for (const auto& m : apoio::ler_zip(planilha.corpo)) textos += m.conteudo;
  EXPECT_NE(textos.find(">" + LETRAS + "<"), std::string::npos);

  // Packed, received and imported on another library: the enrichment records
  // travel under their alphanumeric names.
  const std::string pacote = plataforma::compactar(pasta, plataforma::meta_da_entrada(entrada));
  std::vector<std::string> nomes;
  for (const auto& m : apoio::ler_zip(pacote)) nomes.push_back(m.nome);
  EXPECT_EQ(nomes, (std::vector<std::string>{"meta.json", "seguranca-rs.csv", "revisao.json",
                                             "relatorio.md", "zondra/" + LETRAS + ".json",
                                             "revalidacao/" + LETRAS + ".json"}));
  apoio::PastaTemporaria plataforma;
  Json recebido = biblioteca::receber_pacote(pacote, plataforma / "pesquisas");
  const fs::path nova = plataforma / "pesquisas" / recebido["aberta"].get<std::string>();
  EXPECT_EQ(apoio::ler(nova / "zondra" / (LETRAS + ".json")), apoio::ler(pasta / "zondra" / (LETRAS + ".json")));
  EXPECT_EQ(apoio::ler(nova / "revalidacao" / (LETRAS + ".json")),
            apoio::ler(pasta / "revalidacao" / (LETRAS + ".json")));
  EXPECT_EQ(recebido["pesquisas"][0]["empresas"], 3);
  EXPECT_EQ(Json::parse(apoio::ler(nova / "revisao.json"))[LETRAS]["nota"], "empresa nova");
}

// A month picks the newest folder of that month the mirror lists; a text
// that is no competence starts nothing.
TEST_F(CadastroAtual, MesEscolhidoECompetenciaInvalida) {
  Json inicio = pedir_json(
      "POST", "/api/pesquisas",
      R"({"nome": "Setembro", "uf": "RS", "limite": 5, "cnaes": ["8011101"], "competencia": "2026-09"})",
      202);
  EXPECT_EQ(inicio["pesquisas"][0]["competencia"], "2026-09-14");
  Json fim = esperar_job();
  EXPECT_EQ(fim["pesquisas"][0]["situacao"], "pronta") << fim.dump();
  const fs::path pasta = tmp / "pesquisas" / fim["pesquisas"][0]["id"].get<std::string>();
  auto t = ler_tabela_csv(apoio::ler(pasta / "seguranca-rs.csv"));
  ASSERT_FALSE(t.linhas.empty());
  EXPECT_EQ(t.linhas[0]["cnpj_fonte"], nginx->endereco("/arquivos/2026-09-14/Estabelecimentos*.zip"));
  EXPECT_EQ(pedir_json("GET", "/api/empresas")["competencia"], "2026-09-14");

  for (const char* ruim : {R"("2026-13")", R"("14/09/2026")", R"("../2026-09-14")", "202609"}) {
    auto r = apoio::pedir(porta, "POST", "/api/pesquisas",
                          std::string(R"({"nome": "Ruim", "uf": "RS", "limite": 5, "cnaes": ["8011101"], )") +
                              R"("competencia": )" + ruim + "}");
    EXPECT_EQ(r.status, 400) << ruim;
    EXPECT_EQ(r.corpo, apoio::erro("competencia invalida")) << ruim;
  }
  EXPECT_EQ(pedir_json("GET", "/api/pesquisas")["pesquisas"].size(), 1u);
}
