// The server command in local mode on a free port, with its library, web
// folder and initial CSV in one temporary folder, for the integration tests
// that drive it over HTTP.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apoio/apoio.h"

namespace apoio {

struct TelaLocal {
  PastaTemporaria tmp;
  unsigned short porta = porta_livre();
  std::unique_ptr<Processo> processo;

  // Starts the server on the files the test has put in `tmp`.
  void iniciar() {
    fs::create_directories(tmp / "web");
    processo = std::make_unique<Processo>(
        pasta_bin() / "quorvi-tela", argumentos_tela(porta, tmp.caminho(), tmp.caminho()),
        std::vector<std::pair<std::string, std::string>>{{"QUORVI_LOCAL", "1"}});
    ASSERT_TRUE(processo->esperar_saida("tela em http://")) << processo->erros();
  }
};

}  // namespace apoio
