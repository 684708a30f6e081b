// Text helpers over UTF-8 strings. Lengths and cuts count Unicode code points,
// never bytes. White space is the Unicode set (no-break space included), the
// same that trimming of register cells and request texts uses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace prospeccao {

bool utf8_valido(std::string_view s);
// Decodes the code point at byte `i` into `cp` and gives its length in bytes
// (1 for a byte that does not start a valid sequence, decoded as itself).
std::size_t proximo_ponto(std::string_view s, std::size_t i, char32_t& cp);
bool espaco_unicode(char32_t cp);

std::string aparar(std::string_view s);                // both ends
std::string colapsar_espacos(std::string_view s);      // runs -> one space, trimmed
std::size_t contar_pontos(std::string_view s);
std::string cortar_pontos(std::string_view s, std::size_t n);  // first n code points
std::string minusculas(std::string_view s);            // Unicode default lower case
std::string maiusculas(std::string_view s);            // Unicode default upper case
std::string minusculas_ascii(std::string_view s);
std::string latin1_para_utf8(std::string_view s);
bool comeca_com(std::string_view s, std::string_view prefixo);
bool termina_com(std::string_view s, std::string_view sufixo);
bool digito_ascii(char c);  // '0' to '9'
// The value of one hexadecimal digit (either case); -1 for anything else.
int valor_hex(char c);
// Appends the Latin-1 bytes [a, b) to `saida` as UTF-8 (runs of ASCII are
// copied whole: the register's text is mostly ASCII).
void anexar_latin1(std::string& saida, const char* a, const char* b);
bool so_digitos_ascii(std::string_view s);  // non-empty and every byte 0-9

// An optional sign and decimal digits, nothing else, as a whole number;
// nothing when the text is not that or does not fit ("010" is ten, "0x10" is
// nothing).
std::optional<long long> inteiro_decimal(std::string_view texto);

}  // namespace prospeccao
