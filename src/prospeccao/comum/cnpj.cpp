#include "prospeccao/comum/cnpj.h"

#include <utf8proc.h>

#include "prospeccao/comum/texto.h"

namespace prospeccao {

namespace {

bool alfanumerico(char c) { return digito_ascii(c) || (c >= 'A' && c <= 'Z'); }

char verificador(std::string_view caracteres) {
  // Weights run 2..9 from the right, again and again.
  int soma = 0, peso = 2;
  for (auto it = caracteres.rbegin(); it != caracteres.rend(); ++it) {
    soma += (static_cast<unsigned char>(*it) - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  int resto = soma % 11;
  return static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
}

// What people put between the groups of a CNPJ: dots, slashes, any dash
// (the hyphen, the en dash a word processor makes of it, the minus sign),
// underscores, and every kind of white space.
bool separador_de_cnpj(char32_t cp) {
  if (cp == '.' || cp == '/' || cp == '_' || cp == U'\u2212' || espaco_unicode(cp)) return true;
  return cp >= 0x80 ? utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_PD : cp == '-';
}

}  // namespace

std::string normalizar_cnpj(std::string_view texto) {
  std::string aparado = aparar(texto);
  std::string_view v = aparado;
  // ="01222333000181": how a CSV written for Excel keeps the text of a number.
  if (v.size() >= 3 && comeca_com(v, "=\"") && v.back() == '"') v = v.substr(2, v.size() - 3);
  std::string r;
  r.reserve(v.size());
  for (std::size_t i = 0; i < v.size();) {
    char32_t cp;
    std::size_t n = proximo_ponto(v, i, cp);
    if (!separador_de_cnpj(cp)) {
      if (cp >= 'a' && cp <= 'z')
        r += static_cast<char>(cp - 'a' + 'A');
      else
        r.append(v.substr(i, n));
    }
    i += n;
  }
  return r;
}

bool forma_de_cnpj(std::string_view cnpj) {
  if (cnpj.size() != 14) return false;
  for (std::size_t i = 0; i < 12; ++i)
    if (!alfanumerico(cnpj[i])) return false;
  return digito_ascii(cnpj[12]) && digito_ascii(cnpj[13]);
}

std::string digitos_verificadores_cnpj(std::string_view doze) {
  if (doze.size() != 12) return "";
  for (char c : doze)
    if (!alfanumerico(c)) return "";
  std::string treze(doze);
  char primeiro = verificador(treze);
  treze += primeiro;
  return {primeiro, verificador(treze)};
}

bool cnpj_confere(std::string_view cnpj) {
  // Zeros compute check digits of zero; the establishment number 0000 is
  // never given (a company's first establishment is 0001).
  return forma_de_cnpj(cnpj) && cnpj.substr(8, 4) != "0000" &&
         digitos_verificadores_cnpj(cnpj.substr(0, 12)) == cnpj.substr(12);
}

}  // namespace prospeccao
