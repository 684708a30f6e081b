// Routing of every request: the exact-path tables of GET, POST and OPTIONS in
// their fixed order, the refusal of foreign origins in local mode, the gate,
// the cross-origin headers, and the one place where failure kinds become
// statuses.
#include <iostream>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/estado.h"

#ifndef QUORVI_ORIGEM_PLATAFORMA
#define QUORVI_ORIGEM_PLATAFORMA "https://app.quorvi.com.br"
#endif

namespace prospeccao::rotas {

namespace {

constexpr std::string_view TEXTO = "text/plain; charset=utf-8";
constexpr std::string_view ORIGEM_PLATAFORMA = QUORVI_ORIGEM_PLATAFORMA;

}  // namespace

bool origem_agente(std::string_view origem) {
  if (origem.empty()) return false;
  if (origem == ORIGEM_PLATAFORMA) return true;
  // scheme "://" authority [path...]; only the scheme and the host count.
  auto sep = origem.find("://");
  if (sep == std::string_view::npos) return false;
  if (minusculas_ascii(origem.substr(0, sep)) != "http") return false;
  std::string_view autoridade = origem.substr(sep + 3);
  autoridade = autoridade.substr(0, autoridade.find_first_of("/?#"));
  if (auto arroba = autoridade.rfind('@'); arroba != std::string_view::npos)
    autoridade = autoridade.substr(arroba + 1);
  std::string_view host = autoridade;
  std::string_view porta;
  if (auto dois = autoridade.find(':'); dois != std::string_view::npos) {
    host = autoridade.substr(0, dois);
    porta = autoridade.substr(dois + 1);
  }
  // A port, when written, is decimal digits of a real port.
  if (!porta.empty() && (porta.size() > 5 || !so_digitos_ascii(porta) || std::stoul(std::string(porta)) > 65535))
    return false;
  std::string h = minusculas_ascii(host);
  return h == "localhost" || h == "127.0.0.1";
}

Pedido::Pedido(Estado& estado, Conexao& conexao, Requisicao requisicao)
    : estado_(estado), conexao_(conexao), req_(std::move(requisicao)) {
  auto q = req_.alvo.find('?');
  caminho_ = req_.alvo.substr(0, q);
  if (q != std::string::npos) consulta_ = req_.alvo.substr(q + 1);
}

namespace {

// The host name of a Host header, lower case, without its port; an IPv6
// address keeps its brackets ("[::1]").
std::string nome_do_host(std::string_view valor) {
  std::string v = minusculas_ascii(aparar(valor));
  if (!v.empty() && v.front() == '[') return v.substr(0, v.find(']') + 1);
  auto dois = v.rfind(':');
  if (dois != std::string::npos && so_digitos_ascii(std::string_view(v).substr(dois + 1)))
    v.resize(dois);
  return v;
}

// Local mode answers only requests addressed to this machine by a loopback
// name or by the address it was started on. A page of another site whose
// name was made to resolve to 127.0.0.1 (DNS rebinding) is same-origin to the
// browser and sends no Origin; its Host still names that site. A request
// without Host comes from no browser and is let through.
bool host_aceito(const Pedido& p, const std::string& inicial) {
  std::string proprio = minusculas_ascii(inicial);
  if (proprio.find(':') != std::string::npos && proprio.front() != '[') proprio = "[" + proprio + "]";
  for (const auto& [k, v] : p.requisicao().cabecalhos) {
    if (minusculas_ascii(k) != "host") continue;
    std::string h = nome_do_host(v);
    bool loopback = h == "127.0.0.1" || h == "localhost" || h == "[::1]";
    if (!loopback && (proprio.empty() || h != proprio)) return false;
  }
  return true;
}

}  // namespace

void Pedido::atender() {
  atender_com([this] {
    if (_local() && !host_aceito(*this, estado_.host)) return _erro(403, "host nao permitido");
    if (req_.metodo == "GET")
      do_GET();
    else if (req_.metodo == "POST")
      do_POST();
    else if (req_.metodo == "OPTIONS")
      do_OPTIONS();
    else
      _nao_suportado();
  });
}

void Pedido::atender_com(const std::function<void()>& manipulador) {
  try {
    manipulador();
  } catch (const EntradaInvalida& e) {
    if (!respondeu_) _erro(400, e.what());
  } catch (const Ocupado& e) {
    if (!respondeu_) _erro(409, e.what());
  } catch (const FalhaPlataforma& e) {
    if (!respondeu_) _erro(502, e.what());
  } catch (const NaoAberta& e) {
    if (!respondeu_) _erro(404, e.what());
  } catch (const FalhaServico& e) {
    if (!respondeu_) _erro(502, e.what());
  } catch (const Indisponivel& e) {
    if (!respondeu_) _erro(503, e.what());
  } catch (const MuitasTentativas& e) {
    if (!respondeu_) _erro(429, e.what());
  } catch (const std::exception& e) {
    std::cerr << "erro ao atender " << req_.endereco_cliente << ": " << e.what() << std::endl;
    if (!respondeu_) _erro(500, "erro interno");
  } catch (...) {
    std::cerr << "erro ao atender " << req_.endereco_cliente << ": falha desconhecida" << std::endl;
    if (!respondeu_) _erro(500, "erro interno");
  }
}

// The HTTP layer's answer to a method it does not serve (HEAD gets the
// headers alone).
void Pedido::_nao_suportado() {
  const std::string corpo = "metodo nao suportado";
  _escrever(501, {{"Content-Type", std::string(TEXTO)}, {"Content-Length", std::to_string(corpo.size())}},
            req_.metodo == "HEAD" ? std::string_view() : std::string_view(corpo));
}

bool Pedido::_local() const { return estado_.local; }

bool Pedido::_origem_agente(std::string_view origem) const { return origem_agente(origem); }

void Pedido::_cors(Cabecalhos& h) const {
  if (!_local()) return;
  std::string origem = cabecalho("Origin");
  if (!_origem_agente(origem)) return;
  h.emplace_back("Access-Control-Allow-Origin", origem);
  h.emplace_back("Vary", "Origin");
  h.emplace_back("Access-Control-Allow-Private-Network", "true");
  h.emplace_back("Access-Control-Allow-Headers", "Content-Type");
  h.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
}

bool Pedido::_liberado(const std::string& caminho) {
  if (_local()) return true;
  if (PUBLICOS.count(caminho)) {
    if (caminho == "/login.html" && _usuario_atual()) {
      _redirecionar("/");
      return false;
    }
    return true;
  }
  if (_usuario_atual()) return true;
  if (comeca_com(caminho, "/api/"))
    _erro(401, "Entre para continuar.");
  else
    _redirecionar("/login.html");
  return false;
}

namespace {

// Local mode answers pages of other sites as if nothing were here. Only the
// presence of the header counts: an empty Origin is refused too.
bool origem_estrangeira(const Pedido& p) {
  if (!p._local()) return false;
  for (const auto& [k, v] : p.requisicao().cabecalhos)
    if (minusculas_ascii(k) == "origin") return !p._origem_agente(v);
  return false;
}

}  // namespace

void Pedido::do_GET() {
  if (origem_estrangeira(*this)) return _erro(404, "nao encontrado");
  const std::string& p = caminho_;

  // Before the gate.
  if (p == "/favicon.ico") return _escrever(204, {}, {});
  if (p == "/api/modo") return _enviar_json(200, Json{{"local", _local()}});
  if (p == "/api/agente") return _agente();
  if (DOWNLOADS.count(p)) return _download();
  if (p == "/api/sessao") return _sessao();
  if (p == "/api/usuarios") return _listar_usuarios();

  if (!_liberado(p)) return;

  if (p == "/api/empresas") return _empresas();
  if (p == "/api/cnaes") return _cnaes();
  if (p == "/api/revalidar") return _revalidar();
  if (p == "/api/zondra") return _zondra();
  if (p == "/api/revalidar/todas") return _revalidar_todas();
  if (p == "/api/zondra/todas") return _zondra_todas();
  if (p == "/api/enriquecimento") return _enriquecimento();
  if (p == "/api/pesquisas") return _pesquisas();
  if (p == "/api/downloads") return _downloads();
  if (p == "/api/aptas.csv") return _aptas();
  if (p == "/api/aptas.xlsx") return _aptas_xlsx();
  if (p == "/api/aptas-excel.csv") return _aptas_excel();
  if (p == "/api/relatorio") return _relatorio();
  if (p == "/api/pesquisas/empresas") return _empresas_pesquisa();
  if (auto arquivo = ARQUIVOS.find(p); arquivo != ARQUIVOS.end())
    return _arquivo_estatico(arquivo->second);
  if (auto modulo = modulo_web(p)) return _arquivo_estatico(*modulo);
  _enviar(404, "nao encontrado", TEXTO);
}

void Pedido::do_POST() {
  if (origem_estrangeira(*this)) return _erro(404, "nao encontrado");
  const std::string& p = caminho_;

  // Before the gate.
  if (p == "/api/login") return _login();
  if (p == "/api/sair") return _sair();
  if (p == "/api/agente/pesquisar") return _agente_pesquisar();
  // An upload token lets a package in without a signed-in user; without one
  // the gate decides.
  if (p == "/api/pesquisas/importar") {
    if (!_token_ok() && !_liberado(p)) return;
    return _importar_pesquisa();
  }

  if (!_liberado(p)) return;

  if (p == "/api/pesquisas/autorizar") return _autorizar();
  if (p == "/api/usuarios") return _criar_usuario();
  if (p == "/api/pesquisas") return _criar_pesquisa();
  if (p == "/api/publicar") return _publicar();
  if (p == "/api/pesquisas/abrir") return _abrir_pesquisa();
  if (p == "/api/revisao") return _revisao();
  if (p == "/api/revalidar/todas") return _revalidar_todas();
  if (p == "/api/zondra/todas") return _zondra_todas();
  _enviar(404, "nao encontrado", TEXTO);
}

void Pedido::do_OPTIONS() {
  if (origem_estrangeira(*this)) return _erro(404, "nao encontrado");
  if (!_local()) return _enviar(404, "nao encontrado", TEXTO);
  Cabecalhos h;
  _cors(h);
  h.emplace_back("Content-Length", "0");
  _escrever(204, h, {});
}

}  // namespace prospeccao::rotas
