// The months of the download cache: which ones go, which stay, and the
// cache of the older flat layout moved into its month.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/download/meses.h"

using namespace prospeccao::download;
namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

namespace {

Lista pastas(const fs::path& p) {
  Lista r;
  for (const auto& e : fs::directory_iterator(p))
    if (e.is_directory()) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

TEST(MesesDoCache, GuardaOsMaisNovosComArquivos) {
  apoio::PastaTemporaria cache;
  for (const char* mes : {"2026-08", "2026-09-14", "2026-10-12", "2026-11-14"})
    apoio::escrever(cache / mes / "Cnaes.zip", "tabela");
  fs::create_directories(cache / "9999-12-31");  // a run of a month that never came
  fs::create_directories(cache / "outra-coisa");
  apoio::escrever(cache / "LEIAME.txt", "do usuário");

  Lista removidos = podar_meses(cache.caminho(), 2);
  std::sort(removidos.begin(), removidos.end());
  // The empty folder counts for nothing (it is newest by name only), the
  // two newest months with files stay, and nothing but month folders goes.
  EXPECT_EQ(removidos, (Lista{"2026-08", "2026-09-14", "9999-12-31"}));
  EXPECT_EQ(pastas(cache.caminho()), (Lista{"2026-10-12", "2026-11-14", "outra-coisa"}));
  EXPECT_EQ(apoio::ler(cache / "LEIAME.txt"), "do usuário");
  EXPECT_EQ(podar_meses(cache.caminho(), 2), Lista{});
}

TEST(MesesDoCache, MesEmUsoNaoSai) {
  apoio::PastaTemporaria cache;
  for (const char* mes : {"2026-09-14", "2026-10-12", "2026-11-14"})
    apoio::escrever(cache / mes / "Estabelecimentos1.zip", "dados");
  {
    UsoDoMes uso(cache.caminho(), "2026-09-14");  // a run still reads the oldest
    EXPECT_EQ(podar_meses(cache.caminho(), 1), Lista{"2026-10-12"});
    EXPECT_TRUE(fs::exists(cache / "2026-09-14" / "Estabelecimentos1.zip"));
  }
  EXPECT_EQ(podar_meses(cache.caminho(), 1), Lista{"2026-09-14"});
  EXPECT_EQ(pastas(cache.caminho()), Lista{"2026-11-14"});
  // The month in use is there to be filled, and held again after removal.
  UsoDoMes de_novo(cache.caminho(), "2026-09-14");
  EXPECT_TRUE(fs::is_directory(cache / "2026-09-14"));
  EXPECT_EQ(podar_meses(cache.caminho(), 1), Lista{});
}

TEST(MesesDoCache, CacheAntigoVaiParaOSeuMes) {
  apoio::PastaTemporaria cache;
  apoio::escrever(cache / "competencia.txt", "2026-09-14\n");
  apoio::escrever(cache / "Estabelecimentos1.zip", "antigo");
  apoio::escrever(cache / "Cnaes.zip", "tabela antiga");
  apoio::escrever(cache / "2026-09-14" / "Cnaes.zip", "tabela do mes");  // already there: wins
  apoio::escrever(cache / "anotacao.txt", "fica");
  trazer_cache_plano(cache.caminho());
  EXPECT_FALSE(fs::exists(cache / "competencia.txt"));
  EXPECT_EQ(apoio::ler(cache / "2026-09-14" / "Estabelecimentos1.zip"), "antigo");
  EXPECT_EQ(apoio::ler(cache / "2026-09-14" / "Cnaes.zip"), "tabela do mes");
  EXPECT_EQ(apoio::ler(cache / "anotacao.txt"), "fica");

  // Without the note the month of the files is unknown: nothing moves.
  apoio::PastaTemporaria sem_nota;
  apoio::escrever(sem_nota / "Estabelecimentos1.zip", "de quando?");
  trazer_cache_plano(sem_nota.caminho());
  EXPECT_EQ(apoio::ler(sem_nota / "Estabelecimentos1.zip"), "de quando?");
  EXPECT_EQ(pastas(sem_nota.caminho()), Lista{});
}
