// Company enrichment endpoints: GET /api/revalidar and GET /api/zondra for
// one company of the open queue (the cached record, or a fresh lookup with
// atualizar=1), the whole-search passes on /api/revalidar/todas and
// /api/zondra/todas (POST starts one, GET answers its progress; POST
// .../parar stops it between two companies), and GET /api/enriquecimento,
// which companies have records (the queue's marks).
//
// A company is looked up only when the open queue holds it; its record goes
// to the folder of the search that queue came from. No lock is held while a
// lookup waits on the network.
#include <algorithm>
#include <functional>
#include <iostream>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/enriquecimento/enriquecer.h"
#include "prospeccao/cadastro/filtros.h"
#include "prospeccao/enriquecimento/revalidar.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/enriquecimento/zondra.h"

namespace prospeccao::rotas {

using namespace fila;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view JSON_UTF8 = "application/json; charset=utf-8";

// The search folder that holds the enrichment records, by the rule of
// _cache_revalidacao.
fs::path pasta_registros(const Estado& e) {
  if (e.biblioteca) {
    Json indice = e.biblioteca->ler();
    const Json& aberta = membro(indice, "aberta");
    if (aberta.is_string() && !aberta.get_ref<const std::string&>().empty()) {
      try {
        return e.biblioteca->pasta(aberta.get<std::string>());
      } catch (const EntradaInvalida&) {
        // An identifier that names no folder: the records go beside the CSV.
      }
    }
  }
  return e.csv_path.parent_path();
}

bool cnpj_valido(const std::string& cnpj) { return cnpj.size() == 14 && so_digitos_ascii(cnpj); }

// A single company's lookup on a request thread is given up when the server
// is ending, so an interrupt does not wait for the service's time limit.
http::Interromper encerrando(Estado& e) {
  return [&e] { return e.encerrando.load(); };
}

// The company of the open queue with these 14 digits.
std::optional<Json> empresa_da_fila(Pedido& p, const std::string& cnpj) {
  FotoFila foto = p._fila();
  if (!foto.fila) return std::nullopt;
  auto onde = foto.fila->posicoes.find(cnpj);
  if (onde == foto.fila->posicoes.end()) return std::nullopt;
  return foto.fila->empresa(onde->second);
}

// The steps both single-company endpoints share: the query, the 400 and 404
// answers, and the cached record when no fresh lookup is asked. Gives the
// company and its digits when a fresh lookup is to be made.
struct Alvo {
  std::string cnpj;
  Json empresa;
};
std::optional<Alvo> alvo(Pedido& p, fs::path (Pedido::*cache)(const std::string&), const char* sem_registro,
                         fs::path& arquivo) {
  std::string cnpj = cadastro::so_digitos(p.consulta("cnpj"));
  bool atualizar = p.consulta("atualizar") == "1";
  if (cnpj.size() != 14) {
    p._erro(400, "cnpj invalido");
    return std::nullopt;
  }
  auto empresa = empresa_da_fila(p, cnpj);
  if (!empresa) {
    p._erro(404, "cnpj fora da fila");
    return std::nullopt;
  }
  arquivo = (p.*cache)(cnpj);
  if (atualizar) return Alvo{cnpj, std::move(*empresa)};
  if (auto texto = ler_arquivo(arquivo))
    p._enviar(200, *texto, JSON_UTF8);
  else
    p._erro(404, sem_registro);
  return std::nullopt;
}

// Stores a fresh record. The lookup has succeeded at this point; a record
// that cannot be stored is the server's own failure: the details go to the
// error output, the person reads a sentence, and the earlier record stays.
void guardar(const fs::path& arquivo, const Json& registro, const std::string& quem) {
  try {
    enriquecer::gravar_registro(arquivo, registro);
  } catch (const FalhaES& e) {
    std::cerr << quem << ": " << e.what() << std::endl;
    throw FalhaES("não foi possível guardar o resultado da consulta");
  }
}

void guardar_e_responder(Pedido& p, const fs::path& arquivo, const Json& registro) {
  try {
    guardar(arquivo, registro, "erro ao atender " + p.requisicao().endereco_cliente);
  } catch (const FalhaES& e) {
    return p._erro(500, e.what());
  }
  p._enviar_json(200, registro, true);
}

// "atualizar" of a pass's POST body: true, 1 or "1". The body may be left
// out altogether. Nothing when the body has already been answered.
std::optional<bool> atualizar_da_passada(Pedido& p) {
  std::string tamanho = p.cabecalho("Content-Length");
  if (tamanho.empty() || tamanho == "0") return false;
  auto corpo = p._json();
  if (!corpo) return std::nullopt;
  if (!corpo->is_object()) {
    p._erro(400, "json invalido");
    return std::nullopt;
  }
  std::string v = texto_membro(membro(*corpo, "atualizar"));
  return v == "true" || v == "1";
}

// What a pass works on, taken once at its start: the open queue's companies
// (each CNPJ once) and the folder of the search they came from.
struct Lote {
  std::vector<Json> empresas;
  fs::path pasta;
  std::string pesquisa;  // the search's identifier; "" without a library
};
Lote lote_da_passada(Pedido& p) {
  // One view of the queue, so the companies and the folder belong to the
  // same open search even while another one is being opened.
  FotoFila foto = p._fila();
  if (!foto.origem) throw NaoAberta("nenhuma pesquisa aberta");
  Lote lote;
  lote.pasta = foto.origem->first.parent_path();
  if (p.estado().biblioteca) lote.pesquisa = lote.pasta.filename().string();
  if (foto.fila)
    for (std::size_t i = 0; i < foto.fila->tamanho(); ++i)
      if (foto.fila->posicoes.at(foto.fila->cnpjs[i]) == i) lote.empresas.push_back(foto.fila->empresa(i));
  // A search job that has ended may still be at work on its folder (the
  // upload of a published search): the pass waits for it to finish.
  if (auto bib = p.estado().biblioteca) {
    Json job = bib->resumo()["job"];
    if (membro(job, "rodando") == true && membro(job, "id") == lote.pasta.filename().string())
      throw Ocupado("pesquisa em andamento");
  }
  return lote;
}

using Arquivo = fs::path (*)(const fs::path&, const std::string&);

using Fazer = std::function<Json(const Json& empresa, const fs::path& pasta, const http::Interromper& interromper)>;

// Starts a pass over the companies whose record `arquivo` does not exist
// yet (all of them with atualizar); `fazer` makes one record, which the pass
// stores at once. `servico` names the service in the pass's reasons.
void iniciar_passada(Pedido& p, enriquecer::Passada& passada, Arquivo arquivo, Fazer fazer,
                     std::chrono::milliseconds ritmo, const std::string& ocupado, const std::string& servico) {
  auto atualizar = atualizar_da_passada(p);
  if (!atualizar) return;
  if (passada.progresso().rodando) throw Ocupado(ocupado);
  Lote lote = lote_da_passada(p);
  const fs::path pasta = lote.pasta;
  const bool todas = *atualizar;
  // A CNPJ that is not 14 digits names no record file: it is counted as a
  // failure of its own, never turned into a path.
  auto falta = [pasta, arquivo, todas](const Json& e) {
    std::string cnpj = texto_membro(membro(e, "cnpj"));
    if (!cnpj_valido(cnpj)) throw EntradaInvalida("cnpj invalido");
    std::error_code ec;
    return todas || !fs::exists(arquivo(pasta, cnpj), ec);
  };
  std::vector<Json> pendentes;
  for (Json& e : lote.empresas) {
    std::string cnpj = texto_membro(membro(e, "cnpj"));
    std::error_code ec;
    if (todas || !cnpj_valido(cnpj) || !fs::exists(arquivo(pasta, cnpj), ec)) pendentes.push_back(std::move(e));
  }
  enriquecer::Passada::Trabalho trabalho{
      falta,
      [pasta, arquivo, fazer](const Json& e, const http::Interromper& interromper) {
        std::string cnpj = texto_membro(membro(e, "cnpj"));
        guardar(arquivo(pasta, cnpj), fazer(e, pasta, interromper), "erro na passada de enriquecimento");
      },
      servico};
  auto progresso = passada.iniciar(std::move(pendentes), std::move(trabalho), ritmo, ocupado, lote.pesquisa);
  p._enviar_json(202, enriquecer::progresso_json(progresso));
}

}  // namespace

fs::path Pedido::_cache_revalidacao(const std::string& cnpj) {
  return enriquecer::arquivo_revalidacao(pasta_registros(estado()), cnpj);
}

fs::path Pedido::_cache_zondra(const std::string& cnpj) {
  return enriquecer::arquivo_zondra(pasta_registros(estado()), cnpj);
}

Json Pedido::_socios_conhecidos(const std::string& cnpj, const Json& empresa) {
  return zondra::socios_conhecidos(_cache_revalidacao(cnpj), empresa);
}

void Pedido::_revalidar() {
  fs::path arquivo;
  auto a = alvo(*this, &Pedido::_cache_revalidacao, "sem consulta", arquivo);
  if (!a) return;
  // Every failure of the lookup or the comparison is FalhaServico: 502.
  Json registro = revalidar::revalidar_empresa(a->empresa, encerrando(estado()));
  guardar_e_responder(*this, arquivo, registro);
}

void Pedido::_zondra() {
  fs::path arquivo;
  auto a = alvo(*this, &Pedido::_cache_zondra, "sem pesquisa web", arquivo);
  if (!a) return;
  // Zondra away: Indisponivel, 503; any other failure: FalhaServico, 502.
  Json registro = zondra::pesquisar_empresa(a->empresa, zondra::base(), revalidar::agora(),
                                            _socios_conhecidos(a->cnpj, a->empresa), encerrando(estado()));
  guardar_e_responder(*this, arquivo, registro);
}

void Pedido::_enriquecimento() {
  // The same folder the single-company endpoints read and write.
  enriquecer::Registrados r = enriquecer::registrados(pasta_registros(estado()));
  Json resposta = Json::object();
  resposta["revalidacao"] = r.revalidacao;
  resposta["zondra"] = r.zondra;
  _enviar_json(200, resposta);
}

void Pedido::_revalidar_todas() {
  enriquecer::Passada& passada = estado().passada_revalidar;
  if (requisicao().metodo != "POST") return _enviar_json(200, enriquecer::progresso_json(passada.progresso()));
  // One lookup per second unless the setting says otherwise: the public
  // service is shared by everyone.
  iniciar_passada(
      *this, passada, enriquecer::arquivo_revalidacao,
      [](const Json& e, const fs::path&, const http::Interromper& interromper) {
        return revalidar::revalidar_empresa(e, interromper);
      },
      enriquecer::ritmo_revalidar(), "revalidação em andamento", "Minha Receita");
}

void Pedido::_zondra_todas() {
  enriquecer::Passada& passada = estado().passada_zondra;
  if (requisicao().metodo != "POST") return _enviar_json(200, enriquecer::progresso_json(passada.progresso()));
  const std::string base = zondra::base();
  iniciar_passada(
      *this, passada, enriquecer::arquivo_zondra,
      [base](const Json& e, const fs::path& pasta, const http::Interromper& interromper) {
        std::string cnpj = texto_membro(membro(e, "cnpj"));
        Json socios = zondra::socios_conhecidos(enriquecer::arquivo_revalidacao(pasta, cnpj), e);
        return zondra::pesquisar_empresa(e, base, revalidar::agora(), socios, interromper);
      },
      enriquecer::ritmo_zondra(), "pesquisa web em andamento", "Zondra");
}

// POST .../todas/parar: the pass stops once the company in progress is done;
// the answer is its state at once (still running until then).
void Pedido::_revalidar_parar() {
  _enviar_json(200, enriquecer::progresso_json(estado().passada_revalidar.parar()));
}

void Pedido::_zondra_parar() {
  _enviar_json(200, enriquecer::progresso_json(estado().passada_zondra.parar()));
}

}  // namespace prospeccao::rotas
