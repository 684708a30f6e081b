// A sales team on one hosted server: an administrator and two sellers signed
// in at once over the real quorvi-tela, each session with its own open
// search, every review landing in the search it names, the history of who
// changed what, the refusal of a silent overwrite, and the assignments.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/respostas.h"
#include "apoio/tela.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rodada/exportar.h"

using namespace prospeccao;
namespace fs = std::filesystem;

using apoio::erro;
using apoio::json_de;
using apoio::RespostaHttp;

namespace {

const std::string ADMIN = "gestao@quorvi.com";
const std::string SENHA_ADMIN = "senha-da-gestao-7";
const std::string MARIA = "maria.souza@quorvi.com";
const std::string JOAO = "joao@quorvi.com";
const std::string SENHA_VENDAS = "Vendas-de-inverno-2026!";
// The second search of the library, added beside the imported one.
const std::string OUTRA = "20260920100500-sc-vigilancia-sc";

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

exportar::Fontes fontes() {
  exportar::Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  f.estabelecimento = {"https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip", f.coletado_em,
                       "alta", "publico"};
  f.empresa = {"https://espelho/arquivos/2026-09-14/Empresas*.zip", f.coletado_em, "alta", "publico"};
  f.socio = {"https://espelho/arquivos/2026-09-14/Socios*.zip", f.coletado_em, "alta", "publico"};
  return f;
}

std::string cnpj_de(int i) { return std::to_string(11222333000100LL + i); }

// `n` companies numbered from `primeira`.
void gravar_fila(const fs::path& csv, int primeira, int n) {
  std::vector<Registro> linhas;
  for (int i = primeira; i < primeira + n; ++i)
    linhas.push_back(exportar::linha_csv(
        {{"cnpj", cnpj_de(i)}, {"razao_social", "Empresa " + std::to_string(i)}, {"cnae", "8011101"}},
        fontes()));
  exportar::gravar_csv(csv, linhas);
}

// The hosted server with two searches: the imported one (companies 0-9, the
// library's open search) and OUTRA (companies 100-109), and the accounts of
// the administrator and the two sellers, each signed in.
struct Equipe {
  apoio::PastaTemporaria pasta;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<apoio::Processo> processo;
  std::string inicial;
  std::string admin, maria, joao;  // session tokens

  Equipe() {
    apoio::escrever(pasta / "web" / "index.html", "<html></html>");
    apoio::escrever(pasta / "web" / "login.html", "<html></html>");
    gravar_fila(pasta / "dados" / "seguranca-rs.csv", 0, 10);
    processo = std::make_unique<apoio::Processo>(
        apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, pasta.caminho(), pasta / "dados"),
        std::vector<std::pair<std::string, std::string>>{
            {"-QUORVI_LOCAL", ""}, {"QUORVI_ADMIN_EMAIL", ADMIN}, {"QUORVI_ADMIN_SENHA", SENHA_ADMIN}});
    if (!processo->esperar_saida("tela em http://")) {
      ADD_FAILURE() << "o servidor nao iniciou: " << processo->erros();
      return;
    }
    Json indice = indice_lido();
    inicial = indice["aberta"].get<std::string>();
    gravar_fila(pasta / "pesquisas" / OUTRA / "seguranca-rs.csv", 100, 10);
    Json entrada = indice["pesquisas"][0];
    entrada["id"] = OUTRA;
    entrada["nome"] = "Vigilância SC";
    indice["pesquisas"].insert(indice["pesquisas"].begin(), entrada);
    apoio::escrever(pasta / "pesquisas" / "indice.json", indice.dump(2));

    admin = entrar(ADMIN, SENHA_ADMIN);
    for (const auto& email : {MARIA, JOAO}) {
      auto r = post(admin, "/api/usuarios", Json{{"email", email}, {"senha", SENHA_VENDAS}});
      EXPECT_EQ(r.status, 201) << r.corpo;
    }
    maria = entrar(MARIA, SENHA_VENDAS);
    joao = entrar(JOAO, SENHA_VENDAS);
  }

  Json indice_lido() { return *ler_json_utf8(apoio::ler(pasta / "pesquisas" / "indice.json")); }
  fs::path pasta_de(const std::string& id) { return pasta / "pesquisas" / id; }
  std::string ler(const fs::path& f) { return fs::exists(f) ? apoio::ler(f) : std::string(); }

  std::string entrar(const std::string& email, const std::string& senha) {
    auto r = apoio::pedir(porta, "POST", "/api/login", json_linha(Json{{"email", email}, {"senha", senha}}));
    EXPECT_EQ(r.status, 200) << r.corpo;
    std::string cookie = r.cabecalho("Set-Cookie").value_or("");
    const std::string prefixo = "quorvi_sessao=";
    if (cookie.rfind(prefixo, 0) != 0) return "";
    return cookie.substr(prefixo.size(), cookie.find(';') - prefixo.size());
  }
  static Cabecalhos com(const std::string& token) { return {{"Cookie", "quorvi_sessao=" + token}}; }
  RespostaHttp get(const std::string& token, const std::string& alvo) {
    return apoio::pedir(porta, "GET", alvo, {}, com(token));
  }
  RespostaHttp post(const std::string& token, const std::string& alvo, const Json& corpo) {
    return apoio::pedir(porta, "POST", alvo, json_linha(corpo, true), com(token));
  }
  RespostaHttp abrir(const std::string& token, const std::string& id) {
    return post(token, "/api/pesquisas/abrir", Json{{"id", id}});
  }
  // The identifier of the search a session's queue comes from.
  std::string aberta_de(const std::string& token) {
    auto r = get(token, "/api/empresas");
    EXPECT_EQ(r.status, 200) << r.corpo;
    return json_de(r)["pesquisa"]["id"].get<std::string>();
  }
  Json revisoes(const std::string& id) {
    auto texto = ler(pasta_de(id) / "revisao.json");
    return texto.empty() ? Json::object() : *ler_json_utf8(texto);
  }
  // The history file's lines as JSON values.
  std::vector<Json> historico(const std::string& id) {
    std::vector<Json> linhas;
    std::string texto = ler(pasta_de(id) / "historico.jsonl");
    for (std::size_t i = 0; i < texto.size();) {
      std::size_t fim = texto.find('\n', i);
      EXPECT_NE(fim, std::string::npos) << "linha sem fim: " << texto.substr(i);
      if (fim == std::string::npos) break;
      linhas.push_back(*ler_json_utf8(texto.substr(i, fim - i)));
      i = fim + 1;
    }
    return linhas;
  }
};

Json revisao(const std::string& cnpj, const std::string& status, const std::string& nota = "") {
  return Json{{"cnpj", cnpj}, {"status", status}, {"nota", nota}};
}

Json com_membro(Json j, const std::string& chave, const Json& valor) {
  j[chave] = valor;
  return j;
}

}  // namespace

// The complaint as it was seen: while a seller works her queue, the
// administrator opens another search. Her queue stays, her reviews land in
// her search, and the library's own open search does not move.
TEST(EquipeHttp, CadaSessaoTemSuaPesquisaAberta) {
  Equipe t;
  ASSERT_FALSE(t.maria.empty());
  EXPECT_EQ(t.aberta_de(t.maria), t.inicial);

  auto aberta = t.abrir(t.admin, OUTRA);
  ASSERT_EQ(aberta.status, 200) << aberta.corpo;
  EXPECT_EQ(json_de(aberta)["aberta"], OUTRA);
  EXPECT_EQ(t.aberta_de(t.admin), OUTRA);
  EXPECT_EQ(json_de(t.get(t.admin, "/api/pesquisas"))["aberta"], OUTRA);
  // Nobody else moved: the seller, the library's index.
  EXPECT_EQ(t.aberta_de(t.maria), t.inicial);
  EXPECT_EQ(json_de(t.get(t.maria, "/api/pesquisas"))["aberta"], t.inicial);
  EXPECT_EQ(t.indice_lido()["aberta"], t.inicial);

  // Her review without "pesquisa" goes to her open search, with the answer
  // of always; the administrator's goes to his.
  auto r = t.post(t.maria, "/api/revisao", revisao(cnpj_de(1), "descartada", "fechou a empresa"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, R"({"ok": true})");
  EXPECT_EQ(t.post(t.admin, "/api/revisao", revisao(cnpj_de(101), "apta")).status, 200);
  // A company of the other search is outside her queue.
  EXPECT_EQ(t.post(t.maria, "/api/revisao", revisao(cnpj_de(102), "apta")).corpo, erro("cnpj fora da fila"));
  EXPECT_EQ(t.revisoes(t.inicial)[cnpj_de(1)]["nota"], "fechou a empresa");
  EXPECT_EQ(t.revisoes(t.inicial).size(), 1u);
  EXPECT_EQ(t.revisoes(OUTRA).size(), 1u);
  EXPECT_TRUE(t.revisoes(OUTRA).contains(cnpj_de(101)));

  // The exports follow the session too.
  auto csv = t.get(t.maria, "/api/aptas.csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.corpo.find(cnpj_de(101)), std::string::npos);
  EXPECT_NE(t.get(t.admin, "/api/aptas.csv").corpo.find(cnpj_de(101)), std::string::npos);

  // A search the index does not list is refused as before, and changes nothing.
  EXPECT_EQ(t.abrir(t.joao, "20990101000000-rs-nada").corpo, erro("pesquisa invalida"));
  EXPECT_EQ(t.aberta_de(t.joao), t.inicial);

  // A session that opened nothing follows the library's open search when a
  // finished job moves it; the ones that opened a search keep theirs.
  Json indice = t.indice_lido();
  indice["aberta"] = OUTRA;
  apoio::escrever(t.pasta / "pesquisas" / "indice.json", indice.dump(2));
  EXPECT_EQ(t.aberta_de(t.maria), OUTRA);
  ASSERT_EQ(t.abrir(t.maria, t.inicial).status, 200);
  EXPECT_EQ(t.aberta_de(t.maria), t.inicial);
  EXPECT_EQ(t.aberta_de(t.admin), OUTRA);
}

// "pesquisa" names where a review goes: there or nowhere.
TEST(EquipeHttp, RevisaoVaiParaAPesquisaNomeada) {
  Equipe t;
  ASSERT_EQ(t.abrir(t.admin, OUTRA).status, 200);
  // The seller's page had the initial search; the admin's open search does
  // not matter.
  auto r = t.post(t.maria, "/api/revisao", com_membro(revisao(cnpj_de(2), "apta", "ligar"), "pesquisa", t.inicial));
  EXPECT_EQ(r.status, 200) << r.corpo;
  r = t.post(t.admin, "/api/revisao", com_membro(revisao(cnpj_de(3), "revisar"), "pesquisa", t.inicial));
  EXPECT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(t.revisoes(t.inicial).size(), 2u);
  EXPECT_EQ(t.revisoes(OUTRA).size(), 0u);

  const std::string antes_inicial = t.ler(t.pasta_de(t.inicial) / "revisao.json");
  struct Caso {
    Json pesquisa;
    std::string cnpj;
    int status;
    std::string corpo;
  };
  for (const Caso& c : std::vector<Caso>{
           {"20990101000000-rs-nada", cnpj_de(4), 404, erro("pesquisa nao encontrada")},
           {"../" + t.inicial, cnpj_de(4), 404, erro("pesquisa nao encontrada")},
           {"", cnpj_de(4), 404, erro("pesquisa nao encontrada")},
           // Listed, but the company is not of that search: never another.
           {OUTRA, cnpj_de(4), 404, erro("cnpj fora da fila")},
       }) {
    auto rr = t.post(t.maria, "/api/revisao", com_membro(revisao(c.cnpj, "apta"), "pesquisa", c.pesquisa));
    EXPECT_EQ(rr.status, c.status) << c.pesquisa;
    EXPECT_EQ(rr.corpo, c.corpo) << c.pesquisa;
  }
  EXPECT_EQ(t.ler(t.pasta_de(t.inicial) / "revisao.json"), antes_inicial);
  EXPECT_FALSE(fs::exists(t.pasta_de(OUTRA) / "revisao.json"));
}

// Three people reviewing at once, each in a search of their own choosing:
// every review in its own search's file, and one history line for each.
TEST(EquipeHttp, TresPessoasAoMesmoTempo) {
  Equipe t;
  ASSERT_EQ(t.abrir(t.admin, OUTRA).status, 200);
  ASSERT_EQ(t.abrir(t.joao, OUTRA).status, 200);
  struct Pessoa {
    std::string token, email, pesquisa;
    int primeira;  // companies of her search she reviews
    bool nomear;   // names the search in each review
  };
  const std::vector<Pessoa> pessoas = {
      {t.maria, MARIA, t.inicial, 0, true},
      {t.admin, ADMIN, OUTRA, 100, false},
      {t.joao, JOAO, OUTRA, 105, true},
  };
  std::atomic<int> falhas{0};
  std::vector<std::thread> threads;
  for (const Pessoa& p : pessoas) {
    threads.emplace_back([&t, &falhas, p] {
      for (int i = 0; i < 5; ++i) {
        Json corpo = revisao(cnpj_de(p.primeira + i), i % 2 ? "apta" : "descartada", p.email);
        if (p.nomear) corpo["pesquisa"] = p.pesquisa;
        if (t.post(p.token, "/api/revisao", corpo).status != 200) ++falhas;
      }
    });
  }
  // Meanwhile the administrator's queue reading and a third search opening.
  for (int i = 0; i < 5; ++i) {
    t.get(t.admin, "/api/empresas");
    t.abrir(t.maria, t.inicial);
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(falhas.load(), 0);

  Json inicial = t.revisoes(t.inicial), outra = t.revisoes(OUTRA);
  EXPECT_EQ(inicial.size(), 5u);
  EXPECT_EQ(outra.size(), 10u);
  for (const Pessoa& p : pessoas) {
    const Json& mapa = p.pesquisa == OUTRA ? outra : inicial;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mapa[cnpj_de(p.primeira + i)]["nota"], p.email);
  }
  // One line per review, written by its author, with the stored time.
  for (const std::string& id : {t.inicial, OUTRA}) {
    const Json mapa = t.revisoes(id);
    auto linhas = t.historico(id);
    EXPECT_EQ(linhas.size(), mapa.size());
    for (const Json& l : linhas) {
      std::vector<std::string> chaves;
      for (auto it = l.begin(); it != l.end(); ++it) chaves.push_back(it.key());
      EXPECT_EQ(chaves, (std::vector<std::string>{"em", "por", "cnpj", "status", "nota"}));
      const Json& guardada = mapa[l["cnpj"].get<std::string>()];
      EXPECT_EQ(l["por"], guardada["nota"]);
      EXPECT_EQ(l["status"], guardada["status"]);
      EXPECT_EQ(l["em"], guardada["atualizado_em"]);
    }
  }
}

// Who changed what, oldest first, read by company; lines other steps append
// with more members come back whole.
TEST(EquipeHttp, HistoricoDaEmpresa) {
  Equipe t;
  const std::string c = cnpj_de(5);
  ASSERT_EQ(t.post(t.maria, "/api/revisao", revisao(c, "revisar", "  ver porte  ")).status, 200);
  ASSERT_EQ(t.post(t.joao, "/api/revisao", revisao(c, "apta", "porte ok")).status, 200);
  ASSERT_EQ(t.post(t.maria, "/api/revisao", revisao(cnpj_de(6), "apta")).status, 200);
  ASSERT_EQ(t.post(t.joao, "/api/revisao", revisao(c, "nova", "nao fica")).status, 200);
  // A line carried from an earlier search by another step.
  {
    std::string texto = t.ler(t.pasta_de(t.inicial) / "historico.jsonl");
    texto += json_linha(Json{{"em", "2026-12-01T10:00:00+00:00"}, {"por", MARIA}, {"cnpj", c},
                             {"status", "apta"}, {"nota", "de antes"}, {"origem", "20261101000000-rs-x"}}, true) + "\n";
    apoio::escrever(t.pasta_de(t.inicial) / "historico.jsonl", texto);
  }

  auto r = t.get(t.admin, "/api/historico?cnpj=" + c);
  ASSERT_EQ(r.status, 200) << r.corpo;
  Json h = json_de(r)["historico"];
  ASSERT_EQ(h.size(), 4u) << r.corpo;
  EXPECT_EQ(h[0]["por"], MARIA);
  EXPECT_EQ(h[0]["status"], "revisar");
  EXPECT_EQ(h[0]["nota"], "ver porte");  // as stored
  EXPECT_EQ(h[1]["por"], JOAO);
  EXPECT_EQ(h[1]["nota"], "porte ok");
  EXPECT_EQ(h[2]["status"], "nova");
  EXPECT_EQ(h[2]["nota"], "");
  EXPECT_EQ(h[3]["origem"], "20261101000000-rs-x");
  EXPECT_LE(h[0]["em"].get<std::string>(), h[1]["em"].get<std::string>());

  // Named search; unknown search; a company without history; a bad CNPJ.
  EXPECT_EQ(json_de(t.get(t.joao, "/api/historico?cnpj=" + c + "&pesquisa=" + t.inicial))["historico"].size(), 4u);
  EXPECT_EQ(t.get(t.joao, "/api/historico?cnpj=" + c + "&pesquisa=20990101000000-rs-nada").corpo,
            erro("pesquisa nao encontrada"));
  EXPECT_EQ(t.get(t.joao, "/api/historico?cnpj=" + cnpj_de(7)).corpo, R"({"historico": []})");
  EXPECT_EQ(t.get(t.joao, "/api/historico?cnpj=abc").corpo, erro("cnpj invalido"));

  // The desk's summary: every stored review with who made its last change.
  Json rv = json_de(t.get(t.joao, "/api/revisoes"));
  EXPECT_EQ(rv["pesquisa"], t.inicial);
  EXPECT_EQ(rv["revisoes"][cnpj_de(6)]["por"], MARIA);
  EXPECT_EQ(rv["revisoes"][cnpj_de(6)]["status"], "apta");
  EXPECT_FALSE(rv["revisoes"].contains(c));  // back to "nova": no stored review
}

// Two sellers on one company: the second, who had not seen the first's
// review, is told and nothing changes; once seen, it goes through.
TEST(EquipeHttp, ConflitoNaoSobrescreve) {
  Equipe t;
  const std::string c = cnpj_de(8);
  auto primeira = t.post(t.maria, "/api/revisao", com_membro(revisao(c, "apta", "ligar segunda"), "antes", ""));
  ASSERT_EQ(primeira.status, 200) << primeira.corpo;
  Json guardada = json_de(primeira)["revisao"];
  EXPECT_EQ(guardada["status"], "apta");
  EXPECT_EQ(guardada["nota"], "ligar segunda");
  EXPECT_EQ(guardada["por"], MARIA);
  const std::string em = guardada["atualizado_em"].get<std::string>();
  EXPECT_EQ(em, t.revisoes(t.inicial)[c]["atualizado_em"]);

  const std::string revisoes_antes = t.ler(t.pasta_de(t.inicial) / "revisao.json");
  const std::string historico_antes = t.ler(t.pasta_de(t.inicial) / "historico.jsonl");
  for (const std::string& visto : {std::string(), std::string("2020-01-01T00:00:00+00:00")}) {
    auto r = t.post(t.joao, "/api/revisao",
                    com_membro(com_membro(revisao(c, "descartada", "nao atende"), "antes", visto), "pesquisa", t.inicial));
    EXPECT_EQ(r.status, 409) << r.corpo;
    Json corpo = json_de(r);
    EXPECT_EQ(corpo["erro"].get<std::string>().rfind("Outra pessoa revisou esta empresa: ", 0), 0u) << r.corpo;
    EXPECT_NE(corpo["erro"].get<std::string>().find(MARIA), std::string::npos);
    EXPECT_EQ(corpo["revisao"], guardada);
  }
  EXPECT_EQ(t.ler(t.pasta_de(t.inicial) / "revisao.json"), revisoes_antes);
  EXPECT_EQ(t.ler(t.pasta_de(t.inicial) / "historico.jsonl"), historico_antes);

  // Seen now: his review stands.
  auto r = t.post(t.joao, "/api/revisao", com_membro(revisao(c, "descartada", "nao atende"), "antes", em));
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(json_de(r)["revisao"]["por"], JOAO);
  EXPECT_EQ(t.revisoes(t.inicial)[c]["status"], "descartada");
  // A company never reviewed is "" to the page; a stored time is not.
  EXPECT_EQ(t.post(t.maria, "/api/revisao", com_membro(revisao(cnpj_de(9), "revisar"), "antes", em)).status, 409);
  EXPECT_EQ(t.post(t.maria, "/api/revisao", com_membro(revisao(cnpj_de(9), "revisar"), "antes", 5)).corpo,
            erro("antes invalido"));
  // Without "antes", the last word wins as always.
  r = t.post(t.maria, "/api/revisao", revisao(c, "revisar"));
  EXPECT_EQ(r.corpo, R"({"ok": true})");
  EXPECT_EQ(t.revisoes(t.inicial)[c]["status"], "revisar");
}

TEST(EquipeHttp, AtribuicaoEPainel) {
  Equipe t;
  const std::string nada = erro("pesquisa nao encontrada");
  Json pedido = {{"pesquisa", t.inicial}, {"cnpjs", {cnpj_de(0), cnpj_de(1), cnpj_de(2)}}, {"para", {MARIA, JOAO}}};
  // Only an administrator assigns or reads the board.
  EXPECT_EQ(t.post(t.maria, "/api/atribuir", pedido).status, 403);
  EXPECT_EQ(t.get(t.joao, "/api/painel").status, 403);
  EXPECT_FALSE(fs::exists(t.pasta_de(t.inicial) / "atribuicoes.json"));

  // In turn among two sellers.
  auto r = t.post(t.admin, "/api/atribuir", pedido);
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(json_de(r), (Json{{cnpj_de(0), MARIA}, {cnpj_de(1), JOAO}, {cnpj_de(2), MARIA}}));
  // By hand, to one (an e-mail as typed is normalised).
  r = t.post(t.admin, "/api/atribuir", Json{{"pesquisa", t.inicial}, {"cnpjs", {cnpj_de(1), cnpj_de(3)}},
                                             {"para", "  Maria.Souza@Quorvi.com "}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json esperado = {{cnpj_de(0), MARIA}, {cnpj_de(1), MARIA}, {cnpj_de(2), MARIA}, {cnpj_de(3), MARIA}};
  EXPECT_EQ(json_de(t.get(t.joao, "/api/atribuicoes?pesquisa=" + t.inicial)), esperado);
  EXPECT_EQ(json_de(t.get(t.maria, "/api/atribuicoes")), esperado);  // her open search
  EXPECT_EQ(*ler_json_utf8(t.ler(t.pasta_de(t.inicial) / "atribuicoes.json")), esperado);

  // Refusals change nothing.
  const std::string arquivo = t.ler(t.pasta_de(t.inicial) / "atribuicoes.json");
  struct Caso {
    Json corpo;
    int status;
    std::string resposta;
  };
  for (const Caso& c : std::vector<Caso>{
           {{{"pesquisa", "20990101000000-rs-nada"}, {"cnpjs", {cnpj_de(0)}}, {"para", JOAO}}, 404, nada},
           {{{"pesquisa", t.inicial}, {"cnpjs", {cnpj_de(0), cnpj_de(100)}}, {"para", JOAO}}, 404,
            erro("cnpj fora da fila")},
           {{{"pesquisa", t.inicial}, {"cnpjs", {cnpj_de(0)}}, {"para", "ninguem@quorvi.com"}}, 400,
            erro("usuario desconhecido: ninguem@quorvi.com")},
           {{{"pesquisa", t.inicial}, {"cnpjs", Json::array()}, {"para", JOAO}}, 400, erro("cnpjs invalidos")},
           {{{"pesquisa", t.inicial}, {"cnpjs", {cnpj_de(0)}}, {"para", 7}}, 400, erro("para invalido")},
       }) {
    auto rr = t.post(t.admin, "/api/atribuir", c.corpo);
    EXPECT_EQ(rr.status, c.status) << c.corpo.dump();
    EXPECT_EQ(rr.corpo, c.resposta) << c.corpo.dump();
  }
  EXPECT_EQ(t.ler(t.pasta_de(t.inicial) / "atribuicoes.json"), arquivo);
  EXPECT_EQ(t.get(t.admin, "/api/atribuicoes?pesquisa=20990101000000-rs-nada").corpo, nada);

  // Taken back from one company.
  r = t.post(t.admin, "/api/atribuir", Json{{"pesquisa", t.inicial}, {"cnpjs", {cnpj_de(3)}}, {"para", Json::array()}});
  EXPECT_FALSE(json_de(r).contains(cnpj_de(3)));

  // The board: Maria approved one of hers and discarded another; João
  // reviewed one, later changed by Maria (the last change counts).
  ASSERT_EQ(t.post(t.maria, "/api/revisao", revisao(cnpj_de(0), "apta")).status, 200);
  ASSERT_EQ(t.post(t.maria, "/api/revisao", revisao(cnpj_de(1), "descartada")).status, 200);
  ASSERT_EQ(t.post(t.joao, "/api/revisao", revisao(cnpj_de(5), "apta")).status, 200);
  ASSERT_EQ(t.post(t.joao, "/api/revisao", revisao(cnpj_de(6), "apta")).status, 200);
  ASSERT_EQ(t.post(t.maria, "/api/revisao", revisao(cnpj_de(6), "revisar")).status, 200);
  auto painel = t.get(t.admin, "/api/painel?pesquisa=" + t.inicial);
  ASSERT_EQ(painel.status, 200) << painel.corpo;
  Json linhas = json_de(painel)["vendedores"];
  auto linha = [&](const std::string& email) {
    for (const Json& l : linhas)
      if (l["email"] == email) return l;
    ADD_FAILURE() << email << " fora do painel: " << painel.corpo;
    return Json();
  };
  EXPECT_EQ(linha(MARIA), (Json{{"email", MARIA}, {"atribuidas", 3}, {"revisadas", 3}, {"aptas", 1},
                                {"hoje", 3}, {"semana", 3}}));
  EXPECT_EQ(linha(JOAO), (Json{{"email", JOAO}, {"atribuidas", 0}, {"revisadas", 1}, {"aptas", 1},
                               {"hoje", 2}, {"semana", 2}}));
  EXPECT_EQ(linha(ADMIN)["revisadas"], 0);
}

// Local mode: one person, "local" in the history, the library's one open
// search moved by opening as before.
TEST(EquipeHttp, ModoLocalGuardaAutorLocal) {
  apoio::TelaLocal t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 0, 3);
  t.iniciar();
  auto r = apoio::pedir(t.porta, "POST", "/api/revisao", json_linha(revisao(cnpj_de(1), "apta", "ok")));
  ASSERT_EQ(r.status, 200) << r.corpo;
  Json indice = *ler_json_utf8(apoio::ler(t.tmp / "pesquisas" / "indice.json"));
  const std::string id = indice["aberta"].get<std::string>();
  std::string linha = apoio::ler(t.tmp / "pesquisas" / id / "historico.jsonl");
  Json h = *ler_json_utf8(linha.substr(0, linha.find('\n')));
  EXPECT_EQ(h["por"], "local");
  EXPECT_EQ(h["cnpj"], cnpj_de(1));
  auto hist = apoio::pedir(t.porta, "GET", "/api/historico?cnpj=" + cnpj_de(1));
  EXPECT_EQ(json_de(hist)["historico"][0], h);
  // Assignment is a team matter.
  EXPECT_EQ(apoio::pedir(t.porta, "POST", "/api/atribuir",
                         json_linha(Json{{"cnpjs", {cnpj_de(0)}}, {"para", "a@b.com"}}))
                .status,
            403);
}
