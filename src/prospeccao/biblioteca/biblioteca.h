// The search library: every search lives in a folder of its own under the
// library root; "indice.json" lists them newest first and names the open one.
// One Biblioteca exists per server process. It also runs the one background
// search job, and keeps the first-come queue of starts that wait for it
// (enfileirar, the hosted platform's starts): the job thread that ends a job
// starts the next waiting one itself.
//
// Locking: `trava_` guards every read-modify-write of the index and every
// change of the job record; it is never held during a run or a network call,
// and never together with another lock of the program. Readers that only read
// the index (ler) take no lock: the index is replaced atomically.
//
// An entry left "lendo" with no job running (a process that stopped during a
// run, or an index that could not be rewritten at a job's end) is settled at
// the next start or summary, with the reason in the entry's "erro".
//
// Failures: EntradaInvalida for bad requests, unknown searches and refused
// packages, Ocupado ("pesquisa em andamento") while a job runs, NaoAberta
// ("nenhuma pesquisa aberta"), FalhaES for the file system.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prospeccao/cadastro/alvo.h"
#include "prospeccao/rodada/rodada.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::biblioteca {

namespace fs = std::filesystem;

extern const std::array<std::string, 27> UFS;
extern const std::string ARQUIVO;  // "seguranca-rs.csv"

struct PedidoValidado {
  std::string nome;
  std::string uf;
  long long limite = 0;
  std::vector<std::string> cnaes;
  std::vector<std::string> portes;
  std::size_t downloads = 1;  // files fetched at once by the run
  // The mirror's folder the run reads (download/competencias.h).
  std::string competencia = std::string(download::COMPETENCIA_PADRAO);
  cadastro::FiltrosPesquisa filtros;
  bool pular_revisadas = false;      // skip companies reviewed in any search of the library
  std::vector<std::string> excluir;  // identifiers of exclusion lists to skip
  // A refresh: the earlier search, its competence and who asked.
  std::string origem, competencia_origem, por;
};

// A refresh of an earlier search of the library (POST
// /api/pesquisas/atualizar): the new search is compared with it while it
// runs (rodada::Comparacao) and takes its reviews.
struct Atualizacao {
  std::string origem;  // the earlier search's identifier
  std::string por;     // who asked: the user's e-mail, or "local"
};

// The targeting members of a request or of a package's meta.json, checked
// after the members above, each absent, null or empty meaning no filter:
// "municipios" (codes of 1 to 4 digits, zero-filled to 4), "abertura_desde" and
// "abertura_ate" ("AAAA-MM-DD"), "com_telefone", "com_email" and
// "cnae_secundaria" (booleans), "capital_min" and "capital_max" (reais, not
// negative), "naturezas" (4-digit codes), "simples" ("mei", "simples",
// "nenhum"). Failures are EntradaInvalida: "municipio invalido", "data de
// abertura invalida", "periodo de abertura invalido", "capital invalido",
// "faixa de capital invalida", "natureza invalida", "simples invalido",
// "filtro invalido" (a yes-or-no member that is not a boolean).
cadastro::FiltrosPesquisa validar_filtros(const Json& pedido);
// The members that record filters in an index entry or a meta.json, in the
// order above, only those set: a search without filters adds none.
Json json_filtros(const cadastro::FiltrosPesquisa& filtros);

std::string novo_id(const std::string& nome, const std::string& uf);
// The most companies a search from the pages, the platform's agent or a
// package may ask for (the command line has no cap).
inline constexpr long long LIMITE_MAXIMO = 5000;

// `limite`, `cnaes` and `portes` are the request's JSON values (null when
// absent); the limit must be an integer from 1 to LIMITE_MAXIMO.
PedidoValidado validar_pedido(const std::string& nome, const std::string& uf, const Json& limite,
                              const Json& cnaes, const Json& portes);
std::vector<std::string> validar_cnaes(const Json& valor);
std::vector<std::string> validar_portes(const Json& valor);
// The request's number of downloads at once: null for the default (1), else
// a whole number (or its decimal text) from 1 to download::MAXIMO_DOWNLOADS;
// EntradaInvalida "downloads invalido" otherwise.
std::size_t validar_downloads(const Json& valor);
// The request's competence as text: "" for none (null, absent, empty), else
// "AAAA-MM-DD" or "AAAA-MM"; EntradaInvalida "competencia invalida" otherwise.
std::string validar_competencia(const Json& valor);
// Data rows of a result CSV (records less the header); 0 for a missing file.
std::size_t _contar(const fs::path& caminho);

// At most this many packages are received at once; one more is refused with
// Sobrecarga (503 and Retry-After) before its body is read.
inline constexpr int RECEBIMENTOS_SIMULTANEOS = 2;
// Most entries of any kind a package may list: the largest search a package
// can hold (meta.json, its three files and two records per company), and no
// more.
inline constexpr std::size_t MEMBROS_MAXIMOS = 4 + 2 * static_cast<std::size_t>(LIMITE_MAXIMO);
// A search folder's own copy of its index entry, written with every change
// of the entry; the index is made again from these when it is damaged.
inline constexpr const char* ARQUIVO_ENTRADA = "pesquisa.json";
// The name of a receipt's temporary folder in the library root begins with
// this mark, which no search identifier can carry.
inline constexpr std::string_view MARCA_RECEBIMENTO = ".recebendo-";
// So begins the name of an exclusion list's temporary file in "exclusoes";
// no list identifier can.
inline constexpr std::string_view MARCA_ENVIO_EXCLUSAO = ".enviando-";

// At most this many exclusion lists are read at once; one more is refused
// with Sobrecarga (503 and Retry-After) before its body is read.
inline constexpr int EXCLUSOES_SIMULTANEAS = 2;
// The most companies the exclusion lists of one library hold together:
// QUORVI_COTA_EXCLUSOES, COTA_EXCLUSOES by default (about 45 MB of stored
// bases; a list of every client of a large CRM stays well below it).
inline constexpr std::size_t COTA_EXCLUSOES = 5'000'000;
std::size_t cota_exclusoes();

// One exclusion list being sent: a place among EXCLUSOES_SIMULTANEAS, its
// checked name, and the temporary file in "exclusoes" that the body is
// written to. The file and the place go with the object; a file left by a
// crash is removed at the next start.
class EnvioExclusao {
 public:
  ~EnvioExclusao();
  EnvioExclusao(const EnvioExclusao&) = delete;
  EnvioExclusao& operator=(const EnvioExclusao&) = delete;
  const fs::path& arquivo() const { return arquivo_; }

 private:
  friend class Biblioteca;
  explicit EnvioExclusao(std::atomic<int>& vagas) : vagas_(vagas) {}
  std::atomic<int>& vagas_;
  std::string nome_;
  fs::path arquivo_;
};

// One package being received: a place among the RECEBIMENTOS_SIMULTANEOS and
// a temporary folder of its own in the library root, where the package is
// written (pacote()) and its members unpacked. Both go with the object,
// whatever happened; after a crash the folder is removed at the next start.
class Recebimento {
 public:
  ~Recebimento();
  Recebimento(const Recebimento&) = delete;
  Recebimento& operator=(const Recebimento&) = delete;
  const fs::path& pacote() const { return pacote_; }

 private:
  friend class Biblioteca;
  explicit Recebimento(std::atomic<int>& vagas) : vagas_(vagas) {}
  std::atomic<int>& vagas_;
  fs::path pasta_, pacote_;
};

// The run a job calls. Test hook: tests put a quick one in place of
// rodada::executar.
using Runner = std::function<int(const rodada::ArgumentosRodada&, std::ostream&)>;
// The competences the register mirror lists, newest first (the server's is
// download::listar_competencias of its mirror).
using ListarCompetencias = std::function<std::vector<std::string>()>;
// The upload step of a job that carries a publishing request; filled by the
// platform exchange. Throws EntradaInvalida or FalhaPlataforma; gives the
// platform's answer.
using Enviador = std::function<Json(const fs::path& pasta, const Json& meta,
                                    const std::string& base, const std::string& token)>;

class Biblioteca {
 public:
  Biblioteca(fs::path raiz, fs::path cache);
  ~Biblioteca();
  Biblioteca(const Biblioteca&) = delete;
  Biblioteca& operator=(const Biblioteca&) = delete;

  const fs::path& raiz() const { return raiz_; }
  const fs::path& cache() const { return cache_; }
  fs::path indice_path() const;
  Json ler() const;
  // Under the library mutex. Also writes each entry that changed to
  // ARQUIVO_ENTRADA in its search's folder (when the folder is there), so
  // the folders can give the index back. An index found damaged (there, but
  // no JSON object) is first moved aside as
  // "indice.json.danificado-YYYYMMDD-HHMMSS" with a warning on the error
  // output, and the searches its folders carry are written with `indice`;
  // FalhaES, with nothing written, when it cannot be moved.
  void gravar(const Json& indice) const;
  // The index the searches' folders give: every folder whose
  // ARQUIVO_ENTRADA names it, newest first, the newest "pronta" search with
  // a result file open. Reads only.
  Json reconstruir() const;
  // Counts the index rewrites made by this object, so that whoever keeps what
  // it read can tell a rewrite even when the file's times have not moved.
  std::uint64_t geracao() const { return geracao_.load(); }

  // Called once at start, before serving: settles entries left "lendo",
  // removes what writers killed half-way left (receipt folders, which no
  // index entry can name, and temporary files in the root and in the
  // searches' folders), and imports the initial search into an empty library.
  Json garantir_inicial(const fs::path& csv_origem, const fs::path& revisao_origem);
  fs::path pasta(const std::string& id) const;
  fs::path csv_aberto() const;
  fs::path revisao_aberta() const;
  Json abrir(const std::string& id);
  // {"aberta", "pesquisas", "job": {"rodando", "id", "erro", "log",
  // "plataforma_id"}}. `com_fila` (the hosted platform) adds the job's
  // "dono" ("" for a job nobody queued) and "fila": the waiting starts in
  // order, [{"posicao" (from 1), "dono", "nome", "uf", "limite",
  // "pedido_em"}...].
  Json resumo(bool com_fila = false);

  // A place for one package, with its temporary folder; Sobrecarga when
  // RECEBIMENTOS_SIMULTANEOS are being received, FalhaES when the folder
  // cannot be made.
  std::unique_ptr<Recebimento> comecar_recebimento();
  // Stores the package written to `recebimento.pacote()` as a new search,
  // "pronta" (and opened) when its result table has rows, else "sem
  // resultado"; answers the summary. The archive is read from the file and
  // its members unpacked into the receipt's folder a block at a time, so a
  // receipt holds little memory whatever the package. Throws EntradaInvalida:
  // "pesquisa grande demais" (over the size limit, or over MEMBROS_MAXIMOS
  // entries), "arquivo invalido" (not a ZIP, a refused name, a member declared
  // or found over the member limit, members over the total limit, a member
  // that cannot be read), "pesquisa incompleta" (no meta.json or result
  // table, meta.json not a UTF-8 JSON object), or a validation message.
  // Only a package that passes every check becomes a search: its folder is
  // renamed into place whole, under the library mutex, with its index entry.
  Json receber(Recebimento& recebimento);
  // The same for package bytes in memory (tests and tools).
  Json receber(std::string_view bytes);

  // Starts the background job; answers the summary right after the start.
  // `downloads` (the request's value) counts only when QUORVI_DOWNLOADS is
  // not set; the job's run takes that setting when it is. `competencia` (the
  // request's value, validar_competencia) picks the register's folder: a day
  // as asked, a month or nothing through download::escolher_competencia over
  // what the mirror lists; when it lists any, a folder it does not list is
  // EntradaInvalida "competencia invalida" before anything starts. The entry
  // records the folder as "competencia".
  // `alvo` is the request whose targeting members (validar_filtros) and
  // companies to skip ("pular_revisadas", "excluir": validar_pulos) the search
  // takes; the entry records them.
  // A start while a job runs (or starts wait for it) is Ocupado.
  //
  // `atualizacao` makes the search a refresh of an earlier one: EntradaInvalida
  // "pesquisa invalida" when the library lacks it or its result file,
  // "competencia nao e mais nova" when the chosen competence is not later
  // than the earlier search's. The entry records "origem" and
  // "competencia_origem" after "competencia".
  Json iniciar(const std::string& nome, const std::string& uf, const Json& limite,
               const Json& cnaes, const Json& portes, Runner runner = {},
               std::optional<Json> publicar = std::nullopt, const Json& downloads = Json(),
               const Json& competencia = Json(), const Json& alvo = Json(),
               std::optional<Atualizacao> atualizacao = std::nullopt);
  // The same request (validated at once, with the same failures) started for
  // `dono` (the e-mail of whoever asked) without ever being refused as busy:
  // with no job running it starts now, else it waits at the end of the
  // first-come queue and the job thread starts it when the jobs before it
  // have ended (no publishing request). Its folder and index entry are made
  // only when it starts; the entry then records "dono". The queue lives in
  // memory: starts still waiting when the process ends are not kept.
  // Answers resumo(true) with "posicao": 0 when it started at once, else its
  // place in the queue counted from 1 (1 runs next).
  Json enfileirar(const std::string& dono, const std::string& nome, const std::string& uf,
                  const Json& limite, const Json& cnaes, const Json& portes,
                  const Json& downloads = Json(), const Json& competencia = Json(),
                  const Json& alvo = Json(), Runner runner = {},
                  std::optional<Atualizacao> atualizacao = std::nullopt);
  // The index entry of a search; EntradaInvalida "pesquisa invalida" when the
  // index lists none.
  Json entrada(const std::string& id) const;
  // The comparison a refresh recorded ("diferencas.json" in its folder), or
  // null when the search is no refresh (or its run has not ended).
  // EntradaInvalida "pesquisa invalida" for an unknown search.
  Json diferencas(const std::string& id) const;
  // Where a start that names no day of the register finds its competence:
  // without it, the month asked for or COMPETENCIA_PADRAO (tests, tools).
  // Called before the mutex is taken, so a slow mirror delays only that start.
  void definir_competencias(ListarCompetencias listar);
  // Exclusion lists: companies no search of this library should take
  // (customers, companies already in a CRM), kept in the folder "exclusoes"
  // of the root as "{id}.bases" (the companies' bases, sorted, one a line)
  // and "{id}.json" (its description); lists kept before bases were "{id}.csv"
  // (the normalised CNPJs) and are still read.
  //
  // A list is sent in two steps: comecar_exclusao takes one of
  // EXCLUSOES_SIMULTANEAS places (Sobrecarga beyond, before any byte of the
  // body is read) and checks the name (EntradaInvalida "nome invalido", over
  // 80 characters; empty becomes "Lista de exclusão"); the caller writes the
  // body to envio.arquivo(); criar_exclusao reads that file in one pass into
  // the bases (cadastro::LeitorExclusao) and keeps them. A list named like one
  // the library holds (letter case aside) replaces it under its identifier.
  // The lists together hold at most cota_exclusoes() companies: past it,
  // EntradaInvalida with the numbers. Answers {"id", "nome", "total",
  // "invalidos", "cnpjs"}: "total" the companies, "cnpjs" the entries with a
  // CNPJ (repeats included), "invalidos" those without one; EntradaInvalida
  // "nenhum cnpj valido" when no entry has one.
  std::unique_ptr<EnvioExclusao> comecar_exclusao(const std::string& nome);
  Json criar_exclusao(EnvioExclusao& envio);
  // {"exclusoes": [{"id", "nome", "total", "invalidos", "criado_em"}...]},
  // newest first.
  Json exclusoes() const;
  // A list renamed (the name checked as a new list's; another list's name,
  // letter case aside, is refused in words). Answers its description.
  Json renomear_exclusao(const std::string& id, const std::string& nome);
  // A list deleted: new searches can no longer name it ("exclusao invalida");
  // searches made with it keep their entries and reports of what it
  // skipped. Answers the remaining lists, as exclusoes().
  Json apagar_exclusao(const std::string& id);
  // The stored file of a list (".bases", or ".csv" for an older one);
  // EntradaInvalida "exclusao invalida" when there is none.
  fs::path lista_exclusao(const std::string& id) const;

  // The reviews that other searches of the library hold of the given
  // companies (judged by company base, any status but "nova"):
  // {cnpj: [{"pesquisa", "nome", "status", "nota", "atualizado_em"}...]}, the
  // searches newest first, only for companies that have any. The search
  // `aberta` itself is left out.
  Json memoria(const std::vector<std::string>& cnpjs, const std::string& aberta) const;

  // Records in the entry's "publicacoes" that the search was sent to the
  // platform at `url` ({"url", "em", "plataforma_id"}), so that the page can
  // say so before it is sent there again. Nothing when the entry is gone.
  void marcar_publicada(const std::string& id, const std::string& url,
                        const std::string& plataforma_id);

  // Test hook: the upload step of jobs with a publishing request; plataforma::enviar_token
  // unless replaced (tests put a stand-in here).
  void definir_enviador(Enviador enviador);
  // Waits until no job runs and none waits (tests and orderly shutdown).
  void aguardar_job();

 private:
  class Coletor;
  // Under the lock: makes the identifier of a new search and creates its
  // folder (and the root when missing). Identifiers are the local second plus
  // the name, so the same name and state twice within one second meet a
  // folder or an entry already there: the next free of "{id}-2", "{id}-3"...
  // is taken instead. FalhaES when no folder can be created.
  std::string _pasta_nova(const std::string& nome, const std::string& uf, const Json& indice) const;
  Json _importar(Json indice, const fs::path& csv, const fs::path& revisao, const std::string& nome,
                 const std::string& uf, long long limite);
  // `extras`: members appended after "criado_em" (the search's filters and
  // companies to skip, the search of origin of a received package).
  Json _meta(const std::string& id, const std::string& nome, const std::string& uf,
             long long limite, std::size_t empresas, const std::string& situacao,
             const std::vector<std::string>& cnaes, const std::vector<std::string>& portes,
             const Json& extras = Json()) const;
  // The checks of a start, shared by iniciar and enfileirar (out of the lock
  // but for a moment to read the competence lister).
  PedidoValidado _validar(const std::string& nome, const std::string& uf, const Json& limite,
                          const Json& cnaes, const Json& portes, const Json& downloads,
                          const Json& competencia, const Json& alvo) const;
  // Under the lock: the folder and the "lendo" entry of a starting search,
  // the job record and collector reset for it. FalhaES when the folder or
  // the index cannot be written; nothing changes then.
  std::string _preparar(const PedidoValidado& pedido, const std::string& dono,
                        std::optional<Json> publicar) REQUIRES(trava_);
  // Starts the job thread for a job _preparar made; the caller has counted
  // a stretch of work for it in the life token.
  void _lancar(std::string id, PedidoValidado pedido, Runner runner);
  // The job thread: runs the job, then each waiting start that its end made
  // the job, until none is left.
  void _executar(std::string id, PedidoValidado pedido, Runner runner);
  // One job's run and end; false when the library ended during the run.
  bool _rodar(const std::string& id, const PedidoValidado& pedido, Runner runner);
  // Under the lock, at a job's end: the first waiting start that can be
  // prepared becomes the job (left in `proximo_` for the job thread) and
  // `rodando` stays true; with none, the job ends.
  void _encerrar_job() REQUIRES(trava_);
  // Checks a refresh's earlier search and notes it (with its competence and
  // who asked) in the validated request; without the lock.
  void _preparar_atualizacao(const Atualizacao& atualizacao, PedidoValidado& pedido) const;
  // "pular_revisadas" (a boolean) and "excluir" (identifiers of this
  // library's exclusion lists; EntradaInvalida "exclusao invalida" for one it
  // lacks, "filtro invalido" when not a boolean or a list) of a request.
  void validar_pulos(const Json& pedido, PedidoValidado& validado) const;
  // What an entry records of a validated request beyond the five members.
  static Json _extras(const PedidoValidado& pedido);
  // The run's reviews files (every search of the index but `id`) and
  // exclusion lists of a validated request.
  void _pulos(const std::string& id, const PedidoValidado& pedido, rodada::ArgumentosRodada& args) const;
  void _concluir(const std::string& id, int status, const std::string& erro, bool encerrar = true);
  void _enviar_plataforma(const std::string& id);
  // Under the lock, with no job running: entries still "lendo" belong to no
  // job (a process that stopped during a run, or a job whose last index
  // write failed). Each takes the state its result file gives and an "erro"
  // saying why; the index is rewritten when it can be. True when any was.
  bool _assentar(Json& indice) REQUIRES(trava_);
  // Under the lock, at start: the leftovers garantir_inicial removes.
  void _limpar_sobras(const Json& indice) REQUIRES(trava_);

  fs::path raiz_;
  fs::path cache_;
  std::atomic<int> recebimentos_{0};
  std::atomic<int> exclusoes_em_leitura_{0};
  mutable std::atomic<std::uint64_t> geracao_{0};
  // What each folder's entry file holds as this object last wrote or read
  // it, so a rewrite of the index touches only the entries that changed.
  void _gravar_entradas(const Json& indice) const;
  mutable Trava entradas_trava_;
  mutable std::map<std::string, std::string> entradas_gravadas_ GUARDED_BY(entradas_trava_);
  mutable Trava trava_;  // the library mutex
  struct Job {
    bool rodando = false;
    std::string id, erro, plataforma_id;
    std::string dono;  // who queued it; "" for iniciar
  } job_ GUARDED_BY(trava_);
  struct Espera {  // a start waiting in the queue
    std::string dono;
    PedidoValidado pedido;
    Runner runner;
    std::string pedido_em;
  };
  std::deque<Espera> fila_ GUARDED_BY(trava_);  // never holds anything while no job runs
  struct Proximo {  // a waiting start made the job, for the job thread to run
    std::string id;
    PedidoValidado pedido;
    Runner runner;
  };
  std::optional<Proximo> proximo_ GUARDED_BY(trava_);
  std::shared_ptr<Coletor> coletor_ GUARDED_BY(trava_);
  std::optional<Json> publicar_ GUARDED_BY(trava_);
  Enviador enviador_ GUARDED_BY(trava_);
  ListarCompetencias competencias_ GUARDED_BY(trava_);
  std::condition_variable fim_job_;
  // Shared with the job thread, so that a library destroyed while a run is
  // still going (the process is ending) is never touched by that thread.
  struct Vida;
  std::shared_ptr<Vida> vida_;
};

// receber on a library rooted at `raiz` (its cache folder unused): the whole
// receipt of raw package bytes, for fuzzing and tools.
Json receber_pacote(std::string_view bytes, const fs::path& raiz);

}  // namespace prospeccao::biblioteca
