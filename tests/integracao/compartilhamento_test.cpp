// The register read from a public file share: Debian's Apache httpd with
// mod_dav on loopback serves a generated register behind Basic
// authentication (the share's token as user, an empty password), two months
// of it, the older without Simples.zip. The page's months, whole runs
// compared with the same files read as a plain mirror, a transfer cut and
// resumed with Range, a republished file fetched again, and a month that
// lacks a file.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "apoio/apache.h"
#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "apoio/rede.h"
#include "apoio/respostas.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/json.h"

using apoio::Estabelecimento;
using prospeccao::Json;
namespace fs = std::filesystem;

namespace {

const std::string TOKEN = "Tk9share7Q";
const std::string ABERTO = "Aberto5X";

fs::path programa() { return apoio::pasta_bin() / "quorvi-prospeccao"; }

// Published a while ago: Apache writes the ETag of a file changed within the
// last second as a weak one, which no published month has.
void envelhecer(const fs::path& p, std::chrono::seconds idade) {
  auto quando = fs::file_time_type::clock::now() - idade;
  if (fs::is_directory(p))
    for (const auto& e : fs::directory_iterator(p)) fs::last_write_time(e.path(), quando);
  else
    fs::last_write_time(p, quando);
}

// One month of a small register: 40 companies wanted among a few hundred
// rows of another state (so the establishments file is a few KB), each with
// an accepted size, an administrator and a tax regime.
void escrever_mes(const fs::path& pasta, bool com_simples) {
  apoio::escrever_tabela(pasta / "Cnaes.zip", {{"8011101", "Atividades de vigilância e segurança privada"},
                                               {"8012900", "Atividades de transporte de valores"}});
  apoio::escrever_tabela(pasta / "Municipios.zip", {{"8801", "PORTO ALEGRE"}});
  apoio::escrever_tabela(pasta / "Qualificacoes.zip", {{"49", "Sócio-Administrador"}});
  std::vector<std::vector<std::string>> est, emp, soc, sim;
  for (int i = 0; i < 40; ++i) {
    std::string base = std::to_string(10000000 + i);
    est.push_back(Estabelecimento{.base = base, .fantasia = "VIGIA " + std::to_string(i)}.linha());
    emp.push_back(apoio::linha_empresa(base, "EMPRESA " + std::to_string(i), "03"));
    soc.push_back(apoio::linha_socio(base, "SOCIO " + std::to_string(i), "49"));
    sim.push_back({base, i % 2 ? "S" : "N", "20200101", "", "N", "", ""});
  }
  for (int i = 0; i < 600; ++i)
    est.push_back(Estabelecimento{.base = std::to_string(20000000 + i * 7919),
                                  .fantasia = "LOJA " + std::to_string(i * 104729 % 99991),
                                  .uf = "SP"}
                      .linha());
  apoio::escrever_tabela(pasta / "Estabelecimentos1.zip", est);
  apoio::escrever_tabela(pasta / "Empresas0.zip", emp);
  apoio::escrever_tabela(pasta / "Socios0.zip", soc);
  if (com_simples) apoio::escrever_tabela(pasta / "Simples.zip", sim);
  apoio::completar_registro(pasta);
  envelhecer(pasta, std::chrono::hours(2));
}

// The rows of a result CSV without the columns that say when and from where
// (the collection time, the source address), which differ between sources.
std::vector<std::map<std::string, std::string>> linhas_csv(const fs::path& csv) {
  std::vector<std::map<std::string, std::string>> r;
  for (auto l : prospeccao::ler_tabela_csv(apoio::ler(csv)).linhas) {
    for (auto it = l.begin(); it != l.end();) {
      const std::string& k = it->first;
      bool fora = k.find("coletado_em") != std::string::npos ||
                  (k.size() > 6 && k.compare(k.size() - 6, 6, "_fonte") == 0);
      it = fora ? l.erase(it) : std::next(it);
    }
    r.push_back(std::map<std::string, std::string>(l.begin(), l.end()));
  }
  return r;
}

std::vector<std::string> linhas_de(const std::string& texto) {
  std::vector<std::string> r;
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

std::size_t contar(const std::string& texto, const std::string& trecho) {
  std::size_t n = 0;
  for (std::size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}

// Everything a run or a search wrote: no file may hold the token.
void sem_token(const fs::path& pasta) {
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(apoio::ler(e.path()).find(TOKEN), std::string::npos) << e.path();
  }
}

// A loopback relay in front of the share that drops the first answer for
// one file after a number of its bytes, as a slow host failing mid-file.
class Corte {
 public:
  Corte(unsigned short destino, std::string nome, std::size_t bytes)
      : destino_(destino), nome_(std::move(nome)), bytes_(bytes), escuta_([this](int s) { atender(s); }) {}
  std::string link() const {
    return "http://127.0.0.1:" + std::to_string(escuta_.porta()) + "/index.php/s/" + TOKEN;
  }
  int cortes() const { return cortes_; }

 private:
  void atender(int cliente) {
    std::string cabeca, resto;
    if (!apoio::rede::ler_cabeca(cliente, cabeca, resto)) return;
    int s = apoio::conectar(destino_);
    if (s < 0) return;
    const std::string linha = cabeca.substr(0, cabeca.find("\r\n"));
    bool cortar = linha.rfind("GET ", 0) == 0 && linha.find("/" + nome_ + " ") != std::string::npos &&
                  cortes_.fetch_add(1) == 0;
    apoio::rede::enviar_tudo(s, cabeca + resto);
    // The rest of a request body (PROPFIND's), then the answer back.
    std::size_t corpo = std::stoul("0" + apoio::rede::cabecalho(cabeca, "Content-Length"));
    char b[8192];
    while (resto.size() < corpo) {
      long n = ::recv(cliente, b, sizeof b, 0);
      if (n <= 0) break;
      resto.append(b, static_cast<std::size_t>(n));
      apoio::rede::enviar_tudo(s, b, static_cast<std::size_t>(n));
    }
    std::size_t enviados = 0;
    for (;;) {
      long n = ::recv(s, b, sizeof b, 0);
      if (n <= 0) break;
      std::size_t k = static_cast<std::size_t>(n);
      if (cortar && enviados + k > bytes_) k = bytes_ - enviados;
      apoio::rede::enviar_tudo(cliente, b, k);
      enviados += k;
      if (cortar && enviados >= bytes_) break;
    }
    ::close(s);
  }

  unsigned short destino_;
  std::string nome_;
  std::size_t bytes_;
  std::atomic<int> cortes_{0};
  apoio::rede::Escuta escuta_;
};

class Compartilhamento : public ::testing::Test {
 protected:
  apoio::PastaTemporaria raiz, tmp;
  std::unique_ptr<apoio::ApacheCompartilhamento> apache;

  void SetUp() override {
    escrever_mes(raiz / "2026-11", true);
    escrever_mes(raiz / "2026-10", false);
    apoio::escrever(raiz / "LEIAME.txt", "não é um mês");
    fs::create_directories(raiz / "regime_tributario");
    apache = std::make_unique<apoio::ApacheCompartilhamento>(raiz.caminho(), TOKEN, ABERTO);
  }

  apoio::Resultado rodar(const std::string& base, const fs::path& pasta,
                         std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--base", base, "--cache", (pasta / "cache").string(), "--saida",
                                  pasta.string(), "--limite", "5"};
    a.insert(a.end(), extra.begin(), extra.end());
    return apoio::executar(programa(), a);
  }
};

}  // namespace

TEST_F(Compartilhamento, MesesDaPaginaEUmaPesquisaComoDeUmEspelho) {
  unsigned short porta = apoio::porta_livre();
  apoio::Processo tela(apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, tmp.caminho(), tmp.caminho()),
                       {{"QUORVI_LOCAL", "1"}, {"QUORVI_ESPELHO", apache->link(TOKEN)}});
  ASSERT_TRUE(tela.esperar_saida("tela em http://")) << tela.erros();

  // Only month folders, newest first.
  auto r = apoio::pedir(porta, "GET", "/api/competencias");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(apoio::json_de(r), Json::parse(R"({"competencias": ["2026-11", "2026-10"], "padrao": "2026-11"})"));

  // A search that names no month reads the newest.
  r = apoio::pedir(porta, "POST", "/api/pesquisas", R"({"nome": "Da Receita", "uf": "RS", "limite": 5, "cnaes": ["8011101", "8012900"]})");
  ASSERT_EQ(r.status, 202) << r.corpo;
  Json fim;
  for (int i = 0; i < 1200; ++i) {
    fim = apoio::json_de(apoio::pedir(porta, "GET", "/api/pesquisas"));
    if (!fim["job"]["rodando"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(fim["job"]["erro"], "") << fim.dump();
  const Json& entrada = fim["pesquisas"][0];
  ASSERT_EQ(entrada["situacao"], "pronta") << fim.dump();
  EXPECT_EQ(entrada["competencia"], "2026-11");
  const fs::path pasta = tmp / "pesquisas" / entrada["id"].get<std::string>();

  // The same files read as a plain mirror give the same rows.
  apoio::PastaTemporaria espelho;
  auto plano = rodar("file://" + raiz.caminho().string(), espelho.caminho(), {"--competencia", "2026-11"});
  ASSERT_EQ(plano.status, 2) << plano.erros;
  auto do_compartilhamento = linhas_csv(pasta / "seguranca-rs.csv");
  EXPECT_EQ(do_compartilhamento.size(), 5u);
  EXPECT_EQ(do_compartilhamento, linhas_csv(espelho / "seguranca-rs.csv"));

  // The report and the provenance name the share's host and month, never
  // the token; nor do the library, the search's files or the server's output.
  const std::string relatorio = apoio::ler(pasta / "relatorio.md");
  EXPECT_NE(relatorio.find("- Base lida: " + apache->endereco("/public.php/webdav") + "\n"), std::string::npos)
      << relatorio;
  // The source paragraph says the files came from the share, and which month.
  EXPECT_NE(relatorio.find("A lista abaixo saiu dos arquivos lidos nesta rodada, que vieram do "
                           "compartilhamento `127.0.0.1:"),
            std::string::npos)
      << relatorio;
  EXPECT_NE(relatorio.find("`, competência 2026-11. "), std::string::npos) << relatorio;
  EXPECT_EQ(relatorio.find("respondeu 404"), std::string::npos) << relatorio;
  EXPECT_NE(apoio::ler(pasta / "seguranca-rs.csv")
                .find(apache->endereco("/public.php/webdav/2026-11/Estabelecimentos*.zip")),
            std::string::npos);
  sem_token(tmp.caminho());
  EXPECT_EQ(tela.saida().find(TOKEN), std::string::npos);
  EXPECT_EQ(tela.erros().find(TOKEN), std::string::npos);

  // Every request went to the share with its authentication: the listings,
  // then only the files the run read.
  const auto pedidos = linhas_de(apache->pedidos());
  for (const auto& p : pedidos) EXPECT_EQ(p.rfind("PROPFIND /public.php/webdav/", 0) == 0 ||
                                              p.rfind("GET /public.php/webdav/2026-11/", 0) == 0,
                                          true)
      << p;
  for (const auto& p : pedidos) EXPECT_NE(p.substr(p.size() - 3), "401") << p;
  const std::string todos = apache->pedidos();
  EXPECT_NE(todos.find("PROPFIND /public.php/webdav/2026-11/ \"-\" 207"), std::string::npos) << todos;
  EXPECT_EQ(contar(todos, "GET /public.php/webdav/2026-11/Estabelecimentos1.zip \"-\" 200"), 1u) << todos;
  EXPECT_EQ(todos.find("/2026-10/"), std::string::npos) << todos;
}

TEST_F(Compartilhamento, RetomadaComRangeDepoisDeUmCorte) {
  const fs::path arquivo = raiz / "2026-11" / "Estabelecimentos1.zip";
  const std::size_t tamanho = fs::file_size(arquivo);
  ASSERT_GT(tamanho, 4000u);
  // The headers and about half the body, then the connection drops.
  Corte corte(apache->porta(), "Estabelecimentos1.zip", 300 + tamanho / 2);
  apoio::PastaTemporaria saida;
  auto r = rodar(corte.link(), saida.caminho(), {"--competencia", "2026-11"});
  ASSERT_EQ(r.status, 2) << r.erros << r.saida;
  EXPECT_EQ(linhas_csv(saida / "seguranca-rs.csv").size(), 5u);
  EXPECT_EQ(apoio::ler(saida / "cache" / "2026-11" / "Estabelecimentos1.zip"), apoio::ler(arquivo));

  // The cut answer, then the rest asked with Range from where it stopped.
  std::vector<std::string> deste;
  for (const auto& p : linhas_de(apache->pedidos()))
    if (p.find("/Estabelecimentos1.zip") != std::string::npos) deste.push_back(p);
  ASSERT_EQ(deste.size(), 2u) << apache->pedidos();
  EXPECT_EQ(deste[0], "GET /public.php/webdav/2026-11/Estabelecimentos1.zip \"-\" 200");
  EXPECT_EQ(deste[1].rfind("GET /public.php/webdav/2026-11/Estabelecimentos1.zip \"bytes=", 0), 0u) << deste[1];
  EXPECT_EQ(deste[1].substr(deste[1].size() - 5), "\" 206") << deste[1];
  EXPECT_NE(deste[1].find("-\""), std::string::npos) << "to the end: " << deste[1];

  // Downloads ahead, from the share: the same rows.
  apoio::PastaTemporaria adiante;
  r = rodar(apache->link(TOKEN), adiante.caminho(), {"--competencia", "2026-11", "--downloads", "3"});
  ASSERT_EQ(r.status, 2) << r.erros;
  EXPECT_EQ(linhas_csv(adiante / "seguranca-rs.csv"), linhas_csv(saida / "seguranca-rs.csv"));
}

TEST_F(Compartilhamento, ArquivoRepublicadoBaixadoDeNovo) {
  apoio::PastaTemporaria saida;
  // No month named: the share's newest.
  auto r = rodar(apache->link(TOKEN), saida.caminho());
  ASSERT_EQ(r.status, 2) << r.erros;
  EXPECT_NE(apoio::ler(saida / "relatorio.md").find("- Competência do arquivo: 2026-11\n"), std::string::npos);
  const fs::path cache = saida / "cache" / "2026-11";  // the month's folder
  const std::string etag_antes = apoio::ler(cache / "Empresas0.zip.etag");
  EXPECT_EQ(etag_antes.front(), '"') << etag_antes;

  // The same bytes published again: only the ETag tells (Apache's follows
  // the modification time), and the file is fetched again.
  envelhecer(raiz / "2026-11" / "Empresas0.zip", std::chrono::minutes(90));
  r = rodar(apache->link(TOKEN), saida.caminho(), {"--competencia", "2026-11"});
  ASSERT_EQ(r.status, 2) << r.erros;
  EXPECT_EQ(contar(apache->pedidos(), "GET /public.php/webdav/2026-11/Empresas0.zip "), 2u) << apache->pedidos();
  EXPECT_NE(apoio::ler(cache / "Empresas0.zip.etag"), etag_antes);

  // The Receita republishes the month's companies: another name, another ETag.
  std::vector<std::vector<std::string>> emp;
  for (int i = 0; i < 40; ++i)
    emp.push_back(apoio::linha_empresa(std::to_string(10000000 + i), "NOVA RAZAO " + std::to_string(i), "03"));
  apoio::escrever_tabela(raiz / "2026-11" / "Empresas0.zip", emp);
  envelhecer(raiz / "2026-11" / "Empresas0.zip", std::chrono::hours(1));

  r = rodar(apache->link(TOKEN), saida.caminho(), {"--competencia", "2026-11"});
  ASSERT_EQ(r.status, 2) << r.erros;
  auto linhas = linhas_csv(saida / "seguranca-rs.csv");
  ASSERT_FALSE(linhas.empty());
  EXPECT_EQ(linhas[0]["razao_social"], "NOVA RAZAO 0");
  const std::string todos = apache->pedidos();
  EXPECT_EQ(contar(todos, "GET /public.php/webdav/2026-11/Empresas0.zip "), 3u) << todos;
  // What did not change comes from the cache.
  EXPECT_EQ(contar(todos, "GET /public.php/webdav/2026-11/Estabelecimentos1.zip "), 1u) << todos;
  EXPECT_EQ(contar(todos, "GET /public.php/webdav/2026-11/Cnaes.zip "), 1u) << todos;
}

TEST_F(Compartilhamento, MesSemArquivoDitoAntesDeBaixar) {
  // This share answers at the open root only: the authenticated one refuses
  // its token, and the run goes on without authentication.
  apoio::PastaTemporaria saida;
  auto r = rodar(apache->link(ABERTO), saida.caminho(), {"--competencia", "2026-10", "--simples", "simples"});
  EXPECT_EQ(r.status, 1) << r.saida;
  EXPECT_NE(r.erros.find("o mês 2026-10 da fonte não tem Simples.zip"), std::string::npos) << r.erros;
  const std::string todos = apache->pedidos();
  EXPECT_EQ(todos.find("GET "), std::string::npos) << "nothing fetched before the words: " << todos;
  EXPECT_NE(todos.find("PROPFIND /public.php/webdav/2026-10/ \"-\" 401"), std::string::npos) << todos;
  EXPECT_NE(todos.find("PROPFIND /public.php/dav/files/" + ABERTO + "/2026-10/ \"-\" 207"), std::string::npos)
      << todos;

  // Without the regime filter the month serves, from the open root.
  r = rodar(apache->link(ABERTO), saida.caminho(), {"--competencia", "2026-10"});
  EXPECT_EQ(r.status, 2) << r.erros;
  EXPECT_EQ(linhas_csv(saida / "seguranca-rs.csv").size(), 5u);
  EXPECT_NE(apache->pedidos().find("GET /public.php/dav/files/" + ABERTO + "/2026-10/Estabelecimentos1.zip"),
            std::string::npos);
  EXPECT_EQ(apoio::ler(saida / "relatorio.md").find(ABERTO), std::string::npos);

  // A month the share does not have.
  r = rodar(apache->link(TOKEN), saida.caminho(), {"--competencia", "2026-09"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.erros.find("a fonte nao tem o mes 2026-09"), std::string::npos) << r.erros;
}
