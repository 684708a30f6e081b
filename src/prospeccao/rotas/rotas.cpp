// Routing of every request: the refusals of local mode (foreign Host or
// Origin), the route table with the gate, static files, the cross-origin
// headers, and the one place where failure kinds become statuses.
#include <iostream>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rotas/origem.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/tabela.h"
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

Resposta download(Pedido& p);  // respostas.cpp

namespace {

// Local mode answers pages of other sites as if nothing were here. Only the
// presence of the header counts: an empty Origin is refused too.
bool origem_estrangeira(const Pedido& p) {
  if (!p.local()) return false;
  for (const auto& [k, v] : p.requisicao().cabecalhos)
    if (minusculas_ascii(k) == "origin") return !origem_agente(v);
  return false;
}

// The HTTP layer's answer to a method it does not serve (HEAD gets the
// headers alone).
Resposta nao_suportado(const std::string& metodo) {
  const std::string corpo = "metodo nao suportado";
  Resposta r{501, {{"Content-Type", std::string(TEXTO)}, {"Content-Length", std::to_string(corpo.size())}}, "",
             nullptr};
  if (metodo != "HEAD") r.corpo = corpo;
  return r;
}

const std::vector<Rota>& tabela() {
  static const std::vector<Rota> todas = [] {
    std::vector<Rota> t;
    for (auto parte : {rotas_fila(), rotas_mesa(), rotas_biblioteca(), rotas_cnaes(), rotas_enriquecimento(),
                       rotas_plataforma(), rotas_acesso(), rotas_equipe()})
      t.insert(t.end(), parte.begin(), parte.end());
    return t;
  }();
  return todas;
}

}  // namespace

const Rota* achar_rota(std::string_view metodo, std::string_view caminho) {
  for (const Rota& r : tabela())
    if (r.metodo == metodo && r.caminho == caminho) return &r;
  return nullptr;
}

void Pedido::atender() {
  atender_com([this] { return rotear(); });
}

void Pedido::atender_com(const std::function<Resposta()>& manipulador) {
  Resposta r;
  try {
    r = manipulador();
  } catch (const EntradaInvalida& e) {
    r = erro(400, e.what());
  } catch (const Ocupado& e) {
    r = erro(409, e.what());
  } catch (const FalhaPlataforma& e) {
    r = erro(502, e.what());
  } catch (const NaoAberta& e) {
    r = erro(404, e.what());
  } catch (const FalhaServico& e) {
    r = erro(502, e.what());
  } catch (const Indisponivel& e) {
    r = erro(503, e.what());
  } catch (const MuitasTentativas& e) {
    r = erro(429, e.what());
  } catch (const AcessoNegado& e) {
    r = erro(403, e.what());
  } catch (const NaoEncontrado& e) {
    r = erro(404, e.what());
  } catch (const Sobrecarga& e) {
    r = erro(503, e.what());
    r.cabecalhos.emplace_back("Retry-After", std::to_string(e.segundos));
  } catch (const FalhaInterna& e) {
    // The server's own failure: where and why stay here, the person reads
    // what happened.
    std::cerr << "erro ao atender " << req_.endereco_cliente << ": " << e.what() << std::endl;
    r = erro(500, e.mensagem());
  } catch (const std::exception& e) {
    std::cerr << "erro ao atender " << req_.endereco_cliente << ": " << e.what() << std::endl;
    r = erro(500, "erro interno");
  } catch (...) {
    std::cerr << "erro ao atender " << req_.endereco_cliente << ": falha desconhecida" << std::endl;
    r = erro(500, "erro interno");
  }
  try {
    escrever(r);
  } catch (const std::exception& e) {
    // The client went away or stopped reading: nothing more can be said to it.
    std::cerr << "erro ao atender " << req_.endereco_cliente << ": " << e.what() << std::endl;
  }
}

Resposta Pedido::rotear() {
  if (local() && !host_aceito(*this, estado_.host)) return erro(403, "host nao permitido");
  const std::string& metodo = req_.metodo;
  if (metodo != "GET" && metodo != "POST" && metodo != "OPTIONS") return nao_suportado(metodo);
  if (origem_estrangeira(*this)) return erro(404, "nao encontrado");
  if (de_outra_origem(*this)) return erro(403, "origem nao permitida");

  if (metodo == "OPTIONS") {
    if (!local()) return texto(404, "nao encontrado");
    Cabecalhos h;
    cors(h);
    h.emplace_back("Content-Length", "0");
    return Resposta{204, std::move(h), "", nullptr};
  }
  if (metodo == "GET") {
    if (caminho_ == "/favicon.ico") return Resposta{204, {}, "", nullptr};
    if (DOWNLOADS.count(caminho_)) return download(*this);
  }

  const Rota* rota = achar_rota(metodo, caminho_);
  if (rota && rota->portao == Portao::antes) return rota->manipulador(*this);
  if (rota && rota->portao == Portao::token && token_ok()) return rota->manipulador(*this);
  if (auto recusa = portao()) return std::move(*recusa);
  if (rota) return rota->manipulador(*this);

  if (metodo == "GET") {
    if (auto arquivo = ARQUIVOS.find(caminho_); arquivo != ARQUIVOS.end()) return arquivo_estatico(arquivo->second);
    if (auto modulo = modulo_web(caminho_)) return arquivo_estatico(*modulo);
  }
  return texto(404, "nao encontrado");
}

bool Pedido::local() const { return estado_.local; }

biblioteca::Biblioteca& Pedido::biblioteca() {
  if (!estado_.biblioteca) throw NaoEncontrado("biblioteca ausente");
  return *estado_.biblioteca;
}

std::shared_ptr<biblioteca::Biblioteca> Pedido::biblioteca_se_houver() { return estado_.biblioteca; }
acesso::Contas* Pedido::contas() { return estado_.contas.get(); }
TokensEnvio& Pedido::tokens() { return estado_.tokens; }
biblioteca::Atribuicoes& Pedido::atribuicoes() { return estado_.atribuicoes; }
AtividadesGuardadas& Pedido::atividades() { return estado_.atividades; }
fila::MemoriaFila& Pedido::memoria_fila() { return estado_.memoria_fila; }
fs::path Pedido::pasta_downloads() const { return estado_.pasta_downloads(); }
enriquecer::Passada& Pedido::passada_revalidar() { return estado_.passada_revalidar; }
enriquecer::Passada& Pedido::passada_zondra() { return estado_.passada_zondra; }

std::function<bool()> Pedido::encerrando() const {
  const Estado& e = estado_;
  return [&e] { return e.encerrando.load(); };
}

void Pedido::cors(Cabecalhos& h) const {
  if (!local()) return;
  std::string origem = cabecalho("Origin");
  if (!origem_agente(origem)) return;
  h.emplace_back("Access-Control-Allow-Origin", origem);
  h.emplace_back("Vary", "Origin");
  h.emplace_back("Access-Control-Allow-Private-Network", "true");
  h.emplace_back("Access-Control-Allow-Headers", "Content-Type");
  h.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
}

std::optional<Resposta> Pedido::portao() {
  if (local()) return std::nullopt;
  if (PUBLICOS.count(caminho_) || MODULOS_ENTRADA.count(caminho_)) {
    // Someone who must change a temporary password does it on the sign-in
    // page, so that page is not left for the queue then.
    if (caminho_ == "/login.html") {
      auto usuario = usuario_atual();
      if (usuario && !usuario->trocar_senha) return redirecionar("/");
    }
    return std::nullopt;
  }
  if (auto usuario = usuario_atual()) {
    // A temporary password opens the pages and the password change only.
    if (usuario->trocar_senha && comeca_com(caminho_, "/api/") && caminho_ != "/api/senha")
      return erro(403, acesso::TROQUE_A_SENHA);
    return std::nullopt;
  }
  std::string motivo = motivo_sem_sessao();
  if (comeca_com(caminho_, "/api/")) return erro(401, motivo);
  // The sign-in page tells a closed access why it is there.
  return redirecionar(motivo == acesso::ACESSO_DESATIVADO ? "/login.html?aviso=desativado"
                                                          : "/login.html");
}

}  // namespace prospeccao::rotas
