// The state shared by all request threads for the server's whole life: its
// settings, fixed before serving, and the services that change while serving,
// each of which guards itself (the library, the accounts, the session and
// upload tables of sessoes.h, the assignments keeper, the activity table,
// the queue kept in memory, the gzip bodies, the enrichment passes). No
// member here is a bare table with a lock beside it: handlers reach these
// services through Pedido, never the whole state.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "prospeccao/acesso/contas.h"
#include "prospeccao/biblioteca/atribuicoes.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/cadastro/layout.h"
#include "prospeccao/comum/gzip.h"
#include "prospeccao/comum/travas.h"
#include "prospeccao/enriquecimento/enriquecer.h"
#include "prospeccao/fila/memoria_fila.h"
#include "prospeccao/rotas/sessoes.h"

namespace prospeccao::rotas {

namespace fs = std::filesystem;

// The activity table: loaded on first use, then held for the server's life.
class AtividadesGuardadas {
 public:
  using Tabela = std::shared_ptr<const layout::TabelaCodigos>;
  // The held table, else the one `carregar` gives, held from then on. Loads
  // wait for one another, so the table is fetched once; what `carregar`
  // throws passes through and nothing is held, so the next call tries again.
  Tabela obter(const std::function<Tabela()>& carregar) EXCLUDES(trava_) {
    if (auto tabela = tabela_.load()) return tabela;
    Guarda l(trava_);
    if (auto tabela = tabela_.load()) return tabela;  // loaded while this one waited
    Tabela tabela = carregar();
    tabela_.store(tabela);
    return tabela;
  }

 private:
  std::atomic<Tabela> tabela_;
  Trava trava_;
};

struct Estado {
  // --- settings, fixed before serving ---------------------------------------
  fs::path csv_path;
  fs::path web;
  // The desktop builds offered under /downloads/; empty: the web folder's
  // "downloads" (a source tree's server is given its build folder's).
  fs::path downloads;
  fs::path pasta_downloads() const { return downloads.empty() ? web / "downloads" : downloads; }
  fs::path revisao_path;
  bool local = false;
  std::string host;  // the address the server was started on

  // --- services, each guarding itself ----------------------------------------
  std::shared_ptr<biblioteca::Biblioteca> biblioteca;  // may be null
  std::unique_ptr<acesso::Contas> contas;              // may be null
  TokensEnvio tokens;
  PesquisasAbertas abertas;
  biblioteca::Atribuicoes atribuicoes;
  AtividadesGuardadas atividades;
  // The review queue as last read from its files.
  fila::MemoriaFila memoria_fila;
  // The gzip bodies of other answers last sent.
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
