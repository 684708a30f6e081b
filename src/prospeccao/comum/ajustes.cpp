/*
 * Turns environment variables into checked values, driven by one constant table. A typed reader
 * finds the variable's row, which fixes its kind and, for whole numbers and seconds, its bounds;
 * it then takes the raw text through texto, gives the caller's default if there is none, and
 * otherwise parses or refuses it. conferir runs the same readers over the table and drops the
 * results, so the check at start and later reads accept the same values. No parsed value is kept:
 * each read starts again from sistema::variavel.
 */
#include "prospeccao/comum/ajustes.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "prospeccao/comum/http.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::ajustes {

namespace {

// inteiro uses both bounds and segundos only `maximo`; porta has its range in its reader, so its
// row carries none.
constexpr Ajuste TABELA[] = {
    {"PORT", Tipo::porta},
    {"QUORVI_LOCAL", Tipo::ligado},
    {"QUORVI_HOST", Tipo::texto},
    {"QUORVI_PLATAFORMA", Tipo::url},
    {"QUORVI_ESPELHO", Tipo::url_ou_arquivo},
    {"QUORVI_FONTE", Tipo::url},
    {"ZONDRA_URL", Tipo::url},
    {"QUORVI_RITMO_REVALIDAR", Tipo::segundos, 0, 3600},
    {"QUORVI_RITMO_ZONDRA", Tipo::segundos, 0, 3600},
    {"QUORVI_DOWNLOADS", Tipo::inteiro, 1, 8},  // download::MAXIMO_DOWNLOADS
    {"QUORVI_CONEXOES", Tipo::inteiro, 1, 999999},
    {"QUORVI_CONEXOES_POR_ENDERECO", Tipo::inteiro, 1, 999999},
    {"QUORVI_ADMIN_EMAIL", Tipo::texto},
    {"QUORVI_ADMIN_SENHA", Tipo::texto},
    {"QUORVI_PASTA_DOWNLOADS", Tipo::texto},
    {"QUORVI_PROXIES", Tipo::texto},  // IP addresses, checked by rotas::proxies
    {"QUORVI_COTA_EXCLUSOES", Tipo::inteiro, 1, 1'000'000'000},
    {"QUORVI_MESES_CACHE", Tipo::inteiro, 1, 120},
};

const Ajuste& linha(const char* nome, std::initializer_list<Tipo> tipos) {
  for (const Ajuste& a : TABELA)
    if (std::string_view(a.nome) == nome) {
      // A name found with a kind outside `tipos` ends in the same logic_error as an unknown name.
      for (Tipo t : tipos)
        if (a.tipo == t) return a;
      break;
    }
  throw std::logic_error(std::string("ajuste sem linha na tabela: ") + nome);
}

[[noreturn]] void recusar(const char* nome, const std::string& valor, std::string_view esperado) {
  throw AjusteInvalido(std::string(nome) + " invalido: \"" + valor + "\" (" + std::string(esperado) + ")");
}

std::optional<long long> numero_inteiro(const std::string& v, long long minimo, long long maximo) {
  const std::string t = aparar(v);
  long long n = 0;
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), n);
  // `fim` must reach the end of the text, so "12x" is refused; a number too large for long long
  // arrives as an error code, not as a wrapped value.
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size() || n < minimo || n > maximo)
    return std::nullopt;
  return n;
}

}  // namespace

std::span<const Ajuste> tabela() { return TABELA; }

void conferir() {
  using namespace std::chrono_literals;
  for (const Ajuste& a : TABELA) switch (a.tipo) {
      case Tipo::texto: break;
      // The defaults passed in this switch are thrown away; an absent variable passes the check.
      case Tipo::inteiro: inteiro(a.nome, a.minimo); break;
      case Tipo::porta: porta(a.nome, 0); break;
      case Tipo::segundos: segundos(a.nome, 0ms); break;
      case Tipo::url:
      case Tipo::url_ou_arquivo: url(a.nome, {}); break;
      case Tipo::ligado: ligado(a.nome); break;
    }
}

std::optional<std::string> texto(const char* nome) {
  // Every kind is listed, so this only checks that the row exists. The other readers come through
  // here and share the rule for empty values.
  linha(nome, {Tipo::texto, Tipo::inteiro, Tipo::porta, Tipo::segundos, Tipo::url,
               Tipo::url_ou_arquivo, Tipo::ligado});
  auto v = sistema::variavel(nome);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

long long inteiro(const char* nome, long long padrao) {
  const Ajuste& a = linha(nome, {Tipo::inteiro});
  auto v = texto(nome);
  if (!v) return padrao;
  auto n = numero_inteiro(*v, a.minimo, a.maximo);
  if (!n)
    recusar(nome, *v, "use um numero inteiro de " + std::to_string(a.minimo) + " a " + std::to_string(a.maximo));
  return *n;
}

unsigned short porta(const char* nome, unsigned short padrao) {
  linha(nome, {Tipo::porta});
  auto v = texto(nome);
  if (!v) return padrao;
  auto n = numero_inteiro(*v, 0, 65535);
  if (!n) recusar(nome, *v, "use um numero de porta de 0 a 65535");
  return static_cast<unsigned short>(*n);
}

std::chrono::milliseconds segundos(const char* nome, std::chrono::milliseconds padrao) {
  const Ajuste& a = linha(nome, {Tipo::segundos});
  auto v = texto(nome);
  if (!v) return padrao;
  const std::string t = aparar(*v);
  double s = 0;
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), s);
  // from_chars also reads "nan" and "inf": !(s >= 0) catches the first, which a plain s < 0 would
  // let through, and the upper bound catches the second.
  if (t.empty() || erro != std::errc() || fim != t.data() + t.size() || !(s >= 0) ||
      s > static_cast<double>(a.maximo))
    recusar(nome, *v, "use segundos de 0 a " + std::to_string(a.maximo));
  // Fractions of a millisecond are cut off: "0.5" gives 500 ms, "0.0015" gives 1 ms.
  return std::chrono::milliseconds(static_cast<long long>(s * 1000));
}

std::string url(const char* nome, const std::string& padrao) {
  const bool arquivo = linha(nome, {Tipo::url, Tipo::url_ou_arquivo}).tipo == Tipo::url_ou_arquivo;
  auto v = texto(nome);
  if (!v) return padrao;
  if (http::endereco_http(*v)) return *v;
  if (arquivo && comeca_com(*v, "file://") && v->size() > 7) return *v;
  recusar(nome, *v, arquivo ? "use um endereco http(s):// ou file://" : "use um endereco http(s)://");
}

bool ligado(const char* nome) {
  linha(nome, {Tipo::ligado});
  auto v = texto(nome);
  if (!v) return false;
  // Compared without trimming, so " 1" is refused.
  if (*v == "1") return true;
  if (*v == "0") return false;
  recusar(nome, *v, "use 1 ou 0");
}

bool modo_local() { return ligado("QUORVI_LOCAL"); }

}  // namespace prospeccao::ajustes
