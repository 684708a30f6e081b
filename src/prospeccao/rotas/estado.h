// The state shared by all request threads for the server's whole life. Only
// `tokens` (under `tokens_trava`), `abertas` (under `abertas_trava`),
// `tabela_cnaes` (an atomic reference, set once, under `tabela_cnaes_trava`),
// `memoria_fila` and `gzip` (their own locks), the two enrichment passes (each
// under its own mutex) and `encerrando` (atomic, set once) change while
// serving.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "prospeccao/acesso/contas.h"
#include "prospeccao/comum/travas.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/cadastro/layout.h"
#include "prospeccao/comum/gzip.h"
#include "prospeccao/enriquecimento/enriquecer.h"
#include "prospeccao/fila/memoria_fila.h"

namespace prospeccao::rotas {

namespace fs = std::filesystem;

struct Estado {
  fs::path csv_path;
  fs::path web;
  // The desktop builds offered under /downloads/; empty: the web folder's
  // "downloads" (a development tree names its build folder's instead).
  fs::path downloads;
  fs::path pasta_downloads() const { return downloads.empty() ? web / "downloads" : downloads; }
  fs::path revisao_path;
  std::shared_ptr<biblioteca::Biblioteca> biblioteca;  // may be null
  std::unique_ptr<acesso::Contas> contas;              // may be null
  bool local = false;
  std::string host;  // the address the server was started on
  Trava tokens_trava;
  // upload token -> expiry, seconds since the epoch
  std::map<std::string, double> tokens GUARDED_BY(tokens_trava);
  // upload token -> e-mail of the signed-in user it was issued to (none for
  // tokens of local mode): closing that access ends them.
  std::map<std::string, std::string> donos_tokens GUARDED_BY(tokens_trava);
  // Test hook: the clock of token expiry, in seconds since the epoch; the system clock
  // when empty (tests move time forward with it).
  std::function<double()> relogio;
  std::atomic<std::shared_ptr<const layout::TabelaCodigos>> tabela_cnaes;
  // Held while the activity table is first loaded, so it is fetched once.
  Trava tabela_cnaes_trava;
  // The review queue as last read from its files (guards itself).
  fila::MemoriaFila memoria_fila;
  // Hosted mode: the search each signed-in session opened for itself, by
  // session token (kept in memory only, as the sessions' own table). A
  // session missing here follows the library's open search.
  Trava abertas_trava;
  std::map<std::string, std::string> abertas GUARDED_BY(abertas_trava);
  // Held around each read-modify-write of a search's assignments file.
  Trava atribuicoes_trava;
  // The gzip bodies of other answers last sent (guards itself).
  CacheGzip gzip;
  // Whole-search enrichment passes: at most one of each kind at a time.
  enriquecer::Passada passada_revalidar;
  enriquecer::Passada passada_zondra;
  // Set once when the server is ending: outside lookups in progress give up
  // (see encerrar).
  std::atomic<bool> encerrando{false};

  // The process is ending: the passes and the single lookups of request
  // threads give up what they wait for, so an interrupt ends the process at
  // once; records already stored stay, nothing is written half.
  void encerrar() {
    encerrando = true;
    passada_revalidar.abandonar();
    passada_zondra.abandonar();
  }
};

}  // namespace prospeccao::rotas
