// The libcurl client against the loopback mirror: streaming in blocks, error
// statuses, cut and stalled bodies, redirects, file:// and refused addresses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/http.h"

using namespace prospeccao;
using apoio::Espelho;

namespace {

// The letters repeat every 26 bytes, stepping by 7: a, h, o, v, then c, since 28 % 26 is 2. A
// 4096-byte block is no multiple of 26 (4096 % 26 is 14), so blocks that are swapped or repeated
// put letters out of step and a comparison with the expected text fails.
std::string conteudo(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// The sizes in blocos are in order of arrival and add up to corpo.size().
struct Baixado {
  std::string corpo;
  std::vector<std::size_t> blocos;
};

// Gathers what http::baixar_corpo hands over, one entry in blocos per callback. A failure leaves
// as an exception, so the part already received is lost to the caller.
Baixado baixar(const std::string& url, const http::Opcoes& op = {}, std::size_t bloco = 4096) {
  Baixado b;
  http::baixar_corpo(url, op, bloco, [&](const char* d, std::size_t n) {
    b.corpo.append(d, n);
    b.blocos.push_back(n);
  });
  return b;
}

class Http : public ::testing::Test {
 protected:
  apoio::PastaTemporaria pasta;
  // Built from pasta, so it must stay declared after it: members are constructed in this order and
  // destroyed in reverse, which keeps the folder there as long as the mirror.
  Espelho espelho{pasta.caminho()};
  // The tests write their files straight into pasta, without the dated folder that the address
  // carries.
  std::string url(const std::string& nome) { return espelho.base() + "/2026-09-14/" + nome; }
};

}  // namespace

TEST_F(Http, CorpoEmBlocosDeTamanhoFixo) {
  std::string dados = conteudo(100000);
  apoio::escrever(pasta / "Cnaes.zip", dados);
  Baixado b = baixar(url("Cnaes.zip"), {}, 4096);
  EXPECT_EQ(b.corpo, dados);
  ASSERT_FALSE(b.blocos.empty());
  // Every block is whole except the last one.
  for (std::size_t i = 0; i + 1 < b.blocos.size(); ++i) EXPECT_EQ(b.blocos[i], 4096u);
  // 100000 bytes make 24 whole blocks (98304) and a last one of 1696. A length that is a multiple
  // of 4096 would break this check, as the remainder would be 0.
  EXPECT_EQ(b.blocos.back(), 100000u % 4096u);
}

TEST_F(Http, StatusDeErroViraFalhaES) {
  struct Caso {
    Espelho::Defeito defeito;
    const char* mensagem;
    const char* para_pessoa;
  };
  for (Caso c : {Caso{Espelho::Defeito::nao_encontrado, "HTTP Error 404: Not Found",
                      "o servidor respondeu com o erro HTTP 404."},
                 Caso{Espelho::Defeito::indisponivel, "HTTP Error 503: Service Unavailable",
                      "o servidor respondeu com o erro HTTP 503."}}) {
    apoio::escrever(pasta / "x.zip", "dados");
    // The fault is armed for one request, which this case uses up, so the next case starts with
    // its own.
    espelho.programar("x.zip", c.defeito, 1);
    bool escreveu = false;
    try {
      http::baixar_corpo(url("x.zip"), {}, 1024, [&](const char*, std::size_t) { escreveu = true; });
      ADD_FAILURE() << "sem falha";
    } catch (const FalhaES& e) {
      // The two texts differ on purpose: what() keeps the English status line, mensagem() the
      // Portuguese sentence.
      EXPECT_EQ(std::string(e.what()), c.mensagem);
      EXPECT_EQ(e.mensagem(), c.para_pessoa);
    }
    EXPECT_FALSE(escreveu) << "o corpo de uma recusa nao e o arquivo";
  }
}

TEST_F(Http, CorpoCortadoETravadoFalham) {
  apoio::escrever(pasta / "a.zip", conteudo(200000));
  espelho.programar("a.zip", Espelho::Defeito::cortar, 1);
  EXPECT_THROW(baixar(url("a.zip")), FalhaES);

  http::Opcoes curto;
  // Keeps the two stalled downloads below short.
  curto.tempo_limite = std::chrono::seconds(1);
  espelho.programar("a.zip", Espelho::Defeito::travar, 1);
  EXPECT_THROW(baixar(url("a.zip"), curto), FalhaES);
  espelho.programar("a.zip", Espelho::Defeito::travar_no_meio, 1);
  EXPECT_THROW(baixar(url("a.zip"), curto), FalhaES);

  // With the faults used up the same file comes whole.
  EXPECT_EQ(baixar(url("a.zip")).corpo, conteudo(200000));
  // Cut, stalled, stalled midway and whole: one request each, so a retry inside the client would
  // raise the count.
  EXPECT_EQ(espelho.pedidos("a.zip"), 4);
}

TEST_F(Http, RedirecionamentoSeguido) {
  apoio::escrever(pasta / "r.zip", "conteudo");
  espelho.programar("r.zip", Espelho::Defeito::redirecionar, 1);
  EXPECT_EQ(baixar(url("r.zip")).corpo, "conteudo");
  auto rec = espelho.recebidos();
  // Must stop the test on failure, because rec[1] is read next.
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[1].alvo, "/arquivos/2026-09-14/r.zip?desvio");
}

TEST_F(Http, ArquivoLocalPorFile) {
  apoio::escrever(pasta / "local.zip", conteudo(5000));
  EXPECT_EQ(baixar("file://" + (pasta / "local.zip").string()).corpo, conteudo(5000));
  // The library's words and the path stay in what(); a person reads Portuguese.
  try {
    baixar("file://" + (pasta / "falta.zip").string());
    ADD_FAILURE() << "sem falha";
  } catch (const FalhaES& e) {
    EXPECT_NE(std::string(e.what()).find("falta.zip"), std::string::npos) << e.what();
    EXPECT_EQ(e.mensagem(), "o arquivo pedido não existe ou não pôde ser lido.");
  }
}

TEST_F(Http, EnderecoSemEsquemaOuProtocoloEstranhoEEntradaInvalida) {
  for (const char* u : {"espelho.exemplo/arquivos/x.zip", "", "ftp://127.0.0.1/x.zip",
                        "gopher://127.0.0.1/x"}) {
    EXPECT_THROW(baixar(u), EntradaInvalida) << u;
    EXPECT_THROW(http::requisitar("GET", u, "", {}), EntradaInvalida) << u;
  }
  EXPECT_EQ(espelho.recebidos().size(), 0u);
}

TEST_F(Http, ConexaoRecusadaEFalhaES) {
  unsigned short p = apoio::porta_livre();
  try {
    baixar("http://127.0.0.1:" + std::to_string(p) + "/x.zip");
    ADD_FAILURE() << "sem falha";
  } catch (const FalhaES& e) {
    EXPECT_EQ(e.mensagem(), "a conexão foi recusada; confira o endereço e se o servidor está no ar.");
  }
}

TEST_F(Http, ExcecaoDoDestinoPassaIntacta) {
  apoio::escrever(pasta / "e.zip", conteudo(50000));
  struct Minha : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // Minha is unrelated to FalhaES, so the check fails if the client wraps or translates what the
  // callback throws.
  EXPECT_THROW(http::baixar_corpo(url("e.zip"), {}, 1000,
                                  [](const char*, std::size_t) { throw Minha("cheio"); }),
               Minha);
}

TEST_F(Http, RequisitarDevolveStatusCabecalhosECorpo) {
  apoio::escrever(pasta / "t.txt", "ola");
  http::Opcoes op;
  op.cabecalhos = {{"User-Agent", "teste/1"}};
  auto r = http::requisitar("GET", url("t.txt"), "", op);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, "ola");
  bool achou = false;
  // Content-Length must be present and equal the 3 bytes of "ola"; a missing header leaves achou
  // false.
  for (const auto& [k, v] : r.cabecalhos)
    if (k == "Content-Length") achou = v == "3";
  EXPECT_TRUE(achou);
  // Read before the next request, which would become the last one received.
  EXPECT_EQ(espelho.recebidos().back().user_agent, "teste/1");

  // A refusal is answered, not thrown, so its body can be read.
  auto n = http::requisitar("GET", url("falta.txt"), "", {});
  EXPECT_EQ(n.status, 404);
  EXPECT_EQ(n.corpo, "404 Not Found\n");
}
