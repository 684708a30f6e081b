// Files whose source lists their size and ETag (a file share): a transfer of
// another size fails like a broken one, the ETag is kept beside the cached
// file, and a file whose ETag changed is fetched again.
#include <gtest/gtest.h>

#include <mutex>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "apoio/respostas.h"
#include "prospeccao/download/downloads.h"

using namespace prospeccao::download;
namespace fs = std::filesystem;

namespace {

class Listados : public ::testing::Test {
 protected:
  apoio::PastaTemporaria remoto, local;
  apoio::Espelho espelho{remoto.caminho()};
  std::mutex m;
  std::vector<long> esperas;
  Ambiente amb;

  void SetUp() override {
    amb.esperar = [this](std::chrono::seconds s) {
      std::lock_guard<std::mutex> l(m);
      esperas.push_back(static_cast<long>(s.count()));
    };
    amb.espaco_livre = [](const fs::path&) { return ESPACO_MINIMO * 4; };
  }
  ArquivoRemoto arquivo(std::optional<std::uint64_t> tamanho, std::string etag) {
    ArquivoRemoto r;
    r.nome = "Empresas1.zip";
    r.url = fonte_arquivo(espelho.base(), COMPETENCIA_PADRAO, r.nome);
    r.tamanho = tamanho;
    r.etag = std::move(etag);
    return r;
  }
  std::uint64_t obter(const ArquivoRemoto& r) { return Downloads(local / "cache", 1, amb).obter(r); }
  std::size_t pedidos() {
    std::size_t n = 0;
    for (const auto& p : espelho.recebidos()) n += p.nome == "Empresas1.zip";
    return n;
  }
};

TEST_F(Listados, TamanhoDiferenteDoListadoFalhaComoUmaTransferenciaQuebrada) {
  apoio::escrever(remoto / "Empresas1.zip", std::string(1000, 'x'));
  std::string m = apoio::mensagem_de([&] { obter(arquivo(999, "\"v1\"")); });
  EXPECT_EQ(m, "nao baixou Empresas1.zip: tamanho 1000 em vez dos 999 listados");
  EXPECT_EQ(esperas, (std::vector<long>{2, 4, 6}));
  EXPECT_EQ(pedidos(), 3u);
  EXPECT_FALSE(fs::exists(local / "cache" / "Empresas1.zip"));
  EXPECT_FALSE(fs::exists(local / "cache" / "Empresas1.zip.parcial"));
  EXPECT_FALSE(fs::exists(local / "cache" / "Empresas1.zip.etag"));
}

TEST_F(Listados, EtagGuardadaEArquivoRepublicadoBaixadoDeNovo) {
  const fs::path cache = local / "cache";
  apoio::escrever(remoto / "Empresas1.zip", std::string(1000, 'a'));
  EXPECT_EQ(obter(arquivo(1000, "\"v1\"")), 1000u);
  EXPECT_EQ(apoio::ler(cache / "Empresas1.zip.etag"), "\"v1\"\n");

  // The same tag, written weak this time: the cached file stands.
  EXPECT_EQ(obter(arquivo(1000, "W/\"v1\"")), 1000u);
  EXPECT_EQ(pedidos(), 1u);

  // Republished: another tag, the same size.
  apoio::escrever(remoto / "Empresas1.zip", std::string(1000, 'b'));
  EXPECT_EQ(obter(arquivo(1000, "\"v2\"")), 1000u);
  EXPECT_EQ(pedidos(), 2u);
  EXPECT_EQ(apoio::ler(cache / "Empresas1.zip"), std::string(1000, 'b'));
  EXPECT_EQ(apoio::ler(cache / "Empresas1.zip.etag"), "\"v2\"\n");

  // Another size listed, whatever the tag kept.
  apoio::escrever(remoto / "Empresas1.zip", std::string(1001, 'c'));
  EXPECT_EQ(obter(arquivo(1001, "\"v2\"")), 1001u);
  EXPECT_EQ(pedidos(), 3u);

  // A source that lists nothing takes the cached file as it is, and a
  // fetch from it leaves no stale tag behind.
  EXPECT_EQ(obter(arquivo(std::nullopt, "")), 1001u);
  EXPECT_EQ(pedidos(), 3u);
  fs::remove(cache / "Empresas1.zip");
  EXPECT_EQ(obter(arquivo(std::nullopt, "")), 1001u);
  EXPECT_FALSE(fs::exists(cache / "Empresas1.zip.etag"));

  // Space freeing takes the tag with its file.
  apoio::escrever(cache / "Empresas1.zip.etag", "\"v3\"\n");
  liberar_espaco(cache, cache / "outro", nullptr, true, amb);
  EXPECT_FALSE(fs::exists(cache / "Empresas1.zip"));
  EXPECT_FALSE(fs::exists(cache / "Empresas1.zip.etag"));
}

}  // namespace
