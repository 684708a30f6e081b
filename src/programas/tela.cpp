#include "programas/tela.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "programas/ajustes_iniciais.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/ajustes.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/http.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/download/competencias.h"
#include "prospeccao/rodada/rodada.h"
#include "prospeccao/rotas/servidor.h"

namespace prospeccao::programas {

namespace fs = std::filesystem;

namespace {

// The desktop builds offered under /downloads/: QUORVI_PASTA_DOWNLOADS when
// set; for the web folder of a source tree (its parent holds the build's
// CMakeLists.txt), the downloads the build makes in build/, as the sources
// hold no build output; otherwise (empty) the web folder's own downloads/, as
// installed.
fs::path pasta_downloads(const fs::path& web) {
  if (auto v = ajustes::texto("QUORVI_PASTA_DOWNLOADS")) return sistema::caminho_utf8(*v);
  std::error_code ec;
  fs::path pasta = fs::absolute(web, ec).lexically_normal();
  if (pasta.filename().empty()) pasta = pasta.parent_path();  // "web/"
  const fs::path raiz = pasta.parent_path();
  if (fs::is_regular_file(raiz / "CMakeLists.txt", ec)) return raiz / "build" / "downloads";
  return {};
}

std::string ambiente(const char* nome, std::string padrao) {
  return ajustes::texto(nome).value_or(std::move(padrao));
}

struct OpcoesTela {
  std::string host;
  int porta = PORTA_PADRAO;
  std::string csv, web, revisao, pesquisas, cache;
};

// Parses the options and checks every setting; gives the exit status when
// the command ends here (help: 0; a bad option: usage and 2; a bad setting,
// PORT among them: 2).
std::optional<int> ler_opcoes(int argc, const char* const* argv, OpcoesTela& o) {
  const fs::path raiz = raiz_instalacao();
  o.host = ambiente("QUORVI_HOST", "127.0.0.1");
  o.csv = sistema::texto_utf8(raiz / "data" / rodada::ARQUIVO_CSV);
  o.web = sistema::texto_utf8(raiz / "web");
  o.revisao = sistema::texto_utf8(raiz / "data" / "revisao.json");
  o.pesquisas = sistema::texto_utf8(raiz / "data" / "pesquisas");
  o.cache = sistema::texto_utf8(raiz / "data" / "cache");

  CLI::App app("Tela local da fila de segurança no RS", "quorvi-tela");
  app.add_option("--host", o.host, "endereco a abrir")->capture_default_str();
  auto* op_porta = app.add_option("--porta", o.porta, "porta a abrir (padrao: PORT ou " + std::to_string(PORTA_PADRAO) + ")")
                       ->check(CLI::Range(0, 65535));
  app.add_option("--csv", o.csv, "CSV de resultado proprio do servidor")->capture_default_str();
  app.add_option("--web", o.web, "pasta web")->capture_default_str();
  app.add_option("--revisao", o.revisao, "arquivo de revisoes proprio do servidor")->capture_default_str();
  app.add_option("--pesquisas", o.pesquisas, "pasta da biblioteca de pesquisas")->capture_default_str();
  app.add_option("--cache", o.cache, "pasta do cache de downloads")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << app.help() << "erro: " << e.what() << std::endl;
    return 2;
  }
  if (auto fim = conferir_ajustes()) return fim;
  if (op_porta->count() == 0) o.porta = ajustes::porta("PORT", PORTA_PADRAO);
  return std::nullopt;
}

}  // namespace

int main_tela(int argc, const char* const* argv, bool local) {
  // Before any other thread starts: the end requests are left to `vigia`.
  sistema::Encerramento encerramento;
  sistema::preparar_processo();

  OpcoesTela o;
  if (auto fim = ler_opcoes(argc, argv, o)) return *fim;
  prospeccao::http::iniciar();  // before any connection thread can be the first to ask

  std::unique_ptr<rotas::Servidor> servidor;
  try {
    using sistema::caminho_utf8;
    auto biblioteca = std::make_shared<biblioteca::Biblioteca>(caminho_utf8(o.pesquisas),
                                                               caminho_utf8(o.cache));
    biblioteca->garantir_inicial(caminho_utf8(o.csv), caminho_utf8(o.revisao));
    // A search that names no day of the register reads what the mirror lists.
    biblioteca->definir_competencias(
        [] { return download::listar_competencias(download::espelho()); });
    servidor = rotas::servir(caminho_utf8(o.csv), caminho_utf8(o.web), caminho_utf8(o.revisao),
                             static_cast<unsigned short>(o.porta),
                             std::move(biblioteca), o.host, transporte::limites_padrao(),
                             local || ajustes::modo_local());
    // Set before serving: no request thread runs yet.
    servidor->estado().downloads = pasta_downloads(caminho_utf8(o.web));
    // The platform's activity list, read at start without delaying it.
    servidor->preparar_atividades();
  } catch (const std::exception& e) {
    std::cerr << "erro: " << e.what() << std::endl;
    return 1;
  }
  std::cout << "tela em http://" << o.host << ":" << servidor->porta() << std::endl;

  rotas::Servidor* alvo = servidor.get();
  std::thread vigia([alvo, &encerramento] {
    encerramento.esperar();
    alvo->parar();
  });
  int status = 0;
  try {
    servidor->servir_sempre();
  } catch (const std::exception& e) {
    std::cerr << "erro: " << e.what() << std::endl;
    status = 1;
    encerramento.acordar();
  }
  vigia.join();
  // Lookups in progress (a whole-search pass, a single company's) give up
  // now: an interrupt ends the process at once, not when a service answers.
  servidor->estado().encerrar();
  // Ends the connections still open and waits a moment for their threads.
  servidor.reset();
  return status;
}

}  // namespace prospeccao::programas
