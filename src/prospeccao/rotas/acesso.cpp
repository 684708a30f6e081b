// Sign-in, sign-out, session status and the administrator's accesses: the
// HTTP face of the accounts store. The session travels in the cookie
// "quorvi_sessao"; the cookie may carry "Secure" only when a front proxy says
// the browser came over HTTPS.
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"

namespace prospeccao::rotas {
namespace {

const char* const ENTRE = "Entre para continuar.";
const char* const SO_GESTAO = "Só a gestão cria acessos.";

// The address failed sign-ins are counted under: the peer's IP; behind a
// proxy on this machine (a loopback peer), the address that proxy appended
// last to X-Forwarded-For, since every caller would otherwise share one.
std::string endereco_para_tentativas(const Pedido& p) {
  std::string par = p.requisicao().endereco_cliente;  // "ip:port"
  std::string ip = par.substr(0, par.rfind(':'));
  if (ip == "127.0.0.1" || ip == "::1" || ip == "::ffff:127.0.0.1") {
    std::string encaminhado = p.cabecalho("X-Forwarded-For");
    auto virgula = encaminhado.rfind(',');
    std::string ultimo = aparar(virgula == std::string::npos ? encaminhado
                                                             : encaminhado.substr(virgula + 1));
    if (!ultimo.empty()) return ultimo;
  }
  return ip;
}

// "email" and "senha" of a JSON body as member texts.
std::pair<std::string, std::string> credenciais(const Json& corpo) {
  return {texto_membro(membro(corpo, "email")), texto_membro(membro(corpo, "senha"))};
}

}  // namespace

std::string Pedido::_cookie() const {
  // Pieces split at ";", those without "=" skipped, each trimmed and split at
  // its first "="; the first whose name is exactly the session cookie wins.
  // The value is taken as sent: neither trimmed nor decoded.
  const std::string bruto = cabecalho("Cookie");
  const std::string_view cabecalho_cookie = bruto;
  std::size_t inicio = 0;
  while (inicio <= cabecalho_cookie.size()) {
    std::size_t fim = cabecalho_cookie.find(';', inicio);
    if (fim == std::string_view::npos) fim = cabecalho_cookie.size();
    std::string_view peca = cabecalho_cookie.substr(inicio, fim - inicio);
    inicio = fim + 1;
    if (peca.find('=') == std::string_view::npos) continue;
    std::string aparada = aparar(peca);
    std::size_t igual = aparada.find('=');
    if (std::string_view(aparada).substr(0, igual) == acesso::COOKIE)
      return aparada.substr(igual + 1);
  }
  return "";
}

bool Pedido::_seguro() const {
  std::string proto = cabecalho("X-Forwarded-Proto");
  proto = proto.substr(0, proto.find(','));
  return minusculas_ascii(aparar(proto)) == "https";
}

std::optional<acesso::Usuario> Pedido::_usuario_atual() {
  if (!estado().contas) return std::nullopt;
  std::string token = _cookie();
  if (token.empty()) return std::nullopt;
  return estado().contas->usuario(token);
}

void Pedido::_login() {
  auto corpo = _ler_json();
  if (!corpo) return;
  if (!corpo->is_object()) return _erro(400, "json invalido");
  auto [email, senha] = credenciais(*corpo);
  std::optional<std::string> token;
  // Too many failures answer 429 (MuitasTentativas) before any password work.
  if (estado().contas) token = estado().contas->entrar(email, senha, endereco_para_tentativas(*this));
  if (!token) return _erro(401, "E-mail ou senha incorretos.");
  // The view of the session just made; the user cannot vanish in between
  // except by a hand edit, and then the e-mail signed in with stands.
  auto usuario = estado().contas->usuario(*token);
  Json visao = usuario ? usuario->visao()
                       : acesso::Usuario{acesso::normalizar_email(email), false}.visao();
  _enviar_json(200, visao, true, acesso::cookie_sessao(*token, _seguro()));
}

void Pedido::_sair() {
  std::string token = _cookie();
  if (estado().contas && !token.empty()) estado().contas->sair(token);
  _enviar_json(200, Json{{"ok", true}}, false, acesso::cookie_sessao("", _seguro(), true));
}

void Pedido::_sessao() {
  if (_local()) {
    return _enviar_json(200, Json{{"email", "local"}, {"admin", false}, {"local", true}});
  }
  auto usuario = _usuario_atual();
  if (!usuario) return _erro(401, ENTRE);
  Json status = usuario->visao();
  status["local"] = false;
  _enviar_json(200, status);
}

void Pedido::_listar_usuarios() {
  auto usuario = _usuario_atual();
  if (!usuario) return _erro(401, ENTRE);
  if (!usuario->admin) return _erro(403, SO_GESTAO);
  Json lista = Json::array();
  for (const auto& u : estado().contas->listar()) lista.push_back(u.visao());
  _enviar_json(200, lista, true);
}

void Pedido::_criar_usuario() {
  // Checked before the body is read, so nobody but an administrator learns
  // anything from the body's answers.
  auto usuario = _usuario_atual();
  if (!usuario || !usuario->admin) return _erro(403, SO_GESTAO);
  auto corpo = _ler_json();
  if (!corpo) return;
  if (!corpo->is_object()) return _erro(400, "json invalido");
  auto [email, senha] = credenciais(*corpo);
  acesso::Usuario novo;
  try {
    novo = estado().contas->criar(email, senha);
  } catch (const EntradaInvalida& e) {
    return _erro(400, e.what());
  }
  _enviar_json(201, novo.visao());
}

}  // namespace prospeccao::rotas
