// The downloads: a fixed set of connection threads that take their work from
// a window of files (the file in hand, then the forecast). A file being
// fetched is a list of stretches of its bytes, each received by at most one
// connection and written at its own place in the partial file. All state
// lives under one mutex, the writes included: a block is written in well
// under a millisecond, and holding the mutex makes a start-over (which
// empties the partial file) exclude any late write of an abandoned answer.
#include "prospeccao/download/downloads.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/http.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::download {

namespace {

constexpr std::uint64_t SEM_FIM = std::numeric_limits<std::uint64_t>::max();
// A stretch is split only when each half is worth a request of its own.
constexpr std::uint64_t METADE_MINIMA = std::uint64_t{4} << 20;
constexpr std::uint64_t ALINHAMENTO = std::uint64_t{64} << 10;
constexpr auto INTERVALO_ESPERANDO = std::chrono::milliseconds(200);

// How a transfer ends other than by its body's end or a failure; never seen
// outside this file.
struct TrechoCompleto {};  // the stretch is whole: the rest of the answer is not needed
struct Obsoleto {};        // the file started over, was given up, or the downloads stop
struct Recomecar {};       // the answer cannot be used: the file starts over

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view cabecalho(const http::ListaCabecalhos& lista, std::string_view nome) {
  for (const auto& [k, v] : lista)
    if (iguais_sem_caixa(k, nome)) return v;
  return {};
}

std::optional<std::uint64_t> numero(std::string_view t) {
  if (t.empty() || t.size() > 19) return std::nullopt;
  std::uint64_t x = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return x;
}

// "bytes a-b/total" or "bytes a-b/*".
struct FaixaRecebida {
  std::uint64_t inicio = 0;
  std::optional<std::uint64_t> total;
};
std::optional<FaixaRecebida> ler_faixa(std::string_view v) {
  constexpr std::string_view prefixo = "bytes ";
  if (v.size() < prefixo.size() || !iguais_sem_caixa(v.substr(0, prefixo.size()), prefixo))
    return std::nullopt;
  v.remove_prefix(prefixo.size());
  auto traco = v.find('-'), barra = v.find('/');
  if (traco == std::string_view::npos || barra == std::string_view::npos || barra < traco)
    return std::nullopt;
  auto inicio = numero(v.substr(0, traco));
  auto ultimo = numero(v.substr(traco + 1, barra - traco - 1));
  if (!inicio || !ultimo || *ultimo < *inicio) return std::nullopt;
  FaixaRecebida f{*inicio, std::nullopt};
  std::string_view total = v.substr(barra + 1);
  if (total != "*") {
    f.total = numero(total);
    if (!f.total || *f.total <= *ultimo) return std::nullopt;
  }
  return f;
}

[[noreturn]] void falha_sistema(const std::string& o_que, const fs::path& p);

// The ETag kept beside a cached file; "" when there is none.
std::string etag_guardada(const fs::path& arquivo) {
  std::ifstream in(caminho_etag(arquivo), std::ios::binary);
  std::string r;
  if (in) std::getline(in, r);
  return r;
}

std::string outro_tamanho(std::uint64_t recebido, std::uint64_t listado) {
  return "tamanho " + std::to_string(recebido) + " em vez dos " + std::to_string(listado) + " listados";
}

// The weak comparison: a server may write the same tag weak ("W/...") in
// one answer and strong in another (Apache, for a file changed in the last
// second).
bool mesma_etag(std::string_view a, std::string_view b) {
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

// Written after the file takes its name: a file without it (a crash in
// between) is checked by its size alone.
void guardar_etag(const fs::path& arquivo, const std::string& etag) {
  std::error_code ec;
  if (etag.empty()) {
    fs::remove(caminho_etag(arquivo), ec);
    return;
  }
  std::ofstream out(caminho_etag(arquivo), std::ios::binary | std::ios::trunc);
  out << etag << '\n';
  if (!out.flush()) falha_sistema("nao foi possivel gravar", caminho_etag(arquivo));
}

[[noreturn]] void falha_sistema(const std::string& o_que, const fs::path& p) {
  throw std::system_error(errno, std::generic_category(), o_que + " " + p.string());
}

void gravar_em(int fd, const char* dados, std::size_t n, std::uint64_t pos, const fs::path& p) {
  while (n > 0) {
    long long w = sistema::escrever_em(fd, dados, n, pos);
    if (w < 0) {
      if (errno == EINTR) continue;
      falha_sistema("nao foi possivel gravar", p);
    }
    dados += w;
    n -= static_cast<std::size_t>(w);
    pos += static_cast<std::uint64_t>(w);
  }
}

// A stretch [inicio, fim) of a file; [inicio, gravado) is on disk.
struct Trecho {
  std::uint64_t inicio = 0, gravado = 0, fim = SEM_FIM;
  int dono = -1;        // the connection receiving it, or none
  bool retomavel = true;  // false while the connection that failed on it waits
};

struct Arquivo {
  ArquivoRemoto remoto;
  fs::path destino, parcial;
  enum class Situacao { nova, baixando, pronta, falhou } situacao = Situacao::nova;
  std::uint64_t tamanho = 0;  // pronta
  std::exception_ptr erro;    // falhou

  // While baixando:
  std::vector<Trecho> trechos;
  std::optional<std::uint64_t> total;
  bool faixas = false;      // may be split among connections
  bool sem_faixas = false;  // the server answered a Range with the whole file
  int fd = -1;              // the partial file, opened at the first byte
  std::uint64_t recebido = 0;
  int falhas = 0;
  bool desistindo = false;  // the third failure: no new request
  bool concluindo = false;  // whole: being flushed and renamed
  bool forcar = false;      // the last failure was a full device
  std::string ultima;       // the last failure's message, in the library's words
  std::string ultima_causa; // the same for a person (FalhaES::mensagem)
  // Changes whenever the stretches are replaced (start-over, end): answers
  // of an older generation are dropped.
  std::atomic<int> geracao{0};

  bool completo() const {
    if (!total) return false;
    std::uint64_t coberto = 0;
    for (const Trecho& t : trechos) {
      if (t.gravado != t.fim) return false;
      coberto += t.fim - t.inicio;
    }
    return coberto == *total;
  }
};

// One request: a connection receiving one stretch of one file.
struct Tarefa {
  Arquivo* arquivo = nullptr;
  std::size_t trecho = 0;
  int geracao = 0;
  bool faixa = false;  // asks with Range from the stretch's first missing byte
  int conexao = 0;
};

}  // namespace

fs::path caminho_etag(const fs::path& arquivo) {
  fs::path p = arquivo;
  p += ".etag";
  return p;
}

struct Downloads::Estado {
  fs::path cache;
  std::size_t conexoes;
  Ambiente amb;

  // The files' states (Arquivo) are under m as well; the analysis checks
  // the members below and the functions marked REQUIRES(m).
  Trava m;
  std::condition_variable trabalho;  // connections: work to take, or stop
  std::condition_variable mudou;     // obter: a file changed state
  Trava espaco ACQUIRED_AFTER(m);    // one space freeing at a time; taken after m, never before
  bool parar GUARDED_BY(m) = false;
  std::atomic<bool> parando{false};

  std::map<std::string, std::unique_ptr<Arquivo>> arquivos GUARDED_BY(m);
  Arquivo* atual GUARDED_BY(m) = nullptr;  // the file in hand, first of the window
  bool lendo GUARDED_BY(m) = false;        // ... still being read: never deleted
  std::vector<Arquivo*> previsao GUARDED_BY(m);
  JaLidos lidos GUARDED_BY(m);
  std::vector<std::thread> threads;

  Arquivo& registrar(const ArquivoRemoto& r) REQUIRES(m) {
    auto& a = arquivos[r.nome];
    if (!a) {
      a = std::make_unique<Arquivo>();
      a->remoto = r;
      a->destino = cache / r.nome;
      a->parcial = a->destino;
      a->parcial += ".parcial";
    }
    return *a;
  }

  // The file in hand and up to N files of the forecast after it; with one
  // connection, the file in hand alone.
  std::vector<Arquivo*> janela() const REQUIRES(m) {
    std::vector<Arquivo*> j;
    std::size_t adiante = conexoes == 1 ? 0 : conexoes;
    std::size_t teto = (atual ? 1 : 0) + adiante;
    if (atual) j.push_back(atual);
    for (Arquivo* a : previsao) {
      if (j.size() >= teto) break;
      if (a != atual) j.push_back(a);
    }
    return j;
  }

  // Under m. A file of more than 0 bytes under the name is used as it is,
  // unless the source lists another size or another ETag for it.
  bool achar_no_cache(Arquivo& a) REQUIRES(m) {
    std::error_code ec;
    auto tamanho = fs::file_size(a.destino, ec);
    if (ec || tamanho == 0 || !fs::is_regular_file(a.destino, ec)) return false;
    if (a.remoto.tamanho && *a.remoto.tamanho != tamanho) return false;
    if (!a.remoto.etag.empty()) {
      std::string guardada = etag_guardada(a.destino);
      if (!guardada.empty() && !mesma_etag(guardada, a.remoto.etag)) return false;  // republished
    }
    a.situacao = Arquivo::Situacao::pronta;
    a.tamanho = tamanho;
    mudou.notify_all();
    return true;
  }

  void verificar(const Tarefa& t) const REQUIRES(m) {
    if (parar || t.arquivo->geracao.load() != t.geracao) throw Obsoleto{};
  }

  void comecar(Arquivo& a) REQUIRES(m) {
    a.situacao = Arquivo::Situacao::baixando;
    a.trechos = {Trecho{}};
    a.total.reset();
    a.faixas = a.sem_faixas = a.desistindo = a.forcar = a.concluindo = false;
    a.recebido = 0;
    a.falhas = 0;
    a.ultima.clear();
  }

  // Under m. The next request for connection `id`. The file the run waits
  // for comes first (started, resumed, or shared), so that its scan can
  // begin while the files ahead arrive; then the files ahead in order
  // (started or resumed), then a share of the earliest of them still coming.
  bool escolher(int id, Tarefa& t) REQUIRES(m) {
    std::vector<Arquivo*> j = janela();
    if (atual && (comecar_ou_retomar(id, *atual, t) || repartir(id, *atual, t))) return true;
    for (Arquivo* a : j)
      if (comecar_ou_retomar(id, *a, t)) return true;
    for (Arquivo* a : j)
      if (repartir(id, *a, t)) return true;
    return false;
  }

  bool comecar_ou_retomar(int id, Arquivo& a, Tarefa& t) REQUIRES(m) {
    if (a.situacao == Arquivo::Situacao::nova) {
      if (achar_no_cache(a)) return false;
      comecar(a);
      a.trechos[0].dono = id;
      t = Tarefa{&a, 0, a.geracao.load(), false, id};
      return true;
    }
    if (a.situacao != Arquivo::Situacao::baixando || a.desistindo || a.concluindo) return false;
    // A failure after the last byte (a full device noticed late) leaves a
    // whole file that a new attempt only has to finish.
    bool completo = a.completo();
    for (std::size_t i = 0; i < a.trechos.size(); ++i) {
      Trecho& r = a.trechos[i];
      if (r.dono >= 0 || !r.retomavel || (r.gravado >= r.fim && !completo)) continue;
      r.dono = id;
      t = Tarefa{&a, i, a.geracao.load(), r.gravado > 0, id};
      return true;
    }
    return false;
  }

  // Takes over the second half of the largest stretch another connection
  // still has to receive, when each half is worth a request.
  bool repartir(int id, Arquivo& a, Tarefa& t) REQUIRES(m) {
    if (a.situacao != Arquivo::Situacao::baixando || a.desistindo || a.concluindo || !a.faixas)
      return false;
    Trecho* maior = nullptr;
    for (Trecho& r : a.trechos)
      if (r.dono >= 0 && r.fim != SEM_FIM && (!maior || r.fim - r.gravado > maior->fim - maior->gravado))
        maior = &r;
    if (!maior || maior->fim - maior->gravado < 2 * METADE_MINIMA) return false;
    std::uint64_t meio = maior->gravado + (maior->fim - maior->gravado) / 2;
    meio -= meio % ALINHAMENTO;
    Trecho novo{meio, meio, maior->fim, id, true};
    maior->fim = meio;  // its connection stops there
    a.trechos.push_back(novo);
    t = Tarefa{&a, a.trechos.size() - 1, a.geracao.load(), true, id};
    return true;
  }

  void conexao(int id) {
    for (;;) {
      Tarefa t;
      {
        Guarda l(m);
        while (!parar && !escolher(id, t)) l.esperar(trabalho);
        if (parar) return;
      }
      executar(t);
    }
  }

  void executar(Tarefa& t) {
    try {
      liberar(t);
      try {
        transferir(t);
      } catch (const TrechoCompleto&) {
      }
      concluir_trecho(t);
    } catch (const Obsoleto&) {
    } catch (const Recomecar&) {
    } catch (const std::system_error& e) {  // file system, write and rename failures
      const bool cheio = e.code() == std::errc::no_space_on_device;
      falhar(t, e.what(),
             cheio ? "o disco do servidor está cheio." : "o servidor não conseguiu gravar o arquivo no cache.",
             cheio);
    } catch (const FalhaES& e) {  // network failures, HTTP error statuses, time-outs
      // The cause follows "...do espelho do cadastro: ", so it starts in lower case.
      std::string causa = e.mensagem();
      if (!causa.empty() && causa[0] >= 'A' && causa[0] <= 'Z') causa[0] = static_cast<char>(causa[0] - 'A' + 'a');
      falhar(t, e.what(), causa, false);
    } catch (...) {  // neither: a bad address, for instance; no further attempt
      Guarda l(m);
      if (!parar && t.arquivo->geracao.load() == t.geracao) encerrar(*t.arquivo, std::current_exception());
    }
  }

  // Frees space for one request; the destination, the other downloads in
  // flight and the file being read are spared. The record of what is in use
  // is taken under m, and `espaco` before m goes: a file started after the
  // record opens its partial file (abrir_parcial, under `espaco`) only once
  // this freeing has ended, and obter hands a file to the run only then too,
  // so nothing this record misses can be deleted while it is used.
  void liberar(const Tarefa& t) {
    EmUso uso;
    JaLidos lidos_agora;
    Guarda l(m);
    verificar(t);
    for (const auto& [nome, a] : arquivos) {
      if (a->situacao != Arquivo::Situacao::baixando) continue;
      uso.arquivos.insert(a->destino);
      if (a.get() != t.arquivo && a->total) uso.reserva += *a->total - std::min(*a->total, a->recebido);
    }
    if (atual && lendo) uso.arquivos.insert(atual->destino);
    const bool forcar = t.arquivo->forcar;
    t.arquivo->forcar = false;
    const bool com_lidos = t.arquivo->remoto.com_lidos;
    if (com_lidos) lidos_agora = lidos;
    const fs::path destino = t.arquivo->destino;
    Guarda g(espaco);
    l.soltar();  // the freeing reads the disk: the others go on meanwhile
    liberar_espaco(cache, destino, com_lidos ? &lidos_agora : nullptr, forcar, amb, &uso);
  }

  void transferir(Tarefa& t) {
    Arquivo& a = *t.arquivo;
    http::Opcoes op;
    op.cabecalhos = {{"User-Agent", "quorvi-prospeccao/0.1"}};
    op.cabecalhos.insert(op.cabecalhos.end(), a.remoto.cabecalhos.begin(), a.remoto.cabecalhos.end());
    op.tempo_limite = amb.tempo_limite;
    op.seguir_redirecionamentos = !a.remoto.mesmo_servidor;
    {
      Guarda l(m);
      verificar(t);
      const Trecho& r = a.trechos[t.trecho];
      if (r.gravado == r.fim) return;  // nothing left to ask for
      // The rest of the file, or one inner stretch.
      if (t.faixa) {
        bool ate_o_fim = r.fim == SEM_FIM || (a.total && r.fim == *a.total);
        op.cabecalhos.emplace_back("Range", "bytes=" + std::to_string(r.gravado) + "-" +
                                                (ate_o_fim ? "" : std::to_string(r.fim - 1)));
        // A file republished meanwhile comes whole (200), and starts over.
        // Only a strong tag may guard a range.
        if (!a.remoto.etag.empty() && a.remoto.etag.substr(0, 2) != "W/")
          op.cabecalhos.emplace_back("If-Range", a.remoto.etag);
      }
    }
    op.interromper = [this, &t] { return parando.load() || t.arquivo->geracao.load() != t.geracao; };
    op.ao_responder = [this, &t](long status, const http::ListaCabecalhos& c) { responder(t, status, c); };
    http::baixar_corpo(a.remoto.url, op, BLOCO,
                       [this, &t](const char* d, std::size_t n) { escrever(t, d, n); });
  }

  // Under m. Replaces the stretches by one from the first byte, owned by `t`
  // (which then writes its answer from there) or by nobody.
  void recomecar(Arquivo& a, Tarefa* t) REQUIRES(m) {
    ++a.geracao;
    a.trechos = {Trecho{}};
    a.total.reset();
    a.faixas = false;
    a.sem_faixas = true;
    a.recebido = 0;
    if (a.fd >= 0 && sistema::truncar(a.fd, 0) != 0) falha_sistema("nao foi possivel esvaziar", a.parcial);
    if (t) {
      a.trechos[0].dono = t->conexao;
      t->trecho = 0;
      t->geracao = a.geracao.load();
      t->faixa = false;
    }
    trabalho.notify_all();
  }

  // The answer's status and headers, before its body.
  void responder(Tarefa& t, long status, const http::ListaCabecalhos& c) {
    Arquivo& a = *t.arquivo;
    Guarda l(m);
    verificar(t);
    if (status >= 400) {
      // A stretch past the server's end: its file is not the one partly here.
      if (t.faixa && status == 416) {
        recomecar(a, nullptr);
        throw Recomecar{};
      }
      return;  // the HTTP layer fails with the status
    }
    if (status >= 300 && status < 400) throw FalhaES("redirecionamento recusado");
    auto comprimento = numero(cabecalho(c, "Content-Length"));
    if (t.faixa && status == 206) {
      auto f = ler_faixa(cabecalho(c, "Content-Range"));
      Trecho& r = a.trechos[t.trecho];
      if (f && f->inicio == r.gravado && (!a.total || !f->total || *f->total == *a.total)) {
        if (!a.total && f->total) a.total = f->total;
        if (a.total) r.fim = std::min(r.fim, *a.total);
        return;
      }
      // Bytes from elsewhere than asked: nothing here can be trusted.
      recomecar(a, nullptr);
      throw Recomecar{};
    }
    if (t.faixa) {
      // The server ignored the Range and sends the whole file: start over
      // with this answer.
      recomecar(a, &t);
    } else if (a.total && comprimento && *comprimento != *a.total) {
      recomecar(a, &t);  // the file is not the one partly here
    }
    // A file the source lists with another size (republished since the
    // listing) is not worth receiving.
    if (a.remoto.tamanho && comprimento && *comprimento != *a.remoto.tamanho)
      throw FalhaES(outro_tamanho(*comprimento, *a.remoto.tamanho));
    Trecho& r = a.trechos[t.trecho];
    if (!a.total && comprimento) a.total = comprimento;
    if (r.fim == SEM_FIM && a.total) r.fim = *a.total;
    // Only an HTTP server that says so gets several requests for one file.
    a.faixas = status == 200 && !a.sem_faixas && a.total &&
               cabecalho(c, "Accept-Ranges").find("bytes") != std::string_view::npos;
    if (a.faixas) trabalho.notify_all();  // idle connections may help
  }

  void abrir_parcial(Arquivo& a) REQUIRES(m) {
    // Never while space is being freed, which deletes stray partial files.
    Guarda g(espaco);
    a.fd = sistema::abrir(a.parcial, O_WRONLY | O_CREAT | O_TRUNC);
    if (a.fd < 0) falha_sistema("nao foi possivel gravar", a.parcial);
  }

  // One block of the body, written at its place; the stretch's end stops the
  // answer.
  void escrever(Tarefa& t, const char* dados, std::size_t n) {
    Arquivo& a = *t.arquivo;
    std::uint64_t recebido;
    bool fim;
    {
      Guarda l(m);
      verificar(t);
      if (a.fd < 0) abrir_parcial(a);
      Trecho& r = a.trechos[t.trecho];
      std::uint64_t k = r.fim == SEM_FIM ? n : std::min<std::uint64_t>(n, r.fim - r.gravado);
      gravar_em(a.fd, dados, static_cast<std::size_t>(k), r.gravado, a.parcial);
      r.gravado += k;
      a.recebido += k;
      recebido = a.recebido;
      fim = k < n || r.gravado == r.fim;
    }
    if (amb.progresso) amb.progresso(recebido);
    if (fim) throw TrechoCompleto{};
  }

  // The stretch's answer ended; the last stretch of a file makes it whole:
  // flushed, checked against its size, and renamed.
  void concluir_trecho(Tarefa& t) {
    Arquivo& a = *t.arquivo;
    int fd;
    std::uint64_t total;
    {
      Guarda l(m);
      verificar(t);
      Trecho& r = a.trechos[t.trecho];
      if (r.fim == SEM_FIM) {  // no size announced: the body's end decides
        r.fim = r.gravado;
        a.total = r.gravado;
      }
      if (r.gravado < r.fim)
        throw FalhaES("resposta incompleta: " + std::to_string(r.gravado - r.inicio) + " de " +
                      std::to_string(r.fim - r.inicio) + " bytes");
      r.dono = -1;
      if (!a.completo()) {
        trabalho.notify_all();
        return;
      }
      ++a.geracao;  // nothing more to receive; this connection ends the file
      t.geracao = a.geracao.load();
      a.concluindo = true;
      if (a.fd < 0) abrir_parcial(a);  // an empty body
      fd = a.fd;
      a.fd = -1;
      total = *a.total;
    }
    try {
      if (!sistema::sincronizar(fd) && errno != EINVAL) falha_sistema("nao foi possivel gravar", a.parcial);
      auto estado = sistema::estado(fd);
      if (!estado) falha_sistema("nao foi possivel ler", a.parcial);
      auto tamanho = estado->tamanho;
      if (tamanho > total && sistema::truncar(fd, total) != 0)
        falha_sistema("nao foi possivel gravar", a.parcial);
      if (tamanho < total)
        throw FalhaES("tamanho " + std::to_string(tamanho) + " em vez de " + std::to_string(total));
      if (a.remoto.tamanho && total != *a.remoto.tamanho)
        throw FalhaES(outro_tamanho(total, *a.remoto.tamanho));
      int rc = sistema::fechar(fd);
      fd = -1;
      if (rc != 0) falha_sistema("nao foi possivel gravar", a.parcial);
      if (auto ec = sistema::substituir(a.parcial, a.destino))
        throw fs::filesystem_error("nao foi possivel gravar", a.parcial, a.destino, ec);
      guardar_etag(a.destino, a.remoto.etag);
    } catch (...) {
      if (fd >= 0) sistema::fechar(fd);
      // The next attempt fetches the file again from the first byte.
      Guarda l(m);
      a.concluindo = false;
      if (parar || a.geracao.load() != t.geracao) throw Obsoleto{};
      recomecar(a, &t);
      throw;
    }
    Guarda l(m);
    a.situacao = Arquivo::Situacao::pronta;
    a.tamanho = total;
    a.trechos.clear();
    mudou.notify_all();
    trabalho.notify_all();
  }

  // Waits after a failure: the caller's wait when given, else a sleep that
  // ends when the downloads stop.
  void esperar(Guarda& l, std::chrono::seconds s) REQUIRES(m) {
    if (amb.esperar) {
      m.unlock();  // l's mutex: taken back before l ends
      amb.esperar(s);
      m.lock();
    } else {
      const auto limite = std::chrono::steady_clock::now() + s;
      while (!parar && l.esperar_ate(trabalho, limite)) {
      }
    }
  }

  // A failed request: its stretch waits to be resumed, or, at the third
  // failure of the file, the file is given up.
  void falhar(const Tarefa& t, const std::string& mensagem, const std::string& causa, bool cheio) {
    Arquivo& a = *t.arquivo;
    Guarda l(m);
    if (parar || a.geracao.load() != t.geracao) return;
    Trecho& r = a.trechos[t.trecho];
    r.dono = -1;
    r.retomavel = false;
    a.ultima = mensagem;
    a.ultima_causa = causa;
    if (cheio) a.forcar = true;  // the next request frees space by force
    if (a.desistindo) return;
    int falhas = ++a.falhas;
    bool ultima = falhas >= 3;
    if (ultima) a.desistindo = true;
    esperar(l, std::chrono::seconds(2 * falhas));
    if (parar) return;
    if (ultima)
      encerrar(a, std::make_exception_ptr(FalhaES(
                      "Não foi possível baixar " + a.remoto.nome + " do espelho do cadastro: " + a.ultima_causa,
                      "nao baixou " + a.remoto.nome + ": " + a.ultima)));
    else if (a.geracao.load() == t.geracao)
      a.trechos[t.trecho].retomavel = true;
    trabalho.notify_all();
  }

  // Under m. The file is given up: no partial file is left.
  void encerrar(Arquivo& a, std::exception_ptr erro) REQUIRES(m) {
    ++a.geracao;
    a.situacao = Arquivo::Situacao::falhou;
    a.erro = std::move(erro);
    a.trechos.clear();
    apagar_parcial(a);
    mudou.notify_all();
  }

  static void apagar_parcial(Arquivo& a) {
    if (a.fd >= 0) sistema::fechar(a.fd);
    a.fd = -1;
    std::error_code ec;
    fs::remove(a.parcial, ec);
  }
};

Downloads::Downloads(fs::path cache, std::size_t conexoes, const Ambiente& amb, JaLidos lidos)
    : e_(std::make_unique<Estado>()) {
  e_->cache = std::move(cache);
  e_->conexoes = std::clamp<std::size_t>(conexoes, 1, MAXIMO_DOWNLOADS);
  e_->amb = amb;
  e_->lidos = std::move(lidos);
  fs::create_directories(e_->cache);
  for (std::size_t i = 0; i < e_->conexoes; ++i)
    e_->threads.emplace_back([this, i] { e_->conexao(static_cast<int>(i)); });
}

Downloads::~Downloads() {
  {
    Guarda l(e_->m);
    e_->parar = true;
    e_->parando = true;
  }
  e_->trabalho.notify_all();
  e_->mudou.notify_all();
  for (auto& t : e_->threads) t.join();
  for (auto& [nome, a] : e_->arquivos)
    if (a->situacao == Arquivo::Situacao::baixando) Estado::apagar_parcial(*a);
}

std::uint64_t Downloads::obter(const ArquivoRemoto& arquivo, std::vector<ArquivoRemoto> depois,
                               const std::function<void(std::uint64_t)>& esperando) {
  Estado& e = *e_;
  Guarda l(e.m);
  Arquivo& a = e.registrar(arquivo);
  e.atual = &a;
  e.lendo = true;
  e.previsao.clear();
  for (const auto& d : depois) e.previsao.push_back(&e.registrar(d));
  e.trabalho.notify_all();
  for (;;) {
    if (a.situacao == Arquivo::Situacao::nova) e.achar_no_cache(a);
    if (a.situacao == Arquivo::Situacao::pronta) {
      // A freeing whose record of the files in use was taken before this
      // file became the one in hand may still be deleting: it ends first,
      // and the file is looked for after it (the next freeings spare it).
      { Guarda g(e.espaco); }
      std::error_code ec;
      auto tamanho = fs::file_size(a.destino, ec);
      if (!ec && (tamanho > 0 || a.tamanho == 0)) return tamanho;
      // Deleted to make room since it came: fetched again.
      a.situacao = Arquivo::Situacao::nova;
      e.trabalho.notify_all();
      continue;
    }
    if (a.situacao == Arquivo::Situacao::falhou) std::rethrow_exception(a.erro);
    l.esperar_ate(e.mudou, std::chrono::steady_clock::now() + INTERVALO_ESPERANDO);
    if (esperando && a.situacao == Arquivo::Situacao::baixando) {
      std::uint64_t recebido = a.recebido;
      l.soltar();
      esperando(recebido);
      l.tomar();
    }
  }
}

void Downloads::prever(std::vector<ArquivoRemoto> depois) {
  Guarda l(e_->m);
  e_->previsao.clear();
  for (const auto& d : depois) e_->previsao.push_back(&e_->registrar(d));
  e_->trabalho.notify_all();
}

void Downloads::lido(const fs::path& caminho) {
  Guarda l(e_->m);
  e_->lidos.insert(caminho);
  if (e_->atual && e_->atual->destino == caminho) e_->lendo = false;
}

}  // namespace prospeccao::download
