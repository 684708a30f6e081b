/*
 * Compares an earlier search with the rows of a new one and turns the outcome into JSON and report
 * lines. ler_anterior loads the earlier result and its reviews; comparar finds the CNPJs that are
 * new, gone or changed and asks motivo_saida why each gone one left; the remaining functions
 * present the result. Nothing here writes a file or takes the reviews' lock: reviews to carry are
 * only collected in `transportadas`. Vestigios has to be filled before comparar is called, because
 * the reasons are drawn from it.
 */
#include "prospeccao/rodada/comparacao.h"

#include <fstream>

#include "prospeccao/cadastro/catalogo.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/rodada/leitura.h"

namespace prospeccao::rodada {

namespace {

// An absent field and an empty one read alike, so comparar sees no change between them. The static
// string gives the returned reference something lasting to refer to.
const std::string& campo_comparado(const Registro& r, std::string_view campo) {
  static const std::string vazio;
  auto it = r.find(std::string(campo));
  return it == r.end() ? vazio : it->second;
}

// "PORTO ALEGRE/RS"; the code itself when the table lacks it.
std::string lugar_saida(const std::string& municipio, const std::string& uf) {
  return uf.empty() ? municipio : municipio + "/" + uf;
}

// A review is worth carrying when it has a status other than "nova" or a note. So "nova" with a
// note is carried, and an entry with an unknown status and no note is not.
bool revisao_transportavel(const Json& entrada) {
  if (!entrada.is_object()) return false;
  const Json r = revisoes::revisao_da_entrada(entrada);
  return texto_membro(membro(r, "status")) != "nova" || !texto_membro(membro(r, "nota")).empty();
}

}  // namespace

// The first 8 characters are the company base that its branches share: "11222333000181" gives
// "11222333". Shorter values hold no whole base and are skipped.
cadastro::ConjuntoBases Anterior::bases() const {
  cadastro::ConjuntoBases b;
  for (const auto& cnpj : ordem)
    if (cnpj.size() >= 8) b.insert(cnpj.substr(0, 8));
  return b;
}

Anterior ler_anterior(const Comparacao& c) {
  auto tabela = exportar::carregar_csv(c.pasta / "seguranca-rs.csv");
  if (!tabela) throw FalhaES("pesquisa anterior sem resultado: " + c.pasta.string());
  Anterior a;
  a.competencia = c.competencia_origem.empty() ? tabela->competencia : c.competencia_origem;
  for (const Json& e : tabela->empresas) {
    Registro r;
    // Only string values are kept; a field of another type later reads as empty.
    for (const auto& [chave, v] : e.items())
      if (v.is_string()) r.emplace(chave, v.get<std::string>());
    std::string cnpj = campo_comparado(r, "cnpj");
    if (cnpj.empty() || a.linhas.count(cnpj)) continue;  // the first row of a CNPJ counts
    // `cnpj` is copied here before the next statement moves it away, so the two must stay in this
    // order.
    a.ordem.push_back(cnpj);
    a.linhas.emplace(std::move(cnpj), std::move(r));
  }
  a.revisoes = revisoes::ler_revisoes(c.pasta / std::string(revisoes::ARQUIVO_REVISOES));
  return a;
}

// Pads to two digits before matching, so "8" gives "BAIXADA". An unlisted code is shown as it
// came, without the padding.
std::string rotulo_situacao(std::string_view codigo) {
  std::string c(codigo);
  while (c.size() < 2) c.insert(c.begin(), '0');
  if (c == "01") return "NULA";
  if (c == "02") return "ATIVA";
  if (c == "03") return "SUSPENSA";
  if (c == "04") return "INAPTA";
  if (c == "08") return "BAIXADA";
  return "situação " + std::string(codigo);
}

// The first test that holds gives the reason, so the order decides what the user reads: a company
// that was closed and had also moved is reported as closed.
std::string motivo_saida(const Registro& antes, const Vestigios& v) {
  const std::string& cnpj = campo_comparado(antes, "cnpj");
  auto it = v.observados.find(cnpj);
  if (it == v.observados.end()) return "não encontrada nos arquivos lidos";
  const layout::Observado& o = it->second;
  std::string situacao = o.situacao;
  while (!situacao.empty() && situacao.size() < 2) situacao.insert(situacao.begin(), '0');
  if (situacao != layout::SITUACAO_ATIVA) {
    std::string data = cadastro::data_receita(o.data_situacao);
    // The raw code is passed because rotulo_situacao pads for itself. An empty or "0" date is left
    // out of the text.
    return rotulo_situacao(o.situacao) + (data.empty() || data == "0" ? "" : " em " + data);
  }
  if (o.matriz_filial != layout::MATRIZ) return "deixou de ser a matriz";
  if (!o.no_alvo) {
    std::string municipio = o.municipio_codigo;
    if (v.municipios) {
      auto m = v.municipios->find(o.municipio_codigo);
      if (m != v.municipios->end()) municipio = m->second;
    }
    const std::string& uf_antes = campo_comparado(antes, "uf");
    const std::string& municipio_antes = campo_comparado(antes, "municipio");
    // Accents are dropped on both sides and the earlier UF is put in capitals, so such differences
    // do not pass for a move. The message still shows the names as they are held.
    if (maiusculas(uf_antes) != o.uf || cadastro::sem_acento(municipio_antes) != cadastro::sem_acento(municipio))
      return "mudou de município: " + lugar_saida(municipio_antes, uf_antes) + " → " +
             lugar_saida(municipio, o.uf);
    // Only digits count, so "8011-1/01" equals "8011101". This is reached when the place is
    // unchanged; a company that changed both is reported as moved.
    if (cadastro::so_digitos(campo_comparado(antes, "cnae")) != o.cnae)
      return "mudou de atividade: " + campo_comparado(antes, "cnae") + " → " + o.cnae;
    return "fora dos filtros da pesquisa";
  }
  if (!v.candidatos.count(cnpj)) return "fora do limite da pesquisa";
  const std::string base = cnpj.substr(0, 8);
  // A base that was met but not accepted failed on size or filters; one that was not met is
  // missing from the files read. Without `bases_aceitas` the question is skipped and the limit is
  // given as the reason.
  if (v.bases_aceitas && !v.bases_aceitas->count(base))
    return v.bases_vistas && v.bases_vistas->count(base)
               ? "empresa fora dos portes ou filtros pedidos"
               : "empresa não encontrada nos arquivos lidos";
  return "fora do limite da pesquisa";
}

Diferencas comparar(const Anterior& antes, const std::vector<Registro>& novas_linhas,
                    const Vestigios& v, const std::string& origem,
                    const std::string& competencia_nova) {
  Diferencas d;
  d.origem = origem;
  d.competencias = {antes.competencia, competencia_nova};
  std::unordered_map<std::string, const Registro*> agora;
  for (const auto& l : novas_linhas) {
    const std::string& cnpj = campo_comparado(l, "cnpj");
    // A CNPJ repeated in the new rows counts once, by its first row. The map points into
    // `novas_linhas`, which it does not copy.
    if (!agora.emplace(cnpj, &l).second) continue;
    if (!antes.linhas.count(cnpj)) d.novas.push_back(cnpj);
  }
  auto por_cnpj = revisoes::entradas_por_cnpj(antes.revisoes);
  // Walking `ordem` instead of the hash map is what gives the lists below the earlier file's
  // order.
  for (const auto& cnpj : antes.ordem) {
    const Registro& r = antes.linhas.at(cnpj);
    auto rev = por_cnpj.find(cnpj);
    const Json* entrada = rev == por_cnpj.end() ? nullptr : rev->second;
    auto it = agora.find(cnpj);
    if (it == agora.end()) {
      std::string motivo = motivo_saida(r, v);
      if (entrada && revisao_transportavel(*entrada)) {
        Json revisao = revisoes::revisao_da_entrada(*entrada);
        d.revisadas_que_sairam.push_back(
            Json{{"cnpj", cnpj},
                 {"razao_social", campo_comparado(r, "razao_social")},
                 {"motivo", motivo},
                 {"status", membro(revisao, "status")},
                 {"nota", membro(revisao, "nota")},
                 {"atualizado_em", texto_membro(membro(*entrada, "atualizado_em"))}});
      }
      // The review record above already took its own copy of `motivo`, so it can be moved now.
      d.sairam.push_back({cnpj, std::move(motivo)});
      continue;
    }
    Diferencas::Mudanca m{cnpj, {}};
    for (auto campo : CAMPOS_COMPARADOS) {
      const std::string& a = campo_comparado(r, campo);
      const std::string& b = campo_comparado(*it->second, campo);
      // Values are compared as text: porte going from "01" to "03" is kept as {"porte", "01",
      // "03"}, and "1000" against "1000,00" also counts as a change.
      if (a != b) m.campos.push_back({std::string(campo), a, b});
    }
    if (!m.campos.empty()) d.mudaram.push_back(std::move(m));
    // The stored entry is carried whole, with its "atualizado_em", whether or not any compared
    // field changed.
    if (entrada && revisao_transportavel(*entrada)) d.transportadas[cnpj] = *entrada;
  }
  return d;
}

Json json_diferencas(const Diferencas& d) {
  Json j = Json::object();
  j["origem"] = d.origem;
  j["competencias"] = Json::array({d.competencias[0], d.competencias[1]});
  j["novas"] = d.novas;
  j["sairam"] = Json::array();
  for (const auto& s : d.sairam) j["sairam"].push_back(Json{{"cnpj", s.cnpj}, {"motivo", s.motivo}});
  j["mudaram"] = Json::array();
  for (const auto& m : d.mudaram) {
    Json campos = Json::array();
    for (const auto& c : m.campos)
      campos.push_back(Json{{"campo", c[0]}, {"antes", c[1]}, {"depois", c[2]}});
    j["mudaram"].push_back(Json{{"cnpj", m.cnpj}, {"campos", std::move(campos)}});
  }
  j["revisadas_que_sairam"] = d.revisadas_que_sairam;
  // Only the number of carried reviews goes into the record, not their contents.
  j["revisoes_transportadas"] = d.transportadas.size();
  return j;
}

Json resumo_diferencas(const Json& registro) {
  Json r = Json::object();
  for (const char* chave : {"origem", "competencias", "novas", "sairam", "mudaram"}) {
    const Json& v = membro(registro, chave);
    // A member the record lacks gets an empty value, "" for "origem" and [] for the others, so the
    // answer has all five members.
    r[chave] = v.is_null() ? (std::string_view(chave) == "origem" ? Json("") : Json::array()) : v;
  }
  return r;
}

std::vector<std::string> linhas_relatorio(const Diferencas& d) {
  auto n = [](std::size_t v) { return std::to_string(v); };
  std::vector<std::string> t = {
      "- Pesquisa de origem: " + d.origem,
      "- Competências comparadas: " + d.competencias[0] + " → " + d.competencias[1],
      "- Novas: " + n(d.novas.size()),
      "- Saíram: " + n(d.sairam.size()),
      "- Mudaram: " + n(d.mudaram.size()),
      "- Revisões transportadas: " + n(d.transportadas.size()),
  };
  if (!d.revisadas_que_sairam.empty()) {
    t.push_back("");
    t.push_back("### Saíram (com revisão)");
    t.push_back("");
    for (const Json& s : d.revisadas_que_sairam) {
      std::string nota = texto_membro(membro(s, "nota"));
      // A line reads "- cnpj razao_social: motivo; última revisão: status", and the dash and note
      // follow only when there is a note.
      t.push_back("- " + texto_membro(membro(s, "cnpj")) + " " + texto_membro(membro(s, "razao_social")) +
                  ": " + texto_membro(membro(s, "motivo")) + "; última revisão: " +
                  texto_membro(membro(s, "status")) + (nota.empty() ? "" : " — " + nota));
    }
  }
  return t;
}

}  // namespace prospeccao::rodada
