#include "programas/desktop.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "prospeccao/comum/ajustes.h"
#include "prospeccao/comum/arquivos.h"
#include "programas/tela.h"
#include "prospeccao/rodada/rodada.h"

#ifndef QUORVI_ORIGEM_PLATAFORMA
#define QUORVI_ORIGEM_PLATAFORMA "https://app.quorvi.com.br"
#endif

namespace prospeccao::programas {

fs::path raiz_aplicacao() { return raiz_instalacao(); }

fs::path pasta_casa() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return fs::path(home ? home : ".") / PASTA_CASA;
}

std::string url_plataforma(const char* plataforma) {
  if (plataforma != nullptr && *plataforma != '\0') return plataforma;
  return std::string(QUORVI_ORIGEM_PLATAFORMA) + "/?vista=pesquisas";
}

std::vector<std::string> argumentos_servidor(const std::string& porta, const fs::path& raiz,
                                             const fs::path& casa,
                                             const std::vector<std::string>& extras) {
  std::vector<std::string> a = {
      "--host",      "127.0.0.1",
      "--porta",     porta,
      "--web",       (raiz / "web").string(),
      "--pesquisas", (casa / "pesquisas").string(),
      "--cache",     (casa / "cache").string(),
      "--csv",       (casa / rodada::ARQUIVO_CSV).string(),
      "--revisao",   (casa / "revisao.json").string(),
  };
  a.insert(a.end(), extras.begin(), extras.end());
  return a;
}

bool abrir_navegador(const std::string& url, const std::string& programa) {
  // Everything the child needs is prepared before fork: after it, in a
  // threaded process, only async-signal-safe calls are allowed.
  std::string prog = programa;
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  sigset_t nenhum;
  sigemptyset(&nenhum);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (nulo >= 0) ::close(nulo);
    return false;
  }
  if (pid == 0) {
    if (nulo >= 0) {
      ::dup2(nulo, 0);
      ::dup2(nulo, 1);
      ::dup2(nulo, 2);
    }
    // The browser must not inherit the server's sockets (it could keep the
    // port taken after the program ends), nor its blocked signals.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
      for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &nenhum, nullptr);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  if (nulo >= 0) ::close(nulo);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

int main_desktop(const std::vector<std::string>& extras, std::chrono::milliseconds espera) {
  const fs::path casa = pasta_casa();
  std::error_code ec;
  fs::create_directories(casa, ec);
  if (ec) {
    std::cerr << "erro: nao foi possivel criar " << casa.string() << ": " << ec.message() << std::endl;
    return 1;
  }
  ::setenv("QUORVI_LOCAL", "1", 1);
  ::setenv("QUORVI_HOST", "127.0.0.1", 1);
  const std::string porta = ajustes::texto("PORT").value_or(std::to_string(PORTA_PADRAO));
  const auto plataforma = ajustes::texto("QUORVI_PLATAFORMA");
  const std::string url = url_plataforma(plataforma ? plataforma->c_str() : nullptr);

  // Stop signals are taken by the server's waiting thread; the browser
  // thread must not be the one the kernel picks for them.
  sigset_t parada;
  sigemptyset(&parada);
  sigaddset(&parada, SIGINT);
  sigaddset(&parada, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &parada, nullptr);
  try {
    std::thread([url, espera] {
      std::this_thread::sleep_for(espera);
      abrir_navegador(url);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the page is simply not opened; the server still runs.
  }

  std::vector<std::string> args = argumentos_servidor(porta, raiz_aplicacao(), casa, extras);
  std::vector<const char*> argv;
  argv.push_back("quorvi-sdr");
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return programas::main_tela(static_cast<int>(args.size() + 1), argv.data());
}

}  // namespace prospeccao::programas
