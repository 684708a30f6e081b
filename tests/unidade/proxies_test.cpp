// Who sent a request: the peer, or the last hop of X-Forwarded-For when the
// peer is a named front proxy; and the setting that names them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "prospeccao/comum/ajustes.h"
#include "prospeccao/rotas/proxies.h"

using namespace prospeccao;
using rotas::endereco_ip;
using rotas::remetente;

TEST(Proxies, EnderecosIp) {
  struct Caso {
    const char* texto;
    const char* ip;  // "" when none
  } casos[] = {
      {"127.0.0.1", "127.0.0.1"},
      {" 203.0.113.7 ", "203.0.113.7"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"256.0.0.1", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"01234.0.0.1", ""},
      {"localhost", ""},
      {"1:2:3:4:5:6:7", ""},
      {"1::2::3", ""},
      {"12345::1", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"", ""},
      {"unknown", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(endereco_ip(c.texto), c.ip) << c.texto;
}

TEST(Proxies, RemetenteSoAtrasDeProxyNomeado) {
  const std::vector<std::string> nginx = {"127.0.0.1", "::1"};
  struct Caso {
    const char* par;
    const char* encaminhado;
    std::vector<std::string> proxies;
    const char* remetente;
  } casos[] = {
      // No proxy named: the header is never read.
      {"127.0.0.1:5000", "198.51.100.9", {}, "127.0.0.1"},
      {"203.0.113.5:443", "198.51.100.9", nginx, "203.0.113.5"},
      // A named proxy: its last hop, whatever came before it.
      {"127.0.0.1:5000", "198.51.100.9", nginx, "198.51.100.9"},
      {"127.0.0.1:5000", "10.0.0.1, 10.0.0.2,198.51.100.9", nginx, "198.51.100.9"},
      {"::ffff:127.0.0.1:5000", "198.51.100.9", nginx, "198.51.100.9"},
      {"::1:5000", "2001:db8::7", nginx, "2001:db8::7"},
      // Nothing usable in the header: the proxy itself.
      {"127.0.0.1:5000", "", nginx, "127.0.0.1"},
      {"127.0.0.1:5000", "198.51.100.9, nada", nginx, "127.0.0.1"},
      // Another loopback address is no named proxy.
      {"127.0.0.2:5000", "198.51.100.9", nginx, "127.0.0.2"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(remetente(c.par, c.encaminhado, c.proxies), c.remetente) << c.par << " / " << c.encaminhado;
}

TEST(Proxies, Ajuste) {
  ::unsetenv("QUORVI_PROXIES");
  EXPECT_TRUE(rotas::proxies().empty());
  ::setenv("QUORVI_PROXIES", "127.0.0.1, ::1\t[::ffff:10.0.0.1]", 1);
  EXPECT_EQ(rotas::proxies(), (std::vector<std::string>{"127.0.0.1", "::1", "10.0.0.1"}));
  ::setenv("QUORVI_PROXIES", "127.0.0.1,localhost", 1);
  try {
    rotas::proxies();
    ADD_FAILURE() << "a name accepted";
  } catch (const ajustes::AjusteInvalido& e) {
    EXPECT_NE(std::string(e.what()).find("QUORVI_PROXIES"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("localhost"), std::string::npos) << e.what();
  }
  ::unsetenv("QUORVI_PROXIES");
}
