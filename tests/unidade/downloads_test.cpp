// The downloads ahead of the scan against the loopback mirror: resuming with
// Range and starting over, one file shared among connections, the window of
// files fetched ahead, failures of files fetched ahead, a full device with two
// files in flight, and the files in use that space freeing spares.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/download/downloads.h"
#include "prospeccao/comum/falhas.h"

using namespace prospeccao;
using namespace prospeccao::download;
using apoio::Espelho;
using apoio::nomes_em;
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// Bytes that differ from place to place, so a stretch written at the wrong
// offset shows.
std::string dados(std::size_t n, unsigned semente = 7) {
  std::string s(n, '\0');
  std::uint32_t x = semente;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Waits recorded instead of slept (from any connection); plenty of space.
struct AmbienteTeste {
  std::mutex m;
  std::vector<long> esperas;
  std::function<void(seconds)> ao_esperar;
  Ambiente amb;
  AmbienteTeste() {
    amb.esperar = [this](seconds s) {
      {
        std::lock_guard<std::mutex> l(m);
        esperas.push_back(static_cast<long>(s.count()));
      }
      if (ao_esperar) ao_esperar(s);
    };
    amb.espaco_livre = [](const fs::path&) { return ESPACO_MINIMO * 4; };
  }
  std::vector<long> vistas() {
    std::lock_guard<std::mutex> l(m);
    return esperas;
  }
};

class Downloads_ : public ::testing::Test {
 protected:
  apoio::PastaTemporaria remoto, local;
  Espelho espelho{remoto.caminho()};
  AmbienteTeste t;
  fs::path cache() { return local / "cache"; }
  ArquivoRemoto arquivo(const std::string& nome) {
    return {nome, fonte_arquivo(espelho.base(), COMPETENCIA_PADRAO, nome), true};
  }
  std::vector<std::string> faixas(const std::string& nome) {
    std::vector<std::string> r;
    for (const auto& p : espelho.recebidos())
      if (p.nome == nome) r.push_back(p.faixa);
    return r;
  }
};

}  // namespace

// A request cut off after some bytes: the next one asks for the rest. The
// answer decides whether that rest is appended or the file starts over.
TEST_F(Downloads_, RetomadaComFaixaOuRecomeco) {
  const std::string original = dados(3 * BLOCO + 1000), novo = dados(2 * BLOCO + 77, 9);
  const std::uint64_t corte = 2 * BLOCO + 500;
  const std::string resto = "bytes=" + std::to_string(corte) + "-";
  struct Caso {
    const char* nome;
    bool faixas;        // the mirror honours Range
    bool muda;          // the file on the mirror changes during the wait
    std::vector<std::string> pedidos;  // Range of each request
    const std::string* final_;
  };
  for (const Caso& c : {Caso{"Socios1.zip", true, false, {"", resto}, &original},
                        Caso{"Socios2.zip", false, false, {"", resto}, &original},
                        Caso{"Socios3.zip", true, true, {"", resto, ""}, &novo}}) {
    apoio::escrever(remoto / c.nome, original);
    espelho.honrar_faixas(c.faixas);
    espelho.cortar_em(c.nome, corte);
    std::uint64_t parcial_na_espera = 0;
    t.ao_esperar = [&](seconds) {
      // The bytes received stay in the partial file for the next attempt.
      std::error_code ec;
      parcial_na_espera = fs::file_size(cache() / (std::string(c.nome) + ".parcial"), ec);
      if (c.muda) apoio::escrever(remoto / c.nome, novo);
    };
    t.esperas.clear();
    EXPECT_EQ(baixar(arquivo(c.nome).url, cache() / c.nome, nullptr, t.amb), c.final_->size())
        << c.nome;
    EXPECT_EQ(apoio::ler(cache() / c.nome), *c.final_) << c.nome;
    EXPECT_EQ(faixas(c.nome), c.pedidos) << c.nome;
    EXPECT_EQ(parcial_na_espera, corte) << c.nome;
    EXPECT_EQ(t.vistas(), std::vector<long>{2}) << c.nome;
    EXPECT_FALSE(fs::exists(cache() / (std::string(c.nome) + ".parcial"))) << c.nome;
  }
}

// Three cut transfers: each resumes where the last ended, and the third
// failure gives the file up with its usual message and no partial file.
TEST_F(Downloads_, TresCortesDesistemSemParcial) {
  const std::string conteudo = dados(4 * BLOCO);
  apoio::escrever(remoto / "Empresas5.zip", conteudo);
  espelho.programar("Empresas5.zip", Espelho::Defeito::cortar);
  try {
    baixar(arquivo("Empresas5.zip").url, cache() / "Empresas5.zip", nullptr, t.amb);
    FAIL() << "sem falha";
  } catch (const FalhaES& e) {
    EXPECT_EQ(std::string(e.what()).rfind("nao baixou Empresas5.zip: ", 0), 0u) << e.what();
  }
  // Half of the file, then half of the rest, then half of what remained.
  EXPECT_EQ(faixas("Empresas5.zip"),
            (std::vector<std::string>{"", "bytes=2097152-", "bytes=3145728-"}));
  EXPECT_EQ(t.vistas(), (std::vector<long>{2, 4, 6}));
  EXPECT_TRUE(nomes_em(cache()).empty());
}

// One large file over four connections: they share it with inner Range
// requests, and a transfer dropped in the middle of a shared stretch is
// resumed; the bytes end up whole and in place.
TEST_F(Downloads_, UmArquivoRepartidoEntreConexoes) {
  const std::string conteudo = dados(48u << 20);
  apoio::escrever(remoto / "Estabelecimentos1.zip", conteudo);
  espelho.ritmo(60e6, std::chrono::milliseconds(0));
  espelho.cortar_em("Estabelecimentos1.zip", 40u << 20);
  {
    Downloads d(cache(), 4, t.amb);
    EXPECT_EQ(d.obter(arquivo("Estabelecimentos1.zip")), conteudo.size());
  }
  EXPECT_TRUE(apoio::ler(cache() / "Estabelecimentos1.zip") == conteudo);
  auto pedidos = faixas("Estabelecimentos1.zip");
  ASSERT_GE(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[0], "");
  EXPECT_GE(std::count_if(pedidos.begin(), pedidos.end(),
                          [](const std::string& f) { return f.rfind("bytes=", 0) == 0; }),
            2);
  EXPECT_EQ(t.vistas(), std::vector<long>{2});
  EXPECT_EQ(nomes_em(cache()), std::vector<std::string>{"Estabelecimentos1.zip"});
}

// With one connection nothing is fetched before it is asked for; with N,
// the file in hand and the next N of the forecast, and no further.
TEST_F(Downloads_, JanelaDeArquivosAFrente) {
  for (const char* n : {"A.zip", "B.zip", "C.zip", "D.zip"}) apoio::escrever(remoto / n, n);
  auto pedidos_apos = [&](Downloads& d, const char* nome, std::vector<ArquivoRemoto> depois) {
    d.obter(arquivo(nome), std::move(depois));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto o = espelho.ordem();
    std::sort(o.begin(), o.end());
    return o;
  };
  {
    Downloads d(cache(), 1, t.amb);
    EXPECT_EQ(pedidos_apos(d, "A.zip", {arquivo("B.zip"), arquivo("C.zip")}),
              std::vector<std::string>{"A.zip"});
    d.lido(cache() / "A.zip");
    d.prever({arquivo("B.zip"), arquivo("C.zip")});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(espelho.ordem(), std::vector<std::string>{"A.zip"});
    EXPECT_EQ(pedidos_apos(d, "B.zip", {arquivo("C.zip")}),
              (std::vector<std::string>{"A.zip", "B.zip"}));
  }
  fs::remove_all(cache());
  espelho.zerar();
  {
    Downloads d(cache(), 2, t.amb);
    EXPECT_EQ(pedidos_apos(d, "A.zip", {arquivo("B.zip"), arquivo("C.zip"), arquivo("D.zip")}),
              (std::vector<std::string>{"A.zip", "B.zip", "C.zip"}));
    // A new forecast moves the window; what was fetched ahead is used as it is.
    EXPECT_EQ(pedidos_apos(d, "C.zip", {arquivo("D.zip")}),
              (std::vector<std::string>{"A.zip", "B.zip", "C.zip", "D.zip"}));
    EXPECT_EQ(apoio::ler(cache() / "C.zip"), "C.zip");
  }
  // B was fetched ahead and never asked for: it stays.
  EXPECT_EQ(nomes_em(cache()), (std::vector<std::string>{"A.zip", "B.zip", "C.zip", "D.zip"}));
}

// A file fetched ahead that fails is reported only when it is asked for,
// with the message of a download given up; a failure that is not a network
// one (an address without a scheme) ends its file at once.
TEST_F(Downloads_, FalhaDeArquivoAFrenteSoQuandoPedido) {
  apoio::escrever(remoto / "Empresas0.zip", "e0");
  {
    Downloads d(cache(), 3, t.amb);
    ArquivoRemoto sem_esquema{"Empresas2.zip", "sem-esquema/Empresas2.zip", true};
    EXPECT_EQ(d.obter(arquivo("Empresas0.zip"), {arquivo("Empresas1.zip"), sem_esquema}), 2u);
    try {
      d.obter(arquivo("Empresas1.zip"), {sem_esquema});
      FAIL() << "sem falha";
    } catch (const FalhaES& e) {
      EXPECT_EQ(std::string(e.what()), "nao baixou Empresas1.zip: HTTP Error 404: Not Found");
      EXPECT_EQ(e.mensagem(),
                "Não foi possível baixar Empresas1.zip do espelho do cadastro: o servidor respondeu com o erro "
                "HTTP 404.");
    }
    EXPECT_THROW(d.obter(sem_esquema), EntradaInvalida);
  }
  EXPECT_EQ(t.vistas(), (std::vector<long>{2, 4, 6}));
  EXPECT_EQ(espelho.pedidos("Empresas1.zip"), 3);
  EXPECT_EQ(nomes_em(cache()), std::vector<std::string>{"Empresas0.zip"});
}

// The device fills up while two files are in flight: every attempt of both
// fails after writing, space is freed by force (never taking the other
// file's partial file), and in the end neither file nor any partial file is
// left.
TEST_F(Downloads_, DiscoCheioComDoisArquivosEmVoo) {
  apoio::escrever(remoto / "Socios1.zip", dados(3 * BLOCO));
  apoio::escrever(remoto / "Socios2.zip", dados(3 * BLOCO, 3));
  fs::create_directories(cache());
  for (const char* n : {"Empresas1.zip", "Estabelecimentos9.zip", "Cnaes.zip"})
    apoio::escrever(cache() / n, "velho");
  espelho.ritmo(8e6, std::chrono::milliseconds(50));
  t.amb.progresso = [](std::uint64_t) {
    throw std::system_error(ENOSPC, std::generic_category(), "gravar");
  };
  {
    Downloads d(cache(), 2, t.amb);
    try {
      d.obter(arquivo("Socios1.zip"), {arquivo("Socios2.zip")});
      FAIL() << "sem falha";
    } catch (const FalhaES& e) {
      EXPECT_EQ(std::string(e.what()).rfind("nao baixou Socios1.zip: gravar: ", 0), 0u) << e.what();
      EXPECT_EQ(e.mensagem(), "Não foi possível baixar Socios1.zip do espelho do cadastro: o disco do servidor está cheio.");
    }
    EXPECT_THROW(d.obter(arquivo("Socios2.zip")), FalhaES);
  }
  EXPECT_EQ(nomes_em(cache()), std::vector<std::string>{"Cnaes.zip"});
  // Each attempt resumed where the last one wrote.
  for (const char* n : {"Socios1.zip", "Socios2.zip"}) {
    auto f = faixas(n);
    ASSERT_EQ(f.size(), 3u) << n;
    EXPECT_EQ(f[1], "bytes=1048576-") << n;
    EXPECT_EQ(f[2], "bytes=2097152-") << n;
  }
}

TEST_F(Downloads_, EnderecoSemEsquemaNaoDeixaParcial) {
  EXPECT_THROW(baixar("sem-esquema/x/Cnaes.zip", cache() / "Cnaes.zip", nullptr, t.amb),
               EntradaInvalida);
  EXPECT_TRUE(t.vistas().empty());
  EXPECT_TRUE(nomes_em(cache()).empty());
}

// Many small files over every connection, each asked for once: a connection
// that frees space before its request never deletes the partial file another
// connection has just opened, so no request fails and nothing waits. Eight
// such runs side by side, each with a cache of its own, keep more threads
// than cores busy, so that a connection is often set aside between its
// steps.
TEST_F(Downloads_, ParcialDeOutraConexaoNuncaApagado) {
  const unsigned N = 300, R = 8;
  std::vector<ArquivoRemoto> todos;
  for (unsigned i = 0; i < N; ++i) {
    std::string nome = "Socios" + std::to_string(i) + ".zip";
    apoio::escrever(remoto / nome, dados(10 + i, i));
    todos.push_back(arquivo(nome));
  }
  std::vector<std::thread> rodadas;
  for (unsigned r = 0; r < R; ++r)
    rodadas.emplace_back([&, r] {
      const fs::path pasta = cache() / std::to_string(r);
      Downloads d(pasta, MAXIMO_DOWNLOADS, t.amb);
      for (std::size_t i = 0; i < todos.size(); ++i) {
        EXPECT_EQ(d.obter(todos[i], {todos.begin() + static_cast<long>(i + 1), todos.end()}),
                  10 + i)
            << todos[i].nome;
        d.lido(pasta / todos[i].nome);
      }
    });
  for (auto& r : rodadas) r.join();
  EXPECT_EQ(t.vistas(), std::vector<long>{});
  for (unsigned i = 0; i < todos.size(); ++i) {
    EXPECT_EQ(espelho.pedidos(todos[i].nome), static_cast<int>(R)) << todos[i].nome;
  }
}

// A freeing that recorded the files in use just before the run asked for a
// file already whole in the cache: when space is short that file is among
// the ones it deletes, so it is handed to the run only after that freeing
// (fetched again if it went), never in time to vanish while being read.
TEST_F(Downloads_, ArquivoEntregueDepoisDaLiberacaoEmCurso) {
  for (const char* n : {"Socios1.zip", "Socios2.zip", "Socios3.zip"}) apoio::escrever(remoto / n, n);
  std::mutex mm;
  std::condition_variable cv;
  enum { livre, armado, na_liberacao, entregue } fase = livre;
  int chamadas = 0;
  bool apagou = false;
  // The free-space reading of the freeing started by Socios3: it holds that
  // freeing (up to 2 s) until the run has Socios1 in hand, then lets it
  // delete, and says when the first file is gone.
  t.amb.espaco_livre = [&](const fs::path&) {
    std::unique_lock<std::mutex> l(mm);
    if (fase == livre) return ESPACO_MINIMO * 4;
    if (++chamadas == 1) {
      fase = na_liberacao;
      cv.notify_all();
      cv.wait_for(l, seconds(2), [&] { return fase == entregue; });
    } else if (chamadas == 2) {
      apagou = true;
      cv.notify_all();
    }
    return ESPACO_MINIMO - 1;
  };
  Downloads d(cache(), 2, t.amb);
  // Socios1 and then Socios2 read: both whole in the cache, neither in use.
  d.obter(arquivo("Socios1.zip"));
  d.lido(cache() / "Socios1.zip");
  d.obter(arquivo("Socios2.zip"));
  d.lido(cache() / "Socios2.zip");
  {
    std::unique_lock<std::mutex> l(mm);
    fase = armado;
  }
  d.prever({arquivo("Socios3.zip")});
  {
    std::unique_lock<std::mutex> l(mm);
    ASSERT_TRUE(cv.wait_for(l, seconds(30), [&] { return fase == na_liberacao; }));
  }
  EXPECT_EQ(d.obter(arquivo("Socios1.zip")), 11u);
  std::unique_lock<std::mutex> l(mm);
  fase = entregue;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(l, seconds(30), [&] { return apagou; }));
  // The freeing has deleted what it was going to; the file in hand is there.
  EXPECT_EQ(apoio::ler(cache() / "Socios1.zip"), "Socios1.zip");
  EXPECT_EQ(t.vistas(), std::vector<long>{});
}

// Space freeing spares the files in use and their partial files, and keeps
// free what the downloads in flight still expect on top of the minimum.
TEST(LiberarEspaco, PoupaOsArquivosEmUsoEGuardaAReserva) {
  apoio::PastaTemporaria tmp;
  const fs::path c = tmp / "cache";
  fs::create_directories(c);
  int idade = 100;
  for (const char* n : {"Empresas2.zip", "Socios5.zip", "Estabelecimentos1.zip",
                        "Empresas2.zip.parcial", "Socios3.zip.parcial", "Socios4.zip.parcial"}) {
    apoio::escrever(c / n, "x");
    fs::last_write_time(c / n, fs::file_time_type::clock::now() - seconds(idade--));
  }
  // Each deleted register file frees 100 bytes.
  Ambiente amb;
  amb.espaco_livre = [&](const fs::path&) {
    std::uint64_t livre = ESPACO_MINIMO + 50;
    for (const char* n : {"Empresas2.zip", "Socios5.zip", "Estabelecimentos1.zip"})
      if (!fs::exists(c / n)) livre += 100;
    return livre;
  };
  EmUso uso{{c / "Estabelecimentos1.zip", c / "Socios3.zip"}, 0};
  liberar_espaco(c, c / "Socios4.zip", nullptr, false, amb, &uso);
  // Stray partial files go; the destination's own and those in use stay.
  EXPECT_EQ(nomes_em(c), (std::vector<std::string>{"Empresas2.zip", "Estabelecimentos1.zip",
                                                "Socios3.zip.parcial", "Socios4.zip.parcial",
                                                "Socios5.zip"}));
  // 100 bytes still expected by the downloads in flight: the oldest file goes.
  uso.reserva = 100;
  liberar_espaco(c, c / "Socios4.zip", nullptr, false, amb, &uso);
  EXPECT_EQ(nomes_em(c), (std::vector<std::string>{"Estabelecimentos1.zip", "Socios3.zip.parcial",
                                                "Socios4.zip.parcial", "Socios5.zip"}));
  // By force, every register file not in use.
  liberar_espaco(c, c / "Socios4.zip", nullptr, true, amb, &uso);
  EXPECT_EQ(nomes_em(c), (std::vector<std::string>{"Estabelecimentos1.zip", "Socios3.zip.parcial",
                                                "Socios4.zip.parcial"}));
}
