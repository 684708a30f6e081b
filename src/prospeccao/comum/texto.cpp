/*
 * Decodes, tests, trims and converts text held as UTF-8 bytes. The functions that trim, count, cut
 * or change Unicode case step through the string with proximo_ponto, which moves at least one byte
 * even on malformed input, so their loops end on any bytes. Trimming, collapsing and cutting copy
 * the original bytes, while case mapping encodes each code point anew. Nothing here keeps state
 * between calls.
 */
#include "prospeccao/comum/texto.h"

#include <charconv>

#include <utf8proc.h>

namespace prospeccao {

// `i` must be below s.size(), because the fallback reads s[i]. A lone 0xE9 yields U+00E9 and
// length 1.
std::size_t proximo_ponto(std::string_view s, std::size_t i, char32_t& cp) {
  utf8proc_int32_t v = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &v);
  if (n <= 0) {
    cp = static_cast<unsigned char>(s[i]);
    return 1;
  }
  cp = static_cast<char32_t>(v);
  return static_cast<std::size_t>(n);
}

bool utf8_valido(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // ASCII bytes are valid on their own, so they skip the library call; an empty string is valid
    // too.
    if (c < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t v = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &v);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// Takes in the separators 0x1C to 0x1F and stops at U+200A, so the zero-width space U+200B is not
// white space.
bool espaco_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string aparar(std::string_view s) {
  std::size_t ini = 0, fim = s.size();
  while (ini < fim) {
    char32_t cp;
    std::size_t n = proximo_ponto(s, ini, cp);
    if (!espaco_unicode(cp)) break;
    ini += n;
  }
  // Walk back to the start of the last code point each time.
  while (fim > ini) {
    std::size_t p = fim - 1;
    while (p > ini && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    char32_t cp;
    std::size_t n = proximo_ponto(s, p, cp);
    // The bytes from p must form exactly one code point ending at fim. Stray continuation bytes at
    // the end fail this and stop the trimming.
    if (p + n != fim || !espaco_unicode(cp)) break;
    fim = p;
  }
  return std::string(s.substr(ini, fim - ini));
}

std::string colapsar_espacos(std::string_view s) {
  std::string saida;
  bool em_espaco = false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = proximo_ponto(s, i, cp);
    if (espaco_unicode(cp)) {
      em_espaco = true;
    } else {
      // The space is written only once a visible character follows, which drops leading and
      // trailing runs: " a \t b " becomes "a b".
      if (em_espaco && !saida.empty()) saida += ' ';
      em_espaco = false;
      saida.append(s.substr(i, n));
    }
    i += n;
  }
  return saida;
}

std::size_t contar_pontos(std::string_view s) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < s.size(); ++total) {
    char32_t cp;
    i += proximo_ponto(s, i, cp);
  }
  return total;
}

// Cuts on a code point boundary, never inside a valid sequence; when `n` exceeds the length the
// whole text comes back.
std::string cortar_pontos(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t cp;
    i += proximo_ponto(s, i, cp);
  }
  return std::string(s.substr(0, i));
}

namespace {
// Maps one code point to one, so the count stays the same though the byte length may change. A
// malformed byte comes out as the two-byte form of its own value: a lone 0xE9 is treated as
// U+00E9.
template <typename F>
std::string mapear(std::string_view s, F f) {
  std::string saida;
  saida.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = proximo_ponto(s, i, cp);
    utf8proc_uint8_t buf[4];
    auto m = utf8proc_encode_char(f(static_cast<utf8proc_int32_t>(cp)), buf);
    saida.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    i += n;
  }
  return saida;
}
}  // namespace

std::string minusculas(std::string_view s) { return mapear(s, utf8proc_tolower); }
std::string maiusculas(std::string_view s) { return mapear(s, utf8proc_toupper); }

// Bytes from 0x80 up are left alone, so multi-byte sequences pass through intact.
std::string minusculas_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

void anexar_latin1(std::string& saida, const char* a, const char* b) {
  while (a < b) {
    const char* corrida = a;
    while (corrida < b && static_cast<unsigned char>(*corrida) < 0x80) ++corrida;
    saida.append(a, corrida);
    a = corrida;
    while (a < b && static_cast<unsigned char>(*a) >= 0x80) {
      unsigned char c = static_cast<unsigned char>(*a++);
      // Latin-1 values equal their code points, so two bytes suffice: 0xE9 gives 0xC3 (0xC0 | 3)
      // and 0xA9 (0x80 | 0x29).
      saida += static_cast<char>(0xC0 | (c >> 6));
      saida += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

std::string latin1_para_utf8(std::string_view s) {
  std::string r;
  // Leaves room for one byte in eight to double; text with more high bytes just makes the string
  // grow.
  r.reserve(s.size() + s.size() / 8);
  anexar_latin1(r, s.data(), s.data() + s.size());
  return r;
}

bool digito_ascii(char c) { return c >= '0' && c <= '9'; }

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool comeca_com(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool termina_com(std::string_view s, std::string_view f) {
  return s.size() >= f.size() && s.substr(s.size() - f.size()) == f;
}
bool so_digitos_ascii(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!digito_ascii(c)) return false;
  return true;
}

std::optional<long long> inteiro_decimal(std::string_view texto) {
  std::string_view digitos = texto;
  if (!digitos.empty() && (digitos.front() == '-' || digitos.front() == '+')) digitos.remove_prefix(1);
  if (digitos.empty() || digitos.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  long long valor = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is skipped here. "+-5" was
  // already refused above, since only one sign is removed before the digit check.
  const char* ini = texto.data() + (texto.front() == '+' ? 1 : 0);
  auto [fim, erro] = std::from_chars(ini, texto.data() + texto.size(), valor);
  // A value beyond long long sets `erro`, so overflow gives nothing instead of a clamped number.
  if (erro != std::errc() || fim != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

}  // namespace prospeccao
