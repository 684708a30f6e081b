// Shared operations of Pedido: building answers, reading bodies, header and
// query values, static files and downloads. Every answer of the program is
// built by enviar, enviar_revalidavel (gzip and 304, negociacao.h),
// redirecionar or the bare 204s of the router, so the header order on the
// wire is decided here alone.
#include <charconv>
#include <cstdint>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/gzip.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"

namespace prospeccao::rotas {

const std::map<std::string, std::string, std::less<>> ARQUIVOS = {
    {"/", "index.html"},
    {"/index.html", "index.html"},
    {"/login.html", "login.html"},
    {"/estilos.css", "estilos.css"},
    {"/tela.js", "tela.js"},
};

const std::set<std::string, std::less<>> PUBLICOS = {
    "/api/modo", "/login.html", "/estilos.css", "/favicon.ico"};

const std::set<std::string, std::less<>> MODULOS_ENTRADA = {
    "/js/comum.js", "/js/senha.js", "/js/entrada.js"};

// The keys must match those of NOMES_DOWNLOAD, since download answers 404 unless both tables know
// the path. Only the last component of the value is used to find the file, inside the downloads
// folder.
const std::map<std::string, std::string, std::less<>> DOWNLOADS = {
    {"/downloads/Quorvi-SDR-mac", "downloads/Quorvi-SDR-mac"},
    {"/downloads/Quorvi-SDR-linux", "downloads/Quorvi-SDR-linux"},
    {"/downloads/Quorvi-SDR-windows.exe", "downloads/Quorvi-SDR-windows.exe"},
    {"/downloads/Quorvi-SDR-Setup.exe", "downloads/Quorvi-SDR-Setup.exe"},
};

const std::map<std::string, std::string, std::less<>> NOMES_DOWNLOAD = {
    {"/downloads/Quorvi-SDR-mac", "Quorvi-SDR-mac"},
    {"/downloads/Quorvi-SDR-linux", "Quorvi-SDR-linux"},
    {"/downloads/Quorvi-SDR-windows.exe", "Quorvi-SDR-windows.exe"},
    {"/downloads/Quorvi-SDR-Setup.exe", "Quorvi-SDR-Setup.exe"},
};

// Looked up by the extension of the file, dot included; arquivo_estatico sends an extension
// missing here as application/octet-stream.
const std::map<std::string, std::string, std::less<>> TIPOS = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
};

// Turns a request path into a file name relative to the web folder: "/js/tela-2.js" gives
// "js/tela-2.js". The length test also refuses "/js/.js", whose name would be empty, and keeps the
// two substr calls below within range.
std::optional<std::string> modulo_web(std::string_view caminho) {
  constexpr std::string_view prefixo = "/js/", sufixo = ".js";
  if (!comeca_com(caminho, prefixo) || caminho.size() <= prefixo.size() + sufixo.size() ||
      caminho.size() > 80 || caminho.substr(caminho.size() - sufixo.size()) != sufixo)
    return std::nullopt;
  std::string_view nome = caminho.substr(prefixo.size(), caminho.size() - prefixo.size() - sufixo.size());
  // Neither a dot nor a slash is accepted, so the name cannot step into another folder or carry a
  // second extension.
  for (char c : nome)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  return "js/" + std::string(nome) + ".js";
}

namespace {

constexpr std::string_view TEXTO = "text/plain; charset=utf-8";
constexpr std::string_view JSON_UTF8 = "application/json; charset=utf-8";

bool espaco_ascii(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Content-Length as a whole number: optional sign and decimal digits, white
// space around allowed. Anything else reads as 0, so the body reader refuses
// it. Values beyond 64 bits saturate (they are over every limit anyway).
long long tamanho_anunciado(std::string_view v) {
  while (!v.empty() && espaco_ascii(v.front())) v.remove_prefix(1);
  while (!v.empty() && espaco_ascii(v.back())) v.remove_suffix(1);
  bool negativo = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    // The sign is taken off by hand because std::from_chars accepts none for an unsigned type.
    negativo = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty() || !so_digitos_ascii(v)) return 0;
  std::uint64_t n = 0;
  auto [fim, erro] = std::from_chars(v.data(), v.data() + v.size(), n);
  (void)fim;
  // On overflow std::from_chars leaves n at 0, so the error has to be looked at before the value.
  // A text of twenty nines gives INT64_MAX, or -1 with a minus sign, and the body readers refuse
  // both.
  if (erro == std::errc::result_out_of_range) return negativo ? -1 : INT64_MAX;
  // Values that fit 64 unsigned bits but not 63 are cut here, which keeps the cast and the
  // negation below from overflowing.
  if (n > static_cast<std::uint64_t>(INT64_MAX)) n = INT64_MAX;
  return negativo ? -static_cast<long long>(n) : static_cast<long long>(n);
}

// Bytes that are not UTF-8 become U+FFFD, so handlers only ever see text.
std::string utf8_ou_substituto(const std::string& bytes) {
  if (utf8_valido(bytes)) return bytes;
  std::string saida;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    std::size_t n = proximo_ponto(bytes, i, cp);
    // In UTF-8 a character of one byte is below 0x80, so a single byte at or above it is a broken
    // one. Each such byte gets its own U+FFFD and the valid text around it is copied unchanged.
    if (n == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80)
      saida += "\xEF\xBF\xBD";
    else
      saida.append(bytes, i, n);
    i += n;
  }
  return saida;
}

}  // namespace

// Percent-decoding of one query component: '+' is a space, "%XX" a byte, a
// '%' not followed by two hex digits stays as it is.
std::string decodificar_url(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && valor_hex(s[i + 1]) >= 0 &&
               valor_hex(s[i + 2]) >= 0) {
      bytes += static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // The check waits until all bytes are decoded, because one character may span several escapes:
  // "%C3%A3" is two bytes that are valid only together.
  return utf8_ou_substituto(bytes);
}

// Names are compared without regard to case and the first match wins. A missing header and an
// empty one both give "", so callers cannot tell them apart.
std::string Pedido::cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : req_.cabecalhos)
    if (minusculas_ascii(k) == minusculas_ascii(nome)) return v;
  return "";
}

// Gives the first value that is not blank: with "a=&a=2" the key "a" yields "2". The text is split
// at '&' and '=' before decoding, so an escaped separator stays inside its value, and "q=a%26b"
// yields "a&b".
std::string Pedido::consulta(std::string_view chave) const {
  std::string_view resto = consulta_;
  while (!resto.empty()) {
    auto amp = resto.find('&');
    std::string_view par = resto.substr(0, amp);
    resto = amp == std::string_view::npos ? std::string_view() : resto.substr(amp + 1);
    auto igual = par.find('=');
    if (igual == std::string_view::npos) continue;  // a key with no value gives nothing
    if (decodificar_url(par.substr(0, igual)) != chave) continue;
    std::string valor = decodificar_url(par.substr(igual + 1));
    if (valor.empty()) continue;  // blank values count as absent
    return valor;
  }
  return "";
}

Cabecalhos Pedido::cabecalhos(std::string_view tipo, std::size_t tamanho,
                              const std::optional<std::string>& cookie,
                              const std::optional<std::string>& arquivo_nome) const {
  Cabecalhos h;
  h.emplace_back("Content-Type", std::string(tipo));
  h.emplace_back("Content-Length", std::to_string(tamanho));
  h.emplace_back("Cache-Control", "no-store");
  cors(h);
  if (arquivo_nome) h.emplace_back("Content-Disposition", "attachment; filename=\"" + *arquivo_nome + "\"");
  if (cookie) h.emplace_back("Set-Cookie", *cookie);
  return h;
}

Resposta Pedido::enviar(int status, std::string corpo, std::string_view tipo,
                        std::optional<std::string> cookie, std::optional<std::string> arquivo_nome) const {
  Resposta r;
  r.status = status;
  // The size is read here, before the next line moves the body away; in the other order
  // Content-Length could announce an emptied string.
  r.cabecalhos = cabecalhos(tipo, corpo.size(), cookie, arquivo_nome);
  r.corpo = std::move(corpo);
  return r;
}

Resposta Pedido::enviar_partes(int status, std::shared_ptr<const Partes> partes, std::string_view tipo) const {
  Resposta r;
  r.status = status;
  // The pointer is dereferenced for the length, so `partes` must not be null, and it is moved into
  // the answer only afterwards.
  r.cabecalhos = cabecalhos(tipo, partes->tamanho(), std::nullopt, std::nullopt);
  r.partes = std::move(partes);
  return r;
}

Resposta Pedido::json(int status, const Json& corpo, bool manter_utf8, std::optional<std::string> cookie) const {
  return enviar(status, json_linha(corpo, manter_utf8), JSON_UTF8, std::move(cookie));
}

Resposta Pedido::erro(int status, const std::string& mensagem) const {
  Json corpo = Json::object();
  corpo["erro"] = mensagem;
  return json(status, corpo);
}

Resposta Pedido::texto(int status, std::string corpo) const { return enviar(status, std::move(corpo), TEXTO); }

Resposta Pedido::redirecionar(const std::string& destino) const {
  return Resposta{302, {{"Location", destino}, {"Cache-Control", "no-store"}}, "", nullptr};
}

// A client that asks for neither compression nor revalidation gets the ordinary no-store answer of
// enviar. Otherwise the body goes out through enviar_revalidavel with an ETag made from its
// digest.
Resposta Pedido::enviar_negociado(std::string corpo, std::string_view tipo,
                                  std::optional<std::string> arquivo_nome) const {
  Negociacao n = negociacao_de(req_.cabecalhos);
  if (!n.pede_algo()) return enviar(200, std::move(corpo), tipo, std::nullopt, std::move(arquivo_nome));
  // The digest is taken from the uncompressed text and serves both forms; etiqueta receives the
  // form separately.
  const auto resumo = resumo_de(corpo);
  std::shared_ptr<const Partes> gzip;
  // This has to come before the next statement, which moves `corpo` into the shared text and
  // leaves nothing to compress.
  if (n.gzip) gzip = std::make_shared<TextoCompartilhado>(estado_.gzip.obter(resumo, corpo));
  auto plano = std::make_shared<TextoCompartilhado>(std::make_shared<const std::string>(std::move(corpo)));
  return enviar_revalidavel(n, resumo, std::move(plano), std::move(gzip), tipo, arquivo_nome);
}

Resposta Pedido::enviar_revalidavel(const Negociacao& n, const std::array<unsigned char, 16>& resumo,
                                    std::shared_ptr<const Partes> corpo, std::shared_ptr<const Partes> gzip,
                                    std::string_view tipo, const std::optional<std::string>& arquivo_nome) const {
  // A null `gzip` falls back to the plain body even when the client accepts compression, so the
  // tag, the length and Content-Encoding below all follow this flag and not n.gzip.
  const bool comprimido = n.gzip && gzip;
  const std::string tag = etiqueta(resumo, comprimido);
  Resposta r;
  r.http11 = true;
  Cabecalhos& h = r.cabecalhos;
  if (n.ja_tem(tag)) {
    // What the browser holds is current: no body, and the same headers of
    // caching a 200 would have carried.
    r.status = 304;
    h.emplace_back("Cache-Control", "no-cache");
    h.emplace_back("ETag", tag);
    h.emplace_back("Vary", "Accept-Encoding");
    h.emplace_back("Connection", "close");
    cors(h);
    return r;
  }
  r.partes = comprimido ? std::move(gzip) : std::move(corpo);
  h.emplace_back("Content-Type", std::string(tipo));
  // The length is that of the form chosen above, so for a compressed answer it counts the
  // compressed bytes.
  h.emplace_back("Content-Length", std::to_string(r.partes->tamanho()));
  if (comprimido) h.emplace_back("Content-Encoding", "gzip");
  // Unlike no-store, no-cache lets the browser keep its copy but makes it ask again before each
  // use, which is what gives the 304 branch something to confirm.
  h.emplace_back("Cache-Control", "no-cache");
  h.emplace_back("ETag", tag);
  // The same address has two possible bodies, so a cache must keep them apart by the
  // Accept-Encoding of the request.
  h.emplace_back("Vary", "Accept-Encoding");
  h.emplace_back("Connection", "close");
  cors(h);
  if (arquivo_nome) h.emplace_back("Content-Disposition", "attachment; filename=\"" + *arquivo_nome + "\"");
  return r;
}

// The version is set first because it belongs to the status line, which opens the answer. When
// `partes` is set it decides the body, and `corpo` is not looked at.
void Pedido::escrever(const Resposta& r) {
  if (r.http11) conexao_.como_http11();
  if (r.partes)
    conexao_.escrever_partes(r.status, r.cabecalhos, *r.partes);
  else
    conexao_.escrever(r.status, r.cabecalhos, r.corpo);
}

std::string Pedido::corpo(std::size_t limite) {
  long long n = tamanho_anunciado(cabecalho("Content-Length"));
  // Zero covers a missing header and a malformed one, so a body without a usable length is refused
  // before anything is read. The sign is tested first, which makes the unsigned comparison valid;
  // a body of exactly `limite` bytes passes.
  if (n <= 0 || static_cast<unsigned long long>(n) > limite) throw EntradaInvalida("corpo invalido");
  try {
    return conexao_.ler_corpo(static_cast<std::size_t>(n));
  } catch (const CorpoIncompleto&) {
    throw EntradaInvalida("corpo invalido");
  }
}

// The same length rule as corpo, for bodies too large to hold in memory. `parte` may have received
// some pieces before a short body raises the exception, so its caller must treat the data as
// complete only after a normal return, as importar_pesquisa does by calling terminar afterwards.
void Pedido::corpo_em_partes(std::size_t limite, const std::function<void(std::string_view)>& parte) {
  long long n = tamanho_anunciado(cabecalho("Content-Length"));
  if (n <= 0 || static_cast<unsigned long long>(n) > limite) throw EntradaInvalida("corpo invalido");
  try {
    conexao_.ler_corpo_em_partes(static_cast<std::size_t>(n), parte);
  } catch (const CorpoIncompleto&) {
    throw EntradaInvalida("corpo invalido");
  }
}

// A bad length or a body cut short fails inside corpo with "corpo invalido"; "json invalido" means
// the bytes arrived but were not a JSON object.
Json Pedido::json_do_corpo(std::size_t limite) {
  auto valor = ler_json_utf8(corpo(limite));
  // Every handler reads named members of an object; any other JSON value is
  // refused here, once for all.
  if (!valor || !valor->is_object()) throw EntradaInvalida("json invalido");
  return std::move(*valor);
}

namespace {

// The whole regular file at `pasta`/`relativo`, resolved with links followed,
// when it lies inside the resolved `pasta`; nothing otherwise.
std::optional<std::pair<fs::path, std::string>> arquivo_confinado(const fs::path& pasta,
                                                                   const fs::path& relativo) {
  std::error_code ec;
  fs::path base = fs::canonical(pasta, ec);
  if (ec) return std::nullopt;
  // The error_code form makes a missing file or a broken link end as "nothing" instead of an
  // exception.
  fs::path alvo = fs::canonical(pasta / relativo, ec);
  if (ec) return std::nullopt;
  // Both paths are already resolved, so "..", an absolute `relativo` or a link is judged by where
  // it really leads. The folder itself is no answer either.
  if (!dentro_de(alvo, base) || alvo == base) return std::nullopt;
  if (!fs::is_regular_file(alvo, ec)) return std::nullopt;
  auto conteudo = ler_arquivo(alvo);
  if (!conteudo) return std::nullopt;
  return std::make_pair(alvo, std::move(*conteudo));
}

}  // namespace

Resposta Pedido::arquivo_estatico(const std::string& nome) const {
  auto achado = arquivo_confinado(estado_.web, nome);
  if (!achado) return texto(404, "nao encontrado");
  // The extension is that of the resolved file: a link ending in ".js" that leads to a ".css" file
  // is sent as CSS.
  auto tipo = TIPOS.find(achado->first.extension().string());
  return enviar_negociado(std::move(achado->second),
                          tipo == TIPOS.end() ? "application/octet-stream" : tipo->second);
}

// A desktop build offered by the pages, from the downloads folder.
Resposta download(Pedido& p) {
  auto entrada = DOWNLOADS.find(p.caminho());
  auto nome = NOMES_DOWNLOAD.find(p.caminho());
  std::optional<std::pair<fs::path, std::string>> achado;
  if (entrada != DOWNLOADS.end() && nome != NOMES_DOWNLOAD.end()) {
    // Confined to the downloads folder, not just the web folder: a link
    // there must not hand out the pages or anything else.
    achado = arquivo_confinado(p.pasta_downloads(), fs::path(entrada->second).filename());
  }
  if (!achado) return p.texto(404, "O programa ainda não está disponível.");
  // `nome` can be dereferenced because `achado` is filled only when both lookups succeeded. Builds
  // go out through enviar, with neither gzip nor ETag.
  return p.enviar(200, std::move(achado->second), "application/octet-stream", std::nullopt, nome->second);
}

}  // namespace prospeccao::rotas
