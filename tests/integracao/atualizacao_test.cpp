// Month to month: a search refreshed on a newer competence of the register,
// through the command (--comparar) and through the server (POST
// /api/pesquisas/atualizar, GET /api/diferencas, GET /api/sairam). Two
// crafted competences of one small register, served by the loopback mirror
// from a subfolder each and read through one download cache: a company
// opened, one closed, one moved to another municipality, one with a new
// phone, one unchanged with a review.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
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

const std::string ANTES = "2026-09-14";
const std::string DEPOIS = "2026-10-12";

const std::string FICA = "30000001000191";   // unchanged, reviewed "apta"
const std::string FECHA = "30000002000191";  // BAIXADA on 03/10/2026, reviewed "revisar"
const std::string MUDA = "30000003000191";   // moved to Caxias do Sul, not reviewed
const std::string FONE = "30000004000191";   // a new phone, reviewed "descartada"
const std::string NOVA = "30000005000191";   // opened in the newer competence

void tabelas(const fs::path& pasta) {
  fs::create_directories(pasta);
  apoio::escrever_tabela(pasta / "Cnaes.zip", {{"8011101", "Atividades de vigilância e segurança privada"}});
  apoio::escrever_tabela(pasta / "Municipios.zip", {{"8801", "PORTO ALEGRE"}, {"8969", "CAXIAS DO SUL"}});
  apoio::escrever_tabela(pasta / "Qualificacoes.zip", {{"49", "Sócio-Administrador"}});
}

// One competence in `pasta`: the four earlier companies, changed as the
// newer competence has them when `novo`, and the new company.
void competencia(const fs::path& pasta, bool novo) {
  tabelas(pasta);
  std::vector<std::vector<std::string>> est, emp, soc;
  auto empresa = [&](const std::string& base, Estabelecimento e) {
    e.base = base;
    e.fantasia = "F" + base;
    est.push_back(e.linha());
    emp.push_back(apoio::linha_empresa(base, "EMPRESA " + base, "03"));
    soc.push_back(apoio::linha_socio(base, "SOCIO " + base, "49"));
  };
  empresa("30000001", {});
  Estabelecimento fecha;
  if (novo) {
    fecha.situacao = "08";
    fecha.data_situacao = "20261003";
  }
  empresa("30000002", fecha);
  Estabelecimento muda;
  if (novo) muda.municipio = "8969";
  empresa("30000003", muda);
  Estabelecimento fone;
  if (novo) fone.telefone = "33335555";
  empresa("30000004", fone);
  if (novo) {
    Estabelecimento nova;
    nova.data_inicio = "20261001";
    empresa("30000005", nova);
  }
  apoio::escrever_tabela(pasta / "Estabelecimentos1.zip", est);
  apoio::escrever_tabela(pasta / "Empresas0.zip", emp);
  apoio::escrever_tabela(pasta / "Socios0.zip", soc);
  apoio::completar_registro(pasta);
}

// The mirror's folder: one subfolder per competence.
void registro(const fs::path& raiz) {
  competencia(raiz / ANTES, false);
  competencia(raiz / DEPOIS, true);
}

std::string telefone_de(const fs::path& csv, const std::string& cnpj) {
  for (const auto& l : ler_tabela_csv(apoio::ler(csv)).linhas)
    if (l.at("cnpj") == cnpj) return l.at("telefone");
  return "(ausente)";
}

// The diff both ways must give, worked out by hand.
Json diff_esperado(const std::string& origem, const std::string& fone_antes,
                   const std::string& fone_depois) {
  Json d = Json::object();
  d["origem"] = origem;
  d["competencias"] = Json::array({ANTES, DEPOIS});
  d["novas"] = Json::array({NOVA});
  d["sairam"] = Json::array(
      {Json{{"cnpj", FECHA}, {"motivo", "BAIXADA em 03/10/2026"}},
       Json{{"cnpj", MUDA}, {"motivo", "mudou de município: PORTO ALEGRE/RS → CAXIAS DO SUL/RS"}}});
  d["mudaram"] = Json::array({Json{
      {"cnpj", FONE},
      {"campos", Json::array({Json{{"campo", "telefone"}, {"antes", fone_antes}, {"depois", fone_depois}}})}}});
  return d;
}

std::vector<Json> linhas_jsonl(const fs::path& arquivo) {
  std::vector<Json> r;
  std::istringstream in(apoio::ler(arquivo));
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) r.push_back(Json::parse(l));
  return r;
}

// Checks the history lines of the two carried reviews.
void conferir_historico(const fs::path& arquivo, const std::string& por, const std::string& origem) {
  auto linhas = linhas_jsonl(arquivo);
  ASSERT_EQ(linhas.size(), 2u) << apoio::ler(arquivo);
  std::map<std::string, Json> por_cnpj;
  for (const auto& l : linhas) {
    EXPECT_EQ(l["por"], por);
    EXPECT_EQ(l["origem"], origem);
    EXPECT_EQ(l["em"].get<std::string>().size(), 25u) << l.dump();  // 2026-12-17T13:00:00+00:00
    por_cnpj[l["cnpj"].get<std::string>()] = l;
  }
  EXPECT_EQ(por_cnpj[FICA]["status"], "apta");
  EXPECT_EQ(por_cnpj[FICA]["nota"], "ligar segunda");
  EXPECT_EQ(por_cnpj[FONE]["status"], "descartada");
  EXPECT_EQ(por_cnpj[FONE]["nota"], "");
}

const std::vector<std::string> FILTRO = {"--municipio", "8801", "--limite", "10"};

}  // namespace

// The command compares its run with an earlier output folder: the diff
// exactly, the earlier reviews carried with their history, the reviewed
// company that closed listed with its last review, the report's section. The
// two runs share one download cache, so the newer run must not take the
// earlier competence's files for its own.
TEST(Atualizacao, ComandoComparaComPastaAnterior) {
  apoio::PastaTemporaria remoto, local;
  registro(remoto.caminho());
  apoio::Espelho espelho(remoto.caminho());
  auto rodar = [&](const std::string& comp, const fs::path& saida, std::vector<std::string> extra) {
    std::vector<std::string> a = {"--competencia", comp, "--base", espelho.base(), "--cache",
                                  (local / "cache").string(), "--saida", saida.string()};
    a.insert(a.end(), FILTRO.begin(), FILTRO.end());
    a.insert(a.end(), extra.begin(), extra.end());
    return apoio::executar(apoio::pasta_bin() / "quorvi-prospeccao", a);
  };
  const fs::path antes = local / "setembro", depois = local / "outubro";
  auto r1 = rodar(ANTES, antes, {});
  ASSERT_EQ(r1.status, 2) << r1.erros;
  apoio::escrever(antes / "revisao.json", json_arquivo(Json{
      {FICA, {{"status", "apta"}, {"nota", "ligar segunda"}, {"atualizado_em", "2026-09-20T10:00:00+00:00"}}},
      {FECHA, {{"status", "revisar"}, {"nota", "retornar"}, {"atualizado_em", "2026-09-21T10:00:00+00:00"}}},
      {FONE, {{"status", "descartada"}, {"nota", ""}, {"atualizado_em", "2026-09-22T10:00:00+00:00"}}}}));

  // The earlier folder is never the output.
  auto mesma = rodar(DEPOIS, antes, {"--comparar", antes.string()});
  EXPECT_EQ(mesma.status, 2);
  EXPECT_NE(mesma.erros.find("--comparar e --saida são a mesma pasta"), std::string::npos) << mesma.erros;

  auto r2 = rodar(DEPOIS, depois, {"--comparar", antes.string()});
  ASSERT_EQ(r2.status, 2) << r2.erros;
  EXPECT_NE(r2.saida.find("1 novas, 2 saíram, 1 mudaram, 2 revisões transportadas"), std::string::npos)
      << r2.saida;

  const std::string fa = telefone_de(antes / "seguranca-rs.csv", FONE);
  const std::string fd = telefone_de(depois / "seguranca-rs.csv", FONE);
  ASSERT_NE(fa, fd);
  Json diff = Json::parse(apoio::ler(depois / "diferencas.json"));
  Json esperado = diff_esperado("setembro", fa, fd);
  for (const auto& [chave, valor] : esperado.items()) EXPECT_EQ(diff[chave], valor) << chave;
  ASSERT_EQ(diff["revisadas_que_sairam"].size(), 1u) << diff.dump();
  EXPECT_EQ(diff["revisadas_que_sairam"][0]["cnpj"], FECHA);
  EXPECT_EQ(diff["revisadas_que_sairam"][0]["status"], "revisar");
  EXPECT_EQ(diff["revisadas_que_sairam"][0]["nota"], "retornar");
  EXPECT_EQ(diff["revisadas_que_sairam"][0]["motivo"], "BAIXADA em 03/10/2026");

  Json revisoes = Json::parse(apoio::ler(depois / "revisao.json"));
  EXPECT_EQ(revisoes.size(), 2u) << revisoes.dump();
  EXPECT_EQ(revisoes[FICA]["status"], "apta");
  EXPECT_EQ(revisoes[FONE]["status"], "descartada");
  conferir_historico(depois / "historico.jsonl", "local", "setembro");

  std::string relatorio = apoio::ler(depois / "relatorio.md");
  for (const char* trecho : {"## Atualização", "- Competências comparadas: 2026-09-14 → 2026-10-12",
                             "- Novas: 1", "- Saíram: 2", "- Mudaram: 1", "- Revisões transportadas: 2",
                             "30000002000191 EMPRESA 30000002: BAIXADA em 03/10/2026; última revisão: revisar — retornar"})
    EXPECT_NE(relatorio.find(trecho), std::string::npos) << trecho << "\n" << relatorio;
  // A plain run writes none of it.
  EXPECT_EQ(apoio::ler(antes / "relatorio.md").find("Atualização"), std::string::npos);
  EXPECT_FALSE(fs::exists(antes / "diferencas.json"));
}

namespace {

struct Tela {
  apoio::PastaTemporaria tmp;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<apoio::Processo> processo;

  std::vector<std::pair<std::string, std::string>> cookie;  // hosted mode's session

  // Local mode, or hosted mode with one administrator signed in.
  void iniciar(const std::string& espelho, bool local = true) {
    fs::create_directories(tmp / "web");
    std::vector<std::pair<std::string, std::string>> ambiente = {{"QUORVI_ESPELHO", espelho}};
    if (local) {
      ambiente.emplace_back("QUORVI_LOCAL", "1");
    } else {
      ambiente.insert(ambiente.end(), {{"-QUORVI_LOCAL", ""},
                                       {"QUORVI_ADMIN_EMAIL", "gestao@exemplo.com.br"},
                                       {"QUORVI_ADMIN_SENHA", "segredo-123"}});
    }
    processo = std::make_unique<apoio::Processo>(
        apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, tmp.caminho(), tmp.caminho()),
        ambiente);
    ASSERT_TRUE(processo->esperar_saida("tela em http://")) << processo->erros();
    if (local) return;
    auto entrada = apoio::pedir(porta, "POST", "/api/login",
                                R"({"email": "gestao@exemplo.com.br", "senha": "segredo-123"})");
    ASSERT_EQ(entrada.status, 200) << entrada.corpo;
    std::string c = entrada.cabecalho("Set-Cookie").value_or("");
    cookie = {{"Cookie", c.substr(0, c.find(';'))}};
  }
  apoio::RespostaHttp get(const std::string& alvo) { return apoio::pedir(porta, "GET", alvo, {}, cookie); }
  apoio::RespostaHttp post(const std::string& alvo, const Json& corpo) {
    return apoio::pedir(porta, "POST", alvo, json_linha(corpo, true), cookie);
  }
  Json esperar_job() {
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

// The server refreshes a search of its library on the newest competence the
// mirror lists: the new entry records its origin and both competences, the
// diff is answered in its exact shape, the reviews go over with their
// history, the closed company that had a review is listed with it, and the
// desk's queue shows the carried reviews.
TEST(Atualizacao, ServidorAtualizaPesquisaDaBiblioteca) {
  apoio::PastaTemporaria remoto;
  registro(remoto.caminho());
  apoio::Espelho espelho(remoto.caminho());
  Tela tela;
  tela.iniciar(espelho.base());

  Json pedido = {{"nome", "Vigilância POA"}, {"uf", "RS"}, {"limite", 10}, {"cnaes", {"8011101"}},
                 {"municipios", {"8801"}}, {"competencia", ANTES}};
  auto r = tela.post("/api/pesquisas", pedido);
  ASSERT_EQ(r.status, 202) << r.corpo;
  Json s = tela.esperar_job();
  const std::string origem = s["pesquisas"][0]["id"];
  ASSERT_EQ(s["aberta"], origem);
  for (auto [cnpj, status, nota] : {std::tuple{FICA, "apta", "ligar segunda"},
                                    std::tuple{FECHA, "revisar", "retornar"},
                                    std::tuple{FONE, "descartada", ""}}) {
    auto rv = tela.post("/api/revisao", {{"cnpj", cnpj}, {"status", status}, {"nota", nota}});
    ASSERT_EQ(rv.status, 200) << rv.corpo;
  }
  // A plain search has no diff.
  auto sem = tela.get("/api/diferencas?id=" + origem);
  EXPECT_EQ(sem.status, 404);
  EXPECT_EQ(sem.corpo, apoio::erro("sem diferencas"));

  // Not a search of the library; a competence not newer than the search's.
  auto invalida = tela.post("/api/pesquisas/atualizar", {{"id", "20990101000000-rs-nada"}});
  EXPECT_EQ(invalida.status, 400);
  EXPECT_EQ(invalida.corpo, apoio::erro("pesquisa invalida"));
  auto velha = tela.post("/api/pesquisas/atualizar", {{"id", origem}, {"competencia", ANTES}});
  EXPECT_EQ(velha.status, 400);
  EXPECT_EQ(velha.corpo, apoio::erro("competencia nao e mais nova"));

  auto a = tela.post("/api/pesquisas/atualizar", {{"id", origem}});
  ASSERT_EQ(a.status, 202) << a.corpo;
  s = tela.esperar_job();
  Json nova = s["pesquisas"][0];
  const std::string id = nova["id"];
  ASSERT_NE(id, origem);
  EXPECT_EQ(nova["nome"], "Vigilância POA");
  EXPECT_EQ(nova["municipios"], Json::array({"8801"}));
  EXPECT_EQ(nova["competencia"], DEPOIS);
  EXPECT_EQ(nova["origem"], origem);
  EXPECT_EQ(nova["competencia_origem"], ANTES);
  EXPECT_EQ(nova["situacao"], "pronta");
  EXPECT_EQ(nova["empresas"], 3);  // FICA, FONE, NOVA
  EXPECT_EQ(s["aberta"], id);

  const std::string fa = telefone_de(tela.pasta(origem) / "seguranca-rs.csv", FONE);
  const std::string fd = telefone_de(tela.pasta(id) / "seguranca-rs.csv", FONE);
  auto d = tela.get("/api/diferencas?id=" + id);
  ASSERT_EQ(d.status, 200) << d.corpo;
  EXPECT_EQ(d.corpo, json_linha(diff_esperado(origem, fa, fd), true));

  auto sairam = tela.get("/api/sairam?id=" + id);
  ASSERT_EQ(sairam.status, 200) << sairam.corpo;
  Json lista = json_de(sairam);
  EXPECT_EQ(lista["origem"], origem);
  ASSERT_EQ(lista["sairam"].size(), 1u) << lista.dump();
  EXPECT_EQ(lista["sairam"][0]["cnpj"], FECHA);
  EXPECT_EQ(lista["sairam"][0]["razao_social"], "EMPRESA 30000002");
  EXPECT_EQ(lista["sairam"][0]["motivo"], "BAIXADA em 03/10/2026");
  EXPECT_EQ(lista["sairam"][0]["status"], "revisar");
  EXPECT_EQ(lista["sairam"][0]["nota"], "retornar");

  conferir_historico(tela.pasta(id) / "historico.jsonl", "local", origem);
  // The desk's queue of the refreshed search carries the reviews.
  Json fila = json_de(tela.get("/api/empresas"));
  std::map<std::string, std::string> status;
  for (const auto& e : fila["empresas"]) status[e["cnpj"]] = e["revisao"]["status"];
  EXPECT_EQ(status, (std::map<std::string, std::string>{{FICA, "apta"}, {FONE, "descartada"}, {NOVA, "nova"}}));
  // The carried reviews are the refreshed search's own: no company is shown
  // as reviewed in the search it came from.
  EXPECT_EQ(json_de(tela.get("/api/memoria")), Json::object());
  // The earlier search is unchanged.
  EXPECT_EQ(json_de(tela.get("/api/pesquisas"))["pesquisas"][1]["id"], origem);
  EXPECT_EQ(Json::parse(apoio::ler(tela.pasta(origem) / "revisao.json")).size(), 3u);
}

// In hosted mode the history of the carried reviews names who asked for the
// refresh: the signed-in user's e-mail.
TEST(Atualizacao, HospedadoAnotaQuemPediu) {
  apoio::PastaTemporaria remoto;
  registro(remoto.caminho());
  apoio::Espelho espelho(remoto.caminho());
  Tela tela;
  tela.iniciar(espelho.base(), false);
  auto r = tela.post("/api/pesquisas", {{"nome", "Vigilância POA"}, {"uf", "RS"}, {"limite", 10},
                                        {"cnaes", {"8011101"}}, {"municipios", {"8801"}},
                                        {"competencia", ANTES}});
  ASSERT_EQ(r.status, 202) << r.corpo;
  const std::string origem = tela.esperar_job()["pesquisas"][0]["id"];
  for (auto [cnpj, status, nota] : {std::tuple{FICA, "apta", "ligar segunda"},
                                    std::tuple{FONE, "descartada", ""}})
    ASSERT_EQ(tela.post("/api/revisao", {{"cnpj", cnpj}, {"status", status}, {"nota", nota}}).status, 200);
  // Nobody signed in: the gate answers before anything starts.
  auto anonimo = apoio::pedir(tela.porta, "POST", "/api/pesquisas/atualizar",
                              json_linha(Json{{"id", origem}}));
  EXPECT_EQ(anonimo.status, 401);
  auto a = tela.post("/api/pesquisas/atualizar", {{"id", origem}, {"competencia", DEPOIS}});
  ASSERT_EQ(a.status, 202) << a.corpo;
  const std::string id = tela.esperar_job()["pesquisas"][0]["id"];
  ASSERT_NE(id, origem);
  conferir_historico(tela.pasta(id) / "historico.jsonl", "gestao@exemplo.com.br", origem);
}
