#include "prospeccao/comum/cnpj.h"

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

}  // namespace

std::string normalizar_cnpj(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '.' || c == '/' || c == '-' || c == ' ' || (c >= '\t' && c <= '\r')) continue;
    if (c == '\xC2' && i + 1 < texto.size() && texto[i + 1] == '\xA0') {  // no-break space
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    r += c;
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
  return forma_de_cnpj(cnpj) && digitos_verificadores_cnpj(cnpj.substr(0, 12)) == cnpj.substr(12);
}

}  // namespace prospeccao
