// The sample register as a month and the month after it, offline: the tax
// regime and legal nature tables are there (the regime filter runs on the
// sample), and the next month derived from the same options brings new,
// closed and changed companies that a refresh compares.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apoio/apoio.h"

namespace fs = std::filesystem;

TEST(RegistroAmostra, RegimeEMesSeguinteSemInternet) {
  apoio::PastaTemporaria espelho, local;
  const fs::path gerador = apoio::pasta_ferramentas() / "gerar-registro";
  auto g = apoio::executar(gerador, {"--saida", (espelho / "2026-09-14").string(), "-n", "400"});
  ASSERT_EQ(g.status, 0) << g.erros;
  g = apoio::executar(gerador, {"--saida", (espelho / "2026-10-12").string(), "-n", "400", "--proximo-mes"});
  ASSERT_EQ(g.status, 0) << g.erros;
  for (const char* nome : {"Simples.zip", "Naturezas.zip"})
    EXPECT_TRUE(fs::exists(espelho / "2026-09-14" / nome)) << nome;

  const std::string base = "file://" + espelho.caminho().string();
  auto rodar = [&](const std::string& comp, const fs::path& saida, std::vector<std::string> extra) {
    std::vector<std::string> a = {"--base", base, "--competencia", comp, "--cache", (local / "cache").string(),
                                  "--saida", saida.string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return apoio::executar(apoio::pasta_bin() / "quorvi-prospeccao", a);
  };
  // The regime filter reads the sample's Simples.zip.
  auto r = rodar("2026-09-14", local / "simples", {"--simples", "simples"});
  ASSERT_NE(r.status, 1) << r.erros;
  EXPECT_NE(r.saida.find("Simples.zip: "), std::string::npos) << r.saida;
  EXPECT_EQ(r.saida.find("Simples.zip: 0 linhas"), std::string::npos) << r.saida;

  // Month to month: the refresh finds companies new this month, and some
  // that closed or changed.
  r = rodar("2026-09-14", local / "setembro", {});
  ASSERT_NE(r.status, 1) << r.erros;
  r = rodar("2026-10-12", local / "outubro", {"--comparar", (local / "setembro").string()});
  ASSERT_NE(r.status, 1) << r.erros;
  const auto pos = r.saida.find(" novas, ");
  ASSERT_NE(pos, std::string::npos) << r.saida;
  EXPECT_NE(r.saida.substr(0, pos).back(), '0') << r.saida;
  EXPECT_EQ(r.saida.find("0 novas, 0 saíram, 0 mudaram"), std::string::npos) << r.saida;
  EXPECT_TRUE(r.saida.find(" 0 saíram") == std::string::npos || r.saida.find(" 0 mudaram") == std::string::npos)
      << r.saida;
}
