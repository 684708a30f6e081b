// The CNPJ as the register writes it today: 14 characters, the company base
// (8) and the establishment number (4) from 0-9 and A-Z, then two check
// digits. Numeric CNPJs are the special case of it; letters came in July
// 2026, so nothing that reads, checks or names a CNPJ may drop them.
//
// A CNPJ that a person typed is normalised first (punctuation and white
// space out, letters upper-cased); one read from the register or a result
// file is taken as it stands.
#pragma once

#include <string>
#include <string_view>

namespace prospeccao {

// The one normaliser of a CNPJ a person typed (a lookup, the queue's search,
// an exclusion list): the form ="…" of a CSV written for Excel is unwrapped;
// ".", "/", "_", every dash (hyphen, en and em dash, minus sign: Unicode Pd
// and U+2212) and every Unicode white space are removed; ASCII letters are
// upper-cased. Every other character stays, so a text that is no CNPJ stays
// one. (web/js/comum.js normalizarCnpj is the browser's copy of this rule.)
std::string normalizar_cnpj(std::string_view texto);

// 12 characters from 0-9 or A-Z followed by 2 decimal digits. The check
// digits are not verified.
bool forma_de_cnpj(std::string_view cnpj);

// The two check digits of the first 12 characters of a CNPJ (each worth its
// ASCII code minus 48, weights 5..2,9..2 and 6..2,9..2, mod 11); "" when
// those are not 12 characters from 0-9 or A-Z.
std::string digitos_verificadores_cnpj(std::string_view doze);

// forma_de_cnpj, an establishment number other than 0000, and the check
// digits agree.
bool cnpj_confere(std::string_view cnpj);

}  // namespace prospeccao
