// The background search job: at most one run at a time on a detached thread,
// its printed lines kept in the job's collector, its end recorded in the
// index. Lock order: the library mutex is taken in short stretches only; the
// run and the upload hold no lock.
#include <functional>
#include <ostream>
#include <system_error>
#include <thread>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/download/competencias.h"
#include "prospeccao/plataforma/envio.h"
#include "prospeccao/plataforma/pacote.h"

namespace prospeccao::biblioteca {

namespace {

// Ends a stretch of work counted in the library's life token.
struct Trecho {
  std::function<void()> sair;
  ~Trecho() {
    if (sair) sair();
  }
};

}  // namespace

Json Biblioteca::iniciar(const std::string& nome, const std::string& uf, const Json& limite,
                         const Json& cnaes, const Json& portes, Runner runner,
                         std::optional<Json> publicar, const Json& downloads,
                         const Json& competencia, const Json& alvo,
                         std::optional<Atualizacao> atualizacao) {
  PedidoValidado pedido = validar_pedido(nome, uf, limite, cnaes, portes);
  pedido.filtros = validar_filtros(alvo);
  validar_pulos(alvo, pedido);
  // The server's setting, when there is one, decides for every search.
  auto fixo = rodada::downloads_do_ambiente();
  pedido.downloads = fixo ? *fixo : validar_downloads(downloads);
  const std::string pedida = validar_competencia(competencia);
  std::vector<std::string> listadas;
  if (pedida.size() != 10) {  // a month, or nothing: what does the mirror list?
    ListarCompetencias listar;
    {
      Guarda l(trava_);
      listar = competencias_;
    }
    if (listar) listadas = listar();
  }
  pedido.competencia = download::escolher_competencia(pedida, listadas);
  if (atualizacao) _preparar_atualizacao(*atualizacao, pedido);
  std::string id;
  {
    Guarda l(trava_);
    if (job_.rodando) throw Ocupado("pesquisa em andamento");
    Json indice = ler();
    id = _pasta_nova(pedido.nome, pedido.uf, indice);
    const fs::path destino = pasta(id);

    Json& lista = pesquisas_de(indice);
    Json entrada = _meta(id, pedido.nome, pedido.uf, pedido.limite, 0, "lendo", pedido.cnaes,
                         pedido.portes, _extras(pedido));
    entrada["competencia"] = pedido.competencia;
    if (!pedido.origem.empty()) {
      entrada["origem"] = pedido.origem;
      entrada["competencia_origem"] = pedido.competencia_origem;
    }
    lista.insert(lista.begin(), std::move(entrada));
    try {
      gravar(indice);
    } catch (...) {
      std::error_code ec;
      fs::remove(destino, ec);  // still empty; no entry will ever list it
      throw;
    }

    job_ = Job{true, id, "", ""};
    coletor_ = std::make_shared<Coletor>();
    publicar_ = std::move(publicar);
    // The thread starts with one stretch of work already counted, so the
    // library cannot go away before it has copied what it needs.
    vida_->entrar();
  }
  try {
    std::thread([this, id, pedido = std::move(pedido), runner = std::move(runner)]() mutable {
      _executar(std::move(id), std::move(pedido), std::move(runner));
    }).detach();
  } catch (const std::system_error& e) {
    // No thread could be made: the job ends here, its entry without result,
    // so the library does not stay busy for ever.
    vida_->sair();
    _concluir(id, 1, std::string("nao foi possivel iniciar a pesquisa: ") + e.what(), true);
  }
  return resumo();
}

void Biblioteca::_executar(std::string id, PedidoValidado pedido, Runner runner) {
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
    args.comparar = rodada::Comparacao{raiz_ / pedido.origem, pedido.origem,
                                       pedido.competencia_origem, pedido.por};
  _pulos(id, pedido, args);
  if (!runner) runner = rodar_padrao;
  vida->sair();

  std::ostream saida(coletor.get());
  std::optional<int> status;
  std::string falha;
  try {
    status = runner(args, saida);
  } catch (const std::exception& e) {
    falha = e.what();
  } catch (...) {
    falha = "falha inesperada";
  }

  if (!vida->entrar()) return;  // the library ended during the run
  Trecho trecho{[&vida] { vida->sair(); }};
  if (status) {
    try {
      _concluir(id, *status, "", !publicando);
      if (publicando) {
        _enviar_plataforma(id);
        Guarda l(trava_);
        job_.rodando = false;
        fim_job_.notify_all();
      }
      return;
    } catch (const std::exception& e) {
      falha = e.what();
    } catch (...) {
      falha = "falha inesperada";
    }
  }
  // A failure of the run, or of what followed it: the job ends with the
  // message, and no upload is tried; the entry takes the state its result
  // file gives.
  try {
    _concluir(id, 1, falha, true);
    return;
  } catch (...) {
  }
  // Even counting failed (a result file that is not UTF-8): record the entry
  // as without result and end the job, so the library is never left busy.
  Guarda l(trava_);
  try {
    Json indice = ler();
    for (Json& e : pesquisas_de(indice))
      if (membro(e, "id") == id) {
        e["empresas"] = 0;
        e["situacao"] = "sem resultado";
      }
    gravar(indice);
  } catch (...) {
  }
  job_.rodando = false;
  job_.erro = falha;
  fim_job_.notify_all();
}

void Biblioteca::_concluir(const std::string& id, int /*status*/, const std::string& erro,
                           bool encerrar) {
  // The entry follows the result file's row count alone; the run's exit
  // status (below 30 rows it says 2) does not decide it.
  Guarda l(trava_);
  Json indice = ler();
  std::size_t linhas = _contar(pasta(id) / ARQUIVO);
  for (Json& e : pesquisas_de(indice)) {
    if (membro(e, "id") != id) continue;
    e["empresas"] = linhas;
    e["situacao"] = linhas >= 1 ? "pronta" : "sem resultado";
  }
  if (linhas >= 1) indice["aberta"] = id;
  gravar(indice);
  if (encerrar) {
    job_.rodando = false;
    fim_job_.notify_all();
  }
  job_.erro = erro;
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
