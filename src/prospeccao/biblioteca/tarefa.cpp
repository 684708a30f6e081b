// The background search job: at most one run at a time on a detached thread,
// its printed lines kept in the job's collector, its end recorded in the
// index; the starts queued meanwhile run after it on the same thread, first
// come first served. Lock order: the library mutex is taken in short stretches only; the
// run and the upload hold no lock.
#include <algorithm>
#include <functional>
#include <iostream>
#include <ostream>
#include <system_error>
#include <thread>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/download/competencias.h"
#include "prospeccao/plataforma/envio.h"
#include "prospeccao/plataforma/pacote.h"
#include "prospeccao/revisoes/revisoes.h"

namespace prospeccao::biblioteca {

namespace {

// Ends a stretch of work counted in the library's life token.
struct Trecho {
  std::function<void()> sair;
  ~Trecho() {
    if (sair) sair();
  }
};

const char* const NAO_INICIOU =
    "Não foi possível iniciar a pesquisa: o servidor está sem recursos para uma nova tarefa. Tente de novo "
    "em instantes.";

// What the job's record tells a person of `e`: a failure kind's own
// sentence; for the server's own failures (its disk, a library) a Portuguese
// sentence, their details (paths, library texts) going to the error output
// under the search's identifier.
std::string motivo(const std::string& id, const std::exception& e) {
  if (const auto* interna = dynamic_cast<const FalhaInterna*>(&e)) {
    std::cerr << "pesquisa " << id << ": " << e.what() << std::endl;
    return interna->mensagem();
  }
  if (const auto* sistema = dynamic_cast<const std::system_error*>(&e)) {
    std::cerr << "pesquisa " << id << ": " << e.what() << std::endl;
    return FalhaES(e.what(), sistema->code()).mensagem();
  }
  return e.what();
}

}  // namespace

PedidoValidado Biblioteca::_validar(const std::string& nome, const std::string& uf,
                                   const Json& limite, const Json& cnaes, const Json& portes,
                                   const Json& downloads, const Json& competencia,
                                   const Json& alvo) const {
  PedidoValidado pedido = validar_pedido(nome, uf, limite, cnaes, portes);
  pedido.filtros = validar_filtros(alvo);
  validar_pulos(alvo, pedido);
  // The server's setting, when there is one, decides for every search.
  auto fixo = rodada::downloads_do_ambiente();
  pedido.downloads = fixo ? *fixo : validar_downloads(downloads);
  const std::string pedida = validar_competencia(competencia);
  ListarCompetencias listar;
  {
    Guarda l(trava_);
    listar = competencias_;
  }
  const std::vector<std::string> listadas = listar ? listar() : std::vector<std::string>{};
  pedido.competencia = download::escolher_competencia(pedida, listadas);
  // A month the mirror does not have would only fail the run after its
  // start; a mirror that lists nothing (or cannot be reached) leaves the
  // choice to the request.
  if (!listadas.empty() &&
      std::find(listadas.begin(), listadas.end(), pedido.competencia) == listadas.end())
    throw EntradaInvalida("competencia invalida");
  return pedido;
}

std::string Biblioteca::_preparar(const PedidoValidado& pedido, const std::string& dono,
                                  std::optional<Json> publicar) {
  Json indice = ler();
  std::string id = _pasta_nova(pedido.nome, pedido.uf, indice);
  const fs::path destino = pasta(id);

  Json& lista = pesquisas_de(indice);
  Json entrada = _meta(id, pedido.nome, pedido.uf, pedido.limite, 0, "lendo", pedido.cnaes,
                       pedido.portes, _extras(pedido));
  entrada["competencia"] = pedido.competencia;
  if (!pedido.origem.empty()) {
    entrada["origem"] = pedido.origem;
    entrada["competencia_origem"] = pedido.competencia_origem;
  }
  if (!dono.empty()) entrada["dono"] = dono;
  lista.insert(lista.begin(), std::move(entrada));
  try {
    gravar(indice);
  } catch (...) {
    std::error_code ec;
    fs::remove(destino, ec);  // still empty; no entry will ever list it
    throw;
  }

  job_ = Job{true, id, "", "", dono};
  coletor_ = std::make_shared<Coletor>();
  publicar_ = std::move(publicar);
  return id;
}

Json Biblioteca::iniciar(const std::string& nome, const std::string& uf, const Json& limite,
                         const Json& cnaes, const Json& portes, Runner runner,
                         std::optional<Json> publicar, const Json& downloads,
                         const Json& competencia, const Json& alvo,
                         std::optional<Atualizacao> atualizacao) {
  PedidoValidado pedido = _validar(nome, uf, limite, cnaes, portes, downloads, competencia, alvo);
  if (atualizacao) _preparar_atualizacao(*atualizacao, pedido);
  std::string id;
  {
    Guarda l(trava_);
    // Starts wait in the queue only while a job runs: this test covers both.
    if (job_.rodando) throw Ocupado("pesquisa em andamento");
    id = _preparar(pedido, "", std::move(publicar));
    // The thread starts with one stretch of work already counted, so the
    // library cannot go away before it has copied what it needs.
    vida_->entrar();
  }
  _lancar(std::move(id), std::move(pedido), std::move(runner));
  return resumo();
}

Json Biblioteca::enfileirar(const std::string& dono, const std::string& nome,
                            const std::string& uf, const Json& limite, const Json& cnaes,
                            const Json& portes, const Json& downloads, const Json& competencia,
                            const Json& alvo, Runner runner,
                            std::optional<Atualizacao> atualizacao) {
  PedidoValidado pedido = _validar(nome, uf, limite, cnaes, portes, downloads, competencia, alvo);
  if (atualizacao) _preparar_atualizacao(*atualizacao, pedido);
  std::size_t posicao = 0;
  std::string id;
  {
    Guarda l(trava_);
    if (job_.rodando) {
      fila_.push_back(Espera{dono, std::move(pedido), std::move(runner), agora_iso()});
      posicao = fila_.size();
    } else {
      id = _preparar(pedido, dono, std::nullopt);
      vida_->entrar();
    }
  }
  if (posicao == 0) _lancar(std::move(id), std::move(pedido), std::move(runner));
  Json r = resumo(true);
  r["posicao"] = posicao;
  return r;
}

void Biblioteca::_lancar(std::string id, PedidoValidado pedido, Runner runner) {
  try {
    std::thread([this, id, pedido = std::move(pedido), runner = std::move(runner)]() mutable {
      _executar(std::move(id), std::move(pedido), std::move(runner));
    }).detach();
    return;
  } catch (const std::system_error& e) {
    // No thread could be made: the job ends here, its entry without result,
    // so the library does not stay busy for ever.
    vida_->sair();
    std::cerr << "pesquisa " << id << ": " << e.what() << std::endl;
    _concluir(id, 1, NAO_INICIOU, true);
  }
  // That end may have made a waiting start the job: it needs a thread too.
  std::optional<Proximo> proximo;
  {
    Guarda l(trava_);
    proximo.swap(proximo_);
    if (proximo) vida_->entrar();
  }
  if (proximo) _lancar(std::move(proximo->id), std::move(proximo->pedido), std::move(proximo->runner));
}

void Biblioteca::_executar(std::string id, PedidoValidado pedido, Runner runner) {
  std::shared_ptr<Vida> vida = vida_;
  for (;;) {
    if (!_rodar(id, pedido, std::move(runner))) return;
    // The job's end may have made the first waiting start the job: it runs
    // on this thread, with a stretch of work counted as iniciar counts one.
    if (!vida->entrar()) return;
    Guarda l(trava_);
    if (!proximo_) {
      vida->sair();
      return;
    }
    id = std::move(proximo_->id);
    pedido = std::move(proximo_->pedido);
    runner = std::move(proximo_->runner);
    proximo_.reset();
  }
}

bool Biblioteca::_rodar(const std::string& id, const PedidoValidado& pedido, Runner runner) {
  // Everything the run needs is copied while the stretch begun by iniciar is
  // still held; after the run the library is only touched if it still lives.
  std::shared_ptr<Vida> vida = vida_;
  std::shared_ptr<Coletor> coletor;
  bool publicando = false;
  rodada::ArgumentosRodada args;
  {
    Guarda l(trava_);
    coletor = coletor_;
    publicando = publicar_.has_value();
  }
  args.nome = pedido.nome;
  args.limite = pedido.limite;
  args.uf = pedido.uf;
  args.produto = "Quorvi Pessoval";
  args.competencia = pedido.competencia;
  args.base = espelho_padrao();  // QUORVI_ESPELHO reaches the job too
  args.cache = cache_;
  args.saida = raiz_ / id;
  args.um_shard = false;
  args.cnaes = pedido.cnaes;
  args.portes = pedido.portes;
  args.downloads = pedido.downloads;
  args.filtros = pedido.filtros;
  if (!pedido.origem.empty())
    args.comparar = rodada::Comparacao{raiz_ / pedido.origem, pedido.origem, pedido.competencia_origem,
                                       pedido.por, revisoes::transporte(pedido.origem, pedido.por)};
  _pulos(id, pedido, args);
  if (!runner) runner = rodar_padrao;
  vida->sair();

  std::ostream saida(coletor.get());
  std::optional<int> status;
  std::string falha;
  try {
    status = runner(args, saida);
  } catch (const std::exception& e) {
    falha = motivo(id, e);
  } catch (...) {
    falha = "falha inesperada";
  }

  if (!vida->entrar()) return false;  // the library ended during the run
  Trecho trecho{[&vida] { vida->sair(); }};
  if (status) {
    try {
      _concluir(id, *status, "", !publicando);
      if (publicando) {
        _enviar_plataforma(id);
        Guarda l(trava_);
        _encerrar_job();
      }
      return true;
    } catch (const std::exception& e) {
      falha = motivo(id, e);
    } catch (...) {
      falha = "falha inesperada";
    }
  }
  // A failure of the run, or of what followed it: the job ends with the
  // message, and no upload is tried; the entry takes the state its result
  // file gives.
  try {
    _concluir(id, 1, falha, true);
    return true;
  } catch (...) {
  }
  // Even counting failed (a result file that is not UTF-8): record the entry
  // as failed and end the job, so the library is never left busy.
  Guarda l(trava_);
  try {
    Json indice = ler();
    for (Json& e : pesquisas_de(indice))
      if (membro(e, "id") == id) {
        e["empresas"] = 0;
        e["situacao"] = "falhou";
        e["erro"] = falha;
      }
    gravar(indice);
  } catch (...) {
  }
  job_.erro = falha;
  _encerrar_job();
  return true;
}

void Biblioteca::_encerrar_job() {
  while (!fila_.empty()) {
    Espera espera = std::move(fila_.front());
    fila_.pop_front();
    try {
      std::string id = _preparar(espera.pedido, espera.dono, std::nullopt);
      proximo_ = Proximo{std::move(id), std::move(espera.pedido), std::move(espera.runner)};
      return;
    } catch (const std::exception& e) {
      // Its folder or entry could not be made: that start is given up with
      // the reason in the record, and the next one is tried.
      job_.id.clear();
      job_.dono = espera.dono;
      job_.erro = "Não foi possível iniciar a pesquisa: " + motivo(espera.pedido.nome, e);
    }
  }
  job_.rodando = false;
  fim_job_.notify_all();
}

void Biblioteca::_concluir(const std::string& id, int /*status*/, const std::string& erro,
                           bool encerrar) {
  // The entry follows the result file's row count; the run's exit status
  // (below 30 rows it says 2) does not decide it. The run writes its result
  // files whole at its end, so rows mean a result, whatever failed after.
  // A run that failed without rows is no empty result: it is "falhou", its
  // message kept on the entry.
  Guarda l(trava_);
  Json indice = ler();
  std::size_t linhas = _contar(pasta(id) / ARQUIVO);
  const bool falhou = !erro.empty() && linhas == 0;
  for (Json& e : pesquisas_de(indice)) {
    if (membro(e, "id") != id) continue;
    e["empresas"] = linhas;
    e["situacao"] = linhas >= 1 ? "pronta" : falhou ? "falhou" : "sem resultado";
    if (falhou) e["erro"] = erro;
  }
  if (linhas >= 1) indice["aberta"] = id;
  gravar(indice);
  // The error first: ending the job may make a waiting start the job, whose
  // record starts clean.
  job_.erro = erro;
  if (encerrar) _encerrar_job();
}

void Biblioteca::_enviar_plataforma(const std::string& id) {
  Json meta;
  Enviador enviador;
  std::optional<Json> publicar;
  {
    Guarda l(trava_);
    Json indice = ler();
    const Json* entrada = nullptr;
    for (const Json& e : pesquisas_de(indice))
      if (membro(e, "id") == id) {
        entrada = &e;
        break;
      }
    if (!entrada) return;
    meta = *entrada;
    enviador = enviador_;
    publicar = publicar_;
  }
  std::string erro;
  std::string plataforma_id;
  if (!enviador)
    enviador = [](const fs::path& p, const Json& m, const std::string& base, const std::string& token) {
      return ::prospeccao::plataforma::enviar_token(p, m, base, token);
    };
  try {
    // Out of the lock: a search without activities reads them from its rows.
    const fs::path onde = pasta(id);
    meta = ::prospeccao::plataforma::meta_do_pacote(meta, onde);
    Json resposta = enviador(onde, meta, texto_membro(membro(publicar.value_or(Json()), "base")),
                             texto_membro(membro(publicar.value_or(Json()), "token")));
    plataforma_id = texto_membro(membro(resposta, "aberta"));
  } catch (const EntradaInvalida& e) {
    erro = e.what();
  } catch (const FalhaPlataforma& e) {
    erro = e.what();
  }
  Guarda l(trava_);
  if (erro.empty())
    job_.plataforma_id = plataforma_id;
  else
    job_.erro = erro;
}

}  // namespace prospeccao::biblioteca
