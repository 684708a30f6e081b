// bin/servicos-falsos: the loopback stand-ins of Minha Receita and Zondra as
// a program of their own, for tests that are not written in C++ (the browser
// tests). Usage:
//
//   servicos-falsos --porta 0 --pasta DIR
//
// serves the canned answers of DIR (see ServicosFalsos::carregar) on
// 127.0.0.1, prints "servicos falsos em http://127.0.0.1:PORT" once it
// listens, and runs until SIGINT or SIGTERM. Point QUORVI_FONTE and
// ZONDRA_URL of the server at that address.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "apoio/servicos.h"

int main(int argc, char** argv) {
  unsigned short porta = 0;
  std::string pasta;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string op = argv[i];
    if (op == "--porta")
      porta = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    else if (op == "--pasta")
      pasta = argv[i + 1];
    else {
      std::cerr << "uso: servicos-falsos [--porta N] [--pasta DIR]" << std::endl;
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::cerr << "uso: servicos-falsos [--porta N] [--pasta DIR]" << std::endl;
    return 2;
  }
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  try {
    apoio::ServicosFalsos servicos(porta);
    if (!pasta.empty()) servicos.carregar(pasta);
    std::cout << "servicos falsos em " << servicos.base() << std::endl;
    int sinal = 0;
    sigwait(&sinais, &sinal);
  } catch (const std::exception& e) {
    std::cerr << "erro: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
