// What tests read out of answers and failures: an HTTP answer's body as JSON,
// the body of an error answer, and the message of a thrown failure.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "apoio/apoio.h"
#include "prospeccao/comum/json.h"

namespace apoio {

// The body as JSON; null, with the test marked failed, when it is not JSON.
inline prospeccao::Json json_de(const RespostaHttp& r) {
  auto j = prospeccao::ler_json_utf8(r.corpo);
  EXPECT_TRUE(j.has_value()) << r.bruto.substr(0, 300);
  return j ? *j : prospeccao::Json();
}

// The body the server sends for the error message `m`.
inline std::string erro(const std::string& m) {
  return prospeccao::json_linha(prospeccao::Json{{"erro", m}});
}

// What `f` threw, or "(sem falha)".
template <typename F>
std::string mensagem_de(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(sem falha)";
}

}  // namespace apoio
