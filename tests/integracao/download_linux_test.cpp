// The Linux desktop download as a person gets it: the file alone in an empty
// folder, an empty home, a PATH without the build tree and no variables of
// the developer's shell. It must unpack itself into the home's cache, serve
// the pages it carries in local mode, open the platform's page, and stop
// with status 0 on SIGTERM.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "apoio/apoio.h"

namespace {

namespace fs = std::filesystem;
using apoio::PastaTemporaria;
using apoio::Processo;

std::vector<std::string> entradas(const fs::path& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

struct Download {
  PastaTemporaria pasta;
  fs::path vazia = pasta / "vazia";
  fs::path casa = pasta / "casa";
  fs::path falso = pasta / "falso";
  fs::path arquivo = vazia / "Quorvi-SDR-linux";

  Download() {
#ifdef QUORVI_TESTE_DOWNLOADS
    fs::path origem = fs::path(QUORVI_TESTE_DOWNLOADS) / "Quorvi-SDR-linux";
#else
    fs::path origem;  // this build makes no download (the sanitizer builds)
#endif
    if (!fs::exists(origem)) {
      ADD_FAILURE() << origem << " ausente: o build normal o monta (alvo Quorvi-SDR-linux)";
      return;
    }
    fs::create_directories(vazia);
    fs::create_directories(casa);
    fs::copy_file(origem, arquivo);
    fs::permissions(arquivo, fs::perms::owner_all);
    // The browser opener records the page it was asked to open.
    apoio::escrever(falso / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/aberto\"\n");
    fs::permissions(falso / "xdg-open", fs::perms::owner_all);
  }

  // Started through env -i, which execs the download in its own place: the
  // process id is the program's, as when a person starts it.
  std::unique_ptr<Processo> iniciar(unsigned short porta) {
    return std::make_unique<Processo>(
        "/usr/bin/env",
        std::vector<std::string>{"-i", "HOME=" + casa.string(),
                                 "PATH=" + falso.string() + ":/usr/bin:/bin",
                                 "PORT=" + std::to_string(porta), "./Quorvi-SDR-linux"},
        std::vector<std::pair<std::string, std::string>>{}, vazia);
  }
};

TEST(DownloadLinux, SozinhoNumaPastaVaziaServeAsPaginasEParaNoSigterm) {
#ifndef QUORVI_TESTE_DOWNLOADS
  GTEST_SKIP() << "este build nao monta o download (QUORVI_DOWNLOAD_LINUX=OFF)";
#endif
  Download d;
  if (!fs::exists(d.arquivo)) return;
  // A version unpacked earlier is dropped when a new one unpacks.
  apoio::escrever(d.casa / ".cache" / "quorvi-sdr" / "0000000000000000" / "bin" / "quorvi-sdr", "velho");

  unsigned short porta = apoio::porta_livre();
  auto p = d.iniciar(porta);
  ASSERT_TRUE(p->esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta) + "\n",
                               std::chrono::seconds(120)))
      << p->saida() << p->erros();

  fs::path web = apoio::raiz_repositorio() / "web";
  auto raiz = apoio::pedir(porta, "GET", "/");
  EXPECT_EQ(raiz.status, 200);
  EXPECT_EQ(raiz.cabecalho("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(raiz.corpo, apoio::ler(web / "index.html"));
  auto script = apoio::pedir(porta, "GET", "/tela.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.corpo, apoio::ler(web / "tela.js"));
  auto modo = apoio::pedir(porta, "GET", "/api/modo");
  EXPECT_EQ(modo.status, 200);
  EXPECT_EQ(modo.corpo, "{\"local\": true}");
  // The desktop copy carries the pages, not the downloads of the platform.
  auto proprio = apoio::pedir(porta, "GET", "/downloads/Quorvi-SDR-linux");
  EXPECT_EQ(proprio.status, 404);
  EXPECT_EQ(proprio.corpo, "O programa ainda não está disponível.");

  const std::string pagina = std::string(QUORVI_ORIGEM_PLATAFORMA) + "/?vista=pesquisas";
  for (int i = 0; i < 200 && !fs::exists(d.casa / "aberto"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(apoio::ler(d.casa / "aberto"), pagina);

  p->sinal(SIGTERM);
  EXPECT_EQ(p->esperar_fim(std::chrono::seconds(60)), 0) << p->erros();

  // Nothing beside the download; the user's data and the unpacked program in
  // the home, one version only.
  EXPECT_EQ(entradas(d.vazia), std::vector<std::string>{"Quorvi-SDR-linux"});
  EXPECT_TRUE(fs::is_directory(d.casa / "Quorvi-SDR"));
  auto versoes = entradas(d.casa / ".cache" / "quorvi-sdr");
  ASSERT_EQ(versoes.size(), 1u);
  EXPECT_NE(versoes[0], "0000000000000000");
  // Every page of the web folder travelled, subfolders included.
  fs::path levadas = d.casa / ".cache" / "quorvi-sdr" / versoes[0] / "web";
  for (auto it = fs::recursive_directory_iterator(web); it != fs::recursive_directory_iterator(); ++it) {
    const std::string nome = it->path().filename().string();
    if (it->is_directory() && (nome == "downloads" || nome.front() == '.')) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || nome.front() == '.') continue;
    fs::path relativo = fs::relative(it->path(), web);
    EXPECT_EQ(apoio::ler(levadas / relativo), apoio::ler(it->path())) << relativo;
  }
  EXPECT_FALSE(fs::exists(levadas / "downloads"));
  fs::path programa = d.casa / ".cache" / "quorvi-sdr" / versoes[0] / "bin" / "quorvi-sdr";
  auto instante = fs::last_write_time(programa);

  // A second start uses what the first unpacked.
  porta = apoio::porta_livre();
  p = d.iniciar(porta);
  ASSERT_TRUE(p->esperar_saida("tela em http://127.0.0.1:" + std::to_string(porta) + "\n",
                               std::chrono::seconds(120)))
      << p->erros();
  EXPECT_EQ(apoio::pedir(porta, "GET", "/api/modo").corpo, "{\"local\": true}");
  p->sinal(SIGTERM);
  EXPECT_EQ(p->esperar_fim(std::chrono::seconds(60)), 0) << p->erros();
  EXPECT_EQ(entradas(d.casa / ".cache" / "quorvi-sdr"), versoes);
  EXPECT_EQ(fs::last_write_time(programa), instante);
}

}  // namespace
