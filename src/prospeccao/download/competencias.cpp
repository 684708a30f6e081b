#include "prospeccao/download/competencias.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "prospeccao/comum/http.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/download/fonte.h"

namespace prospeccao::download {

namespace {

namespace fs = std::filesystem;

// An index page is a few KB; a mirror that answers with much more is not
// listing folders.
constexpr std::size_t LIMITE_INDICE = 4 * 1024 * 1024;
constexpr std::chrono::seconds ESPERA_INDICE{10};
constexpr std::chrono::seconds PRAZO_INDICE{20};

int numero_da_data(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

char minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool espaco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The value of the href attribute that starts at `i` (just after "href"), or
// nothing; `i` moves past it.
std::optional<std::string_view> valor_href(std::string_view html, std::size_t& i) {
  while (i < html.size() && espaco(html[i])) ++i;
  if (i >= html.size() || html[i] != '=') return std::nullopt;
  ++i;
  while (i < html.size() && espaco(html[i])) ++i;
  if (i >= html.size()) return std::nullopt;
  std::size_t fim;
  std::size_t ini = i;
  if (html[i] == '"' || html[i] == '\'') {
    ini = i + 1;
    fim = html.find(html[i], ini);
    if (fim == std::string_view::npos) return std::nullopt;
    i = fim + 1;
  } else {
    fim = i;
    while (fim < html.size() && !espaco(html[fim]) && html[fim] != '>') ++fim;
    i = fim;
  }
  return html.substr(ini, fim - ini);
}

// The folder a link points at: its last path segment, query, fragment and
// one trailing "/" left out.
std::string_view ultimo_segmento(std::string_view href) {
  href = href.substr(0, href.find_first_of("?#"));
  if (!href.empty() && href.back() == '/') href.remove_suffix(1);
  std::size_t barra = href.rfind('/');
  return barra == std::string_view::npos ? href : href.substr(barra + 1);
}

void ordenar(std::vector<std::string>& lista) {
  std::sort(lista.begin(), lista.end(), std::greater<>());
  lista.erase(std::unique(lista.begin(), lista.end()), lista.end());
}

std::vector<std::string> listar_pasta(const fs::path& pasta) {
  std::vector<std::string> r;
  std::error_code ec;
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::error_code ec_tipo;
    std::string nome = it->path().filename().string();
    if (competencia_valida(nome) && it->is_directory(ec_tipo)) r.push_back(std::move(nome));
  }
  ordenar(r);
  return r;
}

}  // namespace

bool competencia_valida(std::string_view t) {
  if (t.size() != 7 && t.size() != 10) return false;
  if (!so_digitos_ascii(t.substr(0, 4)) || t[4] != '-' || !so_digitos_ascii(t.substr(5, 2))) return false;
  int mes = numero_da_data(t.substr(5, 2));
  if (mes < 1 || mes > 12) return false;
  if (t.size() == 7) return true;
  if (t[7] != '-' || !so_digitos_ascii(t.substr(8, 2))) return false;
  int dia = numero_da_data(t.substr(8, 2));
  return dia >= 1 && dia <= 31;
}

std::vector<std::string> competencias_do_indice(std::string_view html) {
  std::vector<std::string> r;
  for (std::size_t i = 0; i + 4 <= html.size(); ++i) {
    if (minuscula(html[i]) != 'h' || minuscula(html[i + 1]) != 'r' || minuscula(html[i + 2]) != 'e' ||
        minuscula(html[i + 3]) != 'f')
      continue;
    std::size_t j = i + 4;
    auto href = valor_href(html, j);
    if (!href) continue;
    std::string_view nome = ultimo_segmento(*href);
    if (competencia_valida(nome)) r.emplace_back(nome);
    i = j - 1;
  }
  ordenar(r);
  return r;
}

std::vector<std::string> listar_competencias(const std::string& base) {
  if (auto pasta = http::caminho_de_arquivo(base)) return listar_pasta(*pasta);
  if (compartilhamento(base)) return Fonte(base).competencias();
  http::Opcoes op;
  op.cabecalhos = {{"User-Agent", "quorvi-prospeccao/0.1"}};
  op.tempo_limite = ESPERA_INDICE;
  op.tempo_total = PRAZO_INDICE;
  op.limite_corpo = LIMITE_INDICE;
  try {
    std::string url = base;
    if (url.empty() || url.back() != '/') url += '/';
    http::Resposta r = http::requisitar("GET", url, "", op);
    if (r.status < 200 || r.status >= 300) return {};
    return competencias_do_indice(r.corpo);
  } catch (const std::exception&) {
    return {};  // an index that cannot be read lists nothing
  }
}

std::string escolher_competencia(std::string_view pedida, const std::vector<std::string>& listadas) {
  if (pedida.size() == 10) return std::string(pedida);
  if (pedida.empty()) return listadas.empty() ? std::string(COMPETENCIA_PADRAO) : listadas.front();
  for (const auto& l : listadas)  // newest first
    if (l == pedida || (l.size() == 10 && l.compare(0, 7, pedida) == 0)) return l;
  return std::string(pedida);
}

}  // namespace prospeccao::download
