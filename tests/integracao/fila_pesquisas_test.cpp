// Searches run by the hosted platform itself, through the real server command
// on loopback: three people start searches at once and the platform queues
// them first come first served, shows the queue with each owner, and fetches
// every register file from the loopback mirror once for all of them; the
// activity list comes from the platform's own table, read at start, with no
// desktop program anywhere.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "apoio/respostas.h"
#include "prospeccao/comum/json.h"

using namespace prospeccao;
namespace fs = std::filesystem;
using std::chrono::steady_clock;
using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

using apoio::json_de;

namespace {

const std::string ADMIN = "gestao@quorvi.com";
const std::string SENHA_ADMIN = "gestao-Quorvi-2026!";

// The hosted server command with its first administrator.
struct Plataforma {
  apoio::PastaTemporaria pasta;
  unsigned short porta = apoio::porta_livre();
  std::unique_ptr<apoio::Processo> processo;

  explicit Plataforma(const std::string& espelho) {
    fs::create_directories(pasta / "web");
    processo = std::make_unique<apoio::Processo>(
        apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, pasta.caminho(), pasta.caminho()),
        std::vector<std::pair<std::string, std::string>>{{"-QUORVI_LOCAL", ""},
                                                         {"QUORVI_ADMIN_EMAIL", ADMIN},
                                                         {"QUORVI_ADMIN_SENHA", SENHA_ADMIN},
                                                         {"QUORVI_ESPELHO", espelho}});
    if (!processo->esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta)))
      ADD_FAILURE() << "o servidor nao iniciou: " << processo->erros();
  }
  apoio::RespostaHttp pedir(const std::string& metodo, const std::string& alvo, const std::string& cookie,
                            const std::string& corpo = {}) {
    return apoio::pedir(porta, metodo, alvo, corpo, Cabecalhos{{"Cookie", cookie}});
  }
  // The session cookie of a signed-in person.
  std::string entrar(const std::string& email, const std::string& senha) {
    auto r = apoio::pedir(porta, "POST", "/api/login", json_linha(Json{{"email", email}, {"senha", senha}}));
    EXPECT_EQ(r.status, 200) << r.corpo;
    std::string c = r.cabecalho("Set-Cookie").value_or("");
    return c.substr(0, c.find(';'));
  }
  std::string novo_usuario(const std::string& admin, const std::string& email, const std::string& senha) {
    auto r = pedir("POST", "/api/usuarios", admin, json_linha(Json{{"email", email}, {"senha", senha}}));
    EXPECT_EQ(r.status, 201) << r.corpo;
    return entrar(email, senha);
  }
};

bool esperar(const std::function<bool()>& condicao, std::chrono::seconds limite) {
  auto fim = steady_clock::now() + limite;
  while (!condicao()) {
    if (steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void gravar_zip(const fs::path& caminho, const std::string& membro, const std::string& conteudo) {
  int e = 0;
  zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
  ASSERT_NE(z, nullptr);
  zip_source_t* s = zip_source_buffer(z, conteudo.data(), conteudo.size(), 0);
  ASSERT_GE(zip_file_add(z, membro.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(z), 0);
}

}  // namespace

TEST(FilaDePesquisas, TresPessoasAoMesmoTempoUmDownloadPorArquivo) {
  apoio::PastaTemporaria registro;
  auto g = apoio::executar(apoio::pasta_ferramentas() / "gerar-registro",
                           {"--saida", registro.caminho().string(), "-n", "400"});
  ASSERT_EQ(g.status, 0) << g.erros;
  apoio::Espelho espelho(registro.caminho());
  // Each answer waits a moment, as from a distant mirror: the first search
  // is still reading when the others are asked for.
  espelho.ritmo(0, std::chrono::milliseconds(150));
  Plataforma tela(espelho.base());
  // The activity table is read at start, before anyone asks: the searches
  // find it in the shared cache.
  ASSERT_TRUE(esperar([&] { return fs::exists(tela.pasta / "cache" / "2026-09-14" / "Cnaes.zip"); }, std::chrono::seconds(20)));

  const std::string admin = tela.entrar(ADMIN, SENHA_ADMIN);
  const std::vector<std::string> emails = {ADMIN, "maria@quorvi.com", "joao@quorvi.com"};
  const std::vector<std::string> cookies = {admin, tela.novo_usuario(admin, emails[1], "vende-muito-42-Mx"),
                                            tela.novo_usuario(admin, emails[2], "liga-cedo-1977-Jx")};

  // Three starts at once, each with its own name and limit.
  std::vector<apoio::RespostaHttp> respostas(3);
  std::vector<std::thread> pessoas;
  for (int i = 0; i < 3; ++i) {
    pessoas.emplace_back([&, i] {
      Json pedido{{"nome", "Segurança " + std::to_string(i)},
                  {"uf", "RS"},
                  {"limite", 3 + i},
                  {"cnaes", {"8011101", "8012900", "8020001", "8020002"}}};
      respostas[i] = tela.pedir("POST", "/api/pesquisas", cookies[i], json_linha(pedido, true));
    });
  }
  for (auto& t : pessoas) t.join();

  // Nobody is refused: one starts now (posicao 0), the others wait 1 and 2.
  std::map<int, int> por_posicao;  // posicao -> person
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(respostas[i].status, 202) << respostas[i].corpo;
    Json r = json_de(respostas[i]);
    ASSERT_TRUE(r["posicao"].is_number_unsigned()) << r.dump();
    por_posicao[r["posicao"].get<int>()] = i;
    EXPECT_EQ(r["job"]["rodando"], true);
  }
  ASSERT_EQ(por_posicao.size(), 3u);
  ASSERT_TRUE(por_posicao.count(0) && por_posicao.count(1) && por_posicao.count(2));

  // Everyone sees the same queue, with whose search each is.
  Json s = json_de(tela.pedir("GET", "/api/pesquisas", cookies[2]));
  EXPECT_EQ(s["job"]["dono"], emails[por_posicao[0]]) << s.dump();
  EXPECT_EQ(s["pesquisas"][0]["dono"], emails[por_posicao[0]]);
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "lendo");
  ASSERT_EQ(s["fila"].size(), 2u) << s.dump();
  for (int posicao : {1, 2}) {
    const Json& item = s["fila"][posicao - 1];
    EXPECT_EQ(item["posicao"], posicao);
    EXPECT_EQ(item["dono"], emails[por_posicao[posicao]]);
    EXPECT_EQ(item["nome"], "Segurança " + std::to_string(por_posicao[posicao]));
    EXPECT_EQ(item["uf"], "RS");
    EXPECT_EQ(item["limite"], 3 + por_posicao[posicao]);
  }
  // Only the running search has a folder and an entry so far.
  EXPECT_EQ(s["pesquisas"].size(), 1u);

  Json fim;
  ASSERT_TRUE(esperar(
      [&] {
        fim = json_de(tela.pedir("GET", "/api/pesquisas", admin));
        return fim["job"]["rodando"] == false;
      },
      std::chrono::seconds(180)))
      << fim.dump();
  EXPECT_EQ(fim["job"]["erro"], "") << fim.dump();
  EXPECT_EQ(fim["fila"], Json::array());
  // Run in the order they were queued, newest first in the index; each
  // entry says whose it is.
  ASSERT_EQ(fim["pesquisas"].size(), 3u) << fim.dump();
  for (int posicao = 0; posicao < 3; ++posicao) {
    const Json& e = fim["pesquisas"][2 - posicao];
    const int pessoa = por_posicao[posicao];
    EXPECT_EQ(e["nome"], "Segurança " + std::to_string(pessoa));
    EXPECT_EQ(e["dono"], emails[pessoa]);
    EXPECT_EQ(e["situacao"], "pronta");
    EXPECT_EQ(e["empresas"], 3 + pessoa);
  }
  EXPECT_EQ(fim["job"]["dono"], emails[por_posicao[2]]);

  // One download of each file served the three searches.
  std::set<std::string> baixados;
  for (const auto& nome : espelho.ordem()) {
    if (nome.empty()) continue;  // the mirror's index, asked at each start for its newest competence
    baixados.insert(nome);
    EXPECT_EQ(espelho.pedidos(nome), 1) << nome;
  }
  EXPECT_TRUE(baixados.count("Estabelecimentos1.zip"));
  EXPECT_TRUE(baixados.count("Cnaes.zip"));
}

// The platform lists activities from its own table, fetched from the mirror
// at start with nobody signed in and no desktop program; a mirror that fails
// then is tried again at the first search of the list.
TEST(FilaDePesquisas, AtividadesDaTabelaDaPropriaPlataforma) {
  apoio::PastaTemporaria arquivos;
  gravar_zip(arquivos / "Cnaes.zip", "F.K03200$Z.D60913.CNAECSV",
             "\"8011101\";\"Atividades de vigil\xe2ncia e seguran\xe7" "a privada\"\r\n"
             "\"8012900\";\"Atividades de transporte de valores\"\r\n");
  apoio::Espelho espelho(arquivos.caminho());
  {
    Plataforma tela(espelho.base());
    ASSERT_TRUE(esperar([&] { return espelho.pedidos("Cnaes.zip") == 1 && fs::exists(tela.pasta / "cache" / "2026-09-14" / "Cnaes.zip"); },
                        std::chrono::seconds(20)));
    const std::string admin = tela.entrar(ADMIN, SENHA_ADMIN);
    auto r = tela.pedir("GET", "/api/cnaes?q=vigil%C3%A2ncia", admin);
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.corpo, R"([{"codigo": "8011101", "descricao": "Atividades de vigilância e segurança privada"}])");
    EXPECT_EQ(json_de(tela.pedir("GET", "/api/cnaes?q=80", admin)).size(), 2u);
    EXPECT_EQ(espelho.pedidos("Cnaes.zip"), 1);  // kept: fetched once
    EXPECT_EQ(tela.pedir("GET", "/api/cnaes?q=vigil", "").status, 401);
  }
  espelho.zerar();
  espelho.programar("Cnaes.zip", apoio::Espelho::Defeito::indisponivel, 1);
  Plataforma tela(espelho.base());
  ASSERT_TRUE(esperar([&] { return tela.processo->erros().find("tabela de CNAE indisponivel na partida") !=
                                   std::string::npos; },
                      std::chrono::seconds(20)))
      << tela.processo->erros();
  const std::string admin = tela.entrar(ADMIN, SENHA_ADMIN);
  auto r = tela.pedir("GET", "/api/cnaes?q=valores", admin);
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(json_de(r)[0]["codigo"], "8012900");
  EXPECT_EQ(espelho.pedidos("Cnaes.zip"), 2);
}
