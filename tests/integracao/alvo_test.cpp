// A search's targeting and "never the same company twice", with the real
// programs over a crafted register served by the loopback mirror: one row on
// each side of every filter's edge, run through the command and through the
// background job and compared with the companies worked out by hand; a second
// search that skips the first one's reviewed companies and a customer list;
// the reviews other searches hold of the open search's companies.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "apoio/respostas.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/json.h"

using namespace prospeccao;
using apoio::Estabelecimento;
using apoio::json_de;
namespace fs = std::filesystem;

namespace {

void tabelas_de_codigos(const fs::path& pasta) {
  apoio::escrever_tabela(pasta / "Cnaes.zip",
                         {{"8011101", "Atividades de vigilância e segurança privada"},
                          {"8012900", "Atividades de transporte de valores"},
                          {"8020001", "Monitoramento de sistemas de segurança"},
                          {"8020002", "Outras atividades de serviços de segurança"},
                          {"4120400", "Construção de edifícios"}});
  apoio::escrever_tabela(pasta / "Municipios.zip",
                         {{"8801", "PORTO ALEGRE"}, {"8969", "CAXIAS DO SUL"}, {"7107", "SAO PAULO"}});
  apoio::escrever_tabela(pasta / "Qualificacoes.zip", {{"49", "Sócio-Administrador"}});
}

std::string cnpj_de(const std::string& base) { return base + "0001" + "91"; }

// One establishment per base. Each passes every filter of FILTROS but the one
// its comment names (or passes them all); its company and an administrator
// are in Empresas0 and Socios0, and "Simples.zip" classes a few of them.
struct Caso {
  std::string base;
  bool fica;  // kept by the filters, worked out by hand
  // Changes to the row that passes everything: establishment fields, then
  // company nature and capital, then the Simples options ("" when the base is
  // not in the file).
  std::function<void(std::vector<std::string>&)> estabelecimento = [](auto&) {};
  std::string natureza = "2062", capital = "500000,00", simples, mei;
};

std::vector<Caso> casos_nas_bordas() {
  // Positions of the establishments table: 10 start date, 11 and 12 main and
  // secondary activities, 20 municipality, 21-24 phones, 27 e-mail.
  auto campo = [](std::size_t pos, std::string v) {
    return [pos, v](std::vector<std::string>& l) { l[pos] = v; };
  };
  return {
      {"10000001", true},
      {"10000002", true, campo(10, "20150101")},   // first day of the range
      {"10000003", false, campo(10, "20141231")},  // the day before
      {"10000004", true, campo(10, "20201231")},   // last day
      {"10000005", false, campo(10, "20210101")},  // the day after
      {"10000006", false, campo(10, "0")},         // no date in the register
      {"10000007", false, campo(20, "8969")},      // another municipality
      {"10000008", false, [](auto& l) { l[21] = ""; l[22] = ""; }},  // no phone at all
      {"10000009", true, [](auto& l) { l[21] = ""; l[22] = ""; l[23] = "54"; l[24] = "99998888"; }},
      {"10000010", false, campo(27, "")},                                    // no e-mail
      {"10000011", true, [](auto& l) { l[11] = "4120400"; l[12] = "4399103,8011101"; }},
      {"10000012", false, [](auto& l) { l[11] = "4120400"; l[12] = "4399103"; }},
      {"10000013", true, {}, "2062", "100000,00"},    // lowest capital
      {"10000014", false, {}, "2062", "99999,99"},    // a centavo below
      {"10000015", true, {}, "2062", "1000000,00"},   // highest capital
      {"10000016", false, {}, "2062", "1000000,01"},  // a centavo above
      {"10000017", true, {}, "2135"},                 // the other nature asked for
      {"10000018", false, {}, "2240"},                // a nature not asked for
      {"10000019", false, {}, "2062", "500000,00", "S", "S"},  // MEI
      {"10000020", true, {}, "2062", "500000,00", "S", "N"},   // Simples, not MEI
      {"10000021", true, {}, "2062", "500000,00", "N", "N"},   // opted out of both
  };
}

// The request members and the command options of the same filters.
Json filtros_json() {
  return Json::parse(R"({"municipios": ["8801"], "abertura_desde": "2015-01-01",
    "abertura_ate": "2020-12-31", "com_telefone": true, "com_email": true,
    "capital_min": 100000, "capital_max": 1000000, "naturezas": ["2062", "206-2", "2135"],
    "simples": ["simples", "nenhum"], "cnae_secundaria": true})");
}
const std::vector<std::string> FILTROS_OPCOES = {
    "--municipio", "8801", "--abertura-desde", "2015-01-01", "--abertura-ate", "2020-12-31",
    "--com-telefone", "--com-email", "--capital-min", "100000", "--capital-max", "1000000,00",
    "--natureza", "2062", "--natureza", "2135", "--simples", "simples", "--simples", "nenhum",
    "--cnae-secundaria"};

std::set<std::string> registro_nas_bordas(const fs::path& pasta) {
  tabelas_de_codigos(pasta);
  std::vector<std::vector<std::string>> est, emp, soc, simples;
  std::set<std::string> esperados;
  for (const auto& c : casos_nas_bordas()) {
    auto linha = Estabelecimento{.base = c.base, .fantasia = "F" + c.base,
                                 .data_inicio = "20180601", .email = "contato@" + c.base + ".com.br"}
                     .linha();
    if (c.estabelecimento) c.estabelecimento(linha);
    est.push_back(linha);
    auto e = apoio::linha_empresa(c.base, "EMPRESA " + c.base, "03", c.capital);
    e[2] = c.natureza;
    emp.push_back(e);
    soc.push_back(apoio::linha_socio(c.base, "SOCIO " + c.base, "49"));
    if (!c.simples.empty()) simples.push_back({c.base, c.simples, "20100101", "", c.mei, "", ""});
    if (c.fica) esperados.insert(cnpj_de(c.base));
  }
  simples.push_back({"99999999", "S", "20100101", "", "N", "", ""});  // a company nobody wants
  apoio::escrever_tabela(pasta / "Estabelecimentos1.zip", est);
  apoio::escrever_tabela(pasta / "Empresas0.zip", emp);
  apoio::escrever_tabela(pasta / "Socios0.zip", soc);
  apoio::escrever_tabela(pasta / "Simples.zip", simples);
  apoio::completar_registro(pasta);
  return esperados;
}

// Bases 20000001.. with nothing special: every one is kept without filters.
void registro_simples(const fs::path& pasta, int n) {
  tabelas_de_codigos(pasta);
  std::vector<std::vector<std::string>> est, emp, soc;
  for (int i = 1; i <= n; ++i) {
    std::string base = std::to_string(20000000 + i);
    est.push_back(Estabelecimento{.base = base, .fantasia = "F" + base}.linha());
    emp.push_back(apoio::linha_empresa(base, "EMPRESA " + base, "03"));
    soc.push_back(apoio::linha_socio(base, "SOCIO " + base, "49"));
  }
  apoio::escrever_tabela(pasta / "Estabelecimentos1.zip", est);
  apoio::escrever_tabela(pasta / "Empresas0.zip", emp);
  apoio::escrever_tabela(pasta / "Socios0.zip", soc);
  apoio::completar_registro(pasta);
}

TabelaCsv tabela(const fs::path& csv) { return ler_tabela_csv(apoio::ler(csv)); }

std::set<std::string> cnpjs(const TabelaCsv& t) {
  std::set<std::string> r;
  for (const auto& l : t.linhas) r.insert(l.at("cnpj"));
  return r;
}

const Registro* linha_de(const TabelaCsv& t, const std::string& cnpj) {
  for (const auto& l : t.linhas)
    if (l.at("cnpj") == cnpj) return &l;
  return nullptr;
}

bool contem(const std::string& texto, const std::string& trecho) {
  return texto.find(trecho) != std::string::npos;
}

// The server command in local mode, its register mirror given by QUORVI_ESPELHO.
struct Tela {
  apoio::PastaTemporaria tmp;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<apoio::Processo> processo;

  void iniciar(const std::string& espelho) {
    fs::create_directories(tmp / "web");
    processo = std::make_unique<apoio::Processo>(
        apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, tmp.caminho(), tmp.caminho()),
        std::vector<std::pair<std::string, std::string>>{{"QUORVI_LOCAL", "1"},
                                                         {"QUORVI_ESPELHO", espelho}});
    ASSERT_TRUE(processo->esperar_saida("tela em http://")) << processo->erros();
  }
  apoio::RespostaHttp get(const std::string& alvo) { return apoio::pedir(porta, "GET", alvo); }
  apoio::RespostaHttp post(const std::string& alvo, const std::string& corpo) {
    return apoio::pedir(porta, "POST", alvo, corpo);
  }
  // Starts a search and waits for its job; gives the summary at the end.
  Json pesquisar(const Json& pedido) {
    auto r = post("/api/pesquisas", json_linha(pedido, true));
    EXPECT_EQ(r.status, 202) << r.corpo;
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    Json s;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s = json_de(get("/api/pesquisas"));
    } while (s["job"]["rodando"] == true && std::chrono::steady_clock::now() < fim);
    EXPECT_EQ(s["job"]["erro"], "") << s.dump();
    return s;
  }
  fs::path pasta(const std::string& id) { return tmp / "pesquisas" / id; }
};

}  // namespace

// The command keeps exactly the companies worked out by hand, states the
// filters in its report and reads "Simples.zip" only for the companies still
// wanted; without options it runs the search it always ran.
TEST(Alvo, ComandoNasBordasDeCadaFiltro) {
  apoio::PastaTemporaria remoto, local;
  const auto esperados = registro_nas_bordas(remoto.caminho());
  apoio::Espelho espelho(remoto.caminho());
  std::vector<std::string> a = {"--base", espelho.base(), "--cache", (local / "cache").string(),
                                "--saida", (local / "saida").string()};
  a.insert(a.end(), FILTROS_OPCOES.begin(), FILTROS_OPCOES.end());
  auto r = apoio::executar(apoio::pasta_bin() / "quorvi-prospeccao", a);
  ASSERT_EQ(r.status, 2) << r.erros;  // fewer than 30 companies
  auto t = tabela(local / "saida" / "seguranca-rs.csv");
  EXPECT_EQ(cnpjs(t), esperados);

  // Kept for a secondary activity: its main code and the table's name of it.
  const Registro* secundaria = linha_de(t, cnpj_de("10000011"));
  ASSERT_NE(secundaria, nullptr);
  EXPECT_EQ(secundaria->at("cnae"), "4120400");
  EXPECT_EQ(secundaria->at("cnae_descricao"), "Construção de edifícios");
  EXPECT_EQ(linha_de(t, cnpj_de("10000009"))->at("telefone"), "(54) 99998888");

  EXPECT_TRUE(contem(r.saida, "baixando Simples.zip\n")) << r.saida;
  // 11 companies passed size, capital and nature; the file has 4 rows.
  EXPECT_TRUE(contem(r.saida, "Simples.zip: 4 linhas, 10 empresas no regime pedido\n")) << r.saida;
  EXPECT_EQ(espelho.pedidos("Simples.zip"), 1);

  std::string relatorio = apoio::ler(local / "saida" / "relatorio.md");
  EXPECT_TRUE(contem(relatorio,
                     "- Campos preenchidos sem fonte: 0\n\n## Filtros da pesquisa\n\n"
                     "- Municípios: PORTO ALEGRE (8801)\n"
                     "- Início da atividade: de 01/01/2015 a 31/12/2020\n"
                     "- Só estabelecimentos com telefone\n"
                     "- Só estabelecimentos com e-mail\n"
                     "- Capital social: de R$ 100.000,00 a R$ 1.000.000,00\n"
                     "- Naturezas jurídicas: 2062, 2135\n"
                     "- Regime: Simples Nacional (sem MEI), fora do Simples e do MEI\n"
                     "- Atividade pedida como principal ou secundária\n"
                     "- Empresas fora do capital ou da natureza pedidos: 3\n"
                     "- Empresas fora do regime pedido: 1\n\n## O que foi testado\n"))
      << relatorio;
  EXPECT_TRUE(contem(relatorio, "- Simples.zip: 4 linhas lidas, 10 aproveitadas, "));
  // A filtered search is not the default one: its report is titled by what it
  // asked, says where its files came from and tells no outage of another day;
  // its state and activities are the gold sample's, so the coverage stays.
  EXPECT_TRUE(relatorio.starts_with("# Pesquisa: CNAE 8011101, 8012900, 8020001 ou 8020002 (RS)\n"))
      << relatorio;
  EXPECT_FALSE(contem(relatorio, "respondeu 404")) << relatorio;
  EXPECT_TRUE(contem(relatorio, "A lista abaixo saiu dos arquivos lidos nesta rodada, que vieram do "
                                "espelho `127.0.0.1:" + std::to_string(espelho.porta()) +
                                "`, competência 2026-09-14. "))
      << relatorio;
  EXPECT_TRUE(contem(relatorio, "## Cobertura da amostra de ouro"));

  // The same register without options: every active head office of a
  // security activity, no filter section, no Simples.zip.
  espelho.zerar();
  auto sem = apoio::executar(apoio::pasta_bin() / "quorvi-prospeccao",
                             {"--base", espelho.base(), "--cache", (local / "cache2").string(),
                              "--saida", (local / "saida2").string()});
  ASSERT_EQ(sem.status, 2) << sem.erros;
  EXPECT_EQ(tabela(local / "saida2" / "seguranca-rs.csv").linhas.size(), 19u);  // all but 11 and 12
  const std::string relatorio_padrao = apoio::ler(local / "saida2" / "relatorio.md");
  EXPECT_FALSE(contem(relatorio_padrao, "Filtros"));
  EXPECT_TRUE(relatorio_padrao.starts_with("# Prova de conceito: segurança no RS\n")) << relatorio_padrao;
  EXPECT_TRUE(contem(relatorio_padrao, "` respondeu 404 ou 503 em 24/09/2026. Os arquivos são o espelho"));
  EXPECT_FALSE(contem(sem.saida, "Simples"));
  EXPECT_EQ(espelho.pedidos("Simples.zip"), 0);
}

TEST(Alvo, OpcoesInvalidasDoComando) {
  struct Caso {
    std::vector<std::string> opcoes;
    std::string trecho;
  } casos[] = {
      {{"--municipio", "88a1"}, "município inválido"},
      {{"--abertura-desde", "2023-02-29"}, "data inválida"},
      {{"--abertura-desde", "2021-01-01", "--abertura-ate", "2020-01-01"}, "--abertura-desde depois"},
      {{"--capital-min", "10,5,0"}, "valor inválido"},
      {{"--capital-min", "10", "--capital-max", "5"}, "--capital-min maior"},
      {{"--natureza", "20621"}, "natureza inválida"},
      {{"--simples", "lucro-real"}, "simples"},
  };
  for (const auto& c : casos) {
    auto r = apoio::executar(apoio::pasta_bin() / "quorvi-prospeccao", c.opcoes);
    EXPECT_EQ(r.status, 2) << c.trecho;
    EXPECT_TRUE(contem(r.erros, c.trecho)) << r.erros;
  }
  auto ajuda = apoio::executar(apoio::pasta_bin() / "quorvi-prospeccao", {"--help"});
  EXPECT_EQ(ajuda.status, 0);
  for (const char* opcao : {"--municipio", "--abertura-desde", "--abertura-ate", "--com-telefone",
                            "--com-email", "--capital-min", "--capital-max", "--natureza", "--simples",
                            "--cnae-secundaria", "--pular", "--excluir"})
    EXPECT_TRUE(contem(ajuda.saida, opcao)) << opcao;
}

// The job keeps the same companies as the command; the entry records the
// filters (and a search without them records none); the package's reader
// finds them again. Bad filters are refused before anything starts.
TEST(Alvo, JobNasBordasERecusas) {
  apoio::PastaTemporaria remoto;
  const auto esperados = registro_nas_bordas(remoto.caminho());
  apoio::Espelho espelho(remoto.caminho());
  Tela tela;
  tela.iniciar(espelho.base());

  struct Recusa {
    const char* membros;
    const char* erro;
  } recusas[] = {
      {R"({"municipios": ["88a1"]})", "municipio invalido"},
      {R"({"municipios": "8801"})", "municipio invalido"},
      {R"({"abertura_desde": "2023-02-29"})", "data de abertura invalida"},
      {R"({"abertura_desde": "2021-01-01", "abertura_ate": "2020-12-31"})", "periodo de abertura invalido"},
      {R"({"capital_min": -1})", "capital invalido"},
      {R"({"capital_max": "1000"})", "capital invalido"},
      {R"({"capital_min": 10, "capital_max": 5})", "faixa de capital invalida"},
      {R"({"naturezas": ["20621"]})", "natureza invalida"},
      {R"({"simples": ["lucro real"]})", "simples invalido"},
      {R"({"com_telefone": "sim"})", "filtro invalido"},
      {R"({"pular_revisadas": 1})", "filtro invalido"},
      {R"({"excluir": ["20261215000000-lista-nenhuma"]})", "exclusao invalida"},
  };
  for (const auto& c : recusas) {
    Json pedido = Json::parse(c.membros);
    pedido["nome"] = "Recusada";
    pedido["uf"] = "RS";
    pedido["limite"] = 50;
    pedido["cnaes"] = {"8011101"};
    auto r = tela.post("/api/pesquisas", json_linha(pedido, true));
    EXPECT_EQ(r.status, 400) << c.membros;
    EXPECT_EQ(r.corpo, apoio::erro(c.erro)) << c.membros;
  }
  EXPECT_TRUE(json_de(tela.get("/api/pesquisas"))["pesquisas"].empty());

  auto m = tela.get("/api/municipios?uf=RS&q=porto");
  ASSERT_EQ(m.status, 200) << m.corpo;
  EXPECT_EQ(json_de(m), Json::parse(R"({"municipios": [{"codigo": "8801", "nome": "PORTO ALEGRE"}]})"));
  EXPECT_EQ(json_de(tela.get("/api/municipios?uf=RS&q=po"))["municipios"], Json::array());
  // Names of chosen codes, in the order asked, unknown ones left out.
  EXPECT_EQ(json_de(tela.get("/api/municipios?codigos=7107,0001,8801,")),
            Json::parse(R"({"municipios": [{"codigo": "7107", "nome": "SAO PAULO"},
                                           {"codigo": "8801", "nome": "PORTO ALEGRE"}]})"));

  Json pedido = filtros_json();
  pedido["nome"] = "Vigilância nas bordas";
  pedido["uf"] = "RS";
  pedido["limite"] = 50;
  pedido["cnaes"] = {"8011101"};
  Json s = tela.pesquisar(pedido);
  const Json e = s["pesquisas"][0];
  auto t = tabela(tela.pasta(e["id"]) / "seguranca-rs.csv");
  EXPECT_EQ(cnpjs(t), esperados);
  EXPECT_EQ(e["empresas"], esperados.size());
  // After the five members and the counts, the filters as the run took them.
  Json filtros = Json::object();
  for (const char* k : {"municipios", "abertura_desde", "abertura_ate", "com_telefone", "com_email",
                        "capital_min", "capital_max", "naturezas", "simples", "cnae_secundaria"})
    filtros[k] = e[k];
  EXPECT_EQ(filtros, Json::parse(R"({"municipios": ["8801"], "abertura_desde": "2015-01-01",
    "abertura_ate": "2020-12-31", "com_telefone": true, "com_email": true,
    "capital_min": 100000, "capital_max": 1000000, "naturezas": ["2062", "2135"],
    "simples": ["simples", "nenhum"], "cnae_secundaria": true})"));
  // The report names the search and the one activity it asked for, and has
  // no gold coverage: that sample is of the four security activities.
  const std::string relatorio = apoio::ler(tela.pasta(e["id"]) / "relatorio.md");
  EXPECT_TRUE(contem(relatorio, "## Filtros da pesquisa"));
  EXPECT_TRUE(relatorio.starts_with("# Pesquisa: Vigilância nas bordas (RS)\n")) << relatorio;
  EXPECT_TRUE(contem(relatorio, " primeiras linhas têm CNAE principal exatamente em 8011101. ")) << relatorio;
  for (const char* falso : {"amostra de ouro", "8012900", "respondeu 404", "Prova de conceito"})
    EXPECT_FALSE(contem(relatorio, falso)) << falso << "\n" << relatorio;

  // Without filters the entry has the members it always had, in their order,
  // then the competence it read.
  Json sem = tela.pesquisar(Json{{"nome", "Sem filtros"}, {"uf", "RS"}, {"limite", 50}, {"cnaes", {"8011101"}}});
  std::vector<std::string> chaves;
  for (const auto& [k, v] : sem["pesquisas"][0].items()) chaves.push_back(k);
  EXPECT_EQ(chaves, (std::vector<std::string>{"id", "nome", "uf", "limite", "cnaes", "portes", "empresas",
                                              "situacao", "criado_em", "competencia"}));
  EXPECT_EQ(sem["pesquisas"][0]["empresas"], 19);  // 8011101 as main activity: all but 11 and 12
  EXPECT_FALSE(contem(apoio::ler(tela.pasta(sem["pesquisas"][0]["id"]) / "relatorio.md"), "Filtros"));
}

// A second search skips the companies the first one's reviews touched and
// those of a customer list, and still fills its limit; a third, without
// skipping, shows in the desk's memory where its companies were reviewed.
TEST(Alvo, NuncaAMesmaEmpresaDuasVezes) {
  apoio::PastaTemporaria remoto;
  registro_simples(remoto.caminho(), 13);
  apoio::Espelho espelho(remoto.caminho());
  Tela tela;
  tela.iniciar(espelho.base());
  auto base = [](int i) { return std::to_string(20000000 + i); };

  Json pedido{{"nome", "Segurança no RS"}, {"uf", "RS"}, {"limite", 10}, {"cnaes", {"8011101"}}};
  Json s1 = tela.pesquisar(pedido);
  const std::string id1 = s1["pesquisas"][0]["id"];
  ASSERT_EQ(s1["pesquisas"][0]["empresas"], 10);
  struct Revisao {
    int i;
    const char *status, *nota;
  } revisoes[] = {{1, "apta", "ligar em março"}, {2, "descartada", ""}, {3, "revisar", "sem site"},
                  {3, "nova", ""}};
  for (const auto& v : revisoes) {
    auto r = tela.post("/api/revisao", json_linha(Json{{"cnpj", cnpj_de(base(v.i))}, {"status", v.status},
                                                       {"nota", v.nota}}, true));
    ASSERT_EQ(r.status, 200) << r.corpo;
  }

  // Company 4 is a customer, written as people write it, beside a line without a CNPJ.
  auto r = tela.post("/api/exclusoes?nome=Clientes%20do%20CRM",
                     "Cliente;CNPJ\r\nQuatro;20.000.004/0001-91\r\nSem documento;-\r\n");
  ASSERT_EQ(r.status, 201) << r.corpo;
  Json lista = json_de(r);
  EXPECT_EQ(lista["nome"], "Clientes do CRM");
  EXPECT_EQ(lista["total"], 1);
  EXPECT_EQ(lista["invalidos"], 1);
  const std::string id_lista = lista["id"];
  Json listas = json_de(tela.get("/api/exclusoes"));
  ASSERT_EQ(listas["exclusoes"].size(), 1u);
  EXPECT_EQ(listas["exclusoes"][0]["id"], id_lista);
  EXPECT_EQ(tela.post("/api/exclusoes?nome=Vazia", "nada aqui\r\n").corpo, apoio::erro("nenhum cnpj valido"));
  // The same list sent again replaces it: one list, the same identifier.
  auto de_novo = tela.post("/api/exclusoes?nome=clientes%20do%20crm",
                           "Cliente;CNPJ\r\nQuatro;20.000.004/0001-91\r\nQuatro bis;20.000.004/0002-72\r\n");
  ASSERT_EQ(de_novo.status, 201) << de_novo.corpo;
  EXPECT_EQ(json_de(de_novo)["id"], id_lista);
  EXPECT_EQ(json_de(de_novo)["total"], 1) << "one company";
  EXPECT_EQ(json_de(tela.get("/api/exclusoes"))["exclusoes"].size(), 1u);

  pedido["nome"] = "Vigilância RS 2";
  pedido["pular_revisadas"] = true;
  pedido["excluir"] = {id_lista};
  Json s2 = tela.pesquisar(pedido);
  const Json e2 = s2["pesquisas"][0];
  EXPECT_EQ(e2["pular_revisadas"], true);
  EXPECT_EQ(e2["excluir"], Json::array({id_lista}));
  std::set<std::string> esperados;
  for (int i : {3, 5, 6, 7, 8, 9, 10, 11, 12, 13}) esperados.insert(cnpj_de(base(i)));
  EXPECT_EQ(cnpjs(tabela(tela.pasta(e2["id"]) / "seguranca-rs.csv")), esperados)
      << "the reviewed (1, 2) and the customer (4) are skipped; 3 went back to nova";
  std::string relatorio = apoio::ler(tela.pasta(e2["id"]) / "relatorio.md");
  EXPECT_TRUE(contem(relatorio,
                     "## Filtros da pesquisa\n\n"
                     "- Estabelecimentos pulados por estarem na lista de exclusão: 1\n"
                     "- Estabelecimentos pulados por já terem sido revisados em outra pesquisa: 2\n"))
      << relatorio;

  // A list renamed keeps its companies; two lists are never named alike.
  auto outra = tela.post("/api/exclusoes?nome=Outros", "20.000.005/0001-91\r\n");
  ASSERT_EQ(outra.status, 201) << outra.corpo;
  const std::string id_outra = json_de(outra)["id"];
  auto renomeada = tela.post("/api/exclusoes/renomear",
                             json_linha(Json{{"id", id_lista}, {"nome", "  Clientes   2026 "}}, true));
  ASSERT_EQ(renomeada.status, 200) << renomeada.corpo;
  EXPECT_EQ(json_de(renomeada)["nome"], "Clientes 2026");
  EXPECT_EQ(json_de(renomeada)["total"], 1);
  struct Recusa {
    std::string rota, corpo, erro;
  };
  for (const Recusa& c : std::vector<Recusa>{
           {"/api/exclusoes/renomear", json_linha(Json{{"id", id_outra}, {"nome", "clientes 2026"}}, true),
            "Já existe uma lista de exclusão com esse nome. Escolha outro nome."},
           {"/api/exclusoes/renomear", json_linha(Json{{"id", "nada"}, {"nome", "X"}}, true), "exclusao invalida"},
           {"/api/exclusoes/renomear", json_linha(Json{{"id", id_lista}, {"nome", std::string(81, 'x')}}, true),
            "nome invalido"},
           {"/api/exclusoes/apagar", json_linha(Json{{"id", "../indice"}}, true), "exclusao invalida"},
       }) {
    auto rr = tela.post(c.rota, c.corpo);
    EXPECT_EQ(rr.status, 400) << c.corpo;
    EXPECT_EQ(rr.corpo, apoio::erro(c.erro)) << c.corpo;
  }
  // A list deleted no longer applies to new searches; the search made with
  // it keeps its entry and report.
  auto apagada = tela.post("/api/exclusoes/apagar", json_linha(Json{{"id", id_lista}}, true));
  ASSERT_EQ(apagada.status, 200) << apagada.corpo;
  EXPECT_EQ(json_de(apagada)["exclusoes"].size(), 1u);
  EXPECT_EQ(json_de(apagada)["exclusoes"][0]["id"], id_outra);
  Json com_apagada = pedido;
  com_apagada["nome"] = "Com a lista apagada";
  auto recusada = tela.post("/api/pesquisas", json_linha(com_apagada, true));
  EXPECT_EQ(recusada.status, 400);
  EXPECT_EQ(recusada.corpo, apoio::erro("exclusao invalida"));
  EXPECT_EQ(apoio::ler(tela.pasta(e2["id"]) / "relatorio.md"), relatorio);
  Json depois;
  const Json resumo = json_de(tela.get("/api/pesquisas"));
  for (const Json& e : resumo["pesquisas"])
    if (e["id"] == e2["id"]) depois = e;
  EXPECT_EQ(depois["excluir"], Json::array({id_lista}));

  // The same search again without skipping: the desk learns what the first said.
  pedido.erase("pular_revisadas");
  pedido.erase("excluir");
  pedido["nome"] = "Vigilância RS 3";
  Json s3 = tela.pesquisar(pedido);
  ASSERT_EQ(s3["aberta"], s3["pesquisas"][0]["id"]);
  Json memoria = json_de(tela.get("/api/memoria"));
  ASSERT_EQ(memoria.size(), 2u) << memoria.dump();
  const Json& um = memoria[cnpj_de(base(1))];
  ASSERT_EQ(um.size(), 1u);
  EXPECT_EQ(um[0]["pesquisa"], id1);
  EXPECT_EQ(um[0]["nome"], "Segurança no RS");
  EXPECT_EQ(um[0]["status"], "apta");
  EXPECT_EQ(um[0]["nota"], "ligar em março");
  EXPECT_FALSE(um[0]["atualizado_em"].get<std::string>().empty());
  EXPECT_EQ(memoria[cnpj_de(base(2))][0]["status"], "descartada");
  // The first search's own queue is not "reviewed elsewhere".
  ASSERT_EQ(tela.post("/api/pesquisas/abrir", json_linha(Json{{"id", id1}})).status, 200);
  EXPECT_EQ(json_de(tela.get("/api/memoria")), Json::object());
}
