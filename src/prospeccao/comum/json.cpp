/*
 * Turns JSON values into text and bytes back into values. The one-line form is written by hand:
 * escrever walks the value recursively, adds the separators and passes keys and strings to
 * escrever_texto, which escapes them, all appending to one string. The file form and the scalars
 * are left to the library's dump. Reading reports bad input as an empty optional instead of an
 * exception, while membro and texto_membro let callers read optional members without checking
 * types first.
 */
#include "prospeccao/comum/json.h"

#include <cstdio>

#include "prospeccao/comum/texto.h"

namespace prospeccao {
namespace {

// Each branch moves i on by itself, by one byte or by a whole sequence, since the loop header does
// not.
void escrever_texto(std::string& saida, const std::string& s, bool manter_utf8) {
  saida += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': saida += "\\\""; ++i; continue;
      case '\\': saida += "\\\\"; ++i; continue;
      case '\n': saida += "\\n"; ++i; continue;
      case '\r': saida += "\\r"; ++i; continue;
      case '\t': saida += "\\t"; ++i; continue;
      case '\b': saida += "\\b"; ++i; continue;
      case '\f': saida += "\\f"; ++i; continue;
      default: break;
    }
    char buf[16];
    if (c < 0x20) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      saida += buf;
      ++i;
      continue;
    }
    // With manter_utf8 the bytes of a longer sequence pass through here one at a time, unchanged.
    if (c < 0x80 || manter_utf8) {
      saida += static_cast<char>(c);
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence and write it as \u escapes (surrogate pairs
    // above the basic plane), as the answers keep to ASCII.
    char32_t cp = 0;
    std::size_t n = proximo_ponto(s, i, cp);
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)));
      saida += buf;
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      saida += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      saida += buf;
    }
    i += n;
  }
  saida += '"';
}

void escrever(std::string& saida, const Json& v, bool manter_utf8) {
  switch (v.type()) {
    case Json::value_t::object: {
      saida += '{';
      bool primeiro = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!primeiro) saida += ", ";
        primeiro = false;
        escrever_texto(saida, it.key(), manter_utf8);
        saida += ": ";
        escrever(saida, it.value(), manter_utf8);
      }
      saida += '}';
      return;
    }
    case Json::value_t::array: {
      saida += '[';
      bool primeiro = true;
      for (const auto& e : v) {
        if (!primeiro) saida += ", ";
        primeiro = false;
        escrever(saida, e, manter_utf8);
      }
      saida += ']';
      return;
    }
    case Json::value_t::string:
      escrever_texto(saida, v.get_ref<const std::string&>(), manter_utf8);
      return;
    default:
      saida += v.dump();
      return;
  }
}

}  // namespace

std::string json_linha(const Json& valor, bool manter_utf8) {
  std::string saida;
  escrever(saida, valor, manter_utf8);
  return saida;
}

std::string json_arquivo(const Json& valor) {
  // The replace handler writes U+FFFD for invalid UTF-8 in a string, where the default one would
  // throw.
  return valor.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> ler_json_utf8(std::string_view bytes) {
  if (!utf8_valido(bytes)) return std::nullopt;
  try {
    // Text after the value, or no value at all, makes parse throw and so ends as nullopt too.
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string texto_membro(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "";
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::number_integer:
    // Zero counts as absent: 0 gives "", while -5 gives "-5".
    case Json::value_t::number_unsigned: return v == 0 ? std::string() : v.dump();
    case Json::value_t::number_float: return v.get<double>() == 0.0 ? std::string() : v.dump();
    case Json::value_t::array:
    case Json::value_t::object: return v.empty() ? std::string() : json_linha(v, true);
    default: return "";
  }
}

// The result refers either into objeto or to one shared static null, so it must not outlive
// objeto.
const Json& membro(const Json& objeto, std::string_view chave) {
  static const Json nulo;
  if (!objeto.is_object()) return nulo;
  auto it = objeto.find(std::string(chave));
  return it == objeto.end() ? nulo : *it;
}

}  // namespace prospeccao
