/*
 * Keeps the queue, its reviews, their JSON text and the compressed reply in memory, reading a file
 * again when its identity changes. `foto` gathers companies and reviews, `revisoes_da_fila` joins
 * them as text, and `comprimida` and `resposta_comprimida` compress that, reusing blocks whose
 * text stayed the same. Writes enter through `revisar`, which queues a change; the request that
 * gets TRAVA writes the waiting changes of its file together. The caches have a lock each and hand
 * out shared pointers, so a reader keeps its version after a cache moves on.
 */
#include "prospeccao/fila/memoria_fila.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/revisoes/historico.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/rodada/leitura.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/paralelo.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/tempo.h"

namespace prospeccao::fila {

using namespace revisoes;
using exportar::CabecaFila;
using exportar::CsvIlegivel;
using exportar::ler_empresas_csv;

namespace {

// Size and times show a rewrite in place; device and inode show a file replaced by another under
// the same name.
Identidade de_estado(const sistema::Estado& e) {
  Identidade id;
  id.dispositivo = e.dispositivo;
  id.inode = e.inode;
  id.tamanho = e.tamanho;
  id.modificado_ns = e.modificado_ns;
  id.mudado_ns = e.mudado_ns;
  return id;
}

// A file read together with the identity of what was read: the descriptor's
// own stat, so the bytes and the identity belong to the same file even when
// it is replaced meanwhile.
struct Lido {
  Identidade id;
  bool regular = false;
  std::optional<std::string> bytes;  // nothing when it could not be read
};

// Nothing means there is no file to speak of. A result without bytes means something is there that
// could not be read, which callers treat differently.
std::optional<Lido> ler_com_identidade(const fs::path& caminho) {
  int fd = sistema::abrir(caminho, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    // There but not readable (permissions): its identity still counts.
    auto id = identidade(caminho);
    if (!id) return std::nullopt;
    Lido l;
    l.id = *id;
    auto e = sistema::estado(caminho);
    l.regular = e && e->regular;
    return l;
  }
  Lido l;
  auto e = sistema::estado(fd);
  if (!e) {
    sistema::fechar(fd);
    return std::nullopt;
  }
  l.id = de_estado(*e);
  l.regular = e->regular;
  if (l.regular) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(e->tamanho));
    std::size_t ja = 0;
    bool ok = true;
    for (;;) {
      // The end is found by a read of zero bytes, not by the size. A file of 1000 bytes fills its
      // buffer, grows it to 66536, reads 0 and is cut back to 1000.
      if (ja == bytes.size()) bytes.resize(bytes.size() + 65536);  // grew since fstat
      long long n = sistema::ler(fd, bytes.data() + ja, bytes.size() - ja);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      ja += static_cast<std::size_t>(n);
    }
    bytes.resize(ja);
    // A read that failed midway leaves `bytes` unset, so a partial file is not taken for a whole
    // one.
    if (ok) l.bytes = std::move(bytes);
  }
  sistema::fechar(fd);
  return l;
}

// Ends in two braces: one closes the review, the other the company, whose own brace `montar_fila`
// removed. The texts built in `revisoes_da_fila` must keep this form.
constexpr std::string_view REVISAO_NOVA = ", \"revisao\": {\"status\": \"nova\", \"nota\": \"\"}}";

// Leaves the list of companies open; the tail made by `RespostaFila` begins with the bracket that
// closes it.
std::string cabeca_de(const std::string& competencia, const std::string& coletado_em) {
  return "{\"competencia\": " + json_linha(Json(competencia), true) +
         ", \"coletado_em\": " + json_linha(Json(coletado_em), true) + ", \"empresas\": [";
}

// Stores the companies as ready JSON text, so a reply can be put together without serialising them
// again. `trechos` and `cnpjs` grow together: index i is the same company in both.
std::shared_ptr<const FilaLida> montar_fila(std::string_view bytes) {
  auto f = std::make_shared<FilaLida>();
  CabecaFila c = ler_empresas_csv(bytes, [&](Json&& e) {
    // The separator belongs to the piece it precedes, and the first piece has none.
    // `FilaLida::empresa` counts on exactly these two characters.
    std::string texto = f->trechos.empty() ? std::string() : std::string(", ");
    texto += json_linha(e, true);
    texto.pop_back();  // the closing brace: the review goes in before it
    // Running sum of the pieces, without the head; it feeds the reply's length and the limit on
    // kept queues.
    f->bytes += texto.size();
    f->trechos.push_back(std::move(texto));
    const Json& cnpj = membro(e, "cnpj");
    // A CNPJ that is not text is stored as an empty string rather than skipped, which keeps the
    // indexes aligned.
    f->cnpjs.push_back(cnpj.is_string() ? cnpj.get<std::string>() : std::string());
    f->posicoes.emplace(f->cnpjs.back(), f->cnpjs.size() - 1);
  });
  f->competencia = std::move(c.competencia);
  f->coletado_em = std::move(c.coletado_em);
  f->cabeca = cabeca_de(f->competencia, f->coletado_em);
  return f;
}

}  // namespace

std::optional<Identidade> identidade(const fs::path& caminho) {
  auto e = sistema::estado(caminho);
  if (!e) return std::nullopt;
  return de_estado(*e);
}

// Undoes what `montar_fila` did to the text: from the second company on the leading separator
// goes, and the closing brace comes back. An index out of range throws from `at`.
Json FilaLida::empresa(std::size_t i) const {
  std::string_view t = trechos.at(i);
  if (i > 0) t.remove_prefix(2);
  std::string texto(t);
  texto += '}';
  return Json::parse(texto);
}

Json FilaLida::empresas() const {
  Json e = Json::array();
  for (std::size_t i = 0; i < trechos.size(); ++i) e.push_back(empresa(i));
  return e;
}

std::string_view RevisoesDaFila::trecho(std::size_t i) const {
  // A negative index stands for a company without an entry in the reviews.
  std::int32_t k = qual[i];
  return k < 0 ? REVISAO_NOVA : std::string_view(textos[static_cast<std::size_t>(k)]);
}

Json pacote_de(const FotoFila& foto) {
  // These values stay when there is no queue, so the package keeps its shape with an empty list
  // and a total of 0.
  Json pacote = {{"competencia", ""}, {"coletado_em", ""}, {"empresas", Json::array()}};
  if (foto.fila) {
    pacote["competencia"] = foto.fila->competencia;
    pacote["coletado_em"] = foto.fila->coletado_em;
    pacote["empresas"] = com_revisao(foto.fila->empresas(), foto.revisoes ? foto.revisoes->mapa : Json::object());
  }
  // The member exists only when a library is in use, and is null when no view was taken.
  if (foto.com_biblioteca) pacote["pesquisa"] = foto.aberta ? foto.aberta->pesquisa : Json();
  pacote["total"] = pacote["empresas"].size();
  return pacote;
}

Json aptas_de(const FotoFila& foto) {
  // Only the approved companies' records are read back from their text.
  Json aptas = Json::array();
  if (foto.fila && foto.revisoes) {
    auto entradas = entradas_por_cnpj(foto.revisoes->mapa);
    for (std::size_t i = 0; i < foto.fila->tamanho(); ++i) {
      auto it = entradas.find(foto.fila->cnpjs[i]);
      // No entry means no approval, so the company's text is not even parsed.
      if (it == entradas.end()) continue;
      Json revisao = revisao_da_entrada(*it->second);
      if (revisao["status"] != "apta") continue;
      Json e = foto.fila->empresa(i);
      e["revisao"] = std::move(revisao);
      aptas.push_back(std::move(e));
    }
  }
  Json pacote = {{"empresas", std::move(aptas)}};
  if (foto.com_biblioteca) pacote["pesquisa"] = foto.aberta ? foto.aberta->pesquisa : Json();
  return pacote;
}

std::string csv_aptas_de(const FotoFila& foto) { return csv_aptas(aptas_de(foto)); }

// Prepares a reply in pieces that point into the shared queue and reviews instead of copying them.
// The length is known before anything is sent.
RespostaFila::RespostaFila(const FotoFila& foto, std::shared_ptr<const RevisoesDaFila> revisoes)
    : fila_(foto.fila), revisoes_(std::move(revisoes)) {
  n_ = fila_ ? fila_->tamanho() : 0;
  if (!fila_) cabeca_ = cabeca_de("", "");
  cauda_ = "]";
  if (foto.com_biblioteca) {
    cauda_ += ", \"pesquisa\": ";
    cauda_ += foto.aberta ? foto.aberta->pesquisa_texto : std::string("null");
  }
  cauda_ += ", \"total\": " + std::to_string(n_) + "}";
  // Must equal the sum of all that `parte` returns. `revisoes_->bytes` already includes the
  // default text of companies without an entry; without reviews that text is counted n times.
  tamanho_ = (fila_ ? fila_->cabeca.size() + fila_->bytes : cabeca_.size()) + cauda_.size() +
             (revisoes_ ? revisoes_->bytes : n_ * REVISAO_NOVA.size());
}

// There are 2n + 2 parts: head, then company and review in turn, then tail. With two companies, 0
// is the head, 1 and 2 the first company and its review, 3 and 4 the second, 5 the tail. The
// tail's index is odd as well, so it must be tested before the companies.
std::string_view RespostaFila::parte(std::size_t i) const {
  if (i == 0) return fila_ ? std::string_view(fila_->cabeca) : std::string_view(cabeca_);
  if (i == 2 * n_ + 1) return cauda_;
  std::size_t k = (i - 1) / 2;
  if (i % 2 == 1) return fila_->trechos[k];
  return revisoes_ ? revisoes_->trecho(k) : REVISAO_NOVA;
}

FotoFila MemoriaFila::foto(const biblioteca::Biblioteca* biblioteca, const fs::path& csv,
                           const fs::path& revisao, const std::string& pesquisa) {
  FotoFila f;
  if (biblioteca) {
    f.com_biblioteca = true;
    f.aberta = aberta(*biblioteca, pesquisa);
    f.origem = f.aberta->origem;
  } else {
    f.origem = OrigemFila(csv, revisao);
  }
  if (f.origem) {
    f.fila = fila(f.origem->first);
    // Without a queue there is nothing to join the reviews to, so their file is not read.
    if (f.fila) f.revisoes = revisoes(f.origem->second);
  }
  return f;
}

std::optional<OrigemFila> MemoriaFila::origem(const biblioteca::Biblioteca* biblioteca,
                                              const fs::path& csv, const fs::path& revisao,
                                              const std::string& pesquisa) {
  if (!biblioteca) return OrigemFila(csv, revisao);
  return aberta(*biblioteca, pesquisa)->origem;
}

namespace {

// The index entry of the search `id`, or null.
const Json& entrada_do_indice(const Json& indice, const std::string& id) {
  static const Json nulo;
  const Json& pesquisas = membro(indice, "pesquisas");
  if (!id.empty() && pesquisas.is_array())
    for (const auto& entrada : pesquisas)
      if (membro(entrada, "id").is_string() && membro(entrada, "id").get_ref<const std::string&>() == id)
        return entrada;
  return nulo;
}

}  // namespace

std::shared_ptr<const AbertaLida> MemoriaFila::aberta(const biblioteca::Biblioteca& b,
                                                      const std::string& pesquisa) {
  // The count first, the identity next, the content last: a rewrite between
  // them leaves a key that no longer matches, never new content under an old
  // key.
  const std::uint64_t geracao = b.geracao();
  const auto id = identidade(b.indice_path());
  Guarda l(aberta_.trava);
  // Any difference in library, count or identity drops the views together, as they were all
  // derived from the same index.
  if (!aberta_.lido || aberta_.biblioteca != &b || aberta_.geracao != geracao || aberta_.id != id) {
    aberta_.indice = b.ler();
    aberta_.valores.clear();
    aberta_.biblioteca = &b;
    aberta_.geracao = geracao;
    aberta_.id = id;
    aberta_.lido = true;
  }
  // A search the index does not list (gone, or never there) is no view of its
  // own: the library's open search stands for it.
  const std::string chave = entrada_do_indice(aberta_.indice, pesquisa).is_null() ? "" : pesquisa;
  // Views are kept by search id, with the empty key standing for the library's open search.
  if (auto it = aberta_.valores.find(chave); it != aberta_.valores.end()) return it->second;

  const Json& aberta = membro(aberta_.indice, "aberta");
  const std::string id_aberto =
      !chave.empty() ? chave : aberta.is_string() ? aberta.get<std::string>() : std::string();
  auto a = std::make_shared<AbertaLida>();
  // With no search open the view keeps no origin, and `foto` then returns no queue. That view is
  // cached as well.
  if (!id_aberto.empty()) {
    fs::path pasta = b.pasta(id_aberto);
    a->origem = OrigemFila(pasta / biblioteca::ARQUIVO, pasta / "revisao.json");
    a->pesquisa = entrada_do_indice(aberta_.indice, id_aberto);
  }
  a->pesquisa_texto = json_linha(a->pesquisa, true);
  aberta_.valores.emplace(chave, a);
  return a;
}

// Null means the CSV does not exist; one that exists but cannot be read throws CsvIlegivel. The
// list runs from the most to the least recently used.
std::shared_ptr<const FilaLida> MemoriaFila::fila(const fs::path& csv) {
  const auto id = identidade(csv);
  if (!id) return nullptr;
  // Readers of a CSV that changed wait here for the one that reads it.
  Guarda l(fila_.trava);
  auto& lidas = fila_.lidas;
  for (auto it = lidas.begin(); it != lidas.end(); ++it) {
    if (it->caminho != csv) continue;
    if (it->id == *id) {
      // Moves the entry to the front without copying it; `it` stays valid through the splice.
      lidas.splice(lidas.begin(), lidas, it);
      return lidas.front().valor;
    }
    lidas.erase(it);  // the file changed: read again below
    break;
  }
  auto lido = ler_com_identidade(csv);
  if (!lido) return nullptr;
  if (!lido->regular || !lido->bytes) throw CsvIlegivel("csv ilegivel: " + csv.string());
  auto f = montar_fila(*lido->bytes);
  // Stored under the identity of the bytes read, not the one taken at the top. If the file was
  // replaced in between, the next call still compares against the right content.
  lidas.push_front({csv, lido->id, f});
  std::size_t n = 0, bytes = 0;
  for (auto it = lidas.begin(); it != lidas.end();) {
    ++n;
    // The newest queue is left out of the byte sum, so a single one larger than the limit is still
    // kept. Bytes of dropped queues stay in the sum: once it passes the limit, the older ones go
    // too.
    if (n > 1) bytes += it->valor->bytes;
    if (n > FILAS_GUARDADAS || bytes > BYTES_GUARDADOS)
      it = lidas.erase(it);
    else
      ++it;
  }
  return f;
}

// The caller must hold `revisoes_.trava`. Afterwards the map reflects the file as read, or is
// unchanged when path and identity are still the same.
void MemoriaFila::_atualizar_revisoes(const fs::path& arquivo) {
  const auto id = identidade(arquivo);
  if (revisoes_.carregado && revisoes_.caminho == arquivo && revisoes_.id == id) return;
  auto lido = ler_com_identidade(arquivo);
  LeituraRevisoes leitura;
  // A missing file or something other than a regular file leaves the default reading; a regular
  // one that could not be read is passed on without bytes, for `revisoes_de_bytes` to judge.
  if (lido && lido->regular) leitura = revisoes_de_bytes(lido->bytes);
  revisoes_.carregado = true;
  revisoes_.caminho = arquivo;
  revisoes_.id = lido ? std::optional<Identidade>(lido->id) : std::nullopt;
  revisoes_.mapa = std::move(leitura.mapa);
  revisoes_.danificado = leitura.danificado;
  // The snapshot handed to readers is out of date now; `revisoes` builds the next one on demand.
  revisoes_.valor = nullptr;
}

std::shared_ptr<const RevisoesLidas> MemoriaFila::revisoes(const fs::path& arquivo) {
  Guarda l(revisoes_.trava);
  _atualizar_revisoes(arquivo);
  if (!revisoes_.valor) {
    // Readers get a copy of the map, because `_gravar_lote` edits the original in place while they
    // may still be using theirs.
    auto r = std::make_shared<RevisoesLidas>();
    r->mapa = revisoes_.mapa;
    r->danificado = revisoes_.danificado;
    revisoes_.valor = std::move(r);
  }
  return revisoes_.valor;
}

std::shared_ptr<const RevisoesDaFila> MemoriaFila::revisoes_da_fila(const FotoFila& foto) {
  if (!foto.fila) return nullptr;
  Guarda l(da_fila_.trava);
  // Comparing pointers is enough: `fila` and `revisoes` return the same object while their file
  // stays the same. The cached value holds both objects, so their addresses cannot be reused
  // meanwhile.
  if (da_fila_.valor && da_fila_.valor->fila == foto.fila && da_fila_.valor->revisoes == foto.revisoes)
    return da_fila_.valor;
  auto r = std::make_shared<RevisoesDaFila>();
  r->fila = foto.fila;
  r->revisoes = foto.revisoes;
  const std::size_t n = foto.fila->tamanho();
  r->qual.assign(n, -1);
  if (foto.revisoes) {
    auto entradas = entradas_por_cnpj(foto.revisoes->mapa);
    for (std::size_t i = 0; i < n; ++i) {
      auto it = entradas.find(foto.fila->cnpjs[i]);
      if (it == entradas.end()) continue;
      // Taken before the push, so the size is the position the new text is about to get.
      r->qual[i] = static_cast<std::int32_t>(r->textos.size());
      r->textos.push_back(", \"revisao\": " + json_linha(revisao_da_entrada(*it->second), true) + "}");
    }
  }
  // Goes through `trecho`, so companies left at -1 add the length of the default text.
  for (std::size_t i = 0; i < n; ++i) r->bytes += r->trecho(i).size();
  da_fila_.valor = r;
  return r;
}

// Splits the queue into blocks of BLOCO_EMPRESAS companies, so a changed review costs the
// compression of its own block and not of the whole queue.
std::shared_ptr<const FilaComprimida> MemoriaFila::comprimida(
    std::shared_ptr<const RevisoesDaFila> revisoes) {
  Guarda l(comprimida_.trava);
  auto& ultimas = comprimida_.ultimas;
  // The blocks last made of this CSV, taken out to go back in front.
  std::shared_ptr<const FilaComprimida> antes;
  for (auto it = ultimas.begin(); it != ultimas.end(); ++it) {
    if ((*it)->revisoes->fila != revisoes->fila) continue;
    antes = *it;
    ultimas.erase(it);
    break;
  }
  // Same CSV and same reviews: nothing to build, the entry just returns to the front.
  if (antes && antes->revisoes == revisoes) {
    ultimas.push_front(antes);
    return antes;
  }
  const FilaLida& fila = *revisoes->fila;

  auto c = std::make_shared<FilaComprimida>();
  c->revisoes = revisoes;
  c->cabeca = antes ? antes->cabeca : comprimir_bloco(fila.cabeca);
  const std::size_t n = fila.tamanho();
  std::vector<std::pair<std::size_t, std::shared_ptr<FilaComprimida::Bloco>>> novos;
  for (std::size_t inicio = 0, b = 0; inicio < n; inicio += BLOCO_EMPRESAS, ++b) {
    const std::size_t fim = std::min(n, inicio + BLOCO_EMPRESAS);
    std::string chave;
    // The key is the review text of the block's companies. Their own text need not be in it, since
    // `antes` was made from the same queue object.
    for (std::size_t i = inicio; i < fim; ++i) chave += revisoes->trecho(i);
    if (antes && b < antes->blocos.size() && antes->blocos[b]->revisoes == chave) {
      c->blocos.push_back(antes->blocos[b]);
      continue;
    }
    auto bloco = std::make_shared<FilaComprimida::Bloco>();
    bloco->revisoes = std::move(chave);
    novos.emplace_back(inicio, bloco);
    // The block takes its place in the order while still empty; `novos` shares the pointer, and
    // the compression below fills it.
    c->blocos.push_back(std::move(bloco));
  }
  // Writes to its own block and otherwise reads shared data that does not change, so tasks need no
  // lock among themselves.
  auto comprimir = [&](std::size_t k) {
    auto& [inicio, bloco] = novos[k];
    const std::size_t fim = std::min(n, inicio + BLOCO_EMPRESAS);
    std::vector<std::string_view> pedacos;
    pedacos.reserve(2 * (fim - inicio));
    for (std::size_t i = inicio; i < fim; ++i) {
      pedacos.push_back(fila.trechos[i]);
      pedacos.push_back(revisoes->trecho(i));
    }
    bloco->gzip = comprimir_bloco(pedacos);
  };
  // A whole queue (a search just opened, the server just started) is
  // compressed on every core: the first reading of thousands of companies
  // waits for it. A review's one block is compressed here alone.
  constexpr std::size_t BLOCOS_POR_TAREFA = 8;
  em_paralelo(novos.size(), BLOCOS_POR_TAREFA, comprimir);
  // The blocks must be filled by now, since from here on other requests can get this object.
  ultimas.push_front(c);
  if (ultimas.size() > FILAS_GUARDADAS) ultimas.pop_back();
  return c;
}

// The two helpers lock and release their own caches before this lock is taken, so none of these
// locks is held inside another.
MemoriaFila::Comprimida MemoriaFila::resposta_comprimida(std::shared_ptr<const RevisoesDaFila> revisoes,
                                                         const std::string& cauda) {
  auto fila = comprimida(std::move(revisoes));
  auto bloco_cauda = _cauda_comprimida(cauda);
  Guarda l(resposta_.trava);
  // Pointers are compared, not contents: the helpers return the same objects while their input is
  // unchanged.
  if (resposta_.valor.corpo && resposta_.fila == fila && resposta_.cauda == bloco_cauda) return resposta_.valor;
  std::vector<const BlocoGzip*> blocos = {&fila->cabeca};
  for (const auto& b : fila->blocos) blocos.push_back(&b->gzip);
  blocos.push_back(bloco_cauda.get());
  Comprimida c;
  // Has to come before `blocos` is moved into the body below.
  c.resumo = resumo_de(blocos);
  // The blocks are plain pointers; the shared pointers passed along keep the queue's blocks and
  // the tail alive as long as the body exists.
  std::shared_ptr<const Partes> corpo = std::make_shared<const CorpoGzip>(
      std::move(blocos), std::vector<std::shared_ptr<const void>>{fila, bloco_cauda});
  // Copying a few dozen kilobytes costs less than a file of its own.
  constexpr std::size_t EM_ARQUIVO_A_PARTIR = 64 * 1024;
  if (corpo->tamanho() >= EM_ARQUIVO_A_PARTIR) corpo = std::make_shared<const PartesEmArquivo>(std::move(corpo));
  c.corpo = std::move(corpo);
  resposta_.fila = fila;
  resposta_.cauda = bloco_cauda;
  resposta_.valor = c;
  return c;
}

// Returns the same object for the same text, which the comparison in `resposta_comprimida` relies
// on.
std::shared_ptr<const BlocoGzip> MemoriaFila::_cauda_comprimida(const std::string& cauda) {
  Guarda l(cauda_.trava);
  if (!cauda_.valor || cauda_.texto != cauda) {
    cauda_.valor = std::make_shared<const BlocoGzip>(comprimir_bloco(cauda));
    cauda_.texto = cauda;
  }
  return cauda_.valor;
}

RevisaoFeita MemoriaFila::revisar(const fs::path& arquivo, const Revisao& revisao) {
  // Lives on this call's stack while its address stands in `pendentes_`, so `_esquecer` has to run
  // on the normal way out and on the failing one.
  Mudanca m{&arquivo, &revisao, {}, false, nullptr};
  {
    Guarda l(pendentes_trava_);
    pendentes_.push_back(&m);
  }
  try {
    // While one request writes, others queue their changes and wait here; the next to enter takes
    // them in one batch. `feita` is set and read under this lock.
    Guarda l(TRAVA);
    // Another request may have written this change with its own while this
    // one waited for the lock.
    if (!m.feita) _gravar_lote(arquivo);
  } catch (...) {
    _esquecer(&m);
    throw;
  }
  _esquecer(&m);
  // Raised by the request that owns the change, whichever request did the writing.
  if (m.erro) std::rethrow_exception(m.erro);
  return m.feito;
}

void MemoriaFila::_esquecer(Mudanca* m) {
  Guarda l(pendentes_trava_);
  pendentes_.erase(std::remove(pendentes_.begin(), pendentes_.end(), m), pendentes_.end());
}

// The caller must hold TRAVA. That also keeps the collected pointers valid, because their owners
// are waiting for the same lock.
void MemoriaFila::_gravar_lote(const fs::path& arquivo) {
  std::vector<Mudanca*> lote;
  {
    // Held just long enough to collect, so new changes can queue during the write. Those for other
    // files are left to their own requests.
    Guarda l(pendentes_trava_);
    for (Mudanca* m : pendentes_)
      if (!m->feita && *m->arquivo == arquivo) lote.push_back(m);
  }
  try {
    Guarda l(revisoes_.trava);
    _atualizar_revisoes(arquivo);
    Json& mapa = revisoes_.mapa;
    // One moment for the whole batch, shared by the reviews and their history lines.
    const std::string agora = agora_iso();
    bool mudou = false;
    std::vector<Json> historico;
    try {
      for (Mudanca* m : lote) {
        const Revisao& r = *m->revisao;
        try {
          const Json* guardada = mapa.is_object() && mapa.contains(r.cnpj) ? &mapa[r.cnpj] : nullptr;
          if (r.antes) {
            // Compared with the map as earlier changes of this batch left it. A company without an
            // entry counts as "", so an empty `antes` means that no review was expected; without
            // `antes` the change applies unconditionally.
            const std::string visto = guardada ? texto_membro(membro(*guardada, "atualizado_em")) : "";
            if (visto != *r.antes) {
              m->feito.conflito = true;
              // The caller gets the review that stood in the way, or null when there is none, and
              // the change is not applied.
              m->feito.guardada = guardada ? *guardada : Json();
              continue;
            }
          }
          aplicar_revisao_em(mapa, r.cnpj, r.status, r.nota, agora);
          mudou = true;
          m->feito.guardada = mapa.contains(r.cnpj) ? mapa[r.cnpj] : Json();
          historico.push_back(entrada_historico(
              agora, r.por, r.cnpj, r.status, texto_membro(membro(m->feito.guardada, "nota"))));
        } catch (const EntradaInvalida&) {
          // An invalid change fails alone; the others of the batch go on.
          m->erro = std::current_exception();
        }
      }
      // A batch of nothing but conflicts and invalid changes touches no file.
      if (mudou) {
        // What the person had recorded is kept before anything replaces it.
        if (revisoes_.danificado) {
          try {
            fs::path aparte = guardar_danificado(arquivo);
            std::cerr << "revisões ilegíveis em " << arquivo.string()
                      << ": o arquivo foi guardado como " << aparte.string()
                      << " e as revisões recomeçam vazias" << std::endl;
          } catch (const RevisoesDanificadas& e) {
            std::cerr << "revisões ilegíveis em " << arquivo.string()
                      << " e não foi possível guardá-las à parte (" << e.what()
                      << "): nenhuma revisão foi gravada" << std::endl;
            throw;
          }
        }
        gravar_revisoes(arquivo, mapa);
        // Taking over the identity of the file just written spares reading it back, as the map
        // already holds its content.
        revisoes_.id = identidade(arquivo);
        revisoes_.danificado = false;
        revisoes_.valor = nullptr;
        // Vanished at once (someone removed it): read again next time.
        if (!revisoes_.id) revisoes_.carregado = false;
        // The reviews are in place; who made them follows before anyone is
        // answered. A history that cannot be written fails the batch with
        // the reviews kept (they are what the person sees).
        acrescentar_historico(arquivo.parent_path(), historico);
      }
    } catch (...) {
      // The map holds changes the file does not: the file is read again.
      revisoes_.carregado = false;
      revisoes_.valor = nullptr;
      throw;
    }
  } catch (...) {
    // A failure of the batch reaches the changes that have no error of their own, so no request
    // reports success for it.
    auto erro = std::current_exception();
    for (Mudanca* m : lote)
      if (!m->erro) m->erro = erro;
  }
  // Set after a failure too; otherwise the waiting requests would write the same changes again.
  for (Mudanca* m : lote) m->feita = true;
}

}  // namespace prospeccao::fila
