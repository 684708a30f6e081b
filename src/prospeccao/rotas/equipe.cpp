// What a sales team shares on one search: who changed each review and when,
// and which seller works which company.
//
//   GET  /api/historico?cnpj=X[&pesquisa=ID]  a company's history, oldest first
//   GET  /api/revisoes[?pesquisa=ID]          the stored reviews with who made
//                                             each ("por"), for the desk
//   GET  /api/atribuicoes[?pesquisa=ID]       {cnpj: e-mail}
//   POST /api/atribuir                        an administrator assigns companies
//   GET  /api/painel[?pesquisa=ID]            per person: assigned, reviewed,
//                                             apta, today and this week
//
// A search named by "pesquisa" must be listed in the index (404 "pesquisa nao
// encontrada" otherwise); without it, the session's open search is meant.
#include <chrono>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include "prospeccao/acesso/contas.h"
#include "prospeccao/biblioteca/atribuicoes.h"
#include "prospeccao/revisoes/historico.h"
#include "prospeccao/comum/cnpj.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/fila/fila.h"
#include "prospeccao/rodada/leitura.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/fila/memoria_fila.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {

using namespace fila;
using namespace revisoes;
using exportar::CsvIlegivel;
namespace fs = std::filesystem;

namespace {

const char* const NAO_ENCONTRADA = "pesquisa nao encontrada";
const char* const SO_GESTAO_ATRIBUI = "Só a gestão atribui empresas.";
const char* const SO_GESTAO_PAINEL = "Só a gestão vê o painel da equipe.";
// Enough for every company of the largest search in one assignment.
constexpr std::size_t CORPO_ATRIBUIR = 256 * 1024;

// The search a request means: the view of its queue and its identifier
// ("" for the server's own files, without a library).
struct Alvo {
  FotoFila foto;
  std::string id;
  fs::path pasta() const { return foto.origem->second.parent_path(); }
};

// `pedida` names a search of the index, or is empty for the session's open
// one. Nothing, with `recusa` set, when the named search is not listed;
// NaoAberta when nothing is open.
std::optional<Alvo> achar_alvo(Pedido& p, const std::string& pedida, std::optional<Resposta>& recusa) {
  Alvo a;
  if (!pedida.empty() && !p.pesquisa_listada(pedida)) {
    recusa = p.erro(404, NAO_ENCONTRADA);
    return std::nullopt;
  }
  a.foto = p.fila(pedida);  // CsvIlegivel (500) when its CSV cannot be read
  if (!a.foto.origem) throw NaoAberta("nenhuma pesquisa aberta");
  if (a.foto.aberta) a.id = texto_membro(membro(a.foto.aberta->pesquisa, "id"));
  return a;
}

bool eh_admin(Pedido& p) {
  if (p.local()) return false;
  auto u = p.usuario_atual();
  return u && u->admin;
}

Resposta historico(Pedido& p) {
  const std::string cnpj = p.consulta("cnpj");
  if (!forma_de_cnpj(cnpj)) return p.erro(400, "cnpj invalido");
  std::optional<Resposta> recusa;
  auto alvo = achar_alvo(p, p.consulta("pesquisa"), recusa);
  if (!alvo) return std::move(*recusa);
  return p.json(200, Json{{"historico", revisoes::ler_historico(alvo->pasta(), cnpj)}}, true);
}

Resposta revisoes(Pedido& p) {
  std::optional<Resposta> recusa;
  auto alvo = achar_alvo(p, p.consulta("pesquisa"), recusa);
  if (!alvo) return std::move(*recusa);
  const Json ultimas = revisoes::ultimas_do_historico(alvo->pasta());
  auto autores = entradas_por_cnpj(ultimas);
  Json lista = Json::object();
  auto& membros = lista.get_ref<Json::object_t&>();
  if (alvo->foto.revisoes && alvo->foto.revisoes->mapa.is_object()) {
    const Json& mapa = alvo->foto.revisoes->mapa;
    for (auto it = mapa.begin(); it != mapa.end(); ++it) {
      Json r = revisao_da_entrada(it.value());
      r["atualizado_em"] = texto_membro(membro(it.value(), "atualizado_em"));
      auto autor = autores.find(it.key());
      r["por"] = autor == autores.end() ? Json() : membro(*autor->second, "por");
      membros.emplace_back(it.key(), std::move(r));
    }
  }
  Json resposta = Json::object();
  resposta["pesquisa"] = alvo->id.empty() ? Json() : Json(alvo->id);
  resposta["revisoes"] = std::move(lista);
  return p.json(200, resposta, true);
}

Resposta atribuicoes(Pedido& p) {
  std::optional<Resposta> recusa;
  auto alvo = achar_alvo(p, p.consulta("pesquisa"), recusa);
  if (!alvo) return std::move(*recusa);
  return p.json(200, p.atribuicoes().ler(alvo->pasta()), true);
}

// The e-mails of "para": one e-mail or a list of them, each an account's;
// an empty text or list takes the companies back. Nothing, with `recusa`
// set, for anything else.
std::optional<std::vector<std::string>> destinatarios(Pedido& p, const Json& para,
                                                      std::optional<Resposta>& recusa) {
  std::vector<std::string> lista;
  if (para.is_string()) {
    if (!para.get_ref<const std::string&>().empty()) lista.push_back(para.get<std::string>());
  } else if (para.is_array()) {
    for (const Json& e : para) {
      if (!e.is_string() || e.get_ref<const std::string&>().empty()) {
        recusa = p.erro(400, "para invalido");
        return std::nullopt;
      }
      lista.push_back(e.get<std::string>());
    }
  } else {
    recusa = p.erro(400, "para invalido");
    return std::nullopt;
  }
  std::set<std::string> contas;
  for (const auto& u : p.contas()->listar()) contas.insert(u.email);
  for (std::string& email : lista) {
    email = acesso::normalizar_email(email);
    if (!contas.count(email)) {
      recusa = p.erro(400, "usuario desconhecido: " + email);
      return std::nullopt;
    }
  }
  return lista;
}

Resposta atribuir(Pedido& p) {
  // Checked before the body is read: nobody else learns anything from it.
  if (!eh_admin(p)) return p.erro(403, SO_GESTAO_ATRIBUI);
  const Json corpo = p.json_do_corpo(CORPO_ATRIBUIR);
  const Json& cnpjs = membro(corpo, "cnpjs");
  if (!cnpjs.is_array() || cnpjs.empty()) return p.erro(400, "cnpjs invalidos");
  std::vector<std::string> lista;
  for (const Json& c : cnpjs) {
    if (!c.is_string()) return p.erro(400, "cnpjs invalidos");
    lista.push_back(c.get<std::string>());
  }
  std::optional<Resposta> recusa;
  auto para = destinatarios(p, membro(corpo, "para"), recusa);
  if (!para) return std::move(*recusa);
  auto alvo = achar_alvo(p, texto_membro(membro(corpo, "pesquisa")), recusa);
  if (!alvo) return std::move(*recusa);
  if (alvo->id.empty()) return p.erro(404, NAO_ENCONTRADA);
  // Every company must be of this search: nothing is assigned otherwise.
  for (const std::string& c : lista)
    if (!alvo->foto.fila || !alvo->foto.fila->contem(c)) return p.erro(404, "cnpj fora da fila");
  return p.json(200, p.atribuicoes().atribuir(alvo->pasta(), lista, *para), true);
}

// Seconds since the epoch of a stored timestamp ("YYYY-MM-DDTHH:MM:SS+00:00",
// UTC); -1 when it is not one.
std::time_t instante_de(const std::string& em) {
  int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
  char fim = 0;
  if (std::sscanf(em.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &ano, &mes, &dia, &hora, &minuto, &segundo,
                  &fim) != 7)
    return -1;
  // The calendar of <chrono> rather than timegm, which not every C library has.
  using namespace std::chrono;
  const year_month_day data{year{ano}, month{static_cast<unsigned>(mes)}, day{static_cast<unsigned>(dia)}};
  if (!data.ok()) return -1;
  return system_clock::to_time_t(sys_days{data} + hours{hora} + minutes{minuto} + seconds{segundo});
}

// The starts of today and of this week (Monday), in the server's local time.
std::pair<std::time_t, std::time_t> inicios_hoje_semana() {
  std::time_t agora = std::time(nullptr);
  std::tm tm{};
  localtime_r(&agora, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const int desde_segunda = (tm.tm_wday + 6) % 7;
  std::tm segunda = tm;
  std::time_t hoje = std::mktime(&tm);
  segunda.tm_mday -= desde_segunda;
  return {hoje, std::mktime(&segunda)};
}

struct Linha {
  long long atribuidas = 0, revisadas = 0, aptas = 0;
  std::set<std::string> hoje, semana;
};

Resposta painel(Pedido& p) {
  if (!eh_admin(p)) return p.erro(403, SO_GESTAO_PAINEL);
  std::optional<Resposta> recusa;
  auto alvo = achar_alvo(p, p.consulta("pesquisa"), recusa);
  if (!alvo) return std::move(*recusa);
  const fs::path pasta = alvo->pasta();

  std::map<std::string, Linha> linhas;
  for (const auto& u : p.contas()->listar()) linhas[u.email];
  const Json atribuidas = p.atribuicoes().ler(pasta);
  for (auto it = atribuidas.begin(); it != atribuidas.end(); ++it)
    ++linhas[it.value().get<std::string>()].atribuidas;

  // Reviewed and apta: companies whose stored review is not "nova" and whose
  // last change was theirs.
  const Json historico = revisoes::ler_historico(pasta);
  std::unordered_map<std::string, std::string> ultimo_autor;
  const auto [hoje, semana] = inicios_hoje_semana();
  for (const Json& e : historico) {
    const std::string por = texto_membro(membro(e, "por"));
    const std::string cnpj = texto_membro(membro(e, "cnpj"));
    if (por.empty() || cnpj.empty()) continue;
    ultimo_autor[cnpj] = por;
    const std::time_t quando = instante_de(texto_membro(membro(e, "em")));
    Linha& l = linhas[por];
    if (quando >= semana) l.semana.insert(cnpj);
    if (quando >= hoje) l.hoje.insert(cnpj);
  }
  if (alvo->foto.revisoes && alvo->foto.revisoes->mapa.is_object()) {
    const Json& mapa = alvo->foto.revisoes->mapa;
    for (auto it = mapa.begin(); it != mapa.end(); ++it) {
      auto autor = ultimo_autor.find(it.key());
      if (autor == ultimo_autor.end()) continue;
      const std::string status = texto_membro(revisao_da_entrada(it.value())["status"]);
      if (status == "nova") continue;
      Linha& l = linhas[autor->second];
      ++l.revisadas;
      if (status == "apta") ++l.aptas;
    }
  }
  Json vendedores = Json::array();
  for (const auto& [email, l] : linhas) {
    Json v = Json::object();
    v["email"] = email;
    v["atribuidas"] = l.atribuidas;
    v["revisadas"] = l.revisadas;
    v["aptas"] = l.aptas;
    v["hoje"] = l.hoje.size();
    v["semana"] = l.semana.size();
    vendedores.push_back(std::move(v));
  }
  return p.json(200, Json{{"pesquisa", alvo->id}, {"vendedores", std::move(vendedores)}}, true);
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/historico", Portao::depois, historico},
    {"GET", "/api/revisoes", Portao::depois, revisoes},
    {"GET", "/api/atribuicoes", Portao::depois, atribuicoes},
    {"POST", "/api/atribuir", Portao::depois, atribuir},
    {"GET", "/api/painel", Portao::depois, painel},
};

}  // namespace

std::span<const Rota> rotas_equipe() { return ROTAS; }

}  // namespace prospeccao::rotas
