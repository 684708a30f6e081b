/*
 * Works out from the request headers whether an answer may go compressed and which tags the
 * browser holds. negociacao_de walks the headers once, joining repeated ones, and settles gzip
 * through aceita_gzip. The If-None-Match text is only stored there; ja_tem compares it through
 * etiqueta_confere once a handler has the answer's tag.
 */
#include "prospeccao/rotas/negociacao.h"

#include <optional>
#include <vector>

#include "prospeccao/comum/texto.h"

namespace prospeccao::rotas {

namespace {

bool espaco(char c) { return c == ' ' || c == '\t'; }

std::string_view aparar_http(std::string_view s) {
  while (!s.empty() && espaco(s.front())) s.remove_prefix(1);
  while (!s.empty() && espaco(s.back())) s.remove_suffix(1);
  return s;
}

// The pieces are trimmed views into `s`, valid only while its text lives. There is at least one
// even for an empty `s`, so aceita_gzip can read parametros[0].
std::vector<std::string_view> partes_por(std::string_view s, char separador) {
  std::vector<std::string_view> v;
  for (;;) {
    auto i = s.find(separador);
    v.push_back(aparar_http(s.substr(0, i)));
    if (i == std::string_view::npos) return v;
    s.remove_prefix(i + 1);
  }
}

// The weight of one coding: 1 without "q"; 0 for "q=0", "q=0.", "q=0.000";
// anything else that is not a weight counts as no weight (the coding is
// not accepted).
std::optional<bool> peso_positivo(const std::vector<std::string_view>& parametros) {
  for (std::size_t i = 1; i < parametros.size(); ++i) {
    std::string_view p = parametros[i];
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || aparar_http(p.substr(1)).empty()) continue;
    std::string_view resto = aparar_http(p.substr(1));
    if (resto.front() != '=') continue;
    std::string_view v = aparar_http(resto.substr(1));
    // The longest weight has five characters, as in "0.125"; "0.1250" is refused.
    if (v.empty() || v.size() > 5) return std::nullopt;
    if (v[0] == '1') {
      // "1", "1." and "1.000" pass; "1.5" is above the maximum and gives no weight.
      for (std::size_t k = 1; k < v.size(); ++k)
        if (v[k] != (k == 1 ? '.' : '0')) return std::nullopt;
      return true;
    }
    if (v[0] != '0') return std::nullopt;
    if (v.size() == 1) return false;
    if (v[1] != '.') return std::nullopt;
    bool positivo = false;
    for (std::size_t k = 2; k < v.size(); ++k) {
      if (v[k] < '0' || v[k] > '9') return std::nullopt;
      positivo = positivo || v[k] != '0';
    }
    return positivo;
  }
  return true;
}

}  // namespace

bool aceita_gzip(std::string_view accept_encoding) {
  std::optional<bool> gzip, estrela;
  for (std::string_view item : partes_por(accept_encoding, ',')) {
    if (item.empty()) continue;
    auto parametros = partes_por(item, ';');
    std::string nome = minusculas_ascii(parametros[0]);
    auto peso = peso_positivo(parametros);
    if (!peso) continue;
    // One positive weight under either name is enough: "gzip;q=0, x-gzip" gives true.
    if (nome == "gzip" || nome == "x-gzip")
      gzip = gzip.value_or(false) || *peso;
    else if (nome == "*")
      estrela = *peso;
  }
  // A coding named outright overrides the wildcard: "gzip;q=0, *" gives false, "br, *;q=0.5" gives
  // true.
  if (gzip) return *gzip;
  return estrela.value_or(false);
}

bool etiqueta_confere(std::string_view valor, std::string_view etiqueta) {
  std::string_view alvo = etiqueta;
  // The weak mark is dropped on both sides, so W/"a" matches "a".
  if (alvo.size() >= 2 && alvo.substr(0, 2) == "W/") alvo.remove_prefix(2);
  std::size_t i = 0;
  while (i < valor.size()) {
    while (i < valor.size() && (espaco(valor[i]) || valor[i] == ',')) ++i;
    if (i >= valor.size()) break;
    if (valor[i] == '*') return true;
    if (valor.compare(i, 2, "W/") == 0) i += 2;
    if (i >= valor.size() || valor[i] != '"') return false;  // not a list of tags
    // The closing quote ends a tag, not a comma, since a tag may hold one: "a,b" is a single tag.
    auto fecha = valor.find('"', i + 1);
    if (fecha == std::string_view::npos) return false;
    if (valor.substr(i, fecha + 1 - i) == alvo) return true;
    i = fecha + 1;
  }
  return false;
}

bool Negociacao::ja_tem(std::string_view etiqueta) const {
  return condicional && etiqueta_confere(se_nao_for, etiqueta);
}

Negociacao negociacao_de(const transporte::Cabecalhos& cabecalhos) {
  Negociacao n;
  std::string codificacoes;
  for (const auto& [nome, valor] : cabecalhos) {
    std::string k = minusculas_ascii(nome);
    if (k == "accept-encoding") {
      if (!codificacoes.empty()) codificacoes += ", ";
      codificacoes += valor;
    } else if (k == "if-none-match") {
      // Set even when the value is empty; ja_tem then finds no tag and answers false.
      n.condicional = true;
      if (!n.se_nao_for.empty()) n.se_nao_for += ", ";
      n.se_nao_for += valor;
    }
  }
  n.gzip = aceita_gzip(codificacoes);
  return n;
}

}  // namespace prospeccao::rotas
