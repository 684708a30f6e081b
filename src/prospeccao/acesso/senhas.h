// The rules every new password meets (an access created by the gestão, a
// password a person changes): at least SENHA_MINIMA characters, not among
// the 10000 most used passwords, and not containing the name part of the
// account's e-mail (the text before the "@", when it has at least
// NOME_MINIMO characters; a shorter one would refuse half of all passwords).
//
// The most used passwords are the first 10000 of the ranked list that
// Debian's python3-zxcvbn ships, built into the program (tools/
// senhas-comuns.sh). They are compared in lower case, as the list is kept,
// so "PassWord" counts as "password". The name part is compared in lower
// case too.
#pragma once

#include <cstddef>
#include <string_view>

namespace prospeccao::acesso {

inline constexpr std::size_t SENHA_MINIMA = 8;
inline constexpr std::size_t NOME_MINIMO = 3;
inline constexpr std::size_t SENHAS_COMUNS = 10000;

// Whether `senha` is one of the most used passwords.
bool senha_comum(std::string_view senha);
// Throws EntradaInvalida with the message shown to the person when `senha`
// breaks a rule, in this order: "A senha precisa ter pelo menos 8
// caracteres.", "A senha não pode ser só de espaços." (white space only, the
// Unicode set), "A senha não pode ter caracteres de controle." (NUL, line
// breaks, tabs and the rest of C0, DEL and C1), "Essa senha está entre as mais
// usadas; escolha outra.", "A senha não pode conter o nome do e-mail."
// `email` is the normalised e-mail.
void conferir_senha_nova(std::string_view senha, std::string_view email);
// How many passwords the built-in list holds (SENHAS_COMUNS once built).
std::size_t quantas_senhas_comuns();

}  // namespace prospeccao::acesso
