// Company enrichment endpoints: GET /api/revalidar and GET /api/zondra for
// one company of the open queue (the cached record, or a fresh lookup with
// atualizar=1), the whole-search passes on /api/revalidar/todas and
// /api/zondra/todas (POST starts one, GET answers its progress; POST
// .../parar stops it between two companies), and GET
// /api/enriquecimento, which companies have records (the queue's marks).
//
// A company is looked up only when the open queue holds it; its record goes
// to the folder of the search that queue came from. No lock is held while a
// lookup waits on the network.
#include <algorithm>
#include <functional>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/cnpj.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/enriquecimento/enriquecer.h"
#include "prospeccao/enriquecimento/revalidar.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"
#include "prospeccao/rotas/tabela.h"
#include "prospeccao/enriquecimento/zondra.h"

namespace prospeccao::rotas {

using namespace fila;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view JSON_UTF8 = "application/json; charset=utf-8";

// The company of the open queue with this CNPJ.
std::optional<Json> empresa_da_fila(Pedido& p, const std::string& cnpj) {
  FotoFila foto = p.fila();
  if (!foto.fila) return std::nullopt;
  auto onde = foto.fila->posicoes.find(cnpj);
  if (onde == foto.fila->posicoes.end()) return std::nullopt;
  return foto.fila->empresa(onde->second);
}

// The steps both single-company endpoints share: the query, the 400 and 404
// answers, and the cached record when no fresh lookup is asked. `resposta`
// is set when the request is answered here; otherwise a fresh lookup is to
// be made for `cnpj` and `empresa`, its record going to `arquivo`. The
// query's CNPJ is a person's: punctuation and white space go, letters are
// upper-cased.
struct Alvo {
  std::string cnpj;
  Json empresa;
  fs::path arquivo;
  std::optional<Resposta> resposta;
};
Alvo alvo(Pedido& p, fs::path (Pedido::*cache)(const std::string&), const char* sem_registro) {
  Alvo a;
  a.cnpj = normalizar_cnpj(p.consulta("cnpj"));
  bool atualizar = p.consulta("atualizar") == "1";
  if (!forma_de_cnpj(a.cnpj)) {
    a.resposta = p.erro(400, "cnpj invalido");
    return a;
  }
  auto empresa = empresa_da_fila(p, a.cnpj);
  if (!empresa) {
    a.resposta = p.erro(404, "cnpj fora da fila");
    return a;
  }
  a.arquivo = (p.*cache)(a.cnpj);
  if (atualizar) {
    a.empresa = std::move(*empresa);
    return a;
  }
  if (auto texto = ler_arquivo(a.arquivo))
    a.resposta = p.enviar(200, std::move(*texto), JSON_UTF8);
  else
    a.resposta = p.erro(404, sem_registro);
  return a;
}

// Stores a fresh record and answers it. The lookup has succeeded at this
// point; a record that cannot be stored is the server's own failure (500),
// and the earlier record stays.
Resposta guardar_e_responder(Pedido& p, const fs::path& arquivo, const Json& registro) {
  enriquecer::gravar_registro(arquivo, registro);
  return p.json(200, registro, true);
}

// "atualizar" of a pass's POST body: true, 1 or "1". The body may be left
// out altogether.
bool atualizar_da_passada(Pedido& p) {
  std::string tamanho = p.cabecalho("Content-Length");
  if (tamanho.empty() || tamanho == "0") return false;
  std::string v = texto_membro(membro(p.json_do_corpo(), "atualizar"));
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
  FotoFila foto = p.fila();
  if (!foto.origem) throw NaoAberta("nenhuma pesquisa aberta");
  Lote lote;
  lote.pasta = foto.origem->first.parent_path();
  auto bib = p.biblioteca_se_houver();
  if (bib) lote.pesquisa = lote.pasta.filename().string();
  if (foto.fila)
    for (std::size_t i = 0; i < foto.fila->tamanho(); ++i)
      if (foto.fila->posicoes.at(foto.fila->cnpjs[i]) == i) lote.empresas.push_back(foto.fila->empresa(i));
  // A search job that has ended may still be at work on its folder (the
  // upload of a published search): the pass waits for it to finish.
  if (bib) {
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
Resposta iniciar_passada(Pedido& p, enriquecer::Passada& passada, Arquivo arquivo, Fazer fazer,
                         std::chrono::milliseconds ritmo, const std::string& ocupado,
                         const std::string& servico) {
  const bool todas = atualizar_da_passada(p);
  if (passada.progresso().rodando) throw Ocupado(ocupado);
  Lote lote = lote_da_passada(p);
  const fs::path pasta = lote.pasta;
  // A value that is not a CNPJ names no record file: it is counted as a
  // failure of its own, never turned into a path.
  auto falta = [pasta, arquivo, todas](const Json& e) {
    std::string cnpj = texto_membro(membro(e, "cnpj"));
    if (!forma_de_cnpj(cnpj)) throw EntradaInvalida("cnpj invalido");
    std::error_code ec;
    return todas || !fs::exists(arquivo(pasta, cnpj), ec);
  };
  std::vector<Json> pendentes;
  for (Json& e : lote.empresas) {
    std::string cnpj = texto_membro(membro(e, "cnpj"));
    std::error_code ec;
    if (todas || !forma_de_cnpj(cnpj) || !fs::exists(arquivo(pasta, cnpj), ec)) pendentes.push_back(std::move(e));
  }
  enriquecer::Passada::Trabalho trabalho{
      falta,
      [pasta, arquivo, fazer](const Json& e, const http::Interromper& interromper) {
        std::string cnpj = texto_membro(membro(e, "cnpj"));
        enriquecer::gravar_registro(arquivo(pasta, cnpj), fazer(e, pasta, interromper));
      },
      servico};
  auto progresso = passada.iniciar(std::move(pendentes), std::move(trabalho), ritmo, ocupado, lote.pesquisa);
  return p.json(202, enriquecer::progresso_json(progresso));
}

}  // namespace

fs::path Pedido::pasta_registros() {
  // The folder of the session's open search; an identifier that names no
  // folder, or no library, puts the records beside the server's CSV.
  if (estado_.biblioteca) {
    try {
      auto aberta = estado_.memoria_fila.aberta(*estado_.biblioteca, pesquisa_da_sessao());
      if (aberta->origem) return aberta->origem->first.parent_path();
    } catch (const EntradaInvalida&) {
    }
  }
  return estado_.csv_path.parent_path();
}

fs::path Pedido::cache_revalidacao(const std::string& cnpj) {
  return enriquecer::arquivo_revalidacao(pasta_registros(), cnpj);
}

fs::path Pedido::cache_zondra(const std::string& cnpj) {
  return enriquecer::arquivo_zondra(pasta_registros(), cnpj);
}

Json Pedido::socios_conhecidos(const std::string& cnpj, const Json& empresa) {
  return zondra::socios_conhecidos(cache_revalidacao(cnpj), empresa);
}

namespace {

Resposta revalidar(Pedido& p) {
  Alvo a = alvo(p, &Pedido::cache_revalidacao, "sem consulta");
  if (a.resposta) return std::move(*a.resposta);
  // Every failure of the lookup or the comparison is FalhaServico: 502.
  Json registro = revalidar::revalidar_empresa(a.empresa, p.encerrando());
  return guardar_e_responder(p, a.arquivo, registro);
}

Resposta zondra(Pedido& p) {
  Alvo a = alvo(p, &Pedido::cache_zondra, "sem pesquisa web");
  if (a.resposta) return std::move(*a.resposta);
  // Zondra away: Indisponivel, 503; any other failure: FalhaServico, 502.
  Json registro = zondra::pesquisar_empresa(a.empresa, zondra::base(), revalidar::agora(),
                                            p.socios_conhecidos(a.cnpj, a.empresa), p.encerrando());
  return guardar_e_responder(p, a.arquivo, registro);
}

Resposta enriquecimento(Pedido& p) {
  // The same folder the single-company endpoints read and write.
  enriquecer::Registrados r = enriquecer::registrados(p.pasta_registros());
  Json resposta = Json::object();
  resposta["revalidacao"] = r.revalidacao;
  resposta["zondra"] = r.zondra;
  return p.json(200, resposta);
}

Resposta progresso_revalidar(Pedido& p) {
  return p.json(200, enriquecer::progresso_json(p.passada_revalidar().progresso()));
}

Resposta iniciar_revalidar(Pedido& p) {
  // One lookup per second unless the setting says otherwise: the public
  // service is shared by everyone.
  return iniciar_passada(
      p, p.passada_revalidar(), enriquecer::arquivo_revalidacao,
      [](const Json& e, const fs::path&, const http::Interromper& interromper) {
        return revalidar::revalidar_empresa(e, interromper);
      },
      enriquecer::ritmo_revalidar(), "revalidação em andamento", "Minha Receita");
}

// POST .../todas/parar: the pass stops once the company in progress is done;
// the answer is its state at once (still running until then).
Resposta parar_revalidar(Pedido& p) {
  return p.json(200, enriquecer::progresso_json(p.passada_revalidar().parar()));
}

Resposta progresso_zondra(Pedido& p) {
  return p.json(200, enriquecer::progresso_json(p.passada_zondra().progresso()));
}

Resposta iniciar_zondra(Pedido& p) {
  const std::string base = zondra::base();
  return iniciar_passada(
      p, p.passada_zondra(), enriquecer::arquivo_zondra,
      [base](const Json& e, const fs::path& pasta, const http::Interromper& interromper) {
        std::string cnpj = texto_membro(membro(e, "cnpj"));
        Json socios = zondra::socios_conhecidos(enriquecer::arquivo_revalidacao(pasta, cnpj), e);
        return zondra::pesquisar_empresa(e, base, revalidar::agora(), socios, interromper);
      },
      enriquecer::ritmo_zondra(), "pesquisa web em andamento", "Zondra");
}

Resposta parar_zondra(Pedido& p) {
  return p.json(200, enriquecer::progresso_json(p.passada_zondra().parar()));
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/revalidar", Portao::depois, revalidar},
    {"GET", "/api/zondra", Portao::depois, zondra},
    {"GET", "/api/revalidar/todas", Portao::depois, progresso_revalidar},
    {"POST", "/api/revalidar/todas", Portao::depois, iniciar_revalidar},
    {"GET", "/api/zondra/todas", Portao::depois, progresso_zondra},
    {"POST", "/api/zondra/todas", Portao::depois, iniciar_zondra},
    {"POST", "/api/revalidar/todas/parar", Portao::depois, parar_revalidar},
    {"POST", "/api/zondra/todas/parar", Portao::depois, parar_zondra},
    {"GET", "/api/enriquecimento", Portao::depois, enriquecimento},
};

}  // namespace

std::span<const Rota> rotas_enriquecimento() { return ROTAS; }

}  // namespace prospeccao::rotas
