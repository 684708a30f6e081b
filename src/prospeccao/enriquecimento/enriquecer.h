// Company enrichment records and the whole-search pass.
//
// Records: one JSON file per company, "revalidacao/{cnpj}.json" and
// "zondra/{cnpj}.json" in the search's folder. A record is written whole to
// a temporary sibling of its own and renamed into place, so a reader sees the
// earlier record or the new one, never a part, and two writers of the same
// record never share a temporary file (the later rename wins).
//
// Pass: one background run over a fixed list of companies of one search, one
// lookup at a time at a pace of at most one lookup start per `ritmo`. Each
// company's record is written as soon as its lookup ends, so a pass that is
// stopped keeps what it did. It stops by itself when the service is away
// (Indisponivel) or after FALHAS_DE_CONEXAO lookups in a row that could not
// connect (no network: every company would fail the same way), with the
// reason in words; `parar` stops it between two companies. Its progress is
// guarded by the pass's own mutex, which is never held while a lookup or the
// pace waits. `abandonar` (and destroying the pass) gives up the lookup in
// flight at once: nothing of that company is written.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prospeccao/comum/http.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::enriquecer {

namespace fs = std::filesystem;

// `pasta` is the search's folder; `cnpj` must have the form of a CNPJ (callers
// check, comum/cnpj.h).
fs::path arquivo_revalidacao(const fs::path& pasta, const std::string& cnpj);
fs::path arquivo_zondra(const fs::path& pasta, const std::string& cnpj);
// Creates the record's folder; indent 2, non-ASCII kept. FalhaES "não foi
// possível guardar o resultado da consulta" on failure (which file and why in
// its what()), with the earlier record left in place.
void gravar_registro(const fs::path& arquivo, const Json& registro);

// The companies (by CNPJ, in order) that have a record of each kind in the
// search folder `pasta`, read from the file names alone, so a whole queue is
// answered without opening a record. Temporary files and other names do not
// count; a folder that is missing or unreadable gives none.
struct Registrados {
  std::vector<std::string> revalidacao;
  std::vector<std::string> zondra;
};
Registrados registrados(const fs::path& pasta);

// The pace a setting asks for: the environment variable `variavel` read as
// seconds (a decimal number, 0 or more), else `padrao`.
std::chrono::milliseconds ritmo(const char* variavel, std::chrono::milliseconds padrao);
// The paces of the whole-search passes: QUORVI_RITMO_REVALIDAR (1 s by
// default: the public lookup service asks for restraint) and
// QUORVI_RITMO_ZONDRA (0: one company after the other).
std::chrono::milliseconds ritmo_revalidar();
std::chrono::milliseconds ritmo_zondra();

inline constexpr std::size_t FALHAS_DE_CONEXAO = 3;

struct Progresso {
  bool rodando = false;
  std::size_t feitas = 0;  // companies handled so far, failures included
  std::size_t total = 0;
  std::size_t falhas = 0;
  // Companies the service itself refused (servico::Recusa: an unknown
  // CNPJ): answered, so neither done nor failed.
  std::size_t recusadas = 0;
  std::string ultimo_erro;
  std::string pesquisa;  // identifier of the search the pass works on
  // Why the pass stopped (or, while it still runs, is stopping) before its
  // last company; empty otherwise.
  std::string motivo;
};
// {"rodando", "feitas", "total", "falhas", "recusadas", "ultimo_erro",
// "pesquisa", "motivo"}
Json progresso_json(const Progresso& p);

class Passada {
 public:
  // The work on one company in two steps: `precisa` says whether there is
  // anything to ask (false: the company counts as done without a lookup),
  // `fazer` looks it up and writes its record, after the pace has waited,
  // handing `interromper` to its lookups. Failures are thrown: Indisponivel
  // ends the pass (the service is away for every company), a connection
  // failure (servico::FalhaChamada at its connection stage) ends it when it
  // is the FALHAS_DE_CONEXAO-th in a row, servico::Recusa counts among
  // "recusadas", any other among "falhas", and the pass goes on; http::Interrompida is no failure (the pass was abandoned).
  // `servico` names the service in the reasons ("Minha Receita").
  struct Trabalho {
    std::function<bool(const Json& empresa)> precisa;
    std::function<void(const Json& empresa, const http::Interromper& interromper)> fazer;
    std::string servico;
  };

  Passada() = default;
  ~Passada();
  Passada(const Passada&) = delete;
  Passada& operator=(const Passada&) = delete;

  // Starts a pass over `empresas` of the search `pesquisa`; Ocupado(`ocupado`)
  // while one runs. Gives the progress right after the start.
  Progresso iniciar(std::vector<Json> empresas, Trabalho trabalho, std::chrono::milliseconds ritmo,
                    const std::string& ocupado, const std::string& pesquisa = "");
  Progresso progresso() const;
  // Asks a running pass to stop once the company in progress is done (its
  // record is kept); gives the progress at once, "rodando" until then. A
  // pass that does not run is left as it is.
  Progresso parar();
  // Gives up the lookup in flight and stops; for a process that is ending.
  void abandonar();
  // Waits until no pass runs (tests).
  void aguardar() const;

 private:
  void _rodar(std::vector<Json> empresas, Trabalho trabalho, std::chrono::milliseconds ritmo);

  mutable Trava trava_;
  mutable std::condition_variable mudou_;
  Progresso p_ GUARDED_BY(trava_);
  bool parar_ GUARDED_BY(trava_) = false;
  std::atomic<bool> abandonar_{false};
  std::thread fio_;  // started and joined by iniciar (under the mutex) and the destructor
};

}  // namespace prospeccao::enriquecer
