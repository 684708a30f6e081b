// The launcher's pure parts: the server command line and the page it opens.
#include <gtest/gtest.h>

#include "apoio/apoio.h"
#include "programas/desktop.h"

namespace prospeccao::programas {
namespace {

// Seven flag and value pairs come first in a fixed order and the caller's extras follow, so an
// empty extras list leaves exactly 14 entries.
TEST(Desktop, ArgumentosNaOrdemEExtrasNoFim) {
  auto a = argumentos_servidor("9001", "/opt/quorvi", "/home/ana/Quorvi-SDR", {"--x", "y"});
  EXPECT_EQ(a, (std::vector<std::string>{
                   "--host", "127.0.0.1", "--porta", "9001", "--web", "/opt/quorvi/web",
                   "--pesquisas", "/home/ana/Quorvi-SDR/pesquisas", "--cache",
                   "/home/ana/Quorvi-SDR/cache", "--csv", "/home/ana/Quorvi-SDR/seguranca-rs.csv",
                   "--revisao", "/home/ana/Quorvi-SDR/revisao.json", "--x", "y"}));
  EXPECT_EQ(argumentos_servidor("8765", "/r", "/c").size(), 14u);
}

TEST(Desktop, UrlDaPlataforma) {
  // A null pointer and an empty string both give the default page; any other text comes back
  // unchanged, query included.
  EXPECT_EQ(url_plataforma(nullptr), std::string(QUORVI_ORIGEM_PLATAFORMA) + "/?vista=pesquisas");
  EXPECT_EQ(url_plataforma(""), std::string(QUORVI_ORIGEM_PLATAFORMA) + "/?vista=pesquisas");
  EXPECT_EQ(url_plataforma("http://localhost:9/x?a=1&b=2"), "http://localhost:9/x?a=1&b=2");
}

// The URL reaches the opener as one argument, shell characters and all.
TEST(Desktop, AbrirNavegadorSemShell) {
  apoio::PastaTemporaria p;
  fs::path script = p / "abridor";
  // printf repeats its format for each argument, so the file beside the script holds the argument
  // count, then each argument, each closed by a bar.
  apoio::escrever(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/aberto\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const std::string url = "http://x/?a=1&b=$(touch pwned);c `id`";
  EXPECT_TRUE(abrir_navegador(url, script.string()));
  // Reading at once requires abrir_navegador to return only after the opener has finished.
  EXPECT_EQ(apoio::ler(p / "aberto"), "1|" + url + "|");
  // A shell would have run the touch in the working directory, hence the relative path.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(abrir_navegador(url, (p / "nao-existe").string()));
}

}  // namespace
}  // namespace prospeccao::programas
