// espelho-bench: the loopback register mirror of the tests as a program, to
// try a cold run by hand or to point a server's search job at it:
//   bin/espelho-bench --pasta /tmp/registro --taxa 20 --atraso 100
// prints "espelho em {base}" and serves until interrupted; QUORVI_ESPELHO or
// --base take that base.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <thread>

#include "apoio/espelho.h"

int main(int argc, char** argv) {
  std::string pasta;
  double taxa = 20;
  int atraso = 100;
  bool sem_faixas = false;
  CLI::App app{"Espelho local do cadastro, lento como um espelho público distante"};
  app.add_option("--pasta", pasta, "Pasta dos arquivos servidos (de gerar-registro)")->required();
  app.add_option("--taxa", taxa, "MB/s por conexão (0: sem limite)")->capture_default_str();
  app.add_option("--atraso", atraso, "Milissegundos até o primeiro byte")->capture_default_str();
  app.add_flag("--sem-faixas", sem_faixas, "Ignora Range (responde sempre o arquivo inteiro)");
  CLI11_PARSE(app, argc, argv);

  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  apoio::Espelho espelho(pasta);
  espelho.ritmo(taxa * 1e6, std::chrono::milliseconds(atraso));
  espelho.honrar_faixas(!sem_faixas);
  std::cout << "espelho em " << espelho.base() << std::endl;
  int s = 0;
  sigwait(&sinais, &s);
  std::cout << espelho.recebidos().size() << " pedidos, " << espelho.bytes_enviados() / 1e6
            << " MB enviados" << std::endl;
  return 0;
}
