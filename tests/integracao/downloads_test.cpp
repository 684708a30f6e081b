// The real quorvi-prospeccao fetching ahead of its scan from the loopback
// mirror, slowed like a distant one: whatever the number of downloads at
// once, the run's lines, result files, report figures and status are those
// of one download at a time, and one download at a time asks for exactly
// the files the run reads, in its order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sstream>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/comum/csv.h"

using apoio::Espelho;
using apoio::Estabelecimento;
namespace fs = std::filesystem;

namespace {

fs::path programa() { return apoio::pasta_bin() / "quorvi-prospeccao"; }

std::string base_de(int i) { return std::to_string(10000000 + i); }

// Stops early in every phase with a limit of 2 (16 candidates wanted): two
// establishments files of 10 candidates, the companies in the first two
// company files (one of a size not accepted), the administrators of the two
// chosen companies in the first partner file. Every other file exists and
// holds only a row nobody wants.
void registro(const fs::path& pasta) {
  apoio::escrever_tabela(pasta / "Cnaes.zip", {{"8011101", "Atividades de vigilância e segurança privada"}});
  apoio::escrever_tabela(pasta / "Municipios.zip", {{"8801", "PORTO ALEGRE"}});
  apoio::escrever_tabela(pasta / "Qualificacoes.zip", {{"49", "Sócio-Administrador"}});
  for (int arquivo = 1; arquivo <= 2; ++arquivo) {
    std::vector<std::vector<std::string>> linhas;
    for (int i = 0; i < 10; ++i) {
      int k = (arquivo - 1) * 10 + i;
      linhas.push_back(Estabelecimento{.base = base_de(k), .fantasia = "V" + std::to_string(k)}.linha());
    }
    apoio::escrever_tabela(pasta / ("Estabelecimentos" + std::to_string(arquivo) + ".zip"), linhas);
  }
  std::vector<std::vector<std::string>> emp0, emp1;
  for (int k = 0; k < 20; ++k)
    (k < 12 ? emp0 : emp1).push_back(apoio::linha_empresa(base_de(k), "EMPRESA " + std::to_string(k),
                                                           k == 0 ? "01" : "03"));
  apoio::escrever_tabela(pasta / "Empresas0.zip", emp0);
  apoio::escrever_tabela(pasta / "Empresas1.zip", emp1);
  apoio::escrever_tabela(pasta / "Socios0.zip", {apoio::linha_socio(base_de(2), "ANA", "49"),
                                                 apoio::linha_socio(base_de(1), "BETO", "49")});
  apoio::completar_registro(pasta);
}

std::vector<std::vector<std::string>> linhas_sqlite(const fs::path& banco) {
  std::vector<std::vector<std::string>> r;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(banco.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "sem banco " << banco;
    return r;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT * FROM companies ORDER BY rowid", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> l;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto t = sqlite3_column_text(st, i);
        l.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      r.push_back(l);
    }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

// What a run leaves that does not depend on when it ran.
struct Saida {
  int status = -1;
  std::string linhas, erros;
  std::vector<std::map<std::string, std::string>> csv;
  std::vector<std::vector<std::string>> sqlite;
  std::vector<std::string> relatorio;
};

}  // namespace

TEST(DownloadsAFrente, MesmaSaidaComUmDoisOuQuatro) {
  apoio::PastaTemporaria remoto, local;
  registro(remoto.caminho());
  Espelho espelho(remoto.caminho());
  espelho.ritmo(2e6, std::chrono::milliseconds(30));
  const fs::path cache = local / "cache", saida = local / "saida";

  auto rodar = [&](int n) {
    fs::remove_all(cache);
    espelho.zerar();
    // A transfer dropped in the middle: resumed with Range after its wait.
    espelho.cortar_em("Estabelecimentos2.zip", fs::file_size(remoto / "Estabelecimentos2.zip") / 2);
    auto r = apoio::executar(programa(), {"--base", espelho.base(), "--cache", cache.string(),
                                          "--saida", saida.string(), "--limite", "2",
                                          "--downloads", std::to_string(n)});
    Saida s;
    s.status = r.status;
    s.linhas = r.saida;
    s.erros = r.erros;
    for (auto l : prospeccao::ler_tabela_csv(apoio::ler(saida / "seguranca-rs.csv")).linhas) {
      for (auto it = l.begin(); it != l.end();)
        it = it->first.find("coletado_em") != std::string::npos ? l.erase(it) : std::next(it);
      s.csv.push_back(l);
    }
    s.sqlite = linhas_sqlite(saida / "seguranca-rs.sqlite");
    std::istringstream rel(apoio::ler(saida / "relatorio.md"));
    for (std::string l; std::getline(rel, l);)
      if (l.rfind("- Coletado em:", 0) != 0 && l.rfind("- Tempo da rodada:", 0) != 0)
        s.relatorio.push_back(l);
    return s;
  };

  Saida um = rodar(1);
  ASSERT_EQ(um.status, 2) << um.erros;
  EXPECT_EQ(um.erros, "");
  // One at a time: exactly the files read, in the run's order, the dropped
  // one asked again for its rest.
  std::vector<std::string> ordem = {"Cnaes.zip", "Municipios.zip", "Qualificacoes.zip",
                                    "Estabelecimentos1.zip", "Estabelecimentos2.zip",
                                    "Estabelecimentos2.zip", "Empresas0.zip", "Empresas1.zip",
                                    "Socios0.zip"};
  EXPECT_EQ(espelho.ordem(), ordem);
  auto pedidos = espelho.recebidos();
  ASSERT_EQ(pedidos.size(), ordem.size());
  for (std::size_t i = 0; i < pedidos.size(); ++i)
    EXPECT_EQ(pedidos[i].faixa.empty(), i != 5) << pedidos[i].nome << " " << pedidos[i].faixa;
  ASSERT_EQ(um.csv.size(), 2u);
  EXPECT_EQ(um.csv[0]["cnpj"], base_de(1) + "000191");
  EXPECT_EQ(um.csv[1]["socio_nome"], "ANA");

  for (int n : {2, 4}) {
    Saida outro = rodar(n);
    EXPECT_EQ(outro.status, um.status) << n;
    EXPECT_EQ(outro.linhas, um.linhas) << n;
    EXPECT_EQ(outro.erros, um.erros) << n;
    EXPECT_EQ(outro.csv, um.csv) << n;
    EXPECT_EQ(outro.sqlite, um.sqlite) << n;
    EXPECT_EQ(outro.relatorio, um.relatorio) << n;
    // Files were fetched ahead that the run never read (a company file after
    // the last needed one, at least): the report does not count them, and
    // none is left half-written.
    EXPECT_GT(espelho.ordem().size(), ordem.size()) << n;
    for (const auto& e : fs::directory_iterator(cache / "2026-09-14"))
      EXPECT_EQ(e.path().extension(), ".zip") << e.path();
  }
}
