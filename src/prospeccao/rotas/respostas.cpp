// Shared operations of Pedido: writing answers, reading bodies, header and
// query values, static files and downloads. Every answer of the program goes
// out through _enviar, _enviar_revalidavel (gzip and 304, negociacao.h),
// _redirecionar or the bare 204 of the favicon, so the header order on the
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

const std::map<std::string, std::string, std::less<>> DOWNLOADS = {
    {"/downloads/Quorvi-SDR-mac", "downloads/Quorvi-SDR-mac"},
    {"/downloads/Quorvi-SDR-linux", "downloads/Quorvi-SDR-linux"},
    {"/downloads/Quorvi-SDR-windows.exe", "downloads/Quorvi-SDR-windows.exe"},
};

const std::map<std::string, std::string, std::less<>> NOMES_DOWNLOAD = {
    {"/downloads/Quorvi-SDR-mac", "Quorvi-SDR-mac"},
    {"/downloads/Quorvi-SDR-linux", "Quorvi-SDR-linux"},
    {"/downloads/Quorvi-SDR-windows.exe", "Quorvi-SDR-windows.exe"},
};

const std::map<std::string, std::string, std::less<>> TIPOS = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
};

std::optional<std::string> modulo_web(std::string_view caminho) {
  constexpr std::string_view prefixo = "/js/", sufixo = ".js";
  if (!comeca_com(caminho, prefixo) || caminho.size() <= prefixo.size() + sufixo.size() ||
      caminho.size() > 80 || caminho.substr(caminho.size() - sufixo.size()) != sufixo)
    return std::nullopt;
  std::string_view nome = caminho.substr(prefixo.size(), caminho.size() - prefixo.size() - sufixo.size());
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
    negativo = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty() || !so_digitos_ascii(v)) return 0;
  std::uint64_t n = 0;
  auto [fim, erro] = std::from_chars(v.data(), v.data() + v.size(), n);
  (void)fim;
  if (erro == std::errc::result_out_of_range) return negativo ? -1 : INT64_MAX;
  if (n > static_cast<std::uint64_t>(INT64_MAX)) n = INT64_MAX;
  return negativo ? -static_cast<long long>(n) : static_cast<long long>(n);
}

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that are not UTF-8 become U+FFFD, so handlers only ever see text.
std::string utf8_ou_substituto(const std::string& bytes) {
  if (utf8_valido(bytes)) return bytes;
  std::string saida;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    std::size_t n = proximo_ponto(bytes, i, cp);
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
  return utf8_ou_substituto(bytes);
}

std::string Pedido::cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : req_.cabecalhos)
    if (minusculas_ascii(k) == minusculas_ascii(nome)) return v;
  return "";
}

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

Cabecalhos Pedido::_cabecalhos(std::string_view tipo, std::size_t tamanho,
                               const std::optional<std::string>& cookie,
                               const std::optional<std::string>& arquivo_nome) const {
  Cabecalhos h;
  h.emplace_back("Content-Type", std::string(tipo));
  h.emplace_back("Content-Length", std::to_string(tamanho));
  h.emplace_back("Cache-Control", "no-store");
  _cors(h);
  if (arquivo_nome) h.emplace_back("Content-Disposition", "attachment; filename=\"" + *arquivo_nome + "\"");
  if (cookie) h.emplace_back("Set-Cookie", *cookie);
  return h;
}

void Pedido::_enviar(int status, std::string_view corpo, std::string_view tipo,
                     std::optional<std::string> cookie, std::optional<std::string> arquivo_nome) {
  _escrever(status, _cabecalhos(tipo, corpo.size(), cookie, arquivo_nome), corpo);
}

void Pedido::_enviar_partes(int status, const Partes& partes, std::string_view tipo) {
  _escrever_partes(status, _cabecalhos(tipo, partes.tamanho(), std::nullopt, std::nullopt), partes);
}

void Pedido::_enviar_json(int status, const Json& corpo, bool manter_utf8,
                          std::optional<std::string> cookie) {
  _enviar(status, json_linha(corpo, manter_utf8), JSON_UTF8, std::move(cookie));
}

void Pedido::_erro(int status, const std::string& mensagem) {
  Json corpo = Json::object();
  corpo["erro"] = mensagem;
  _enviar_json(status, corpo);
}

void Pedido::_enviar_negociado(std::string_view corpo, std::string_view tipo,
                               std::optional<std::string> arquivo_nome) {
  Negociacao n = negociacao_de(req_.cabecalhos);
  if (!n.pede_algo()) return _enviar(200, corpo, tipo, std::nullopt, std::move(arquivo_nome));
  const auto resumo = resumo_de(corpo);
  std::shared_ptr<const std::string> g;
  if (n.gzip) g = estado_.gzip.obter(resumo, corpo);
  UmaParte plano(corpo);
  UmaParte comprimido(g ? std::string_view(*g) : std::string_view());
  _enviar_revalidavel(n, resumo, plano, g ? &comprimido : nullptr, tipo, arquivo_nome);
}

void Pedido::_enviar_revalidavel(const Negociacao& n, const std::array<unsigned char, 16>& resumo,
                                 const Partes& corpo, const Partes* gzip, std::string_view tipo,
                                 const std::optional<std::string>& arquivo_nome) {
  const bool comprimido = n.gzip && gzip != nullptr;
  const std::string tag = etiqueta(resumo, comprimido);
  Cabecalhos h;
  if (n.ja_tem(tag)) {
    // What the browser holds is current: no body, and the same headers of
    // caching a 200 would have carried.
    h.emplace_back("Cache-Control", "no-cache");
    h.emplace_back("ETag", tag);
    h.emplace_back("Vary", "Accept-Encoding");
    h.emplace_back("Connection", "close");
    _cors(h);
    conexao_.como_http11();
    return _escrever(304, h, {});
  }
  const Partes& enviado = comprimido ? *gzip : corpo;
  h.emplace_back("Content-Type", std::string(tipo));
  h.emplace_back("Content-Length", std::to_string(enviado.tamanho()));
  if (comprimido) h.emplace_back("Content-Encoding", "gzip");
  h.emplace_back("Cache-Control", "no-cache");
  h.emplace_back("ETag", tag);
  h.emplace_back("Vary", "Accept-Encoding");
  h.emplace_back("Connection", "close");
  _cors(h);
  if (arquivo_nome) h.emplace_back("Content-Disposition", "attachment; filename=\"" + *arquivo_nome + "\"");
  conexao_.como_http11();
  _escrever_partes(200, h, enviado);
}

void Pedido::_redirecionar(const std::string& destino) {
  _escrever(302, {{"Location", destino}, {"Cache-Control", "no-store"}}, {});
}

void Pedido::_escrever(int status, const Cabecalhos& cabecalhos, std::string_view corpo) {
  if (respondeu_) throw std::logic_error("segunda resposta ao mesmo pedido");
  // Marked before writing: a write that fails half-way must not be followed
  // by a 500 on the same connection.
  respondeu_ = true;
  conexao_.escrever(status, cabecalhos, corpo);
}

void Pedido::_escrever_partes(int status, const Cabecalhos& cabecalhos, const Partes& partes) {
  if (respondeu_) throw std::logic_error("segunda resposta ao mesmo pedido");
  respondeu_ = true;
  conexao_.escrever_partes(status, cabecalhos, partes);
}

std::optional<std::string> Pedido::_corpo(std::size_t limite) {
  long long n = tamanho_anunciado(cabecalho("Content-Length"));
  if (n <= 0 || static_cast<unsigned long long>(n) > limite) {
    _erro(400, "corpo invalido");
    return std::nullopt;
  }
  try {
    return conexao_.ler_corpo(static_cast<std::size_t>(n));
  } catch (const CorpoIncompleto&) {
    _erro(400, "corpo invalido");
    return std::nullopt;
  }
}

std::optional<Json> Pedido::_json(std::size_t limite) {
  auto corpo = _corpo(limite);
  if (!corpo) return std::nullopt;
  auto valor = ler_json_utf8(*corpo);
  // Every handler reads named members of an object; any other JSON value is
  // refused here, once for all.
  if (!valor || !valor->is_object()) {
    _erro(400, "json invalido");
    return std::nullopt;
  }
  return valor;
}

namespace {

// The whole regular file at `pasta`/`relativo`, resolved with links followed,
// when it lies inside the resolved `pasta`; nothing otherwise.
std::optional<std::pair<fs::path, std::string>> arquivo_confinado(const fs::path& pasta,
                                                                   const fs::path& relativo) {
  std::error_code ec;
  fs::path base = fs::canonical(pasta, ec);
  if (ec) return std::nullopt;
  fs::path alvo = fs::canonical(pasta / relativo, ec);
  if (ec) return std::nullopt;
  if (!dentro_de(alvo, base) || alvo == base) return std::nullopt;
  if (!fs::is_regular_file(alvo, ec)) return std::nullopt;
  auto conteudo = ler_arquivo(alvo);
  if (!conteudo) return std::nullopt;
  return std::make_pair(alvo, std::move(*conteudo));
}

}  // namespace

void Pedido::_arquivo_estatico(const std::string& nome) {
  auto achado = arquivo_confinado(estado_.web, nome);
  if (!achado) {
    _enviar(404, "nao encontrado", TEXTO);
    return;
  }
  auto tipo = TIPOS.find(achado->first.extension().string());
  _enviar_negociado(achado->second, tipo == TIPOS.end() ? "application/octet-stream" : tipo->second);
}

void Pedido::_download() {
  auto entrada = DOWNLOADS.find(caminho_);
  auto nome = NOMES_DOWNLOAD.find(caminho_);
  std::optional<std::pair<fs::path, std::string>> achado;
  if (entrada != DOWNLOADS.end() && nome != NOMES_DOWNLOAD.end()) {
    // Confined to the downloads folder, not just the web folder: a link
    // there must not hand out the pages or anything else.
    achado = arquivo_confinado(estado_.web / "downloads", fs::path(entrada->second).filename());
  }
  if (!achado) {
    _enviar(404, "O programa ainda não está disponível.", TEXTO);
    return;
  }
  _enviar(200, achado->second, "application/octet-stream", std::nullopt, nome->second);
}

}  // namespace prospeccao::rotas
