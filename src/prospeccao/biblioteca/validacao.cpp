// Validation of a search request, shared by every way a search is created
// (the library endpoint, the local agent, a received package), and the search
// identifier made from a validated name.
#include <algorithm>
#include <cmath>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/download/competencias.h"
#include "prospeccao/download/downloads.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/cadastro/alvo.h"
#include "prospeccao/cadastro/layout.h"

namespace prospeccao::biblioteca {

// Matched exactly against a code that validar_pedido has already trimmed and upper-cased, so an
// entry written in lower case would never match.
const std::array<std::string, 27> UFS = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                         "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                         "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
const std::string ARQUIVO(rodada::ARQUIVO_CSV);

namespace {

// Counted in code points once spaces are collapsed, so an accented letter takes one place, not
// two.
constexpr std::size_t NOME_MAXIMO = 80;
constexpr std::size_t SLUG_MAXIMO = 40;
// Applies to the list as received, before repeats are dropped: sixteen copies of one code are
// refused.
constexpr std::size_t CNAES_MAXIMO = 15;

// Upper case fails this test, so slug lowers the name first; the bytes of accented letters fail
// too and act as separators.
bool letra_ou_digito_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Lower case; every run of anything but a-z and 0-9 becomes one "-"; hyphens
// trimmed from both ends; then cut (so the cut may leave a trailing "-").
std::string slug(const std::string& nome) {
  // "Segurança 24h" becomes "seguran-a-24h": the two bytes of the cedilla letter form one run, the
  // space another.
  std::string baixo = minusculas(nome);
  std::string s;
  bool em_sinal = false;
  for (char c : baixo) {
    if (letra_ou_digito_ascii(c)) {
      // The hyphen is written only when a kept character follows and something precedes it, which
      // is what trims both ends.
      if (em_sinal && !s.empty()) s += '-';
      em_sinal = false;
      s += c;
    } else {
      em_sinal = true;
    }
  }
  // Only ASCII has been kept, so a cut by bytes cannot split a character.
  if (s.size() > SLUG_MAXIMO) s.resize(SLUG_MAXIMO);
  return s.empty() ? "pesquisa" : s;
}

// Searching a vector lets the callers drop repeats and still keep the order of first appearance,
// which a sorted set would lose.
template <typename T>
bool contem(const std::vector<T>& v, const T& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The text of one element of a code list: a string as it stands, an integer
// by its decimal digits. Other kinds (booleans, fractions, lists) hold no code.
std::optional<std::string> texto_codigo(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // A JSON number has no leading zeros: porte 3 is padded later by validar_portes, but a cnae that
  // starts with 0 passes validar_cnaes only as a string.
  if (v.is_number_integer()) return v.dump();
  return std::nullopt;
}

}  // namespace

// Two searches with the same name and state differ only in the time stamp. The name comes last, so
// shortening it leaves the other parts whole.
std::string novo_id(const std::string& nome, const std::string& uf) {
  return carimbo_local() + "-" + minusculas_ascii(uf) + "-" + slug(nome);
}

// Reduces each code to its digits before comparing, so "8011-1/01" and 8011101 are stored once, as
// "8011101". One bad element refuses the whole list, and null is refused too: activities have no
// default.
std::vector<std::string> validar_cnaes(const Json& valor) {
  if (!valor.is_array() || valor.empty() || valor.size() > CNAES_MAXIMO)
    throw EntradaInvalida("escolha ao menos uma atividade");
  std::vector<std::string> codigos;
  for (const Json& elemento : valor) {
    auto texto = texto_codigo(elemento);
    if (!texto) throw EntradaInvalida("cnae invalido");
    std::string digitos;
    for (char c : *texto)
      if (c >= '0' && c <= '9') digitos += c;
    if (digitos.size() != 7) throw EntradaInvalida("cnae invalido");
    if (!contem(codigos, digitos)) codigos.push_back(std::move(digitos));
  }
  return codigos;
}

// Null selects the default pair, while an empty list is refused, since it would ask for no size at
// all.
std::vector<std::string> validar_portes(const Json& valor) {
  if (valor.is_null()) return {"03", "05"};
  if (!valor.is_array() || valor.empty()) throw EntradaInvalida("escolha ao menos um porte");
  std::vector<std::string> portes;
  for (const Json& elemento : valor) {
    auto texto = texto_codigo(elemento);
    // Padded on the left to two characters: "" is "00", as "3" is "03".
    if (!texto) throw EntradaInvalida("porte invalido");
    std::string codigo = *texto;
    // The size test must come first: 2 - size is unsigned and would wrap for a longer code. Such a
    // code stays as it is and is left to the table lookup.
    if (codigo.size() < 2) codigo.insert(0, 2 - codigo.size(), '0');
    bool conhecido = std::any_of(layout::PORTE_ROTULO.begin(), layout::PORTE_ROTULO.end(),
                                 [&](const auto& par) { return par.first == codigo; });
    if (!conhecido) throw EntradaInvalida("porte invalido");
    if (!contem(portes, codigo)) portes.push_back(std::move(codigo));
  }
  return portes;
}

// Accepts an integer or its text, so 3 and " 3 " both give 3; null means one download at a time.
std::size_t validar_downloads(const Json& valor) {
  if (valor.is_null()) return 1;
  std::optional<long long> n;
  if (valor.is_number_integer()) {
    n = valor.get<long long>();
  } else if (valor.is_string()) {
    std::string t = aparar(valor.get<std::string>());
    // Two digits at most keep std::stoll from overflowing, and the digit test keeps it from
    // throwing or reading a sign.
    if (!t.empty() && t.size() <= 2 && so_digitos_ascii(t)) n = std::stoll(t);
  }
  // An empty n stands for a value of the wrong kind or unreadable text, so both share the error
  // for a number out of range.
  if (!n || *n < 1 || *n > static_cast<long long>(download::MAXIMO_DOWNLOADS))
    throw EntradaInvalida("downloads invalido");
  return static_cast<std::size_t>(*n);
}

// Null and blank text both return "", meaning that no month was named; other text must pass
// competencia_valida.
std::string validar_competencia(const Json& valor) {
  if (valor.is_null()) return "";
  if (!valor.is_string()) throw EntradaInvalida("competencia invalida");
  std::string t = aparar(valor.get<std::string>());
  if (!t.empty() && !download::competencia_valida(t)) throw EntradaInvalida("competencia invalida");
  return t;
}

// Checks run in a fixed order and the first failure throws, so a request with several mistakes
// reports only one. The result holds the cleaned values, not the ones received.
PedidoValidado validar_pedido(const std::string& nome, const std::string& uf, const Json& limite,
                              const Json& cnaes, const Json& portes) {
  PedidoValidado p;
  p.nome = colapsar_espacos(nome);
  p.uf = maiusculas(aparar(uf));
  if (p.nome.empty() || contar_pontos(p.nome) > NOME_MAXIMO) throw EntradaInvalida("nome invalido");
  if (std::find(UFS.begin(), UFS.end(), p.uf) == UFS.end()) throw EntradaInvalida("uf invalida");
  // Booleans are not integers here, and neither is 50.0: the endpoints convert
  // what the user typed before they call this; stored values come unconverted.
  if (!limite.is_number_integer()) throw EntradaInvalida("limite invalido");
  // An unsigned value is compared as unsigned, because one above the signed range could turn
  // negative if converted first. Once within the bounds, the conversion to long long below loses
  // nothing.
  bool dentro = limite.is_number_unsigned()
                    ? (limite.get<unsigned long long>() >= 1 &&
                       limite.get<unsigned long long>() <= static_cast<unsigned long long>(LIMITE_MAXIMO))
                    : (limite.get<long long>() >= 1 && limite.get<long long>() <= LIMITE_MAXIMO);
  if (!dentro) throw EntradaInvalida("limite invalido");
  p.limite = limite.get<long long>();
  p.cnaes = validar_cnaes(cnaes);
  p.portes = validar_portes(portes);
  return p;
}

namespace {

constexpr std::size_t CODIGOS_MAXIMO = 100;  // municipalities or natures in one search
constexpr double CAPITAL_MAXIMO = 1e13;      // reais; beyond any company's capital

// true, false, null or absent; anything else answers no yes-or-no question.
bool sim_ou_nao(const Json& v) {
  if (v.is_null()) return false;
  if (!v.is_boolean()) throw EntradaInvalida("filtro invalido");
  return v.get<bool>();
}

// Null and an empty list both give an empty set, which leaves the filter off. The size limit
// counts elements before normalizing; the set then merges spellings of one code, so municipalities
// 1 and "0001" become a single "0001".
template <typename Normalizar>
std::set<std::string, std::less<>> codigos(const Json& v, const char* mensagem, Normalizar normalizar) {
  std::set<std::string, std::less<>> r;
  if (v.is_null()) return r;
  if (!v.is_array() || v.size() > CODIGOS_MAXIMO) throw EntradaInvalida(mensagem);
  for (const Json& e : v) {
    auto texto = texto_codigo(e);
    std::optional<std::string> codigo;
    if (texto) codigo = normalizar(aparar(*texto));
    if (!codigo) throw EntradaInvalida(mensagem);
    r.insert(std::move(*codigo));
  }
  return r;
}

// Null or blank text leaves that end of the period open. A number or a boolean never sets d, so it
// fails like an unreadable date.
std::string data_abertura(const Json& v) {
  if (v.is_null() || (v.is_string() && aparar(v.get<std::string>()).empty())) return {};
  std::optional<std::string> d;
  if (v.is_string()) d = cadastro::data_iso(aparar(v.get<std::string>()));
  if (!d) throw EntradaInvalida("data de abertura invalida");
  return *d;
}

// Turns reais into whole centavos, so later comparisons are exact: 1500.5 becomes 150050. Zero is
// a valid bound and differs from null, which sets none.
std::optional<long long> capital(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) throw EntradaInvalida("capital invalido");
  double reais = v.get<double>();
  if (!std::isfinite(reais) || reais < 0 || reais > CAPITAL_MAXIMO) throw EntradaInvalida("capital invalido");
  // Rounding is needed because a product such as 0.29 * 100 can fall just under 29, and truncation
  // would lose a centavo. The upper bound keeps the result near 1e15, well inside long long.
  return std::llround(reais * 100);
}

// Needs the full eight digits that data_abertura stores; the caller skips an empty date.
std::string data_iso_de(const std::string& aaaammdd) {
  return aaaammdd.substr(0, 4) + "-" + aaaammdd.substr(4, 2) + "-" + aaaammdd.substr(6, 2);
}

// Whole reais as an integer, else with their centavos.
Json reais_json(long long centavos) {
  if (centavos % 100 == 0) return Json(centavos / 100);
  return Json(static_cast<double>(centavos) / 100.0);
}

}  // namespace

// Builds the normalized form that the judging functions compare with directly: padded codes,
// YYYYMMDD dates and centavos. Any bad member throws, so a partly read set of filters is never
// returned.
cadastro::FiltrosPesquisa validar_filtros(const Json& pedido) {
  cadastro::FiltrosPesquisa f;
  f.municipios = codigos(membro(pedido, "municipios"), "municipio invalido", [](const std::string& t) {
    return cadastro::codigo_municipio(t);
  });
  f.abertura_desde = data_abertura(membro(pedido, "abertura_desde"));
  f.abertura_ate = data_abertura(membro(pedido, "abertura_ate"));
  // Dates of equal length in year, month, day order sort as text in calendar order. Equal ends
  // pass and select a single day.
  if (!f.abertura_desde.empty() && !f.abertura_ate.empty() && f.abertura_desde > f.abertura_ate)
    throw EntradaInvalida("periodo de abertura invalido");
  f.com_telefone = sim_ou_nao(membro(pedido, "com_telefone"));
  f.com_email = sim_ou_nao(membro(pedido, "com_email"));
  f.capital_min = capital(membro(pedido, "capital_min"));
  f.capital_max = capital(membro(pedido, "capital_max"));
  if (f.capital_min && f.capital_max && *f.capital_min > *f.capital_max)
    throw EntradaInvalida("faixa de capital invalida");
  f.naturezas = codigos(membro(pedido, "naturezas"), "natureza invalida", [](const std::string& t) {
    return cadastro::codigo_natureza(t);
  });
  // Stored in lower case, the spelling of the REGIME_* constants that later lookups use.
  f.simples = codigos(membro(pedido, "simples"), "simples invalido", [](const std::string& t) {
    std::string m = minusculas_ascii(t);
    bool conhecido = m == cadastro::REGIME_MEI || m == cadastro::REGIME_SIMPLES || m == cadastro::REGIME_NENHUM;
    return conhecido ? std::optional<std::string>(m) : std::nullopt;
  });
  f.cnae_secundaria = sim_ou_nao(membro(pedido, "cnae_secundaria"));
  return f;
}

// The reverse of validar_filtros: what it writes can be validated again into the same filters.
// Unset filters are left out, so a search without any gives an empty object.
Json json_filtros(const cadastro::FiltrosPesquisa& f) {
  Json j = Json::object();
  if (!f.municipios.empty()) j["municipios"] = Json(std::vector<std::string>(f.municipios.begin(), f.municipios.end()));
  if (!f.abertura_desde.empty()) j["abertura_desde"] = data_iso_de(f.abertura_desde);
  if (!f.abertura_ate.empty()) j["abertura_ate"] = data_iso_de(f.abertura_ate);
  if (f.com_telefone) j["com_telefone"] = true;
  if (f.com_email) j["com_email"] = true;
  if (f.capital_min) j["capital_min"] = reais_json(*f.capital_min);
  if (f.capital_max) j["capital_max"] = reais_json(*f.capital_max);
  if (!f.naturezas.empty()) j["naturezas"] = Json(std::vector<std::string>(f.naturezas.begin(), f.naturezas.end()));
  if (!f.simples.empty()) {
    std::vector<std::string> regimes;
    // Walking the constants fixes the order as mei, simples, nenhum; the set itself would give
    // nenhum before simples.
    for (auto r : {cadastro::REGIME_MEI, cadastro::REGIME_SIMPLES, cadastro::REGIME_NENHUM})
      if (f.simples.count(r)) regimes.emplace_back(r);
    j["simples"] = regimes;
  }
  if (f.cnae_secundaria) j["cnae_secundaria"] = true;
  return j;
}

}  // namespace prospeccao::biblioteca
