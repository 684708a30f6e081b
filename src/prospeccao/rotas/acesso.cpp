// Sign-in, sign-out, session status, one's own password and the
// administrator's accesses: the HTTP face of the accounts store. The session
// travels in the cookie "quorvi_sessao"; the cookie may carry "Secure" only
// when a front proxy says the browser came over HTTPS.
//
// The gestão's changes to an account (desativar, reativar, redefinir, papel)
// answer the account's view; closing an access also ends the upload tokens
// its owner was given (TokensEnvio, after the accounts store has answered:
// never both locks at once).
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/proxies.h"
#include "prospeccao/rotas/sessoes.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {
namespace {

const char* const ENTRE = "Entre para continuar.";
const char* const SO_GESTAO = "Só a gestão cria acessos.";
const char* const SO_GESTAO_ALTERA = "Só a gestão altera acessos.";

// The address failed sign-ins are counted under: the peer's IP; behind a
// front proxy named in QUORVI_PROXIES, the address that proxy appended last
// to X-Forwarded-For, since every caller would otherwise share one.
std::string endereco_para_tentativas(const Pedido& p) {
  return remetente(p.requisicao().endereco_cliente, p.cabecalho("X-Forwarded-For"), proxies());
}

// "email" and "senha" of a JSON body as member texts.
std::pair<std::string, std::string> credenciais(const Json& corpo) {
  return {texto_membro(membro(corpo, "email")), texto_membro(membro(corpo, "senha"))};
}

}  // namespace

std::string Pedido::cookie() const {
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

bool Pedido::seguro() const {
  std::string proto = cabecalho("X-Forwarded-Proto");
  proto = proto.substr(0, proto.find(','));
  return minusculas_ascii(aparar(proto)) == "https";
}

std::optional<acesso::Usuario> Pedido::usuario_atual() {
  if (!contas()) return std::nullopt;
  std::string token = cookie();
  if (token.empty()) return std::nullopt;
  return contas()->usuario(token);
}

std::string Pedido::motivo_sem_sessao() {
  if (contas() && contas()->sessao_desativada(cookie())) return acesso::ACESSO_DESATIVADO;
  return ENTRE;
}

namespace {

// The server's mode, for the pages: local (desktop) or hosted.
Resposta modo(Pedido& p) { return p.json(200, Json{{"local", p.local()}}); }

Resposta login(Pedido& p) {
  const Json corpo = p.json_do_corpo();
  auto [email, senha] = credenciais(corpo);
  std::optional<std::string> token;
  // Too many failures answer 429 (MuitasTentativas) before any password work.
  if (p.contas()) token = p.contas()->entrar(email, senha, endereco_para_tentativas(p));
  if (!token) return p.erro(401, "E-mail ou senha incorretos.");
  // The view of the session just made; the user cannot vanish in between
  // except by a hand edit, and then the e-mail signed in with stands.
  auto usuario = p.contas()->usuario(*token);
  Json visao = usuario ? usuario->visao()
                       : acesso::Usuario{acesso::normalizar_email(email), false}.visao();
  return p.json(200, visao, true, acesso::cookie_sessao(*token, p.seguro()));
}

Resposta sair(Pedido& p) {
  std::string token = p.cookie();
  if (p.contas() && !token.empty()) p.contas()->sair(token);
  return p.json(200, Json{{"ok", true}}, false, acesso::cookie_sessao("", p.seguro(), true));
}

Resposta sessao(Pedido& p) {
  if (p.local()) {
    return p.json(200, Json{{"email", "local"}, {"admin", false}, {"local", true}});
  }
  auto usuario = p.usuario_atual();
  if (!usuario) return p.erro(401, p.motivo_sem_sessao());
  Json status = usuario->visao();
  status["local"] = false;
  return p.json(200, status);
}

Resposta listar_usuarios(Pedido& p) {
  auto usuario = p.usuario_atual();
  if (!usuario) return p.erro(401, ENTRE);
  if (!usuario->admin) return p.erro(403, SO_GESTAO);
  if (usuario->trocar_senha) return p.erro(403, acesso::TROQUE_A_SENHA);
  Json lista = Json::array();
  for (const auto& u : p.contas()->listar()) lista.push_back(u.visao());
  return p.json(200, lista, true);
}

Resposta criar_usuario(Pedido& p) {
  // Checked before the body is read, so nobody but an administrator learns
  // anything from the body's answers.
  auto usuario = p.usuario_atual();
  if (!usuario || !usuario->admin) return p.erro(403, SO_GESTAO);
  const Json corpo = p.json_do_corpo();
  auto [email, senha] = credenciais(corpo);
  return p.json(201, p.contas()->criar(email, senha).visao());
}

// The view of the account `email` as the store lists it now.
Json visao_de(Pedido& p, const std::string& email) {
  std::string alvo = acesso::normalizar_email(email);
  for (const auto& u : p.contas()->listar())
    if (u.email == alvo) return u.visao();
  throw NaoEncontrado("Acesso nao encontrado.");
}

// The administrator asking for a change to an account, checked before the
// body is read; nothing when the caller is not one (the refusal is set).
std::optional<acesso::Usuario> gestor(Pedido& p, std::optional<Resposta>& recusa) {
  auto usuario = p.usuario_atual();
  if (!usuario || !usuario->admin) {
    recusa = p.erro(403, SO_GESTAO_ALTERA);
    return std::nullopt;
  }
  return usuario;
}

Resposta desativar_usuario(Pedido& p) {
  std::optional<Resposta> recusa;
  auto admin = gestor(p, recusa);
  if (!admin) return std::move(*recusa);
  const std::string email = acesso::normalizar_email(texto_membro(membro(p.json_do_corpo(), "email")));
  p.contas()->desativar(admin->email, email);
  // The upload tokens issued to `email` end with its access.
  p.tokens().encerrar_de(email);
  return p.json(200, visao_de(p, email), true);
}

Resposta reativar_usuario(Pedido& p) {
  std::optional<Resposta> recusa;
  if (!gestor(p, recusa)) return std::move(*recusa);
  const std::string email = texto_membro(membro(p.json_do_corpo(), "email"));
  p.contas()->reativar(email);
  return p.json(200, visao_de(p, email), true);
}

Resposta redefinir_senha(Pedido& p) {
  std::optional<Resposta> recusa;
  if (!gestor(p, recusa)) return std::move(*recusa);
  const std::string email = texto_membro(membro(p.json_do_corpo(), "email"));
  std::string provisoria = p.contas()->redefinir(email);
  // Answered this once: the store keeps only its hash.
  Json resposta = visao_de(p, email);
  resposta["senha_provisoria"] = std::move(provisoria);
  return p.json(200, resposta, true);
}

Resposta definir_papel(Pedido& p) {
  std::optional<Resposta> recusa;
  if (!gestor(p, recusa)) return std::move(*recusa);
  const Json corpo = p.json_do_corpo();
  const Json& admin = membro(corpo, "admin");
  if (!admin.is_boolean()) return p.erro(400, "Informe \"admin\": true ou false.");
  auto usuario = p.contas()->definir_admin(texto_membro(membro(corpo, "email")), admin.get<bool>());
  return p.json(200, usuario.visao(), true);
}

Resposta trocar_senha(Pedido& p) {
  const Json corpo = p.json_do_corpo();
  p.contas()->trocar_senha(p.cookie(), texto_membro(membro(corpo, "atual")),
                                  texto_membro(membro(corpo, "nova")), endereco_para_tentativas(p));
  return p.json(200, Json{{"ok", true}});
}

constexpr Rota ROTAS[] = {
    {"GET", "/api/modo", Portao::antes, modo},
    {"GET", "/api/sessao", Portao::antes, sessao},
    {"GET", "/api/usuarios", Portao::antes, listar_usuarios},
    {"POST", "/api/login", Portao::antes, login},
    {"POST", "/api/sair", Portao::antes, sair},
    {"POST", "/api/usuarios", Portao::depois, criar_usuario},
    {"POST", "/api/usuarios/desativar", Portao::depois, desativar_usuario},
    {"POST", "/api/usuarios/reativar", Portao::depois, reativar_usuario},
    {"POST", "/api/usuarios/redefinir", Portao::depois, redefinir_senha},
    {"POST", "/api/usuarios/papel", Portao::depois, definir_papel},
    {"POST", "/api/senha", Portao::depois, trocar_senha},
};

}  // namespace

std::span<const Rota> rotas_acesso() { return ROTAS; }

}  // namespace prospeccao::rotas
