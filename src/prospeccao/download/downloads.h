// Downloads ahead of the scan. A run asks for its register files one after
// another (obter) and says which files it expects to read after the one in
// hand (the forecast). With N connections (N >= 2), the file in hand and the
// next N files of the forecast are fetched, at most N at the same time, in
// that order. A connection helps the file the run waits for before starting
// another, and helps the earliest file of the window still coming when it
// has nothing to start, by taking over the second half of the largest
// stretch another connection has yet to receive (a Range request; only from
// a server that announced "Accept-Ranges: bytes" and the size).
// With one connection nothing is fetched before the run asks for it: the
// requests and their order are those of fetching one file after another.
//
// Each file keeps the rules of the download cache (cache.h): a file already
// in the cache is used as it is; every request first frees space, never
// deleting a file in use (being fetched, with its partial file, or being
// read) and keeping free, on top of ESPACO_MINIMO, what the other downloads
// in flight still expect; the body goes to "{name}.parcial", which takes the
// file's name only when every byte announced is there, flushed. A request
// that fails counts as a failure of its file: after the first and the second
// its connection waits 2 and 4 s and the file goes on, resuming what is
// missing with Range (an answer that is not 206 from the right byte starts
// the file over); after the third, a wait of 6 s and the file is given up
// with "nao baixou {name}: {failure}", its partial file removed. A failure
// that is neither input/output nor network (an address without a scheme)
// ends the file at once with its own error.
//
// A failure of a file fetched ahead is given to the run only when it asks
// for that file; a file fetched ahead and never asked for stays in the cache.
// Destroying the object stops the transfers still running and removes their
// partial files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "prospeccao/comum/http.h"
#include "prospeccao/download/cache.h"

namespace prospeccao::download {

struct ArquivoRemoto {
  std::string nome;  // the name on the mirror and in the cache
  std::string url;
  // Space freeing deletes the files already read first (large files); the
  // code tables are fetched without that preference.
  bool com_lidos = true;
  // Sent with every request of the file (a share's authentication).
  http::ListaCabecalhos cabecalhos;
  // What the source lists, when it lists files: a transfer that ends with
  // another size fails, and a cached file of another size or whose ETag
  // (kept beside it as "{name}.etag") differs is fetched again.
  std::optional<std::uint64_t> tamanho;
  std::string etag;
  // Redirects are refused: only the source's own server is contacted.
  bool mesmo_servidor = false;
};

// The ETag kept beside a cached file.
fs::path caminho_etag(const fs::path& arquivo);

class Downloads {
 public:
  // `conexoes` from 1 to MAXIMO_DOWNLOADS; `lidos` starts the set of files
  // already read.
  Downloads(fs::path cache, std::size_t conexoes, const Ambiente& amb = ambiente_padrao(),
            JaLidos lidos = {});
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // The file whole in the cache, fetched or found there: its size. It becomes
  // the file in hand (never deleted to make room until `lido`), and `depois`
  // the forecast of what follows it. Blocks until the file is whole, calling
  // `esperando` with the bytes received so far about five times a second.
  std::uint64_t obter(const ArquivoRemoto& arquivo, std::vector<ArquivoRemoto> depois = {},
                      const std::function<void(std::uint64_t)>& esperando = {});
  // A new forecast of the files after the one in hand.
  void prever(std::vector<ArquivoRemoto> depois);
  // The file in hand has been read: it joins the files already read.
  void lido(const fs::path& caminho);

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

inline constexpr std::size_t MAXIMO_DOWNLOADS = 8;

}  // namespace prospeccao::download
