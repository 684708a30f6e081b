#include "prospeccao/comum/ajustes.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "prospeccao/comum/http.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::ajustes {

namespace {

[[noreturn]] void recusar(const char* nome, const std::string& valor, std::string_view esperado) {
  throw AjusteInvalido(std::string(nome) + " invalido: \"" + valor + "\" (" + std::string(esperado) + ")");
}

}  // namespace

std::optional<std::string> texto(const char* nome) {
  const char* v = std::getenv(nome);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

long long inteiro(const char* nome, long long padrao, long long minimo, long long maximo) {
  auto v = texto(nome);
  if (!v) return padrao;
  const std::string t = aparar(*v);
  long long n = 0;
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size() || n < minimo || n > maximo)
    recusar(nome, *v, "use um numero inteiro de " + std::to_string(minimo) + " a " + std::to_string(maximo));
  return n;
}

std::chrono::milliseconds segundos(const char* nome, std::chrono::milliseconds padrao, double maximo) {
  auto v = texto(nome);
  if (!v) return padrao;
  const std::string t = aparar(*v);
  double s = 0;
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), s);
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size() || !(s >= 0) || s > maximo)
    recusar(nome, *v, "use segundos de 0 a " + std::to_string(static_cast<long long>(maximo)));
  return std::chrono::milliseconds(static_cast<long long>(s * 1000));
}

std::string url(const char* nome, const std::string& padrao, bool arquivo) {
  auto v = texto(nome);
  if (!v) return padrao;
  if (http::endereco_http(*v)) return *v;
  if (arquivo && comeca_com(*v, "file://") && v->size() > 7) return *v;
  recusar(nome, *v, arquivo ? "use um endereco http(s):// ou file://" : "use um endereco http(s)://");
}

bool ligado(const char* nome) {
  auto v = texto(nome);
  if (!v) return false;
  if (*v == "1") return true;
  if (*v == "0") return false;
  recusar(nome, *v, "use 1 ou 0");
}

bool modo_local() { return ligado("QUORVI_LOCAL"); }

}  // namespace prospeccao::ajustes
