// A register source that is a public file share (Nextcloud's, or any server
// that speaks WebDAV the same way), read through its public WebDAV endpoint.
//
// A share link names the server and the share's token:
// "https://HOST/index.php/s/TOKEN" or "https://HOST/s/TOKEN" (a server
// installed under a folder keeps it: "https://HOST/nuvem/index.php/s/TOKEN").
// Its files are read at "https://HOST/public.php/webdav/" with HTTP Basic
// authentication, user the token and an empty password; a server that
// answers that root 401 or 404 is read at "https://HOST/public.php/dav/files/
// TOKEN/" without authentication. Folders and files are listed with PROPFIND
// (Depth: 1), whose multistatus answer is parsed by expat with namespaces:
// servers write the DAV: namespace under any prefix, percent-encode names and
// answer hrefs absolute or relative.
//
// Only the share's own host is ever contacted: hrefs that name another host
// or scheme are ignored, a redirect to another host fails. The token is
// never part of a message, of the public address (`publica`) nor of anything
// written out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/http.h"

namespace prospeccao::download {

struct Compartilhamento {
  std::string origem;  // "https://HOST[:PORT]", no trailing "/"
  std::string pasta;   // where the server is installed: "" or "/nuvem"
  std::string token;

  std::string raiz_webdav() const;  // origem + pasta + "/public.php/webdav/"
  std::string raiz_dav() const;     // origem + pasta + "/public.php/dav/files/" + token + "/"
};

// The share a link names, or nothing when `endereco` is not a share link (a
// plain mirror, a file:// folder, anything else).
std::optional<Compartilhamento> compartilhamento(std::string_view endereco);

struct EntradaDav {
  std::string nome;  // decoded; no "/" in it
  bool pasta = false;
  std::optional<std::uint64_t> tamanho;
  std::string etag;  // as the server wrote it, quotes included; "" when none
};

// The entries a multistatus answer lists directly under `pedido` (the
// absolute address asked, ending in "/"), in the answer's order; the folder
// itself and hrefs outside it (another host or scheme, another folder) are
// left out. A malformed answer, a document type declaration (entities), more
// than PROFUNDIDADE_XML levels of elements or more than LIMITE_XML bytes fail
// with FalhaES.
inline constexpr std::size_t LIMITE_XML = 4 * 1024 * 1024;
inline constexpr int PROFUNDIDADE_XML = 32;
std::vector<EntradaDav> ler_multistatus(std::string_view xml, std::string_view pedido);

// Requests to one share. The WebDAV root is chosen by the first request and
// kept. Failures (unreachable, an error status, a hostile answer, a
// redirect to another host) are FalhaES without the token in them.
class FonteWebdav {
 public:
  explicit FonteWebdav(Compartilhamento c);

  // The month folders of the root ("AAAA-MM" or "AAAA-MM-DD"), newest first.
  std::vector<std::string> competencias();
  // The files of one month folder, by name.
  std::map<std::string, EntradaDav> arquivos(std::string_view competencia);

  // Where a file is fetched, and the headers that fetch sends; only after a
  // listing has chosen the root (std::logic_error before).
  std::string url(std::string_view competencia, std::string_view nome) const;
  http::ListaCabecalhos cabecalhos() const;
  // "https://HOST/public.php/webdav": the address reports and provenance
  // name, which holds no token.
  std::string publica() const;

 private:
  std::vector<EntradaDav> listar(const std::string& caminho);
  // `url` becomes the address that answered, after redirects.
  http::Resposta propfind(std::string& url, bool autenticar);
  void exigir_raiz() const;

  Compartilhamento c_;
  std::string raiz_;  // chosen root; empty until the first request
  bool autenticar_ = true;
};

// "2026-11" or "Estabelecimentos 0.zip" as a path segment: everything but
// letters, digits and "-._~" percent-encoded.
std::string codificar_segmento(std::string_view s);

}  // namespace prospeccao::download
