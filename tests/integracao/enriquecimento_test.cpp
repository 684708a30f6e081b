// Company enrichment through the real server: quorvi-tela with QUORVI_FONTE
// and ZONDRA_URL pointed at the loopback stand-ins of Minha Receita and
// Zondra (answers, error statuses, bodies that are not JSON, a stall, a
// refused connection), the record files and their cache rules, and the
// whole-search passes, one of them killed half-way and resumed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/respostas.h"
#include "apoio/servicos.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/rotas/servidor.h"

using namespace prospeccao;
using apoio::ServicosFalsos;
namespace fs = std::filesystem;
using Ambiente = std::vector<std::pair<std::string, std::string>>;

using apoio::json_de;

namespace {

// The index is added as a number, so cnpj_de(3) is "11222333000103": fourteen digits without
// punctuation, consecutive from one company to the next. The LL suffix keeps the sum in a 64-bit
// type, since the value does not fit in 32 bits.
std::string cnpj_de(int i) { return std::to_string(11222333000100LL + i); }

// Fixed addresses and one fixed collection time, so that the CSVs written here do not depend on
// the clock. coletado_em is set before the three groups because each of them copies it; moved
// below them, they would carry an empty time.
exportar::Fontes fontes() {
  exportar::Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  f.estabelecimento = {"https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip", f.coletado_em, "alta", "publico"};
  f.empresa = {"https://espelho/arquivos/2026-09-14/Empresas*.zip", f.coletado_em, "alta", "publico"};
  f.socio = {"https://espelho/arquivos/2026-09-14/Socios*.zip", f.coletado_em, "alta", "publico"};
  return f;
}

// A result CSV of `n` companies, each with a phone, a status and a partner.
void gravar_fila(const fs::path& csv, int n, const std::string& prefixo = "Vigilância") {
  std::vector<Registro> linhas;
  for (int i = 0; i < n; ++i) {
    // The values are ones the tests expect back. Company 0 gets the phone "(51) 3333-4440", which
    // RevalidarUmaEmpresa looks for as the local side of a divergence, and the partner "ANA DE
    // TAL" is how a search based on the queue is told from one based on a revalidation. The
    // remainder by 10 keeps the phone's last group at four digits.
    Registro r = {{"cnpj", cnpj_de(i)},
                  {"razao_social", prefixo + " Pampa " + std::to_string(i) + " Ltda"},
                  {"cnae", "8011101"},
                  {"situacao", "Ativa"},
                  {"telefone", "(51) 3333-444" + std::to_string(i % 10)},
                  {"municipio", "PORTO ALEGRE"},
                  {"uf", "RS"},
                  {"socio_nome", "ANA DE TAL"},
                  {"socio_qualificacao", "Sócio-Administrador"}};
    // Rows go in by rising index. The interruption test relies on that order: it expects company 0
    // to be stored by the time company 1 is being looked up.
    linhas.push_back(exportar::linha_csv(r, fontes()));
  }
  exportar::gravar_csv(csv, linhas);
}

// The register's entry of company `i`: a new phone and two partners.
Json entrada(int i) {
  // Built to differ from the queue's row in some fields and agree in others. The phone is new and
  // the partners are BRUNO and CARLA instead of ANA, while name and status differ from the row
  // just in letter case ("ATIVA" against "Ativa"). Changing a field here changes the divergences
  // that RevalidarUmaEmpresa expects.
  return Json{{"cnpj", cnpj_de(i)},
              {"razao_social", "VIGILÂNCIA PAMPA " + std::to_string(i) + " LTDA"},
              {"ddd_telefone_1", "5199998888"},
              {"cnae_fiscal", 8011101},
              {"descricao_situacao_cadastral", "ATIVA"},
              {"capital_social", 150000.5},
              {"qsa", Json::array({{{"nome_socio", "BRUNO DE TAL"}, {"qualificacao_socio", "Administrador"}},
                                   {{"nome_socio", "CARLA DE TAL"}, {"qualificacao_socio", "Sócia"}}})}};
}

// An object without "erro" gives the marker "<sem erro>", which matches none of the messages
// expected below, so a comparison fails and shows that the answer carried no error at all.
std::string erro_de(const apoio::RespostaHttp& r) { return json_de(r).value("erro", "<sem erro>"); }

// Polls every 20 ms against the steady clock, so a change of the system's time cannot shorten or
// stretch the wait. The result must be asserted by the caller, because running out of time just
// returns false.
bool esperar(const std::function<bool()>& condicao, std::chrono::seconds limite = std::chrono::seconds(60)) {
  auto fim = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and a limit of zero still tests once.
  return condicao();
}

std::size_t arquivos_json(const fs::path& pasta) {
  // With the error code, a folder that does not exist gives an empty iteration instead of an
  // exception. The waits below depend on this, since they start counting before the first record
  // has created its folder.
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(pasta, ec))
    if (e.path().extension() == ".json") ++n;
  return n;
}

// The server command on a free port with its library in `tmp` and the
// stand-ins as its outside services.
struct Tela {
  // Members are destroyed in reverse order, so the process object goes before the temporary folder
  // its server works in. Keep tmp declared first.
  apoio::PastaTemporaria tmp;
  unsigned short porta = 0;
  std::unique_ptr<apoio::Processo> processo;

  // May be called again on the same Tela: the folder and its records stay, while port and process
  // are replaced, which is how a restart of the server is tested. A failed ASSERT here leaves just
  // this method; the calling test goes on.
  void iniciar(const Ambiente& ambiente) {
    porta = apoio::porta_livre();
    fs::create_directories(tmp / "web");
    Ambiente env = {{"QUORVI_LOCAL", "1"}, {"QUORVI_RITMO_REVALIDAR", "0"}, {"QUORVI_RITMO_ZONDRA", "0"}};
    // The caller's variables are added after the defaults, so a name given twice has the caller's
    // value last. ModoHospedadoPedeEntrada counts on this to turn QUORVI_LOCAL from "1" to "0",
    // and the slow passes to replace the pace of "0".
    env.insert(env.end(), ambiente.begin(), ambiente.end());
    processo = std::make_unique<apoio::Processo>(apoio::pasta_bin() / "quorvi-tela",
                                                 apoio::argumentos_tela(porta, tmp.caminho(), tmp.caminho()), env);
    // Returning before the server has announced its address would let a test's first request meet
    // a port where nothing listens yet.
    ASSERT_TRUE(processo->esperar_saida("tela em http://")) << processo->erros();
  }
  void iniciar(const ServicosFalsos& s, Ambiente mais = {}) {
    mais.emplace_back("QUORVI_FONTE", s.base());
    mais.emplace_back("ZONDRA_URL", s.base());
    iniciar(mais);
  }
  // The open search's folder.
  fs::path aberta() {
    // Read from the disk at each call, so the answer follows the index as it stands now. Most
    // tests put nothing but a CSV in tmp, and the index is there once the server has started: call
    // this after iniciar.
    auto indice = ler_json_utf8(apoio::ler(tmp / "pesquisas/indice.json"));
    EXPECT_TRUE(indice.has_value());
    return tmp / "pesquisas" / (*indice)["aberta"].get<std::string>();
  }
  apoio::RespostaHttp get(const std::string& alvo) { return apoio::pedir(porta, "GET", alvo); }
  apoio::RespostaHttp post(const std::string& alvo, const std::string& corpo = "") {
    return apoio::pedir(porta, "POST", alvo, corpo, {}, !corpo.empty());
  }
  Json progresso(const std::string& caminho) { return json_de(get(caminho)); }
  bool terminou(const std::string& caminho) {
    // An idle server that has run no pass also reports "rodando" as false. Waiting on this is
    // therefore meaningful just after the POST that starts the pass was answered with 202; asked
    // earlier, it would be true at once.
    Json p = progresso(caminho);
    return p.is_object() && p["rodando"] == false;
  }
};

}  // namespace

// Takes one company's record through its states in order: refused requests, first lookup, cached
// reads, failed refreshes, successful refresh. The steps build on each other, as the text stored
// by the first lookup is what the cached reads and the failures are compared with.
TEST(Enriquecimento, RevalidarUmaEmpresa) {
  ServicosFalsos servicos;
  servicos.receita(cnpj_de(0), entrada(0));
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 3);
  t.iniciar(servicos);
  const std::string c0 = cnpj_de(0);
  const fs::path arquivo = t.aberta() / "revalidacao" / (c0 + ".json");

  // Three kinds of number: 1122233300010 has thirteen digits and is malformed (400);
  // 99.999.999/0001-99 has fourteen but is not in the CSV (404); 11.222.333/0001-00 is company 0
  // written with punctuation, accepted but without a record yet (404 with another message).
  EXPECT_EQ(erro_de(t.get("/api/revalidar?cnpj=1122233300010&atualizar=1")), "cnpj invalido");
  EXPECT_EQ(t.get("/api/revalidar?cnpj=1122233300010&atualizar=1").status, 400);
  auto fora = t.get("/api/revalidar?cnpj=99.999.999/0001-99&atualizar=1");
  EXPECT_EQ(fora.status, 404);
  EXPECT_EQ(erro_de(fora), "cnpj fora da fila");
  auto sem = t.get("/api/revalidar?cnpj=11.222.333/0001-00");
  EXPECT_EQ(sem.status, 404);
  EXPECT_EQ(erro_de(sem), "sem consulta");
  // A refresh is asked for with exactly "1". Other words are treated as a plain read, which at
  // this point finds no record.
  for (const char* nao : {"true", "yes"}) {
    auto r = t.get("/api/revalidar?cnpj=" + c0 + "&atualizar=" + nao);
    EXPECT_EQ(r.status, 404) << nao;
    EXPECT_EQ(erro_de(r), "sem consulta");
  }
  EXPECT_TRUE(servicos.recebidos().empty()) << "none of these reached the service";

  auto novo = t.get("/api/revalidar?cnpj=11.222.333/0001-00&atualizar=1");
  ASSERT_EQ(novo.status, 200) << novo.bruto;
  EXPECT_EQ(novo.cabecalho("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(novo.corpo.find('\n'), std::string::npos) << "one line";
  EXPECT_NE(novo.corpo.find("Sócia"), std::string::npos) << "UTF-8 kept";
  Json r = json_de(novo);
  EXPECT_EQ(r["fonte"], servicos.base() + "/" + c0);
  // The whole list is compared, so it also shows what is not a divergence: "Ativa" in the queue
  // against "ATIVA" in the register adds no entry.
  EXPECT_EQ(r["divergencias"], Json::array({{{"campo", "telefone"}, {"local", "(51) 3333-4440"}, {"atual", "5199998888"}}}));
  EXPECT_EQ(r["socios"].size(), 2u);
  const std::string guardado = apoio::ler(arquivo);
  // The same record has two forms: one line in the answer to a refresh, indented text in the file.
  // The cached reads below return the second form, hence their comparison with guardado and not
  // with novo.corpo.
  EXPECT_EQ(guardado, json_arquivo(r)) << "indented file";
  EXPECT_EQ(servicos.pedidos_receita(c0), 1);

  // Cached reads give the file exactly as stored; atualizar=true is no refresh.
  for (const char* alvo : {"", "&atualizar=true"}) {
    auto cache = t.get("/api/revalidar?cnpj=" + c0 + alvo);
    EXPECT_EQ(cache.status, 200);
    EXPECT_EQ(cache.corpo, guardado);
  }
  EXPECT_EQ(servicos.pedidos_receita(c0), 1);

  // A failed refresh answers 502 in words and keeps the earlier record.
  using D = ServicosFalsos::Defeito;
  struct Caso {
    D defeito;
    std::string erro;
  };
  for (const Caso& c : {Caso{D::nao_encontrado, "A Receita não encontrou este CNPJ."},
                        Caso{D::erro, "o serviço Minha Receita respondeu HTTP 500 (Internal Server Error)"},
                        Caso{D::nao_json, "a resposta do serviço Minha Receita não é JSON"},
                        Caso{D::fechar, "o serviço Minha Receita fechou a conexão sem responder por inteiro"},
                        Caso{D::grande, "a resposta do serviço Minha Receita passou de 5 MB"}}) {
    servicos.defeito_receita(c0, c.defeito, 1);
    auto falha = t.get("/api/revalidar?cnpj=" + c0 + "&atualizar=1");
    EXPECT_EQ(falha.status, 502) << c.erro;
    EXPECT_EQ(erro_de(falha), c.erro);
    EXPECT_EQ(falha.corpo.find("\xC3"), std::string::npos) << "error bodies escape non-ASCII";
    EXPECT_EQ(apoio::ler(arquivo), guardado);
  }
  // Valid JSON of the wrong kind, an array where an object is needed. Company 1 has no earlier
  // record, so this also covers the failure that must leave no file, where the loop above covered
  // the one that must keep the old file.
  servicos.receita_bruta(cnpj_de(1), 200, "[\"lista\"]");
  auto lista = t.get("/api/revalidar?cnpj=" + cnpj_de(1) + "&atualizar=1");
  EXPECT_EQ(lista.status, 502);
  EXPECT_EQ(erro_de(lista), "a resposta do serviço Minha Receita não é um objeto JSON");
  EXPECT_FALSE(fs::exists(t.aberta() / "revalidacao" / (cnpj_de(1) + ".json")));
  // A refresh that succeeds replaces the file.
  Json mudou = entrada(0);
  mudou["descricao_situacao_cadastral"] = "BAIXADA";
  servicos.receita(c0, mudou);
  auto segundo = t.get("/api/revalidar?cnpj=" + c0 + "&atualizar=1");
  ASSERT_EQ(segundo.status, 200);
  Json r2 = json_de(segundo);
  // The phone still differs and comes first in the list, so the new status divergence is at index
  // 1.
  EXPECT_EQ(r2["divergencias"][1], (Json{{"campo", "situacao"}, {"local", "Ativa"}, {"atual", "BAIXADA"}}));
  EXPECT_EQ(apoio::ler(arquivo), json_arquivo(r2));
  // No answer was registered for company 2. After this failure and the one of company 1, the
  // folder must still hold the single record of company 0.
  ASSERT_EQ(t.get("/api/revalidar?cnpj=" + cnpj_de(2) + "&atualizar=1").status, 502) << "unknown to the service";
  EXPECT_EQ(arquivos_json(t.aberta() / "revalidacao"), 1u);
  for (const auto& e : fs::directory_iterator(t.aberta() / "revalidacao"))
    EXPECT_EQ(e.path().extension(), ".json") << "no temporary file left: " << e.path();
}

// Shows how the two kinds of record depend on each other: the partners searched for come from the
// revalidation record when there is one and from the queue's row otherwise. The same search is
// therefore made once before and once after a revalidation.
TEST(Enriquecimento, PesquisaWebUsaOsSociosDaRevalidacao) {
  ServicosFalsos servicos;
  servicos.receita(cnpj_de(0), entrada(0));
  servicos.zondra("site:linkedin.com/company",
                  {{"results", Json::array({{{"title", "Vigilância Pampa 0 | LinkedIn"},
                                             {"url", "https://www.linkedin.com/company/pampa"},
                                             {"snippet", "<b>segurança</b>"}}})},
                   {"provider", "falso"}});
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 2);
  t.iniciar(servicos);
  const std::string c0 = cnpj_de(0);

  auto sem = t.get("/api/zondra?cnpj=" + c0);
  EXPECT_EQ(sem.status, 404);
  EXPECT_EQ(erro_de(sem), "sem pesquisa web");
  EXPECT_EQ(erro_de(t.get("/api/zondra?cnpj=123&atualizar=1")), "cnpj invalido");
  EXPECT_EQ(erro_de(t.get("/api/zondra?cnpj=99999999000199&atualizar=1")), "cnpj fora da fila");
  EXPECT_TRUE(servicos.consultas().empty());

  // Without a revalidation record: the queue's partner.
  auto primeira = t.get("/api/zondra?cnpj=" + c0 + "&atualizar=1");
  ASSERT_EQ(primeira.status, 200) << primeira.bruto;
  Json r = json_de(primeira);
  // The queue's partner "ANA DE TAL" is searched as "ANA TAL", inside quotes. One partner in the
  // row gives one profile query; the revalidated entry has two partners and gives two.
  EXPECT_EQ(r["consultas"]["perfis"], Json::array({"\"ANA TAL\" Vigilância linkedin"}));
  EXPECT_EQ(r["redes"].size(), 1u);
  EXPECT_EQ(r["redes"][0]["trecho"], "<b>segurança</b>") << "kept as text";
  EXPECT_EQ(apoio::ler(t.aberta() / "zondra" / (c0 + ".json")), json_arquivo(r));

  // After a revalidation, its partners (administrator first).
  ASSERT_EQ(t.get("/api/revalidar?cnpj=" + c0 + "&atualizar=1").status, 200);
  EXPECT_EQ(t.get("/api/zondra?cnpj=" + c0).corpo, json_arquivo(r)) << "the stored record is not changed";
  // Forgets the requests of the first search, so that the count of 6 below belongs to the second
  // one alone.
  servicos.zerar();
  Json r2 = json_de(t.get("/api/zondra?cnpj=" + c0 + "&atualizar=1"));
  EXPECT_EQ(r2["consultas"]["perfis"],
            Json::array({"\"BRUNO TAL\" Vigilância linkedin", "\"CARLA TAL\" Vigilância linkedin"}));
  EXPECT_EQ(servicos.consultas().size(), 6u);

  // The queue's marks: who has which record, from the same folder.
  auto marcas = t.get("/api/enriquecimento");
  ASSERT_EQ(marcas.status, 200);
  EXPECT_EQ(marcas.cabecalho("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(marcas.corpo, "{\"revalidacao\": [\"" + c0 + "\"], \"zondra\": [\"" + c0 + "\"]}");
}

TEST(Enriquecimento, ServicosForaDoArENadaGravado) {
  // A port that was just found free has no listener, so connections are refused at once and the
  // test waits for no time-out. The Zondra address is given with a final slash to check that the
  // message repeats it as configured.
  const std::string fora = "http://127.0.0.1:" + std::to_string(apoio::porta_livre());
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 1);
  t.iniciar(Ambiente{{"QUORVI_FONTE", fora}, {"ZONDRA_URL", fora + "/"}});
  const std::string c0 = cnpj_de(0);

  auto z = t.get("/api/zondra?cnpj=" + c0 + "&atualizar=1");
  EXPECT_EQ(z.status, 503);
  EXPECT_EQ(erro_de(z), "Zondra indisponível em " + fora + "/");
  auto rv = t.get("/api/revalidar?cnpj=" + c0 + "&atualizar=1");
  EXPECT_EQ(rv.status, 502);
  EXPECT_EQ(erro_de(rv), "não foi possível conectar ao serviço Minha Receita");
  // The folders are checked as well as the files: a lookup that fails must not even create the
  // place where its record would go.
  EXPECT_FALSE(fs::exists(t.aberta() / "zondra"));
  EXPECT_FALSE(fs::exists(t.aberta() / "revalidacao"));

  // The pass over an absent Zondra stops at the first company.
  auto inicio = t.post("/api/zondra/todas");
  EXPECT_EQ(inicio.status, 202) << inicio.bruto;
  ASSERT_TRUE(esperar([&] { return t.terminou("/api/zondra/todas"); }));
  Json p = t.progresso("/api/zondra/todas");
  EXPECT_EQ(p["falhas"], 1);
  // The pass puts the company's number before the same message that the single lookup gives, so
  // the last error says which company it belongs to.
  EXPECT_EQ(p["ultimo_erro"], c0 + ": Zondra indisponível em " + fora + "/");
  EXPECT_FALSE(fs::exists(t.aberta() / "zondra"));
}

TEST(Enriquecimento, ZondraNoEnderecoPadrao) {
  // ZONDRA_URL set but empty counts as unset: the default address is asked.
  if (apoio::conectar(3000) >= 0) GTEST_SKIP() << "something listens on port 3000";
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 1);
  t.iniciar(Ambiente{{"ZONDRA_URL", ""}});
  auto z = t.get("/api/zondra?cnpj=" + cnpj_de(0) + "&atualizar=1");
  EXPECT_EQ(z.status, 503);
  EXPECT_EQ(erro_de(z), "Zondra indisponível em http://127.0.0.1:3000");
  EXPECT_FALSE(fs::exists(t.aberta() / "zondra"));
}

TEST(Enriquecimento, ModoHospedadoPedeEntrada) {
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 1);
  t.iniciar(Ambiente{{"QUORVI_LOCAL", "0"}});
  // Each address here just reads: stored records, the progress of the passes and the queue's
  // marks. The login is asked for before any of them, and below also before a pass is started.
  for (const char* alvo : {"/api/revalidar?cnpj=11222333000100", "/api/zondra?cnpj=11222333000100",
                           "/api/revalidar/todas", "/api/zondra/todas", "/api/enriquecimento"}) {
    auto r = t.get(alvo);
    EXPECT_EQ(r.status, 401) << alvo;
    EXPECT_EQ(erro_de(r), "Entre para continuar.");
  }
  EXPECT_EQ(t.post("/api/revalidar/todas").status, 401);
}

TEST(Enriquecimento, RespostaQueNaoVemDa502) {
  // A service that takes the request and never answers: the lookup gives up
  // after its time-out (20 s for Minha Receita, 25 s for Zondra) with 502.
  ServicosFalsos servicos;
  servicos.defeito_receita("", ServicosFalsos::Defeito::travar);
  servicos.defeito_zondra("", ServicosFalsos::Defeito::travar);
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 1);
  t.iniciar(servicos);
  const std::string c0 = cnpj_de(0);
  // The raw exchange is used for its own limit of 90 s, well above the 20 s and 25 s after which
  // the server is expected to give up. A shorter limit would end the request on the test's side
  // before the 502 arrives.
  auto pedir_longo = [&](const std::string& alvo) {
    return apoio::trocar(t.porta, "GET " + alvo + " HTTP/1.0\r\n\r\n", std::chrono::seconds(90));
  };
  // Both lookups wait at the same time, so the test takes about 25 s instead of 20 + 25 = 45 s.
  // Without launch::async the calls could be put off until get() and run one after the other.
  auto rv = std::async(std::launch::async, pedir_longo, "/api/revalidar?cnpj=" + c0 + "&atualizar=1");
  auto z = std::async(std::launch::async, pedir_longo, "/api/zondra?cnpj=" + c0 + "&atualizar=1");
  auto r1 = rv.get();
  auto r2 = z.get();
  EXPECT_EQ(r1.status, 502);
  EXPECT_EQ(erro_de(r1), "o serviço Minha Receita não respondeu em 20 s");
  EXPECT_EQ(r2.status, 502);
  EXPECT_EQ(erro_de(r2), "o serviço Zondra não respondeu em 25 s");
  EXPECT_FALSE(fs::exists(t.aberta() / "zondra"));
}

TEST(Enriquecimento, PassadaInterrompidaERetomada) {
  constexpr int N = 8;
  ServicosFalsos servicos;
  for (int i = 0; i < N; ++i) servicos.receita(cnpj_de(i), entrada(i));
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", N);
  // Slows the pass enough for it to be killed with some of the eight companies still missing. The
  // second server runs at pace 0, as nothing has to be caught half-way there.
  const Ambiente ritmo = {{"QUORVI_RITMO_REVALIDAR", "0.4"}};
  t.iniciar(servicos, ritmo);
  const fs::path pasta = t.aberta() / "revalidacao";

  EXPECT_EQ(t.progresso("/api/revalidar/todas"),
            (Json{{"rodando", false}, {"feitas", 0}, {"total", 0}, {"falhas", 0}, {"recusadas", 0}, {"ultimo_erro", ""},
                  {"pesquisa", ""}, {"motivo", ""}}));
  auto inicio = t.post("/api/revalidar/todas");
  ASSERT_EQ(inicio.status, 202) << inicio.bruto;
  EXPECT_EQ(json_de(inicio)["total"], N);
  EXPECT_EQ(json_de(inicio)["rodando"], true);
  // One pass at a time: a second start is refused while the first runs, even when it asks for
  // everything to be redone.
  auto segundo = t.post("/api/revalidar/todas", R"({"atualizar": true})");
  EXPECT_EQ(segundo.status, 409);
  EXPECT_EQ(erro_de(segundo), "revalidação em andamento");

  ASSERT_TRUE(esperar([&] { return arquivos_json(pasta) >= 2; }));
  // SIGKILL cannot be handled, so the server gets no chance to tidy up. The records found
  // afterwards are whole just because of the way they are written during the pass.
  t.processo->sinal(SIGKILL);
  t.processo->esperar_fim();
  // Counted after the process has ended, when no more files can appear. The number fixes the
  // expectations for the resumed pass: with 3 records stored, its total must be 8 - 3 = 5.
  const std::size_t antes = arquivos_json(pasta);
  ASSERT_LT(antes, static_cast<std::size_t>(N)) << "the pass ended before it could be stopped";
  std::vector<std::string> feitos;
  for (const auto& e : fs::directory_iterator(pasta)) {
    if (e.path().extension() != ".json") continue;
    feitos.push_back(e.path().stem().string());
    EXPECT_TRUE(ler_json_utf8(apoio::ler(e.path())).has_value()) << "whole records only";
  }

  // A new server knows no pass; a new pass takes only what is missing.
  t.iniciar(servicos, Ambiente{{"QUORVI_RITMO_REVALIDAR", "0"}});
  EXPECT_EQ(t.progresso("/api/revalidar/todas")["total"], 0);
  auto retomada = t.post("/api/revalidar/todas", "{}");
  ASSERT_EQ(retomada.status, 202);
  EXPECT_EQ(json_de(retomada)["total"], N - static_cast<int>(antes));
  ASSERT_TRUE(esperar([&] { return t.terminou("/api/revalidar/todas"); }));
  Json fim = t.progresso("/api/revalidar/todas");
  EXPECT_EQ(fim["feitas"], N - static_cast<int>(antes));
  EXPECT_EQ(fim["falhas"], 0);
  EXPECT_EQ(arquivos_json(pasta), static_cast<std::size_t>(N));
  // Just the companies with a stored record are checked. The one in flight when the server was
  // killed may rightly have been asked for twice.
  for (const auto& c : feitos) EXPECT_EQ(servicos.pedidos_receita(c), 1) << c << " looked up again";

  // "atualizar" redoes every company; a failure is counted and the rest go on.
  servicos.defeito_receita(cnpj_de(3), ServicosFalsos::Defeito::erro, 1);
  auto todas = t.post("/api/revalidar/todas", R"({"atualizar": true})");
  ASSERT_EQ(todas.status, 202);
  EXPECT_EQ(json_de(todas)["total"], N);
  ASSERT_TRUE(esperar([&] { return t.terminou("/api/revalidar/todas"); }));
  fim = t.progresso("/api/revalidar/todas");
  // "feitas" counts the companies gone through, failed ones included: 8 done with 1 failure, not 7
  // and 1.
  EXPECT_EQ(fim["feitas"], N);
  EXPECT_EQ(fim["falhas"], 1);
  EXPECT_EQ(fim["ultimo_erro"], cnpj_de(3) + ": o serviço Minha Receita respondeu HTTP 500 (Internal Server Error)");

  // The web-search pass uses the partners the revalidation found.
  auto z = t.post("/api/zondra/todas");
  ASSERT_EQ(z.status, 202);
  ASSERT_TRUE(esperar([&] { return t.terminou("/api/zondra/todas"); }));
  EXPECT_EQ(t.progresso("/api/zondra/todas")["feitas"], N);
  EXPECT_EQ(arquivos_json(t.aberta() / "zondra"), static_cast<std::size_t>(N));
  Json registro = *ler_json_utf8(apoio::ler(t.aberta() / "zondra" / (cnpj_de(5) + ".json")));
  // BRUNO comes from the revalidation record; the queue's row would have given "ANA TAL".
  EXPECT_EQ(registro["consultas"]["perfis"][0], "\"BRUNO TAL\" Vigilância linkedin");

  // Bad bodies are refused before anything starts.
  EXPECT_EQ(t.post("/api/zondra/todas", "[true]").status, 400);
  EXPECT_EQ(t.post("/api/zondra/todas", "nao e json").status, 400);
}

// Both searches hold the same five CNPJs, so a record can be told apart by its folder alone. If
// the pass looked up the open search again for each company, records would land in the second
// folder after the switch.
TEST(Enriquecimento, PassadaFicaNaPastaOndeComecou) {
  ServicosFalsos servicos;
  for (int i = 0; i < 5; ++i) servicos.receita(cnpj_de(i), entrada(i));
  Tela t;
  // Two searches in the library; the first one is open.
  const std::string a = "alfa-rs-20260101000000", b = "beta-rs-20260102000000";
  gravar_fila(t.tmp / "pesquisas" / a / "seguranca-rs.csv", 5);
  gravar_fila(t.tmp / "pesquisas" / b / "seguranca-rs.csv", 5, "Segurança");
  Json indice = {{"aberta", a},
                 {"pesquisas", Json::array({{{"id", a}, {"nome", "Alfa"}, {"uf", "RS"}, {"empresas", 5}, {"situacao", "pronta"}},
                                            {{"id", b}, {"nome", "Beta"}, {"uf", "RS"}, {"empresas", 5}, {"situacao", "pronta"}}})}};
  // The index has to be in place before the server starts, so that it finds two searches with the
  // first one open.
  apoio::escrever(t.tmp / "pesquisas" / "indice.json", json_arquivo(indice));
  t.iniciar(servicos, Ambiente{{"QUORVI_RITMO_REVALIDAR", "0.3"}});

  ASSERT_EQ(t.post("/api/revalidar/todas").status, 202);
  // Waiting for one record makes sure that the switch happens during the pass, after it has begun
  // to write; the pace leaves the other companies to be done after it.
  ASSERT_TRUE(esperar([&] { return arquivos_json(t.tmp / "pesquisas" / a / "revalidacao") >= 1; }));
  auto abrir = t.post("/api/pesquisas/abrir", json_linha(Json{{"id", b}}));
  ASSERT_EQ(abrir.status, 200) << abrir.bruto;
  ASSERT_TRUE(esperar([&] { return t.terminou("/api/revalidar/todas"); }));
  EXPECT_EQ(t.progresso("/api/revalidar/todas")["feitas"], 5);
  EXPECT_EQ(arquivos_json(t.tmp / "pesquisas" / a / "revalidacao"), 5u);
  EXPECT_FALSE(fs::exists(t.tmp / "pesquisas" / b / "revalidacao"));
  // The open search's companies now read from its own folder: none yet.
  EXPECT_EQ(erro_de(t.get("/api/revalidar?cnpj=" + cnpj_de(0))), "sem consulta");
  EXPECT_EQ(json_de(t.get("/api/enriquecimento")),
            (Json{{"revalidacao", Json::array()}, {"zondra", Json::array()}}));
  ASSERT_EQ(t.post("/api/pesquisas/abrir", json_linha(Json{{"id", a}})).status, 200);
  EXPECT_EQ(json_de(t.get("/api/enriquecimento"))["revalidacao"].size(), 5u);
}

// Runs the server inside the test's own process, with the CSV outside any library, so records go
// beside the CSV. Being in the same process, the test can wait on the passes through estado()
// instead of polling over HTTP; the variables are set before the server is created.
TEST(Enriquecimento, SemBibliotecaAoLadoDoCsv) {
  ServicosFalsos servicos;
  for (int i = 0; i < 3; ++i) servicos.receita(cnpj_de(i), entrada(i));
  apoio::PastaTemporaria tmp;
  ::setenv("QUORVI_LOCAL", "1", 1);
  ::setenv("QUORVI_FONTE", servicos.base().c_str(), 1);
  ::setenv("QUORVI_RITMO_REVALIDAR", "0", 1);
  ::setenv("ZONDRA_URL", servicos.base().c_str(), 1);
  auto csv = tmp / "dados" / "seguranca-rs.csv";
  gravar_fila(csv, 3);
  auto servidor = rotas::servir(csv, tmp / "web", tmp / "dados" / "revisao.json", apoio::porta_livre());
  // servir_sempre does not return while the server runs, so it gets its own thread and the
  // requests are made from this one.
  std::thread th([&] { servidor->servir_sempre(); });
  const unsigned short porta = servidor->porta();

  auto um = apoio::pedir(porta, "GET", "/api/revalidar?cnpj=" + cnpj_de(0) + "&atualizar=1");
  EXPECT_EQ(um.status, 200) << um.bruto;
  EXPECT_TRUE(fs::exists(tmp / "dados" / "revalidacao" / (cnpj_de(0) + ".json")));
  auto passada = apoio::pedir(porta, "POST", "/api/revalidar/todas", "", {}, false);
  ASSERT_EQ(passada.status, 202) << passada.bruto;
  // The queue has three companies and the single lookup above has already stored the first, which
  // leaves 2 for the pass.
  EXPECT_EQ(json_de(passada)["total"], 2);
  servidor->estado().passada_revalidar.aguardar();
  EXPECT_EQ(arquivos_json(tmp / "dados" / "revalidacao"), 3u);

  // A record that cannot be stored (a file where its folder should be) is
  // the server's own failure, told in words; the pass counts it per company.
  apoio::escrever(tmp / "dados" / "zondra", "no caminho");
  auto z = apoio::pedir(porta, "GET", "/api/zondra?cnpj=" + cnpj_de(0) + "&atualizar=1");
  EXPECT_EQ(z.status, 500);
  EXPECT_EQ(erro_de(z), "não foi possível guardar o resultado da consulta");
  ASSERT_EQ(apoio::pedir(porta, "POST", "/api/zondra/todas", "", {}, false).status, 202);
  servidor->estado().passada_zondra.aguardar();
  Json p = enriquecer::progresso_json(servidor->estado().passada_zondra.progresso());
  EXPECT_EQ(p["falhas"], 3);
  // The error is that of the last company in the queue, which shows that the pass went through all
  // three despite the failures before it.
  EXPECT_EQ(p["ultimo_erro"], cnpj_de(2) + ": não foi possível guardar o resultado da consulta");

  // The order matters: join waits for servir_sempre to return, and it is parar that makes it do
  // so.
  servidor->parar();
  th.join();
  ::unsetenv("QUORVI_FONTE");
  ::unsetenv("QUORVI_RITMO_REVALIDAR");
  ::unsetenv("ZONDRA_URL");
}

TEST(Enriquecimento, ServicosFalsosComoPrograma) {
  // bin/servicos-falsos, the form the browser tests start, with canned
  // answers from a folder.
  apoio::PastaTemporaria respostas;
  apoio::escrever(respostas / "receita" / (cnpj_de(0) + ".json"), json_arquivo(entrada(0)));
  apoio::escrever(respostas / "receita" / (cnpj_de(1) + ".json"), "{}");
  // A .status file beside the .json sets the HTTP status of that company's answer. Company 0 has
  // none and is answered with 200.
  apoio::escrever(respostas / "receita" / (cnpj_de(1) + ".status"), "500\n");
  apoio::escrever(respostas / "zondra.json",
                  json_arquivo(Json::array({{{"contem", "site:linkedin.com/company"},
                                             {"resposta", {{"results", Json::array({{{"title", "Vigilância Pampa 0"},
                                                                                     {"url", "https://www.linkedin.com/company/pampa"}}})},
                                                           {"provider", "falso"}}}}})));
  apoio::Processo servicos(apoio::pasta_bin() / "servicos-falsos",
                           {"--porta", "0", "--pasta", respostas.caminho().string()});
  ASSERT_TRUE(servicos.esperar_saida("servicos falsos em http://127.0.0.1:")) << servicos.erros();
  std::string saida = servicos.saida();
  std::string base = saida.substr(saida.find("http://"));
  base = base.substr(0, base.find('\n'));

  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 2);
  t.iniciar(Ambiente{{"QUORVI_FONTE", base}, {"ZONDRA_URL", base}});
  auto r0 = t.get("/api/revalidar?cnpj=" + cnpj_de(0) + "&atualizar=1");
  EXPECT_EQ(r0.status, 200) << r0.bruto;
  EXPECT_EQ(json_de(r0)["socios"].size(), 2u);
  auto r1 = t.get("/api/revalidar?cnpj=" + cnpj_de(1) + "&atualizar=1");
  EXPECT_EQ(r1.status, 502);
  EXPECT_EQ(erro_de(r1), "o serviço Minha Receita respondeu HTTP 500 (Internal Server Error)");
  auto z = t.get("/api/zondra?cnpj=" + cnpj_de(0) + "&atualizar=1");
  ASSERT_EQ(z.status, 200) << z.bruto;
  EXPECT_EQ(json_de(z)["redes"][0]["url"], "https://www.linkedin.com/company/pampa");
  EXPECT_EQ(json_de(z)["site"]["provedor"], "falso");

  servicos.sinal(SIGTERM);
  EXPECT_EQ(servicos.esperar_fim(), 0);
}

// Ctrl-C during a whole-search pass: the lookup in flight is given up, the
// process ends at once with status 0, the records already stored stay whole
// and nothing of the company in flight is written. The stand-in holds that
// company's lookup unanswered, which would otherwise last the whole time
// limit of the service (20 s for Minha Receita; 25 s per question to Zondra).
TEST(Enriquecimento, InterrupcaoDuranteAPassadaEncerraNaHora) {
  struct Caso {
    std::string rota, pasta;
  };
  for (const Caso& c : {Caso{"/api/revalidar/todas", "revalidacao"}, Caso{"/api/zondra/todas", "zondra"}}) {
    SCOPED_TRACE(c.rota);
    ServicosFalsos servicos;
    for (int i = 0; i < 3; ++i) servicos.receita(cnpj_de(i), entrada(i));
    // The second company's lookup (or web search) never gets an answer.
    servicos.defeito_receita(cnpj_de(1), ServicosFalsos::Defeito::travar);
    servicos.defeito_zondra("Pampa 1 ", ServicosFalsos::Defeito::travar);
    Tela t;
    gravar_fila(t.tmp / "seguranca-rs.csv", 3);
    t.iniciar(servicos);
    const fs::path pasta = t.aberta() / c.pasta;
    ASSERT_EQ(t.post(c.rota).status, 202);
    // The first record is stored and the second lookup has gone out.
    ASSERT_TRUE(esperar([&] {
      // The request itself is awaited, not a file: it is the sign that the second lookup is open.
      // Minha Receita is recognised by the CNPJ in the path, Zondra by the company's name in the
      // query.
      for (const auto& p : servicos.recebidos())
        if (p.alvo == "/" + cnpj_de(1) || p.consulta.find("Pampa 1 ") != std::string::npos) return true;
      return false;
    }));
    ASSERT_TRUE(fs::exists(pasta / (cnpj_de(0) + ".json")));

    auto antes = std::chrono::steady_clock::now();
    t.processo->sinal(SIGINT);
    // The wait is longer than the 20 s or 25 s of one unanswered question, so a server that sits
    // out such a time-out is still seen to end and then fails the 2 s limit below with a measured
    // time.
    auto status = t.processo->esperar_fim(std::chrono::seconds(30));
    auto levou = std::chrono::steady_clock::now() - antes;
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_LT(levou, std::chrono::seconds(2));
    // Compares every name in the folder, where arquivos_json would count the .json files and
    // overlook a temporary one left behind.
    EXPECT_EQ(apoio::nomes_em(pasta), (std::vector<std::string>{cnpj_de(0) + ".json"}))
        << "the record stored stays, and nothing else (no temporary)";
    EXPECT_TRUE(ler_json_utf8(apoio::ler(pasta / (cnpj_de(0) + ".json"))).has_value());
  }
}

// "Parar" over HTTP: 200 with the pass's state, which names its search; the
// pass ends after the company in progress.
TEST(Enriquecimento, PararAPassadaPelaRota) {
  ServicosFalsos servicos;
  for (int i = 0; i < 6; ++i) servicos.receita(cnpj_de(i), entrada(i));
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 6);
  t.iniciar(servicos, Ambiente{{"QUORVI_RITMO_REVALIDAR", "0.5"}});
  // The id of a search is the name of its folder, and the pass reports it under "pesquisa".
  const std::string id = t.aberta().filename().string();
  // Nothing runs: the answer is the idle state.
  auto nada = t.post("/api/zondra/todas/parar");
  ASSERT_EQ(nada.status, 200) << nada.bruto;
  EXPECT_EQ(json_de(nada), (Json{{"rodando", false}, {"feitas", 0}, {"total", 0}, {"falhas", 0}, {"recusadas", 0},
                                 {"ultimo_erro", ""}, {"pesquisa", ""}, {"motivo", ""}}));
  ASSERT_EQ(t.post("/api/revalidar/todas").status, 202);
  EXPECT_EQ(t.progresso("/api/revalidar/todas")["pesquisa"], id);
  ASSERT_TRUE(esperar([&] { return arquivos_json(t.aberta() / "revalidacao") >= 1; }));
  auto parar = t.post("/api/revalidar/todas/parar");
  ASSERT_EQ(parar.status, 200) << parar.bruto;
  EXPECT_EQ(json_de(parar)["pesquisa"], id);
  // The reason is already given in the answer to the stop, while the company in progress may still
  // be finishing. The final figures are therefore read after the wait below.
  EXPECT_EQ(json_de(parar)["motivo"], "parada a pedido");
  ASSERT_TRUE(esperar([&] { return t.terminou("/api/revalidar/todas"); }));
  Json fim = t.progresso("/api/revalidar/todas");
  EXPECT_LT(fim["feitas"].get<int>(), 6);
  EXPECT_EQ(fim["falhas"], 0);
  // With no failures, each company counted as done must have left its record, the one that was in
  // progress at the stop included.
  EXPECT_EQ(arquivos_json(t.aberta() / "revalidacao"), fim["feitas"].get<std::size_t>());
}

// No network: every lookup fails to connect. The pass stops by itself after
// three in a row instead of running through the whole search.
TEST(Enriquecimento, PassadaSemRedeParaSozinha) {
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 10);
  const std::string ninguem = "http://127.0.0.1:" + std::to_string(apoio::porta_livre());
  t.iniciar(Ambiente{{"QUORVI_FONTE", ninguem}});
  ASSERT_EQ(t.post("/api/revalidar/todas").status, 202);
  ASSERT_TRUE(esperar([&] { return t.terminou("/api/revalidar/todas"); }));
  Json fim = t.progresso("/api/revalidar/todas");
  // Failed companies count as done, so both figures are 3 while the total stays at 10: the seven
  // remaining companies were not tried. "motivo" tells this end apart from a requested stop, whose
  // text is "parada a pedido".
  EXPECT_EQ(fim["feitas"], 3);
  EXPECT_EQ(fim["falhas"], 3);
  EXPECT_EQ(fim["total"], 10);
  EXPECT_EQ(fim["motivo"], "3 consultas seguidas não conseguiram conectar ao serviço Minha Receita; "
                           "verifique a conexão com a internet");
}
