// The competences a mirror lists: its index page read without a regular
// expression, the month a user picks, and the fallback when nothing is listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/download/competencias.h"

using namespace prospeccao::download;
using Lista = std::vector<std::string>;

TEST(Competencias, FormaDaPasta) {
  for (const char* boa : {"2026-09-14", "2026-10", "2025-12-31", "2026-01-01"})
    EXPECT_TRUE(competencia_valida(boa)) << boa;
  EXPECT_TRUE(competencia_valida("2028-02-29"));  // leap years
  EXPECT_TRUE(competencia_valida("2000-02-29"));
  for (const char* ruim : {"", "2026", "2026-13", "2026-00", "2026-09-32", "2026-09-00", "2026-9-14",
                           "2026/09/14", "20260914", "2026-09-14/", " 2026-09", "2026-09-1a", "abcd-ef",
                           "2026-02-29", "2026-02-30", "2026-04-31", "2100-02-29"})
    EXPECT_FALSE(competencia_valida(ruim)) << ruim;
}

TEST(Competencias, PaginasDeIndice) {
  // nginx's autoindex, as it writes it.
  const std::string nginx =
      "<html>\r\n<head><title>Index of /arquivos/</title></head>\r\n<body>\r\n"
      "<h1>Index of /arquivos/</h1><hr><pre><a href=\"../\">../</a>\r\n"
      "<a href=\"2026-08-12/\">2026-08-12/</a>                                        "
      "12-Aug-2026 10:00                   -\r\n"
      "<a href=\"2026-10-12/\">2026-10-12/</a>                                        "
      "12-Oct-2026 10:00                   -\r\n"
      "<a href=\"2026-09-14/\">2026-09-14/</a>                                        "
      "14-Sep-2026 10:00                   -\r\n"
      "<a href=\"LEIAME.txt\">LEIAME.txt</a>                                        "
      "14-Sep-2026 10:00                 120\r\n"
      "</pre><hr></body>\r\n</html>\r\n";
  EXPECT_EQ(competencias_do_indice(nginx), (Lista{"2026-10-12", "2026-09-14", "2026-08-12"}));

  // Apache's table, sort links with queries, upper-case HREF, single quotes;
  // the page's own path and address before the child count too.
  const std::string pagina = "https://espelho.exemplo/arquivos/";
  const std::string apache =
      "<table><tr><th><a href=\"?C=N;O=D\">Name</a></th></tr>"
      "<tr><td><a HREF='2026-07/'>2026-07/</a></td></tr>"
      "<tr><td><a href=\"/arquivos/2026-08/\">2026-08/</a></td></tr>"
      "<tr><td><a href=HTTPS://Espelho.Exemplo/arquivos/2026-06/?x=1>x</a></td></tr>"
      "<tr><td><a href=\"//espelho.exemplo/arquivos/2026-04/\">x</a></td></tr>"
      "<tr><td><a href = \"./2026-05\">sem barra</a></td></tr>"
      "<tr><td><a href=\"2026-08/\">de novo</a></td></tr></table>";
  EXPECT_EQ(competencias_do_indice(apache, pagina), (Lista{"2026-08", "2026-07", "2026-06", "2026-05", "2026-04"}));
  // Without the page's address only the relative links are its children.
  EXPECT_EQ(competencias_do_indice(apache), (Lista{"2026-08", "2026-07", "2026-05"}));

  // Links elsewhere are no folders of this mirror, however they end: other
  // hosts, other schemes, the parent and its siblings, deeper paths, and
  // days that no calendar has. The newest of them must not become the
  // default.
  const std::string alheios =
      "<a href=\"https://outro.exemplo/arquivos/2028-01-01/\">x</a>"
      "<a href=\"//outro.exemplo/arquivos/2028-01-02/\">x</a>"
      "<a href=\"file:///srv/espelho/2028-01-03/\">x</a>"
      "<a href=\"javascript:2028-01-04\">x</a>"
      "<a href=\"../2027-12-01/\">x</a>"
      "<a href=\"/outra/2028-01-05/\">x</a>"
      "<a href=\"/arquivos/velhos/2028-01-06/\">x</a>"
      "<a href=\"http://espelho.exemplo/arquivos/2028-01-07/\">outro esquema</a>"
      "<a href=\"2026-02-30/\">x</a>"
      "<a href=\"2026-09-14/\">a pasta</a>";
  EXPECT_EQ(competencias_do_indice(alheios, pagina), Lista{"2026-09-14"});

  // Links that only look like competences are no folders of one.
  const std::string outros =
      "<a href=\"2026-13/\">x</a><a href=\"2026-09-14.zip\">x</a><a href=\"x2026-09/\">x</a>"
      "<a href=\"2026-09-14/Cnaes.zip\">x</a><p>2026-09-14/</p><a href=\"2026-09-14";
  EXPECT_EQ(competencias_do_indice(outros), Lista{});
  EXPECT_EQ(competencias_do_indice(""), Lista{});
}

TEST(Competencias, EscolhaDaPasta) {
  const Lista listadas = {"2026-10-12", "2026-09-14", "2026-09-02", "2026-08"};
  struct Caso {
    std::string pedida;
    Lista listadas;
    std::string escolhida;
  };
  const Caso casos[] = {
      {"", listadas, "2026-10-12"},               // the newest listed
      {"", {}, std::string(COMPETENCIA_PADRAO)},  // nothing listed: the default
      {"2026-09-02", listadas, "2026-09-02"},     // a day is taken as asked
      {"2026-07-01", listadas, "2026-07-01"},
      {"2026-09", listadas, "2026-09-14"},        // the month's newest folder
      {"2026-08", listadas, "2026-08"},           // a folder named by the month
      {"2026-07", listadas, "2026-07"},           // not listed: the month as asked
      {"2026-09", {}, "2026-09"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pedida);
    EXPECT_EQ(escolher_competencia(c.pedida, c.listadas), c.escolhida);
  }
}

TEST(Competencias, EspelhoEmPastaLocal) {
  apoio::PastaTemporaria p;
  for (const char* d : {"2026-09-14", "2026-10", "lixo", "2026-99"})
    std::filesystem::create_directories(p / d);
  apoio::escrever(p / "2026-11-10", "um arquivo, não uma pasta");
  EXPECT_EQ(listar_competencias("file://" + p.caminho().string()), (Lista{"2026-10", "2026-09-14"}));
  EXPECT_EQ(listar_competencias("file://" + (p / "nada").string()), Lista{});
  // A mirror that cannot be reached lists nothing.
  EXPECT_EQ(listar_competencias("http://127.0.0.1:1/arquivos"), Lista{});
}
