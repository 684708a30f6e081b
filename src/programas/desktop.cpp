/*
 * Turns a start without options into a running local server with its page open. main_desktop
 * prepares the data folder, checks the settings and works out the page's address, then hands that
 * address to a detached thread that sleeps before opening the browser. Meanwhile the main thread
 * builds the argument list and stays inside main_tela until the server ends, so its status becomes
 * the program's.
 */
#include "programas/desktop.h"

#include <cstdlib>
#include <iostream>
#include <thread>

#include "prospeccao/comum/ajustes.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/sistema.h"
#include "programas/ajustes_iniciais.h"
#include "programas/tela.h"
#include "prospeccao/rodada/rodada.h"

#ifndef QUORVI_ORIGEM_PLATAFORMA
// A build may define another origin; "/?vista=pesquisas" is appended directly, so it must end
// without a slash.
#define QUORVI_ORIGEM_PLATAFORMA "https://app.quorvi.com.br"
#endif

namespace prospeccao::programas {

fs::path raiz_aplicacao() { return raiz_instalacao(); }

fs::path pasta_casa() { return sistema::pasta_pessoal() / PASTA_CASA; }

std::string url_plataforma(const char* plataforma) {
  // main_desktop passes "" for an unset variable, so empty counts as absent just like null.
  if (plataforma != nullptr && *plataforma != '\0') return plataforma;
  return std::string(QUORVI_ORIGEM_PLATAFORMA) + "/?vista=pesquisas";
}

std::vector<std::string> argumentos_servidor(const std::string& porta, const fs::path& raiz,
                                             const fs::path& casa,
                                             const std::vector<std::string>& extras) {
  std::vector<std::string> a = {
      "--host",      "127.0.0.1",
      "--porta",     porta,
      "--web",       sistema::texto_utf8(raiz / "web"),
      "--pesquisas", sistema::texto_utf8(casa / "pesquisas"),
      "--cache",     sistema::texto_utf8(casa / "cache"),
      "--csv",       sistema::texto_utf8(casa / rodada::ARQUIVO_CSV),
      "--revisao",   sistema::texto_utf8(casa / "revisao.json"),
  };
  // Extras cannot override the fixed options: main_tela's parser keeps CLI11's default policy,
  // which rejects a single-value option given twice.
  a.insert(a.end(), extras.begin(), extras.end());
  return a;
}

bool abrir_navegador(const std::string& url, const std::string& programa) {
  return sistema::abrir_navegador(url, programa);
}

int main_desktop(const std::vector<std::string>& extras, std::chrono::milliseconds espera) {
  const fs::path casa = pasta_casa();
  std::error_code ec;
  fs::create_directories(casa, ec);
  if (ec) {
    std::cerr << "erro: nao foi possivel criar " << sistema::texto_utf8(casa) << ": " << ec.message() << std::endl;
    return 1;
  }
  if (auto fim = conferir_ajustes()) return *fim;
  const std::string porta = std::to_string(ajustes::porta("PORT", PORTA_PADRAO));
  const std::string plataforma = ajustes::url("QUORVI_PLATAFORMA", "");
  const std::string url = url_plataforma(plataforma.c_str());

  // End requests are taken by the server's waiting thread; the browser
  // thread must not be the one the system picks for them.
  sistema::reservar_encerramento();
  try {
    // Captured by value, since the detached thread may outlast this function's locals.
    std::thread([url, espera] {
      std::this_thread::sleep_for(espera);
      sistema::abrir_navegador(url);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the page is simply not opened; the server still runs.
  }

  std::vector<std::string> args = argumentos_servidor(porta, raiz_aplicacao(), casa, extras);
  std::vector<const char*> argv;
  argv.push_back("quorvi-sdr");
  // These pointers borrow from `args`, which must stay unchanged until main_tela returns.
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return programas::main_tela(static_cast<int>(args.size() + 1), argv.data(), true);
}

}  // namespace prospeccao::programas
