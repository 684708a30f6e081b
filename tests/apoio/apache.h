// Debian's Apache httpd on loopback as a public file share, with a private
// configuration in a temporary folder (the machine's own configuration is
// never read): the files under `raiz` are served with mod_dav at
// "/public.php/webdav/" behind HTTP Basic authentication whose user is the
// share's token and whose password is empty, and, when `aberto` is given,
// also at "/public.php/dav/files/{aberto}/" without authentication, as newer
// servers do. Under root, the server's children run as www-data, so the
// folders served must be readable by it.
//
// Every request is logged as "METHOD PATH RANGE STATUS" (RANGE "-" without
// one), one a line; keep-alive is off, so each request is a connection.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "apoio/apoio.h"

namespace apoio {

class ApacheCompartilhamento {
 public:
  ApacheCompartilhamento(const fs::path& raiz, const std::string& token, const std::string& aberto = "");
  ApacheCompartilhamento(const ApacheCompartilhamento&) = delete;
  ApacheCompartilhamento& operator=(const ApacheCompartilhamento&) = delete;

  // "http://127.0.0.1:PORT" followed by `caminho`.
  std::string endereco(const std::string& caminho = "") const;
  // The share link: "http://127.0.0.1:PORT/index.php/s/{token}".
  std::string link(const std::string& token) const { return endereco("/index.php/s/" + token); }
  unsigned short porta() const { return porta_; }
  std::string pedidos() const;

 private:
  PastaTemporaria pasta_;
  unsigned short porta_ = porta_livre();
  std::unique_ptr<Processo> processo_;
};

}  // namespace apoio
