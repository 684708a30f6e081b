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
// A mirror that trickles its index still gets 10 s in all, not 10 s a wait.
constexpr std::chrono::seconds PRAZO_INDICE{10};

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

// Scheme and host are written in any case.
bool comeca_sem_caixa(std::string_view t, std::string_view prefixo) {
  if (t.size() < prefixo.size()) return false;
  for (std::size_t i = 0; i < prefixo.size(); ++i)
    if (minuscula(t[i]) != minuscula(prefixo[i])) return false;
  return true;
}

// "scheme:" at the start of a link (letters, digits, "+", "-", "." before the
// first ":" and before any "/"): a link that names its own scheme.
std::size_t fim_do_esquema(std::string_view href) {
  std::size_t i = 0;
  while (i < href.size() && ((href[i] >= 'a' && href[i] <= 'z') || (href[i] >= 'A' && href[i] <= 'Z') ||
                             (i > 0 && ((href[i] >= '0' && href[i] <= '9') || href[i] == '+' ||
                                        href[i] == '-' || href[i] == '.'))))
    ++i;
  return i > 0 && i < href.size() && href[i] == ':' ? i : std::string_view::npos;
}

// The index page's address in parts: "scheme:", "//authority" and its path
// (ending in "/"). An empty page has none, and then only relative links are
// children of it.
struct Pagina {
  std::string_view esquema, autoridade, caminho;
};

Pagina partes_da_pagina(std::string_view url) {
  Pagina p;
  std::size_t e = fim_do_esquema(url);
  if (e == std::string_view::npos) return p;
  p.esquema = url.substr(0, e + 1);
  std::string_view resto = url.substr(e + 1);
  if (!comeca_com(resto, "//")) return p;
  std::size_t barra = resto.find('/', 2);
  p.autoridade = resto.substr(0, barra);
  p.caminho = barra == std::string_view::npos ? "/" : resto.substr(barra);
  p.caminho = p.caminho.substr(0, p.caminho.find_first_of("?#"));
  return p;
}

// The folder a link points at when it is a child folder of the index page:
// "NAME/", "./NAME/", or the page's own path (or address) followed by
// "NAME/"; the trailing "/" may be missing, the query and fragment are left
// out. Links to other hosts, other schemes, the parent ("../") or deeper
// paths point at no child: nothing.
std::optional<std::string_view> pasta_filha(std::string_view href, const Pagina& pagina) {
  href = href.substr(0, href.find_first_of("?#"));
  std::string_view resto = href;
  if (fim_do_esquema(href) != std::string_view::npos) {
    if (pagina.esquema.empty() || !comeca_sem_caixa(href, pagina.esquema))
      return std::nullopt;
    resto = href.substr(pagina.esquema.size());
    if (!comeca_com(resto, "//")) return std::nullopt;
  }
  if (comeca_com(resto, "//")) {  // an authority: it must be the page's
    if (pagina.autoridade.empty() || !comeca_sem_caixa(resto, pagina.autoridade))
      return std::nullopt;
    resto = resto.substr(pagina.autoridade.size());
    if (!comeca_com(resto, "/")) return std::nullopt;
  }
  if (comeca_com(resto, "/")) {  // a path from the root: the page's, then the child
    if (pagina.caminho.empty() || !comeca_com(resto, pagina.caminho)) return std::nullopt;
    resto = resto.substr(pagina.caminho.size());
  } else {
    while (comeca_com(resto, "./")) resto.remove_prefix(2);
  }
  if (!resto.empty() && resto.back() == '/') resto.remove_suffix(1);
  if (resto.empty() || resto.find('/') != std::string_view::npos) return std::nullopt;
  return resto;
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
  int ano = numero_da_data(t.substr(0, 4));
  int dia = numero_da_data(t.substr(8, 2));
  static constexpr int DIAS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  int no_mes = DIAS[mes - 1] + (mes == 2 && bissexto ? 1 : 0);
  return dia >= 1 && dia <= no_mes;
}

std::vector<std::string> competencias_do_indice(std::string_view html, std::string_view pagina) {
  const Pagina partes = partes_da_pagina(pagina);
  std::vector<std::string> r;
  for (std::size_t i = 0; i + 4 <= html.size(); ++i) {
    if (minuscula(html[i]) != 'h' || minuscula(html[i + 1]) != 'r' || minuscula(html[i + 2]) != 'e' ||
        minuscula(html[i + 3]) != 'f')
      continue;
    std::size_t j = i + 4;
    auto href = valor_href(html, j);
    if (!href) continue;
    auto nome = pasta_filha(*href, partes);
    if (nome && competencia_valida(*nome)) r.emplace_back(*nome);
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
  op.tempo_limite = PRAZO_INDICE;
  op.tempo_total = PRAZO_INDICE;
  op.limite_corpo = LIMITE_INDICE;
  try {
    std::string url = base;
    if (url.empty() || url.back() != '/') url += '/';
    http::Resposta r = http::requisitar("GET", url, "", op);
    if (r.status < 200 || r.status >= 300) return {};
    return competencias_do_indice(r.corpo, url);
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
