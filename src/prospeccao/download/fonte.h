// Where the register is read: a plain mirror, which serves every file at
// "{base}/{competencia}/{name}" and lists its competences in an HTML folder
// index (or a file:// folder), or a public file share (webdav.h), whose month
// folders and files are listed with PROPFIND and fetched with the share's
// authentication.
//
// A share's files carry the size and ETag of its listing: the downloads check
// the size they receive, and the cache fetches again a file whose ETag
// changed. A plain mirror lists no files: nothing is checked.
//
// Addresses that reports, provenance and the library keep come from
// `publica`: for a share, "https://HOST/public.php/webdav/{competencia}/
// {name}", which never holds the token.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/download/downloads.h"
#include "prospeccao/download/webdav.h"

namespace prospeccao::download {

class Fonte {
 public:
  explicit Fonte(std::string base);

  bool compartilhada() const { return webdav_ != nullptr; }

  // The competences offered, newest first; never fails (a source that cannot
  // be read offers none).
  std::vector<std::string> competencias();

  // Reads the month's listing of a share, for `remoto` and `faltando`;
  // nothing for a plain mirror. A share that cannot be listed fails
  // (FalhaES); a month it does not have fails with "a fonte nao tem o mes
  // {competencia}".
  void preparar(std::string_view competencia);
  // Of `nomes`, those the month's listing lacks (always none for a plain
  // mirror), in the order given.
  std::vector<std::string> faltando(const std::vector<std::string>& nomes) const;

  // How a file is fetched: its address, headers, and for a share the size
  // and ETag listed (a share only after `preparar`).
  ArquivoRemoto remoto(std::string_view competencia, const std::string& nome, bool com_lidos) const;
  std::string publica(std::string_view competencia, std::string_view nome) const;
  // The base that reports name.
  std::string base_publica() const;

 private:
  std::string base_;
  std::unique_ptr<FonteWebdav> webdav_;
  std::optional<std::map<std::string, EntradaDav>> listados_;
};

}  // namespace prospeccao::download
