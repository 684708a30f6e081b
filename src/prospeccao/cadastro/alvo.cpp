/*
 * Decides whether register records satisfy a search's filters, and parses and prints the values
 * those filters hold. Request text and register cells are brought to common forms, YYYYMMDD dates,
 * bare-digit codes and whole centavos, so judging comes down to comparing strings and integers.
 * The judging functions trust the filters to be in those forms already and do not normalize them
 * again. Filters combine with "and": the first one set that fails rejects the record. Nothing here
 * keeps state between calls, so records can be judged in any order.
 */
#include "prospeccao/cadastro/alvo.h"

#include <array>
#include <limits>

namespace prospeccao::cadastro {

namespace emp = layout::empresa;

namespace {

// A plain range test also works for bytes of accented letters, which may be negative as char and
// are not valid arguments for std::isdigit.
bool digito(char c) { return c >= '0' && c <= '9'; }

// YYYYMMDD of a date cell, or "" when the cell holds anything else ("0",
// "00000000", a shifted column).
std::string data_da_celula(std::string_view celula) {
  std::string d = so_digitos(celula);
  if (d.size() != 8 || d == "00000000") return {};
  return d;
}

// Digits [ini, fim) as a number, when it fits comfortably.
std::optional<long long> numero(std::string_view digitos) {
  // Fifteen digits leave room for centavos to multiply by 100 and add the cents without
  // overflowing long long.
  if (digitos.empty() || digitos.size() > 15) return std::nullopt;
  long long n = 0;
  for (char c : digitos) {
    if (!digito(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Whole part and up to two decimals into centavos.
std::optional<long long> centavos(std::string_view inteiro, std::string_view fracao) {
  if (fracao.size() > 2) {
    // Only zeros may follow the centavos ("1000,000").
    for (char c : fracao.substr(2))
      if (c != '0') return std::nullopt;
    fracao = fracao.substr(0, 2);
  }
  auto i = inteiro.empty() ? std::optional<long long>(0) : numero(inteiro);
  if (!i) return std::nullopt;
  long long c = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    // Shifting on both rounds, even without a digit, fills a short fraction: "5" gives 5, then 50,
    // so "1500,5" is 150050 centavos.
    c *= 10;
    if (k < fracao.size()) {
      if (!digito(fracao[k])) return std::nullopt;
      c += fracao[k] - '0';
    }
  }
  return *i * 100 + c;
}

// Century years are leap only when divisible by 400: 2000 has a February 29, 1900 does not. The
// month is checked before it indexes the table.
bool dia_valido(int ano, int mes, int dia) {
  static constexpr std::array<int, 12> DIAS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (ano < 1 || mes < 1 || mes > 12 || dia < 1) return false;
  bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  int maximo = DIAS[static_cast<std::size_t>(mes - 1)] + (mes == 2 && bissexto ? 1 : 0);
  return dia <= maximo;
}

std::string data_br(const std::string& aaaammdd) {
  return aaaammdd.substr(6, 2) + "/" + aaaammdd.substr(4, 2) + "/" + aaaammdd.substr(0, 4);
}

std::string juntar(const std::vector<std::string>& partes) {
  std::string r;
  for (const auto& p : partes) r += (r.empty() ? "" : ", ") + p;
  return r;
}

}  // namespace

// Must name each establishment filter, because vazio() relies on it. cnae_secundaria counts here
// although estabelecimento_no_alvo does not judge it; secundaria_pedida reads that cell.
bool FiltrosPesquisa::de_estabelecimento() const {
  return !municipios.empty() || !abertura_desde.empty() || !abertura_ate.empty() ||
         com_telefone || com_email || cnae_secundaria;
}

bool FiltrosPesquisa::de_empresa() const {
  // Tests whether a bound is present, not its value, so a minimum of 0 still counts as a filter.
  return capital_min || capital_max || !naturezas.empty();
}

bool estabelecimento_no_alvo(const layout::Candidato& c, const FiltrosPesquisa& f) {
  if (!f.municipios.empty() && !f.municipios.count(c.municipio_codigo)) return false;
  if (!f.abertura_desde.empty() || !f.abertura_ate.empty()) {
    // The cell is read only when a bound is set, so an unreadable date does not reject a candidate
    // in a search without a period.
    std::string data = data_da_celula(c.data_inicio);
    if (data.empty()) return false;
    // Eight-digit dates compare as text in calendar order, and both ends are inclusive.
    if (!f.abertura_desde.empty() && data < f.abertura_desde) return false;
    if (!f.abertura_ate.empty() && data > f.abertura_ate) return false;
  }
  if (f.com_telefone && c.telefone.empty()) return false;
  if (f.com_email && c.email.empty()) return false;
  return true;
}

// Natures are compared by digits alone, matching the form codigo_natureza produces. Both capital
// bounds are inclusive.
bool empresa_no_alvo(const Campos& registro, const FiltrosPesquisa& f) {
  if (!f.naturezas.empty() &&
      !f.naturezas.count(so_digitos(celula(registro, emp::natureza_juridica))))
    return false;
  if (f.capital_min || f.capital_max) {
    auto capital = centavos_capital(celula(registro, emp::capital_social));
    // An unreadable capital fails even when only a maximum is set; it is not taken as zero.
    if (!capital) return false;
    if (f.capital_min && *capital < *f.capital_min) return false;
    if (f.capital_max && *capital > *f.capital_max) return false;
  }
  return true;
}

bool secundaria_pedida(std::string_view celula, const layout::MapaAtividades& cnaes) {
  std::string codigo;
  // Runs one step past the end so that the last code, which has no comma after it, is tested too.
  // Empty pieces are skipped.
  for (std::size_t i = 0; i <= celula.size(); ++i) {
    if (i == celula.size() || celula[i] == ',') {
      if (!codigo.empty() && cnaes.contem(codigo)) return true;
      codigo.clear();
    } else if (digito(celula[i])) {
      codigo += celula[i];
    }
  }
  return false;
}

std::optional<long long> centavos_capital(std::string_view celula) {
  std::string t;
  for (char c : celula)
    if (c != ' ') t += c;
  if (t.empty()) return std::nullopt;
  auto virgula = t.find(',');
  std::string inteiro = t.substr(0, virgula);
  // Without a comma, virgula is npos and virgula + 1 wraps to 0, which would take the whole text
  // as the fraction.
  std::string fracao = virgula == std::string::npos ? std::string() : t.substr(virgula + 1);
  std::string sem_pontos;
  for (char c : inteiro)
    if (c != '.') sem_pontos += c;
  // A lone "," or "." would otherwise come out as a capital of zero.
  if (sem_pontos.empty() && fracao.empty()) return std::nullopt;
  return centavos(sem_pontos, fracao);
}

// Stricter than centavos_capital: a dot is a decimal mark here, so "1.000" is refused for its
// three decimals instead of being guessed as one or a thousand. "1500," and ",50" are refused as
// well.
std::optional<long long> centavos_reais(std::string_view texto) {
  std::size_t ini = 0, fim = texto.size();
  while (ini < fim && texto[ini] == ' ') ++ini;
  while (fim > ini && texto[fim - 1] == ' ') --fim;
  std::string_view t = texto.substr(ini, fim - ini);
  auto marca = t.find_first_of(",.");
  if (marca != std::string_view::npos && t.find_first_of(",.", marca + 1) != std::string_view::npos)
    return std::nullopt;  // one decimal mark at most; no grouping
  std::string_view inteiro = t.substr(0, marca);
  std::string_view fracao = marca == std::string_view::npos ? std::string_view() : t.substr(marca + 1);
  if (inteiro.empty() || fracao.size() > 2) return std::nullopt;
  if (marca != std::string_view::npos && fracao.empty()) return std::nullopt;
  return centavos(inteiro, fracao);
}

std::optional<std::string> data_iso(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  // With each position known to be a digit, the std::stoi calls below can neither throw nor accept
  // a sign or space.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!digito(t[i])) return std::nullopt;
  int ano = std::stoi(std::string(t.substr(0, 4)));
  int mes = std::stoi(std::string(t.substr(5, 2)));
  int dia = std::stoi(std::string(t.substr(8, 2)));
  // Refuses days that only look right: 2023-02-29 gives nothing, 2024-02-29 gives "20240229".
  if (!dia_valido(ano, mes, dia)) return std::nullopt;
  return std::string(t.substr(0, 4)) + std::string(t.substr(5, 2)) + std::string(t.substr(8, 2));
}

std::optional<std::string> codigo_municipio(std::string_view texto) {
  // The length limit also protects the padding below, where 4 - size would wrap for a longer text.
  if (texto.empty() || texto.size() > 4) return std::nullopt;
  for (char c : texto)
    if (!digito(c)) return std::nullopt;
  return std::string(4 - texto.size(), '0') + std::string(texto);
}

// Unlike a municipality code, a short one is not padded: "206" gives nothing.
std::optional<std::string> codigo_natureza(std::string_view texto) {
  std::string d = so_digitos(texto);
  if (d.size() != 4) return std::nullopt;
  return d;
}

std::string_view regime_simples(const Campos& registro) {
  // MEI is tested first, so a record with "S" in both cells is classed as MEI alone.
  if (celula(registro, layout::simples::opcao_mei) == "S") return REGIME_MEI;
  if (celula(registro, layout::simples::opcao_simples) == "S") return REGIME_SIMPLES;
  return REGIME_NENHUM;
}

// Expects an amount that is not negative. 100005 gives "R$ 1.000,05".
std::string reais(long long centavos) {
  std::string inteiro = std::to_string(centavos / 100);
  std::string agrupado;
  for (std::size_t i = 0; i < inteiro.size(); ++i) {
    // A dot goes before a digit when the digits left are a multiple of three; testing i keeps one
    // from leading the number.
    if (i && (inteiro.size() - i) % 3 == 0) agrupado += '.';
    agrupado += inteiro[i];
  }
  long long c = centavos % 100;
  return "R$ " + agrupado + "," + (c < 10 ? "0" : "") + std::to_string(c);
}

std::vector<std::string> descrever_filtros(const FiltrosPesquisa& f,
                                           const layout::TabelaCodigos& municipios) {
  std::vector<std::string> r;
  if (!f.municipios.empty()) {
    std::vector<std::string> nomes;
    for (const auto& codigo : f.municipios) {
      auto it = municipios.find(codigo);
      // A code missing from the table, or listed with an empty name, is shown alone.
      nomes.push_back(it == municipios.end() || it->second.empty() ? codigo
                                                                    : it->second + " (" + codigo + ")");
    }
    r.push_back("- Municípios: " + juntar(nomes));
  }
  if (!f.abertura_desde.empty() && !f.abertura_ate.empty())
    r.push_back("- Início da atividade: de " + data_br(f.abertura_desde) + " a " +
                data_br(f.abertura_ate));
  else if (!f.abertura_desde.empty())
    r.push_back("- Início da atividade: a partir de " + data_br(f.abertura_desde));
  else if (!f.abertura_ate.empty())
    r.push_back("- Início da atividade: até " + data_br(f.abertura_ate));
  if (f.com_telefone) r.push_back("- Só estabelecimentos com telefone");
  if (f.com_email) r.push_back("- Só estabelecimentos com e-mail");
  // Presence is tested, so a minimum of zero is still printed, as "R$ 0,00".
  if (f.capital_min && f.capital_max)
    r.push_back("- Capital social: de " + reais(*f.capital_min) + " a " + reais(*f.capital_max));
  else if (f.capital_min)
    r.push_back("- Capital social: a partir de " + reais(*f.capital_min));
  else if (f.capital_max)
    r.push_back("- Capital social: até " + reais(*f.capital_max));
  if (!f.naturezas.empty())
    r.push_back("- Naturezas jurídicas: " +
                juntar(std::vector<std::string>(f.naturezas.begin(), f.naturezas.end())));
  if (!f.simples.empty()) {
    std::vector<std::string> nomes;
    // In a fixed order, whatever the request's.
    if (f.simples.count(REGIME_MEI)) nomes.push_back("MEI");
    if (f.simples.count(REGIME_SIMPLES)) nomes.push_back("Simples Nacional (sem MEI)");
    if (f.simples.count(REGIME_NENHUM)) nomes.push_back("fora do Simples e do MEI");
    r.push_back("- Regime: " + juntar(nomes));
  }
  if (f.cnae_secundaria) r.push_back("- Atividade pedida como principal ou secundária");
  return r;
}

}  // namespace prospeccao::cadastro
