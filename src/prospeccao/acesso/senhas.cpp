#include "prospeccao/acesso/senhas.h"

#include <string>
#include <unordered_set>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::acesso {

// One password a line, generated at build time (gerado/senhas_comuns.cpp).
extern const std::string_view SENHAS_COMUNS_TEXTO;

namespace {

// The built-in list as a set, made once on first use: it never changes.
const std::unordered_set<std::string_view>& conjunto_senhas_comuns() {
  static const std::unordered_set<std::string_view> conjunto = [] {
    std::unordered_set<std::string_view> s;
    s.reserve(SENHAS_COMUNS * 2);
    std::string_view texto = SENHAS_COMUNS_TEXTO;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
      std::size_t fim = texto.find('\n', inicio);
      if (fim == std::string_view::npos) fim = texto.size();
      if (fim > inicio) s.insert(texto.substr(inicio, fim - inicio));
      inicio = fim + 1;
    }
    return s;
  }();
  return conjunto;
}

}  // namespace

std::size_t quantas_senhas_comuns() { return conjunto_senhas_comuns().size(); }

bool senha_comum(std::string_view senha) {
  return conjunto_senhas_comuns().count(minusculas(senha)) > 0;
}

void conferir_senha_nova(std::string_view senha, std::string_view email) {
  if (contar_pontos(senha) < SENHA_MINIMA)
    throw EntradaInvalida("A senha precisa ter pelo menos 8 caracteres.");
  bool so_espacos = true, controle = false;
  for (std::size_t i = 0; i < senha.size();) {
    char32_t cp;
    i += proximo_ponto(senha, i, cp);
    if (!espaco_unicode(cp)) so_espacos = false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) controle = true;
  }
  if (so_espacos) throw EntradaInvalida("A senha não pode ser só de espaços.");
  // A NUL or a line break cannot be typed in a password field: such a
  // password could never be typed again at sign-in.
  if (controle) throw EntradaInvalida("A senha não pode ter caracteres de controle.");
  if (senha_comum(senha)) throw EntradaInvalida("Essa senha está entre as mais usadas; escolha outra.");
  std::string nome = minusculas(email.substr(0, email.find('@')));
  if (contar_pontos(nome) >= NOME_MINIMO && minusculas(senha).find(nome) != std::string::npos)
    throw EntradaInvalida("A senha não pode conter o nome do e-mail.");
}

}  // namespace prospeccao::acesso
