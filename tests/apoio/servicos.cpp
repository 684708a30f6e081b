/*
 * Answers HTTP requests on loopback from programmed rules, with optional faults and delay. Each
 * connection carries one request: it is parsed, recorded, matched to a fault and a rule under the
 * mutex, then answered after the lock is released. A POST is keyed by its query text, and other
 * methods by the last segment of the path. Tests may change rules and faults while the server
 * runs, since setters and connection threads share the same mutex.
 */
#include "apoio/servicos.h"

#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace apoio {

using prospeccao::Json;

namespace {

std::string razao(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The length counts bytes of the body, and the connection is announced as closing, so a client
// needs no further framing.
void responder(int s, int status, const std::string& corpo, const std::string& tipo = "application/json; charset=utf-8") {
  rede::enviar_tudo(s, "HTTP/1.1 " + std::to_string(status) + " " + razao(status) +
                           "\r\nContent-Type: " + tipo + "\r\nContent-Length: " + std::to_string(corpo.size()) +
                           "\r\nConnection: close\r\n\r\n" + corpo);
}

// 6 MB of valid JSON: one long array of zeros.
void enviar_grande(int s, bool anunciar) {
  const std::size_t tamanho = 6 * 1024 * 1024;
  std::string cab = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  if (anunciar) cab += "Content-Length: " + std::to_string(tamanho) + "\r\n";
  if (!rede::enviar_tudo(s, cab + "\r\n[")) return;
  std::string bloco;
  // Each block is 65536 bytes, 32768 copies of a zero and a comma.
  for (int i = 0; i < 32768; ++i) bloco += "0,";
  std::size_t enviado = 1;
  // Two bytes are kept back for the closing "0]". Of 6291456 bytes, the bracket and 95 blocks take
  // 6225921; the last send adds 65533 spaces and the two closing bytes. The final zero follows the
  // last comma, which keeps the array valid.
  while (enviado + bloco.size() + 2 < tamanho) {
    if (!rede::enviar_tudo(s, bloco)) return;
    enviado += bloco.size();
  }
  rede::enviar_tudo(s, std::string(tamanho - enviado - 2, ' ') + "0]");
}

std::string ler_texto(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The listener is the last member, so the mutex and the lists exist before a connection can reach
// them.
ServicosFalsos::ServicosFalsos(unsigned short porta)
    : escuta_(std::make_unique<rede::Escuta>([this](int c) { atender(c); }, porta)) {}

std::string ServicosFalsos::base() const { return "http://127.0.0.1:" + std::to_string(porta()); }

void ServicosFalsos::receita(const std::string& cnpj, const Json& corpo) {
  receita_bruta(cnpj, 200, prospeccao::json_linha(corpo, true));
}

void ServicosFalsos::receita_bruta(const std::string& cnpj, int status, const std::string& corpo) {
  regrar({false, cnpj, status, corpo});
}

// A replaced rule keeps its place in the list. That matters for Zondra, where the first rule found
// in the query wins, so a broad text programmed early hides a narrower one added later.
void ServicosFalsos::regrar(Regra nova) {
  std::lock_guard<std::mutex> g(mutex_);
  for (Regra& r : regras_)
    if (r.zondra == nova.zondra && r.chave == nova.chave) {
      r = std::move(nova);
      return;
    }
  regras_.push_back(std::move(nova));
}

void ServicosFalsos::zondra(const std::string& contem, const Json& resposta) {
  zondra_bruta(contem, 200, prospeccao::json_linha(resposta, true));
}

void ServicosFalsos::zondra_bruta(const std::string& contem, int status, const std::string& corpo) {
  regrar({true, contem, status, corpo});
}

void ServicosFalsos::defeito_receita(const std::string& cnpj, Defeito d, int vezes) {
  programar({false, cnpj, d, vezes});
}

void ServicosFalsos::defeito_zondra(const std::string& contem, Defeito d, int vezes) {
  programar({true, contem, d, vezes});
}

// Unlike a rule, a replaced fault moves to the end of the list, so overlapping older faults are
// then tried before it.
void ServicosFalsos::programar(Falha nova) {
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(falhas_, [&](const Falha& f) { return f.zondra == nova.zondra && f.chave == nova.chave; });
  if (nova.defeito != Defeito::nenhum) falhas_.push_back(std::move(nova));
}

void ServicosFalsos::atraso(std::chrono::milliseconds espera) {
  std::lock_guard<std::mutex> g(mutex_);
  atraso_ = espera;
}

void ServicosFalsos::carregar(const std::filesystem::path& pasta) {
  std::error_code ec;
  // With the error code given, a missing receita folder yields no entries instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(pasta / "receita", ec)) {
    if (e.path().extension() != ".json") continue;
    std::string cnpj = e.path().stem().string();
    int status = 200;
    // The status file shares the stem of the JSON file, and its text is read as a number; without
    // it the status stays 200.
    auto arquivo_status = e.path().parent_path() / (cnpj + ".status");
    if (std::filesystem::exists(arquivo_status)) status = std::stoi(ler_texto(arquivo_status));
    receita_bruta(cnpj, status, ler_texto(e.path()));
  }
  if (std::filesystem::exists(pasta / "zondra.json")) {
    auto regras = prospeccao::ler_json_utf8(ler_texto(pasta / "zondra.json"));
    if (!regras || !regras->is_array()) throw std::runtime_error("zondra.json: uma lista de regras");
    // Rules are added in file order, which is also their matching order. A missing "resposta"
    // becomes an empty object.
    for (const Json& r : *regras)
      zondra_bruta(r.value("contem", ""), r.value("status", 200),
                   prospeccao::json_linha(r.value("resposta", Json::object()), true));
  }
}

std::vector<ServicosFalsos::Pedido> ServicosFalsos::recebidos() const {
  std::lock_guard<std::mutex> g(mutex_);
  return recebidos_;
}

std::vector<std::string> ServicosFalsos::consultas() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> r;
  // Every POST is listed, including one to an unknown route; a body without a string "query" gives
  // an empty text.
  for (const auto& p : recebidos_)
    if (p.metodo == "POST") r.push_back(p.consulta);
  return r;
}

int ServicosFalsos::pedidos_receita(const std::string& cnpj) const {
  std::lock_guard<std::mutex> g(mutex_);
  int n = 0;
  for (const auto& p : recebidos_) {
    // The query string is cut off first, so "/123?desvio=1" counts for "123". A client that
    // follows the programmed redirect is therefore counted twice.
    std::string caminho = p.alvo.substr(0, p.alvo.find('?'));
    if (p.metodo == "GET" && caminho.substr(caminho.rfind('/') + 1) == cnpj) ++n;
  }
  return n;
}

// Only the record of requests is cleared; rules, faults and delay stay in force.
void ServicosFalsos::zerar() {
  std::lock_guard<std::mutex> g(mutex_);
  recebidos_.clear();
}

// The caller must hold the mutex, because a match may change or erase the fault. The first
// matching fault in list order is used.
ServicosFalsos::Defeito ServicosFalsos::defeito_para(bool zondra, const std::string& chave) {
  for (auto it = falhas_.begin(); it != falhas_.end(); ++it) {
    if (it->zondra != zondra) continue;
    // An empty key matches everything: a search for it succeeds in any query, and the other case
    // tests for it explicitly.
    bool casa = zondra ? chave.find(it->chave) != std::string::npos : (it->chave.empty() || it->chave == chave);
    if (!casa) continue;
    Defeito d = it->defeito;
    // A count of 2 becomes 1 on the first match and 0 on the second, when the fault is erased. A
    // negative count is never lowered, so that fault stays until replaced or cleared. The fault
    // was copied above because erasing invalidates the iterator.
    if (it->vezes > 0 && --it->vezes == 0) falhas_.erase(it);
    return d;
  }
  return Defeito::nenhum;
}

// The pointer refers into the rule list, so it is valid only while the caller holds the mutex.
// Zondra keys match anywhere in the query; the others must be equal.
const ServicosFalsos::Regra* ServicosFalsos::regra_para(bool zondra, const std::string& chave) const {
  for (const Regra& r : regras_) {
    if (r.zondra != zondra) continue;
    if (zondra ? chave.find(r.chave) != std::string::npos : r.chave == chave) return &r;
  }
  return nullptr;
}

void ServicosFalsos::atender(int cliente) {
  std::string cabeca, corpo;
  if (!rede::ler_cabeca(cliente, cabeca, corpo)) return;
  std::string linha = cabeca.substr(0, cabeca.find("\r\n"));
  auto sp1 = linha.find(' ');
  auto sp2 = linha.find(' ', sp1 + 1);
  Pedido p;
  p.metodo = linha.substr(0, sp1);
  p.alvo = linha.substr(sp1 + 1, sp2 - sp1 - 1);
  p.user_agent = rede::cabecalho(cabeca, "User-Agent");
  p.accept = rede::cabecalho(cabeca, "Accept");
  p.content_type = rede::cabecalho(cabeca, "Content-Type");
  std::string tamanho = rede::cabecalho(cabeca, "Content-Length");
  std::size_t n = tamanho.empty() ? 0 : std::stoul(tamanho);
  char buf[4096];
  // Bytes that arrived with the head already count: with a length of 50 and 20 bytes present, only
  // 30 more are awaited. If the client stops early, the request is neither recorded nor answered.
  while (corpo.size() < n) {
    auto r = ::recv(cliente, buf, sizeof buf, 0);
    if (r <= 0) return;
    corpo.append(buf, static_cast<std::size_t>(r));
  }
  p.corpo = corpo;
  const std::string caminho = p.alvo.substr(0, p.alvo.find('?'));
  const bool zondra = p.metodo == "POST";
  std::string chave;
  if (zondra) {
    auto j = prospeccao::ler_json_utf8(corpo);
    if (j && j->is_object() && (*j)["query"].is_string()) chave = (*j)["query"].get<std::string>();
    p.consulta = chave;
  } else {
    chave = caminho.substr(caminho.rfind('/') + 1);
  }

  Defeito d;
  std::chrono::milliseconds espera;
  int status = 0;
  std::string resposta;
  {
    // Everything needed for the answer is copied out under this lock. Waiting and sending happen
    // after it, so a slow or held connection does not block the others or the test's own calls.
    std::lock_guard<std::mutex> g(mutex_);
    recebidos_.push_back(p);
    // The fault is taken before the route is checked, so a POST to an unknown route also uses up
    // one of its counts.
    d = defeito_para(zondra, chave);
    espera = atraso_;
    const std::string rota = "/api/search";
    bool rota_zondra = caminho.size() >= rota.size() &&
                       caminho.compare(caminho.size() - rota.size(), rota.size(), rota) == 0;
    if (zondra && !rota_zondra) {
      status = 404;
      resposta = R"({"error": "rota desconhecida"})";
    } else if (const Regra* r = regra_para(zondra, chave)) {
      status = r->status;
      resposta = r->corpo;
    } else if (zondra) {
      status = 200;
      resposta = R"({"results": [], "provider": "falso", "error": null})";
    } else {
      status = 404;
      resposta = R"({"message": "CNPJ não encontrado"})";
    }
  }
  // The delay is slept in 10 ms steps so that stopping the listener does not have to wait for all
  // of it.
  for (auto fim = std::chrono::steady_clock::now() + espera;
       std::chrono::steady_clock::now() < fim && !escuta_->parando();)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // A fault replaces the answer chosen above; that answer is sent only when there is none.
  switch (d) {
    case Defeito::nenhum: return responder(cliente, status, resposta);
    case Defeito::nao_encontrado: return responder(cliente, 404, R"({"message": "não encontrado"})");
    case Defeito::erro: return responder(cliente, 500, "falha interna", "text/plain");
    case Defeito::nao_json:
      return responder(cliente, 200, "<html><body>manutenção</body></html>", "text/html; charset=utf-8");
    case Defeito::travar: return escuta_->segurar(cliente);
    // Returning without sending is enough, since the listener closes the socket after the handler.
    case Defeito::fechar: return;
    case Defeito::gotejar: {
      // The announced length is 102: the opening brace, 100 spaces and the closing brace. At 200
      // ms per space the body takes about 20 seconds, while each single wait of the client stays
      // short.
      const std::string corpo(100, ' ');
      if (!rede::enviar_tudo(cliente, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(corpo.size() + 2) + "\r\nConnection: close\r\n\r\n{"))
        return;
      for (char c : corpo) {
        // The stop flag is checked before each byte, so shutdown waits for at most about one
        // pause.
        if (escuta_->parando() || !rede::enviar_tudo(cliente, &c, 1)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      rede::enviar_tudo(cliente, "}");
      return;
    }
    case Defeito::grande: return enviar_grande(cliente, false);
    case Defeito::grande_anunciado: return enviar_grande(cliente, true);
    case Defeito::redirecionar:
      // The target keeps the same last segment and so the same key. A fault with a count of 1 is
      // spent by now and the followed request gets the normal answer; one without a limit
      // redirects again.
      rede::enviar_tudo(cliente, "HTTP/1.1 302 Found\r\nLocation: " + caminho +
                                     "?desvio=1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
  }
}

}  // namespace apoio
