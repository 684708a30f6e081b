// The number of downloads at once of a search job: the request's value,
// checked, unless the server's QUORVI_DOWNLOADS decides it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apoio/apoio.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/falhas.h"

using namespace prospeccao;
using namespace prospeccao::biblioteca;

// Each value is written as JSON text so that the parsed type takes part in the check: a null gives
// 1, while 1 to 8 pass as an integer or as a digit string, even with spaces around it. Booleans,
// arrays, objects, 2.5 and the empty string all fail with one message.
TEST(ValidarDownloads, UmAOitoOuOPadrao) {
  struct Caso {
    const char* valor;
    std::optional<std::size_t> esperado;
  };
  for (const Caso& c : {Caso{"null", 1}, {"1", 1}, {"8", 8}, {"\"4\"", 4}, {"\" 3 \"", 3},
                        {"0", std::nullopt}, {"9", std::nullopt}, {"-2", std::nullopt},
                        {"2.5", std::nullopt}, {"\"2x\"", std::nullopt}, {"\"\"", std::nullopt},
                        {"true", std::nullopt}, {"[2]", std::nullopt}, {"{}", std::nullopt}}) {
    Json v = Json::parse(c.valor);
    if (c.esperado) {
      EXPECT_EQ(validar_downloads(v), *c.esperado) << c.valor;
    } else {
      try {
        validar_downloads(v);
        ADD_FAILURE() << "aceitou " << c.valor;
      } catch (const EntradaInvalida& e) {
        EXPECT_EQ(std::string(e.what()), "downloads invalido") << c.valor;
      }
    }
  }
}

TEST(Job, DownloadsDoPedidoOuDoServidor) {
  apoio::PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // The run fills this on the job's thread through a reference, so it is read only after
  // aguardar_job has returned.
  std::size_t visto = 0;
  Runner runner = [&](const rodada::ArgumentosRodada& a, std::ostream&) {
    visto = a.downloads;
    return 2;
  };
  const Json cnaes = Json::parse(R"(["8011101"])");
  struct Caso {
    const char* ambiente;  // nullptr: unset
    Json pedido;
    std::size_t esperado;
  };
  int n = 0;
  // An empty setting counts as unset, so the request's "6" gives 6. With the setting at 3, the
  // request's 99 is not even refused, though 9 is already out of range without it.
  for (const Caso& c : {Caso{nullptr, Json(), 1}, Caso{nullptr, Json(4), 4},
                        Caso{"", Json("6"), 6},
                        // The server's setting wins, whatever the request says.
                        Caso{"2", Json(4), 2}, Caso{"3", Json(99), 3}}) {
    if (c.ambiente)
      ::setenv("QUORVI_DOWNLOADS", c.ambiente, 1);
    else
      ::unsetenv("QUORVI_DOWNLOADS");
    bib.iniciar("Busca " + std::to_string(++n), "RS", Json(5), cnaes, Json(), runner, std::nullopt,
                c.pedido);
    bib.aguardar_job();
    EXPECT_EQ(visto, c.esperado) << c.pedido.dump();
  }
  // Without the setting a bad request value is refused before anything is
  // made.
  ::unsetenv("QUORVI_DOWNLOADS");
  // The whole summary is compared before and after, so a refused start may change neither the
  // listed searches nor the job record.
  auto antes = bib.resumo();
  EXPECT_THROW(bib.iniciar("Busca ruim", "RS", Json(5), cnaes, Json(), runner, std::nullopt, Json(9)),
               EntradaInvalida);
  EXPECT_EQ(bib.resumo(), antes);
}
