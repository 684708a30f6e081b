// nginx on loopback with a private configuration in a temporary folder: the
// files of one folder served with autoindex on, as a register mirror whose
// folder index lists its competences. The machine's own nginx configuration
// is never read; the one process runs as the test's user.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "apoio/apoio.h"

namespace apoio {

class NginxComIndice {
 public:
  // Serves `raiz` at "/"; waits until nginx answers.
  explicit NginxComIndice(const fs::path& raiz);
  NginxComIndice(const NginxComIndice&) = delete;
  NginxComIndice& operator=(const NginxComIndice&) = delete;

  // "http://127.0.0.1:PORT" followed by `caminho`.
  std::string endereco(const std::string& caminho = "") const;
  unsigned short porta() const { return porta_; }
  // The request lines nginx has logged so far ("GET /arquivos/ HTTP/1.1").
  std::string pedidos() const;

 private:
  PastaTemporaria pasta_;
  unsigned short porta_ = porta_livre();
  std::unique_ptr<Processo> processo_;
};

}  // namespace apoio
