/*
 * Turns one company record into a handful of search questions, sends them one after the other and
 * distils the answers into a single record. `pesquisar_empresa` drives the rest: `consultas` and
 * `consulta_perfil` word the questions, `buscar` sends them, `ler_busca` and `listar_resultados`
 * reduce the answers to flat records, and `classificar_redes` and `escolher_perfil` pick the hits
 * that fit the company or the person. Names are folded by `dobrar` on both sides of a comparison,
 * so the sign and suffix lists must be written already folded. Failures leave as exceptions, with
 * no partial record.
 */
#include "prospeccao/enriquecimento/zondra.h"
#include "prospeccao/comum/ajustes.h"

#include <algorithm>
#include <cstdlib>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/http.h"
#include "prospeccao/comum/servico.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/cadastro/catalogo.h"

namespace prospeccao::zondra {

const std::string BASE_PADRAO = "http://127.0.0.1:3000";
// Word beginnings sought anywhere in a folded text: "funcion" meets "Funcionários" but also
// "funcionamento". An entry with an accent or a capital would never match.
const std::array<std::string, 4> SINAIS_QUADRO = {"funcion", "colaborador", "empregado", "quadro de"};
// Substrings that mark a partner as a company, so `pessoas` drops the name. Entries must stay
// distinctive: a bare "sa" would also drop "Rosana".
const std::array<std::string, 5> SINAIS_PJ = {"ltda", "eireli", "s/a", "s.a.", "sociedade"};

const std::string DOMINIO_LINKEDIN = "linkedin.com";
const std::string DOMINIO_INSTAGRAM = "instagram.com";
const std::string DOMINIO_FACEBOOK = "facebook.com";

// The domain strings must stay defined above this array: dynamic initialisation within one source
// file follows the order of definition, and the marks are built from them. The LinkedIn mark
// includes "/company", so a personal page under "/in/" does not pass for a company page.
const std::array<Rede, 3> REDES = {
    Rede{"linkedin", DOMINIO_LINKEDIN + "/company", "LinkedIn"},
    Rede{"instagram", DOMINIO_INSTAGRAM + "/", "Instagram"},
    Rede{"facebook", DOMINIO_FACEBOOK + "/", "Facebook"},
};

namespace {

// Words dropped from a company name before its first two words make the
// short name.
const std::array<std::string_view, 7> CORTE = {"me", "sa", "cia", "epp", "ltda", "eireli", "limitada"};
// Words that say nothing about which company a text is about.
const std::array<std::string_view, 5> SUFIXOS = {"ltda", "eireli", "anonima", "empresa", "sociedade"};

// Equality with a whole entry, unlike the substring test of `contem`: "me" drops the word "ME" and
// leaves "Mercado" alone.
template <std::size_t N, class T>
bool entre(const std::array<T, N>& lista, std::string_view s) {
  return std::find(lista.begin(), lista.end(), s) != lista.end();
}

std::string dobrar(std::string_view s) { return cadastro::sem_acento(s); }

bool contem(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

// `de` is a set of single bytes, each turned into a space. It has to hold ASCII characters, since
// replacing one byte of a multi-byte UTF-8 character would break the text.
std::string trocar(std::string s, std::string_view de) {
  for (char& c : s)
    if (de.find(c) != std::string_view::npos) c = ' ';
  return s;
}

// Split on (Unicode) white space.
std::vector<std::string> palavras(std::string_view s) {
  std::vector<std::string> r;
  // The loop below counts on single spaces and none at the ends; otherwise it would push empty
  // words. An empty text gives an empty list.
  std::string t = colapsar_espacos(s);
  std::size_t ini = 0;
  while (ini < t.size()) {
    std::size_t fim = t.find(' ', ini);
    if (fim == std::string::npos) fim = t.size();
    r.push_back(t.substr(ini, fim - ini));
    ini = fim + 1;
  }
  return r;
}

std::string juntar(const std::vector<std::string>& p) {
  std::string r;
  for (const auto& w : p) {
    if (!r.empty()) r += ' ';
    r += w;
  }
  return r;
}

// A text member of a hit or an answer: a string as it is, anything else in
// its text form ("" for null, absent or empty).
std::string texto_de(const Json& v) { return v.is_string() ? v.get<std::string>() : texto_membro(v); }

std::string campo(const Json& objeto, const char* chave) { return aparar(texto_de(membro(objeto, chave))); }

// Provider and error come from the answer as a whole, so hits of one answer share them. "erro"
// keeps its JSON value, while the other members are turned into text.
Json registro(const Json& hit, const Json& resposta) {
  Json r = Json::object();
  r["titulo"] = texto_de(membro(hit, "title"));
  r["url"] = texto_de(membro(hit, "url"));
  r["trecho"] = texto_de(membro(hit, "snippet"));
  r["provedor"] = texto_de(membro(resposta, "provider"));
  r["erro"] = membro(resposta, "error");
  return r;
}

// The hits of an answer: a missing, null or empty "results" is no hit; any
// other value that is not a list is not an answer this system can read.
const Json& resultados(const Json& resposta) {
  // Static because a reference to it is returned. In the other case the reference points into
  // `resposta`, which must outlive its use.
  static const Json nenhum = Json::array();
  const Json& r = membro(resposta, "results");
  if (r.is_array()) return r;
  if (texto_membro(r).empty()) return nenhum;
  throw FalhaServico("a resposta do serviço Zondra traz resultados que não são uma lista");
}

std::string marca_de(std::string_view chave) {
  for (const Rede& r : REDES)
    if (r.chave == chave) return r.marca;
  return {};
}

// A list of one partner, or an empty one when the queue has no partner name; an empty list means
// no profile question is asked.
Json socio_da_fila(const Json& empresa) {
  Json lista = Json::array();
  std::string nome = campo(empresa, "socio_nome");
  if (!nome.empty()) lista.push_back(Json{{"nome", nome}, {"qualificacao", campo(empresa, "socio_qualificacao")}});
  return lista;
}

std::string sem_barras_finais(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string base() {
  return ajustes::url("ZONDRA_URL", std::string(BASE_PADRAO));
}

Json buscar(const std::string& base, const std::string& consulta, int timeout,
           const http::Interromper& interromper) {
  servico::Chamada c;
  c.servico = "Zondra";
  c.metodo = "POST";
  c.url = sem_barras_finais(base) + "/api/search";
  c.corpo = json_linha(Json{{"query", consulta}});  // non-ASCII as \u escapes
  c.cabecalhos = {{"Content-Type", "application/json"},
                  {"Accept", "application/json"},
                  {"User-Agent", "quorvi-prospeccao/0.1"}};
  c.prazo = std::chrono::seconds(timeout);
  c.limite_corpo = LIMITE_RESPOSTA;
  c.interromper = interromper;
  Json resposta;
  try {
    resposta = servico::chamar_json(c);
  } catch (const servico::FalhaChamada& f) {
    // A failure in the `resposta` stage goes on unchanged; one in another stage means the service
    // did not serve the question and becomes Indisponivel, naming the base as the caller gave it.
    if (f.etapa == servico::FalhaChamada::Etapa::resposta) throw;
    throw Indisponivel("Zondra indisponível em " + base);
  }
  // A list or a number is valid JSON too, but the readers below look up members by name.
  if (!resposta.is_object()) throw FalhaServico("a resposta do serviço Zondra não é um objeto JSON");
  return resposta;
}

Json ler_busca(const Json& resposta) {
  const Json& hits = resultados(resposta);
  // Even without a hit a record comes back, so the provider and the error of the answer are kept
  // beside the empty texts.
  if (hits.empty()) return registro(Json::object(), resposta);
  // A first hit that is not an object is a failure here, whereas `listar_resultados` skips such
  // entries.
  if (!hits.front().is_object()) throw FalhaServico("o primeiro resultado do serviço Zondra não é um objeto");
  return registro(hits.front(), resposta);
}

Json listar_resultados(const Json& resposta) {
  Json lista = Json::array();
  for (const Json& hit : resultados(resposta))
    if (hit.is_object()) lista.push_back(registro(hit, resposta));
  return lista;
}

// Words are compared folded but kept in their own spelling. "Bela Vista Alimentos Ltda-ME" splits
// into five words, loses "Ltda" and "ME", and is cut to "Bela Vista".
std::string nome_busca(const std::string& razao_social) {
  std::vector<std::string> restantes;
  for (auto& w : palavras(trocar(razao_social, "-./")))
    if (!entre(CORTE, dobrar(w))) restantes.push_back(w);
  // A name made up of dropped words alone, such as "Ltda ME", is returned whole rather than as an
  // empty query.
  if (restantes.empty()) return aparar(razao_social);
  if (restantes.size() > 2) restantes.resize(2);
  return juntar(restantes);
}

// First and last word: "Maria da Silva Souza" gives "Maria Souza". A hyphen separates words, so
// "Ana Souza-Lima" gives "Ana Lima"; an empty name stays empty.
std::string nome_pessoal(const std::string& nome) {
  std::vector<std::string> p = palavras(trocar(nome, "-"));
  if (p.size() <= 2) return juntar(p);
  return p.front() + " " + p.back();
}

Json consultas(const Json& empresa) {
  const std::string nome = campo(empresa, "razao_social");
  const std::string curto = nome_busca(nome);
  // The full name is an exact phrase; city and state follow outside the quotes, and a missing one
  // leaves no gap.
  std::string site = "\"" + nome + "\"";
  for (const char* chave : {"municipio", "uf"}) {
    std::string v = campo(empresa, chave);
    if (!v.empty()) site += " " + v;
  }
  Json q = Json::object();
  q["site"] = site;
  // The name is quoted as a phrase on its own; the two staff words stay
  // outside the quotes, where a search engine looks for them anywhere.
  q["quadro"] = "\"" + nome + "\" funcionários colaboradores";
  q["linkedin"] = curto + " site:" + marca_de("linkedin");
  q["redes"] = curto + " (site:" + DOMINIO_INSTAGRAM + " OR site:" + DOMINIO_FACEBOOK + ")";
  return q;
}

std::string consulta_perfil(const std::string& pessoa, const std::string& razao_social) {
  // The brand is the first word of the short name: "Maria da Silva Souza" of "Bela Vista Alimentos
  // Ltda" is asked as "Maria Souza" in quotes, then Bela linkedin.
  std::vector<std::string> curto = palavras(nome_busca(aparar(razao_social)));
  std::string q = "\"" + nome_pessoal(pessoa) + "\"";
  // A company without any word gives no brand: the query goes without it.
  if (!curto.empty()) q += " " + curto.front();
  return q + " linkedin";
}

Json pessoas(const Json& socios) {
  std::vector<Json> escolhidas;
  std::vector<std::string> vistas;
  if (socios.is_array()) {
    for (const Json& s : socios) {
      if (!s.is_object()) continue;
      std::string nome = campo(s, "nome");
      std::string chave = dobrar(nome);
      // Length is counted in code points, so an accented letter counts once. Names shorter than
      // five, or holding an asterisk, are left out.
      if (contar_pontos(nome) < 5 || contem(nome, "*")) continue;
      if (std::any_of(SINAIS_PJ.begin(), SINAIS_PJ.end(), [&](const std::string& p) { return contem(chave, p); }))
        continue;
      // Duplicates are judged by the folded name: "José Lima" and "JOSE LIMA" are one person, and
      // the first keeps its qualification.
      if (std::find(vistas.begin(), vistas.end(), chave) != vistas.end()) continue;
      vistas.push_back(chave);
      escolhidas.push_back(Json{{"nome", nome}, {"qualificacao", campo(s, "qualificacao")}});
    }
  }
  // Must come before the cut to LIMITE_PERFIS, so an administrator listed late is not lost to it.
  // The partition is stable: within both groups the given order stays.
  std::stable_partition(escolhidas.begin(), escolhidas.end(), [](const Json& p) {
    return contem(dobrar(p["qualificacao"].get<std::string>()), "administrador");
  });
  if (escolhidas.size() > LIMITE_PERFIS) escolhidas.resize(LIMITE_PERFIS);
  return Json(escolhidas);
}

bool cita_quadro(std::string_view texto) {
  std::string t = dobrar(texto);
  return std::any_of(SINAIS_QUADRO.begin(), SINAIS_QUADRO.end(), [&](const std::string& s) { return contem(t, s); });
}

// `minimo` counts code points of the folded word. Suffixes are dropped after the split, as whole
// words.
std::vector<std::string> _tokens(std::string_view nome, std::size_t minimo) {
  std::vector<std::string> r;
  for (auto& w : palavras(trocar(dobrar(nome), "-/")))
    if (contar_pontos(w) >= minimo && !entre(SUFIXOS, w)) r.push_back(w);
  return r;
}

bool menciona(std::string_view nome, std::string_view texto) {
  // Words of five letters or more are tried first, being more telling; shorter ones count when
  // there are none. "Casa Nova Ltda" has none, so "casa" and "nova" are used. One word found is
  // enough, and a name without usable words is mentioned nowhere.
  std::vector<std::string> t = _tokens(nome, 5);
  if (t.empty()) t = _tokens(nome, 4);
  std::string alvo = dobrar(texto);
  return std::any_of(t.begin(), t.end(), [&](const std::string& w) { return contem(alvo, w); });
}

bool confere_pessoa(std::string_view nome, std::string_view texto) {
  std::vector<std::string> p;
  for (auto& w : palavras(dobrar(nome)))
    if (contar_pontos(w) >= 3) p.push_back(w);
  // With two or more words of at least three letters, the first and the last must both appear:
  // "Maria de Souza" needs "maria" and "souza". "Li Chang" keeps one such word and falls back to
  // `menciona`, where "chang" suffices.
  if (p.size() < 2) return menciona(nome, texto);
  std::string alvo = dobrar(texto);
  return contem(alvo, p.front()) && contem(alvo, p.back());
}

Json classificar_redes(const Json& registros, std::string_view razao_social) {
  Json achados = Json::array();
  std::vector<std::string> encontradas;
  if (!registros.is_array()) return achados;
  for (const Json& r : registros) {
    // Takes this system's records as well as raw hits of the service, which call the member
    // "title". The snippet is not consulted.
    std::string titulo = r.contains("titulo") ? campo(r, "titulo") : campo(r, "title");
    if (!menciona(razao_social, titulo)) continue;
    std::string url = minusculas(texto_de(membro(r, "url")));
    for (const Rede& rede : REDES) {
      // The first fitting hit of a network wins, so the order of the records decides.
      if (std::find(encontradas.begin(), encontradas.end(), rede.chave) != encontradas.end()) continue;
      if (!contem(url, rede.marca)) continue;
      // Log-in and share links are not the company's page.
      if (rede.chave == "facebook" &&
          (contem(url, "/login") || contem(url, "/sharer") || contem(url, "/share.php")))
        continue;
      // Instagram's own home page is no company's page either.
      if (rede.chave == "instagram" && termina_com(sem_barras_finais(url), DOMINIO_INSTAGRAM)) continue;
      encontradas.push_back(rede.chave);
      // The input is const, so the label goes on a copy; "rede" holds the display name, not the
      // key.
      Json achado = r;
      achado["rede"] = rede.rotulo;
      achados.push_back(std::move(achado));
    }
  }
  return achados;
}

Json escolher_perfil(const Json& registros, std::string_view pessoa, std::string_view razao_social) {
  const std::string perfil = DOMINIO_LINKEDIN + "/in/";
  if (registros.is_array()) {
    for (const Json& r : registros) {
      if (!contem(minusculas(texto_de(membro(r, "url"))), perfil)) continue;
      // Title and snippet are joined because the person may stand in one and the company in the
      // other. An empty `pessoa` or `razao_social` switches its own check off.
      std::string texto = texto_de(membro(r, "titulo")) + " " + texto_de(membro(r, "trecho"));
      if (!pessoa.empty() && !confere_pessoa(pessoa, texto)) continue;
      if (!razao_social.empty() && !menciona(razao_social, texto)) continue;
      return r;
    }
  }
  Json vazio = Json::object();
  vazio["titulo"] = "";
  vazio["url"] = "";
  vazio["trecho"] = "";
  // When nothing matched, provider and error are taken from the first record, so the empty profile
  // still tells what the search reported.
  bool tem = registros.is_array() && !registros.empty();
  vazio["provedor"] = tem ? registros.front().value("provedor", "") : "";
  vazio["erro"] = tem ? membro(registros.front(), "erro") : Json();
  return vazio;
}

Json pesquisar_empresa(const Json& empresa, const std::string& base, const std::string& consultado_em,
                       const std::optional<Json>& socios, const http::Interromper& interromper) {
  const std::string nome = campo(empresa, "razao_social");
  // Absent and empty differ: without a value the queue's partner is used, while an empty list asks
  // no profile question.
  const Json parceiros = socios ? *socios : socio_da_fila(empresa);
  Json q = consultas(empresa);

  // The 25 seconds apply per question. Four company questions and up to LIMITE_PERFIS profiles
  // make eight at most, or 200 seconds of deadlines in all.
  auto perguntar = [&](const std::string& consulta) { return buscar(base, consulta, 25, interromper); };
  Json site = ler_busca(perguntar(q["site"].get<std::string>()));
  Json quadro = ler_busca(perguntar(q["quadro"].get<std::string>()));
  // Judged on the first hit alone, the one `ler_busca` keeps.
  quadro["cita_quadro"] = cita_quadro(quadro["titulo"].get<std::string>() + " " + quadro["trecho"].get<std::string>());
  Json em_redes = listar_resultados(perguntar(q["linkedin"].get<std::string>()));
  for (Json& r : listar_resultados(perguntar(q["redes"].get<std::string>()))) em_redes.push_back(std::move(r));

  Json perfis = Json::array();
  Json consultas_perfis = Json::array();
  for (const Json& p : pessoas(parceiros)) {
    const std::string pessoa = p["nome"].get<std::string>();
    std::string consulta = consulta_perfil(pessoa, nome);
    consultas_perfis.push_back(consulta);
    Json perfil = escolher_perfil(listar_resultados(perguntar(consulta)), pessoa, nome);
    // The person is recorded even when no profile matched, so "perfis" has one entry for each
    // question in "consultas", in the same order.
    perfil["nome"] = pessoa;
    perfil["qualificacao"] = p["qualificacao"];
    perfis.push_back(std::move(perfil));
  }
  q["perfis"] = std::move(consultas_perfis);

  Json r = Json::object();
  r["cnpj"] = texto_de(membro(empresa, "cnpj"));
  r["fonte"] = sem_barras_finais(base) + "/api/search";
  r["consultado_em"] = consultado_em;
  r["consultas"] = std::move(q);
  r["site"] = std::move(site);
  r["quadro"] = std::move(quadro);
  r["redes"] = classificar_redes(em_redes, nome);
  r["perfis"] = std::move(perfis);
  return r;
}

// A missing file, text that does not parse and an absent or empty partner list all fall through to
// the queue's partner. The result is a copy, since `s` points into the record parsed here.
Json socios_conhecidos(const std::filesystem::path& revalidacao, const Json& empresa) {
  if (auto texto = ler_arquivo(revalidacao)) {
    if (auto registro = ler_json_utf8(*texto)) {
      const Json& s = membro(*registro, "socios");
      if (s.is_array() && !s.empty()) return s;
    }
  }
  return socio_da_fila(empresa);
}

}  // namespace prospeccao::zondra
