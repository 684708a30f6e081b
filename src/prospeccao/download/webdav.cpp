/*
 * Lists the folders of a public share with PROPFIND, turns the XML answers into entries and gives
 * the addresses and headers its files are fetched with. `competencias` and `arquivos` go through
 * `listar`, which sends with `propfind` and reads with `ler_multistatus`; there the expat
 * callbacks fill one shared `Leitura`. The first listing that succeeds fixes `raiz_` and
 * `autenticar_`, which `url` and `cabecalhos` need, so a listing comes before them. Hrefs and
 * redirects count only on the scheme and host that were asked.
 */
#include "prospeccao/download/webdav.h"

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "prospeccao/comum/cripto.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/download/competencias.h"

namespace prospeccao::download {

namespace {

// A listing is a few KB; the same bounds as a mirror's HTML index.
constexpr std::chrono::seconds ESPERA_LISTAGEM{10};
// Given to each request, not to the whole listing: every redirect followed starts a new request
// with the same bounds.
constexpr std::chrono::seconds PRAZO_LISTAGEM{20};
// Five redirects are followed, so `propfind` sends at most six requests; a sixth redirect is an
// error.
constexpr int REDIRECIONAMENTOS = 5;

constexpr std::string_view CORPO_PROPFIND =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/><d:getcontentlength/>"
    "<d:getlastmodified/><d:getetag/></d:prop></d:propfind>\n";

// ASCII only, so the result does not depend on the locale.
char minuscula_dav(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iguais_dav(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscula_dav(a[i]) != minuscula_dav(b[i])) return false;
  return true;
}

// The result is a view into `s` and lasts only as long as the text behind it.
std::string_view aparar_dav(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// None of these characters needs a percent escape, which lets `raiz_dav` put the token into a path
// as it is.
bool caractere_de_token(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// "esquema://autoridade/caminho": the parts of an absolute http(s) address.
struct Endereco {
  std::string esquema, autoridade, caminho;  // caminho starts with "/", query cut off
};

std::optional<Endereco> partes(std::string_view url) {
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Endereco e;
  for (char c : url.substr(0, sep)) e.esquema += minuscula_dav(c);
  if (e.esquema != "http" && e.esquema != "https") return std::nullopt;
  url.remove_prefix(sep + 3);
  std::size_t fim = url.find_first_of("/?#");
  std::string_view autoridade = url.substr(0, fim);
  // Credentials in the address would be sent to whatever follows the "@".
  if (autoridade.empty() || autoridade.find('@') != std::string_view::npos) return std::nullopt;
  for (char c : autoridade) e.autoridade += minuscula_dav(c);
  std::string_view resto = fim == std::string_view::npos ? std::string_view() : url.substr(fim);
  resto = resto.substr(0, resto.find_first_of("?#"));
  e.caminho = resto.empty() ? "/" : std::string(resto);
  return e;
}

// Percent escapes decoded; nothing when one is malformed or gives a NUL.
std::optional<std::string> decodificar(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r += s[i];
      continue;
    }
    // Two digits must follow the "%": in "%4" at the end of the text, i + 2 equals the size and it
    // is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int a = valor_hex(s[i + 1]), b = valor_hex(s[i + 2]);
    if (a < 0 || b < 0 || (a == 0 && b == 0)) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, "A". The text is decoded once only, so "%2541" becomes "%41".
    r += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return r;
}

// --- The multistatus answer, read by expat with namespaces --------------------

// Expat gives a namespaced name as "URI NAME".
constexpr char SEPARADOR = ' ';
// The namespace "DAV:" followed by `SEPARADOR`. Names are compared by namespace, so the prefix a
// server picks ("d:href" or "D:href") makes no difference.
constexpr std::string_view DAV = "DAV: ";

bool dav(const XML_Char* nome, std::string_view local) {
  std::string_view n(nome);
  return n.size() == DAV.size() + local.size() && n.substr(0, DAV.size()) == DAV &&
         n.substr(DAV.size()) == local;
}

// The state the callbacks share through expat's user data. The parser is borrowed: `respostas`
// owns and frees it.
struct Leitura {
  XML_Parser p = nullptr;
  std::string erro;
  std::vector<std::string> pilha;  // open elements, outermost first
  std::string texto;               // the character data of the innermost element
  bool raiz_vista = false;

  struct Resposta {
    std::string href;
    EntradaDav entrada;
  };
  std::vector<Resposta> respostas;
  bool em_resposta = false;
  // The properties of one propstat, kept only when its status is 2xx.
  EntradaDav props;
  // True until a status says otherwise, so a propstat without one is kept.
  bool status_ok = true;

  void parar(std::string motivo) {
    // The first reason wins, because expat may still deliver some callbacks after a stop.
    // XML_FALSE makes the stop final: XML_Parse fails and `respostas` reports this reason.
    if (erro.empty()) erro = std::move(motivo);
    XML_StopParser(p, XML_FALSE);
  }
  // `nivel` counts outwards from the innermost open element: 0 is that element and 1 its parent.
  // The closing handler relies on its element still being on the stack.
  bool dentro_de(std::string_view local, std::size_t nivel) const {
    return pilha.size() > nivel && dav(pilha[pilha.size() - 1 - nivel].c_str(), local);
  }
};

void XMLCALL ao_abrir(void* u, const XML_Char* nome, const XML_Char**) {
  auto* l = static_cast<Leitura*>(u);
  if (static_cast<int>(l->pilha.size()) >= PROFUNDIDADE_XML) return l->parar("aninhamento demais");
  if (!l->raiz_vista) {
    l->raiz_vista = true;
    if (!dav(nome, "multistatus")) return l->parar("a resposta nao e um multistatus");
  }
  l->pilha.emplace_back(nome);
  l->texto.clear();
  // The element is already on the stack, so size 2 means a direct child of the root.
  if (dav(nome, "response") && l->pilha.size() == 2) {
    l->em_resposta = true;
    l->respostas.emplace_back();
  } else if (dav(nome, "propstat") && l->em_resposta) {
    l->props = EntradaDav{};
    l->status_ok = true;
  } else if (dav(nome, "collection") && l->dentro_de("resourcetype", 1)) {
    l->props.pasta = true;
  }
}

void XMLCALL ao_texto(void* u, const XML_Char* s, int n) {
  // Expat may hand over one run of text in several pieces, so they are joined.
  static_cast<Leitura*>(u)->texto.append(s, static_cast<std::size_t>(n));
}

void XMLCALL ao_fechar(void* u, const XML_Char* nome) {
  auto* l = static_cast<Leitura*>(u);
  // A view into `l->texto`: the values are copied out before that text is cleared at the end.
  std::string_view texto = aparar_dav(l->texto);
  if (l->em_resposta) {
    Leitura::Resposta& r = l->respostas.back();
    // Only the response's own href names the entry; one nested inside a property is passed over.
    if (dav(nome, "href") && l->dentro_de("response", 1)) {
      r.href = texto;
    } else if (dav(nome, "getcontentlength")) {
      auto n = texto.empty() || texto.front() == '+' ? std::nullopt : inteiro_decimal(texto);
      // An empty, "+"-signed, negative or unreadable length leaves the size unknown, so it is not
      // taken for zero.
      l->props.tamanho = n && *n >= 0 ? std::optional<std::uint64_t>(*n) : std::nullopt;
    } else if (dav(nome, "getetag")) {
      l->props.etag = texto;
    } else if (dav(nome, "status") && l->dentro_de("propstat", 1)) {
      // "HTTP/1.1 200 OK": the properties of a 404 propstat are absent ones.
      std::size_t sp = texto.find(' ');
      // For "HTTP/1.1 404 Not Found" `sp` is 8 and the character at 9 is "4", so this propstat is
      // dropped.
      l->status_ok = sp != std::string_view::npos && sp + 1 < texto.size() && texto[sp + 1] == '2';
    } else if (dav(nome, "propstat")) {
      // Merged only when the propstat closes, since its status may come after the properties.
      // Several accepted propstats of one response add up.
      if (l->status_ok) {
        r.entrada.pasta = r.entrada.pasta || l->props.pasta;
        if (l->props.tamanho) r.entrada.tamanho = l->props.tamanho;
        if (!l->props.etag.empty()) r.entrada.etag = l->props.etag;
      }
    } else if (dav(nome, "response") && l->pilha.size() == 2) {
      l->em_resposta = false;
    }
  }
  l->pilha.pop_back();
  l->texto.clear();
}

// A multistatus answer never declares a document type; one that does is
// after entity expansion or external files.
void XMLCALL ao_doctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Leitura*>(u)->parar("declaracao de tipo de documento");
}
void XMLCALL ao_entidade(void* u, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<Leitura*>(u)->parar("declaracao de entidade");
}

struct LiberarParser {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// What a person reads of a listing that cannot be used (the detail says why).
const char* const LISTAGEM_INVALIDA =
    "O compartilhamento do cadastro não respondeu com uma listagem válida; confira o endereço da fonte.";

std::vector<Leitura::Resposta> respostas(std::string_view xml) {
  if (xml.size() > LIMITE_XML)
    throw FalhaES(LISTAGEM_INVALIDA,
                  "resposta WebDAV invalida: maior que " + std::to_string(LIMITE_XML) + " bytes");
  // Owned here so that the throws below free the parser too.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, LiberarParser> p(
      XML_ParserCreateNS(nullptr, SEPARADOR));
  if (!p) throw FalhaES("sem memoria para ler a resposta WebDAV");
  Leitura l;
  l.p = p.get();
  XML_SetUserData(l.p, &l);
  XML_SetElementHandler(l.p, ao_abrir, ao_fechar);
  XML_SetCharacterDataHandler(l.p, ao_texto);
  XML_SetStartDoctypeDeclHandler(l.p, ao_doctype);
  XML_SetEntityDeclHandler(l.p, ao_entidade);
  // External parameter entities are never read.
  XML_SetParamEntityParsing(l.p, XML_PARAM_ENTITY_PARSING_NEVER);
  // XML_TRUE marks this as the whole document, so an answer cut short is an error, not a shorter
  // listing.
  if (XML_Parse(l.p, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) {
    // No reason of our own means that expat itself refused the text.
    if (l.erro.empty()) l.erro = XML_ErrorString(XML_GetErrorCode(l.p));
    throw FalhaES(LISTAGEM_INVALIDA, "resposta WebDAV invalida: " + l.erro);
  }
  if (!l.raiz_vista) throw FalhaES(LISTAGEM_INVALIDA, "resposta WebDAV invalida: vazia");
  return std::move(l.respostas);
}

// The path an href names, decoded, when it stays on the host and scheme of
// `pedido`; nothing otherwise.
std::optional<std::string> caminho_do_href(std::string_view href, const Endereco& pedido) {
  href = aparar_dav(href);
  if (href.empty()) return std::nullopt;
  std::string caminho;
  std::size_t dois_pontos = href.find(':');
  std::size_t barra = href.find('/');
  if (dois_pontos != std::string_view::npos && (barra == std::string_view::npos || dois_pontos < barra)) {
    auto e = partes(href);  // absolute: only the same scheme and host
    if (!e || e->esquema != pedido.esquema || e->autoridade != pedido.autoridade) return std::nullopt;
    caminho = e->caminho;
  } else if (href.substr(0, 2) == "//") {
    return std::nullopt;  // another host, whatever the scheme
  } else if (href.front() == '/') {
    caminho = href.substr(0, href.find_first_of("?#"));
  } else {
    // A relative href replaces what follows the last "/" of the path asked: "f.zip" against
    // "/dav/m/" gives "/dav/m/f.zip".
    caminho = pedido.caminho.substr(0, pedido.caminho.rfind('/') + 1);
    caminho += href.substr(0, href.find_first_of("?#"));
  }
  // Decoded last, so an escaped "%3F" becomes part of the name and does not start a query.
  return decodificar(caminho);
}

const char* const REDIRECIONOU =
    "O compartilhamento do cadastro mandou buscar os arquivos em outro lugar, e isso é recusado; confira o "
    "endereço da fonte.";

[[noreturn]] void falha_status(const http::Resposta& r) {
  std::string msg = "o compartilhamento respondeu HTTP Error " + std::to_string(r.status);
  if (!r.razao.empty()) msg += ": " + r.razao;
  throw FalhaES("O compartilhamento do cadastro respondeu com o erro HTTP " + std::to_string(r.status) +
                    "; confira o endereço da fonte.",
                msg);
}

}  // namespace

std::string Compartilhamento::raiz_webdav() const { return origem + pasta + "/public.php/webdav/"; }

std::string Compartilhamento::raiz_dav() const {
  return origem + pasta + "/public.php/dav/files/" + token + "/";
}

std::optional<Compartilhamento> compartilhamento(std::string_view endereco) {
  auto e = partes(endereco);
  if (!e) return std::nullopt;
  std::string_view caminho = e->caminho;
  if (!caminho.empty() && caminho.back() == '/') caminho.remove_suffix(1);
  // The last "/s/" counts, and what follows must be the token alone: "/s/AbC/x" fails the
  // character test because of its slash.
  std::size_t s = caminho.rfind("/s/");
  if (s == std::string_view::npos) return std::nullopt;
  std::string_view token = caminho.substr(s + 3);
  if (token.empty() || token.size() > 64 || !std::all_of(token.begin(), token.end(), caractere_de_token))
    return std::nullopt;
  std::string_view pasta = caminho.substr(0, s);
  constexpr std::string_view INDICE = "/index.php";
  if (pasta.size() >= INDICE.size() && pasta.substr(pasta.size() - INDICE.size()) == INDICE)
    pasta.remove_suffix(INDICE.size());
  return Compartilhamento{e->esquema + "://" + e->autoridade, std::string(pasta), std::string(token)};
}

// `pedido` must be the address that answered, after redirects, because each href is matched
// against its path.
std::vector<EntradaDav> ler_multistatus(std::string_view xml, std::string_view pedido) {
  auto alvo = partes(pedido);
  if (!alvo) throw EntradaInvalida("endereco WebDAV invalido");
  auto base = decodificar(alvo->caminho);
  if (!base) throw EntradaInvalida("endereco WebDAV invalido");
  // With the closing slash, "/dav/m" does not match a neighbour such as "/dav/m2/x".
  if (base->empty() || base->back() != '/') *base += '/';

  std::vector<EntradaDav> r;
  for (auto& resposta : respostas(xml)) {
    auto caminho = caminho_do_href(resposta.href, *alvo);
    if (!caminho || caminho->size() <= base->size() || caminho->compare(0, base->size(), *base) != 0)
      continue;  // elsewhere, or the folder itself
    std::string nome = caminho->substr(base->size());
    // The text here is longer than the base, so the name has at least one character. "a/" is the
    // folder "a", even when its resourcetype did not say so.
    bool barra = nome.back() == '/';
    if (barra) nome.pop_back();
    // Checked after decoding, so "%2F" and "%2E%2E" are caught as well: an entry names one item
    // directly in the folder, never a path.
    if (nome.empty() || nome == "." || nome == ".." || nome.find('/') != std::string::npos ||
        nome.find('\\') != std::string::npos)
      continue;
    resposta.entrada.nome = std::move(nome);
    resposta.entrada.pasta = resposta.entrada.pasta || barra;
    r.push_back(std::move(resposta.entrada));
  }
  return r;
}

std::string codificar_segmento(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string r;
  for (char c : s) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 127 too. The
    // byte 0xC3 gives 12 and 3, written "%C3".
    auto u = static_cast<unsigned char>(c);
    bool livre = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (livre) {
      r += c;
    } else {
      r += '%';
      r += HEX[u >> 4];
      r += HEX[u & 15];
    }
  }
  return r;
}

FonteWebdav::FonteWebdav(Compartilhamento c) : c_(std::move(c)) {}

// `url` comes back as the address that finally answered. Any status outside 300 to 399 is
// returned, and the caller must check it.
http::Resposta FonteWebdav::propfind(std::string& url, bool autenticar) {
  http::Opcoes op;
  op.cabecalhos = {{"User-Agent", "quorvi-prospeccao/0.1"},
                   {"Depth", "1"},
                   {"Content-Type", "application/xml; charset=utf-8"}};
  if (autenticar) op.cabecalhos.emplace_back("Authorization", "Basic " + cripto::base64(c_.token + ":"));
  op.tempo_limite = ESPERA_LISTAGEM;
  op.tempo_total = PRAZO_LISTAGEM;
  op.limite_corpo = LIMITE_XML;
  // Redirects are followed here, and only on the share's own host.
  op.seguir_redirecionamentos = false;
  // Taken once, before `url` changes: every hop is compared with the first address, as the same
  // headers, with the authentication, go out on each.
  const auto origem = partes(url);
  for (int i = 0;; ++i) {
    http::Resposta r = http::requisitar("PROPFIND", url, std::string(CORPO_PROPFIND), op);
    if (r.status < 300 || r.status >= 400) return r;
    std::string local;
    for (const auto& [k, v] : r.cabecalhos)
      if (iguais_dav(k, "Location")) local = v;
    if (local.empty() || i >= REDIRECIONAMENTOS) falha_status(r);
    // A path on the same host. "//other/x" would name another host and falls through to the check
    // below.
    if (local.front() == '/' && local.substr(0, 2) != "//") {
      url = origem->esquema + "://" + origem->autoridade + local;
      continue;
    }
    auto destino = partes(local);
    // A Location without a scheme that does not start with "/" has no parts either, and is refused
    // here.
    if (!destino || destino->esquema != origem->esquema || destino->autoridade != origem->autoridade)
      throw FalhaES(REDIRECIONOU, "o compartilhamento redirecionou para outro servidor: recusado");
    url = local;
  }
}

std::vector<EntradaDav> FonteWebdav::listar(const std::string& caminho) {
  if (!raiz_.empty()) {
    std::string url = raiz_ + caminho;
    http::Resposta r = propfind(url, autenticar_);
    if (r.status != 207) falha_status(r);
    return ler_multistatus(r.corpo, url);
  }
  // The first request chooses the root: the authenticated one, or, when it
  // is refused or absent, the one newer servers serve without it.
  std::string url = c_.raiz_webdav() + caminho;
  http::Resposta r = propfind(url, true);
  bool autenticar = true;
  if (r.status == 401 || r.status == 404) {
    std::string outra = c_.raiz_dav() + caminho;
    http::Resposta r2 = propfind(outra, false);
    // If the second root does not answer with a listing, `r` still holds the first answer and the
    // error reports that one.
    if (r2.status == 207) {
      url = outra;
      r = std::move(r2);
      autenticar = false;
    }
  }
  if (r.status != 207) falha_status(r);
  auto entradas = ler_multistatus(r.corpo, url);
  // Where the server answered (after a redirect on its own host) is where
  // the files are fetched, since downloads follow no redirect.
  if (url.size() < caminho.size() || url.compare(url.size() - caminho.size(), caminho.size(), caminho) != 0)
    throw FalhaES(REDIRECIONOU, "o compartilhamento redirecionou para outra pasta: recusado");
  raiz_ = url.substr(0, url.size() - caminho.size());
  autenticar_ = autenticar;
  return entradas;
}

void FonteWebdav::exigir_raiz() const {
  // A wrong order of calls is a mistake of the program, not of the share, hence no FalhaES.
  if (raiz_.empty()) throw std::logic_error("compartilhamento ainda nao listado");
}

std::vector<std::string> FonteWebdav::competencias() {
  std::vector<std::string> r;
  for (auto& e : listar(""))
    if (e.pasta && competencia_valida(e.nome)) r.push_back(std::move(e.nome));
  std::sort(r.begin(), r.end(), std::greater<>());
  // `unique` drops only neighbours, so it relies on the sort above.
  r.erase(std::unique(r.begin(), r.end()), r.end());
  return r;
}

std::map<std::string, EntradaDav> FonteWebdav::arquivos(std::string_view competencia) {
  std::map<std::string, EntradaDav> r;
  for (auto& e : listar(codificar_segmento(competencia) + "/"))
    if (!e.pasta) r.emplace(e.nome, std::move(e));
  return r;
}

std::string FonteWebdav::url(std::string_view competencia, std::string_view nome) const {
  exigir_raiz();
  return raiz_ + codificar_segmento(competencia) + "/" + codificar_segmento(nome);
}

http::ListaCabecalhos FonteWebdav::cabecalhos() const {
  exigir_raiz();
  // The root that answered without authentication gets its downloads without it too.
  if (!autenticar_) return {};
  return {{"Authorization", "Basic " + cripto::base64(c_.token + ":")}};
}

// Built from the parsed address and not from `raiz_`, which may hold the token in its path; it
// also works before any listing.
std::string FonteWebdav::publica() const { return c_.origem + c_.pasta + "/public.php/webdav"; }

}  // namespace prospeccao::download
