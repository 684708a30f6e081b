// JSON helpers shared by every unit.
//
// Json keeps members in insertion order. Two text forms exist:
//  - json_linha: one line, ", " between members and ": " after keys, as every
//    HTTP answer is written; characters outside ASCII become \u escapes unless
//    `manter_utf8` is set.
//  - json_arquivo: indent of 2, non-ASCII kept, as the JSON files on disk.
// ler_json_utf8 decodes bytes strictly as UTF-8 and parses one JSON value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace prospeccao {

using Json = nlohmann::ordered_json;

std::string json_linha(const Json& valor, bool manter_utf8 = false);
std::string json_arquivo(const Json& valor);

// Nothing when the bytes are not UTF-8 or not exactly one JSON value.
std::optional<Json> ler_json_utf8(std::string_view bytes);

// The "member text" of a request or meta member: a string unchanged; absent
// (null), false, 0, "", [] and {} give ""; an integer its decimal digits;
// true gives "true"; other numbers, arrays and objects their JSON text.
std::string texto_membro(const Json& valor);
// Member `chave` of an object, or null when absent or when `objeto` is not an
// object.
const Json& membro(const Json& objeto, std::string_view chave);

}  // namespace prospeccao
