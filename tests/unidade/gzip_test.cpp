// gzip bodies made of blocks compressed on their own, and what a request asks
// of a compressible, revalidable answer (Accept-Encoding, If-None-Match);
// a body kept in a memory file for sending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/comum/gzip.h"
#include "prospeccao/rotas/negociacao.h"

using namespace prospeccao;

namespace {

std::string juntar(const Partes& p) {
  std::string s;
  for (std::size_t i = 0; i < p.quantas(); ++i) s += p.parte(i);
  EXPECT_EQ(s.size(), p.tamanho());
  return s;
}

// Text that compresses the way the queue's JSON does, plus bytes that do not
// compress at all.
std::string texto(std::size_t n, unsigned semente) {
  std::string s;
  unsigned x = semente;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    if (x % 3 == 0)
      s += "{\"razao_social\": \"VIGILÂNCIA " + std::to_string(x % 1000) + "\", ";
    else
      s += static_cast<char>(x >> 24);
  }
  s.resize(n);
  return s;
}

}  // namespace

TEST(Gzip, BlocosComprimidosAPartePodemSerJuntados) {
  // Sizes around the deflate window (32 KiB) and the empty block.
  const std::vector<std::vector<std::size_t>> casos = {
      {}, {0}, {1}, {0, 0, 5}, {70000}, {32768, 32769, 1}, {200000, 3, 65536, 0, 40000}};
  for (const auto& tamanhos : casos) {
    std::vector<BlocoGzip> blocos;
    std::string esperado;
    for (std::size_t k = 0; k < tamanhos.size(); ++k) {
      std::string t = texto(tamanhos[k], static_cast<unsigned>(k + 7));
      esperado += t;
      // Each block from two pieces, as the queue gives a company and its review.
      blocos.push_back(comprimir_bloco({std::string_view(t).substr(0, t.size() / 3),
                                        std::string_view(t).substr(t.size() / 3)}));
      EXPECT_EQ(blocos.back().tamanho, t.size());
      EXPECT_EQ(blocos.back().resumo, resumo_de(t));
    }
    std::vector<const BlocoGzip*> ponteiros;
    for (const auto& b : blocos) ponteiros.push_back(&b);
    CorpoGzip corpo(ponteiros);
    EXPECT_EQ(apoio::gunzip(juntar(corpo)), esperado) << tamanhos.size() << " blocos";
  }
  EXPECT_EQ(apoio::gunzip(gzip("")), "");
  const std::string grande = texto(1 << 20, 3);
  EXPECT_EQ(apoio::gunzip(gzip(grande)), grande);
}

TEST(Gzip, EtiquetasPorConteudoEPorForma) {
  const auto a = resumo_de("fila 1"), b = resumo_de("fila 2");
  EXPECT_NE(etiqueta(a, false), etiqueta(b, false));
  EXPECT_NE(etiqueta(a, false), etiqueta(a, true));
  EXPECT_EQ(etiqueta(a, false), etiqueta(resumo_de("fila 1"), false));
  const std::string t = etiqueta(a, true);
  EXPECT_EQ(t.front(), '"');
  EXPECT_EQ(t.back(), '"');
  EXPECT_EQ(t.find_first_of(" ,\\", 1), std::string::npos);
  // The digest of several blocks depends on each block and on their order.
  BlocoGzip x = comprimir_bloco("x"), y = comprimir_bloco("y");
  EXPECT_NE(resumo_de(std::vector<const BlocoGzip*>{&x, &y}), resumo_de(std::vector<const BlocoGzip*>{&y, &x}));
  EXPECT_EQ(resumo_de(std::vector<const BlocoGzip*>{&x, &y}), resumo_de(std::vector<const BlocoGzip*>{&x, &y}));
}

TEST(Gzip, CacheDevolveOMesmoCorpoParaOMesmoConteudo) {
  CacheGzip cache;
  const std::string t = texto(5000, 1);
  auto g1 = cache.obter(resumo_de(t), t);
  auto g2 = cache.obter(resumo_de(t), t);
  EXPECT_EQ(g1.get(), g2.get());
  EXPECT_EQ(apoio::gunzip(*g1), t);
}

TEST(Negociacao, AcceptEncoding) {
  struct Caso {
    const char* valor;
    bool gzip;
  };
  const std::vector<Caso> casos = {
      {"gzip", true},
      {"gzip, deflate, br, zstd", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {" deflate ,gzip ; q=0.001", true},
      {"gzip;q=1", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzipx", false},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // named refusal beats the wildcard
      {"gzip;q=abc", false},
      {"gzip;q=2", false},
  };
  for (const auto& c : casos) EXPECT_EQ(rotas::aceita_gzip(c.valor), c.gzip) << c.valor;
}

TEST(Negociacao, IfNoneMatch) {
  const std::string tag = "\"0123abcd-gzip\"";
  struct Caso {
    const char* valor;
    bool confere;
  };
  const std::vector<Caso> casos = {
      {"\"0123abcd-gzip\"", true},
      {"W/\"0123abcd-gzip\"", true},
      {"\"outra\", \"0123abcd-gzip\"", true},
      {"\"a,b\",\"0123abcd-gzip\"", true},
      {"*", true},
      {"\"0123abcd\"", false},
      {"0123abcd-gzip", false},
      {"\"0123abcd-gzip", false},
      {"", false},
      {"\"\"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(rotas::etiqueta_confere(c.valor, tag), c.confere) << c.valor;

  rotas::Negociacao n = rotas::negociacao_de({{"Accept-Encoding", "br"}, {"accept-encoding", "gzip"}});
  EXPECT_TRUE(n.gzip);
  EXPECT_FALSE(n.condicional);
  EXPECT_FALSE(n.ja_tem(tag));
  n = rotas::negociacao_de({{"If-None-Match", "\"x\""}, {"IF-NONE-MATCH", tag}});
  EXPECT_FALSE(n.gzip);
  EXPECT_TRUE(n.pede_algo());
  EXPECT_TRUE(n.ja_tem(tag));
  EXPECT_FALSE(rotas::negociacao_de({{"Accept-Encoding", "identity"}}).pede_algo());
}

// A body kept in a memory file as well: the same bytes in the file as in the
// pieces, from offset 0, and a file nothing can change afterwards.
TEST(PartesEmArquivo, MesmosBytesNumArquivoSelado) {
  const std::string bytes = texto(300000, 7);
  auto blocos = std::make_shared<std::vector<BlocoGzip>>();
  for (std::size_t i = 0; i < bytes.size(); i += 70000)
    blocos->push_back(comprimir_bloco(std::string_view(bytes).substr(i, 70000)));
  std::vector<const BlocoGzip*> ponteiros;
  for (const auto& b : *blocos) ponteiros.push_back(&b);
  auto corpo = std::make_shared<const CorpoGzip>(ponteiros, std::vector<std::shared_ptr<const void>>{blocos});
  const std::string esperado = juntar(*corpo);

  PartesEmArquivo em_arquivo(corpo);
  EXPECT_EQ(juntar(em_arquivo), esperado);
  EXPECT_EQ(apoio::gunzip(juntar(em_arquivo)), bytes);
  const int fd = em_arquivo.arquivo();
  ASSERT_GE(fd, 0);
  std::string no_arquivo(esperado.size() + 10, '\0');
  ASSERT_EQ(::pread(fd, no_arquivo.data(), no_arquivo.size(), 0), static_cast<long>(esperado.size()));
  no_arquivo.resize(esperado.size());
  EXPECT_EQ(no_arquivo, esperado);
  EXPECT_LT(::pwrite(fd, "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(fd, 1), 0);
}
