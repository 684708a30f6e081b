// The HTTP layer.
//
// HTTP/1.0 over plain blocking-style I/O: the acceptor waits in poll() beside
// a wake-up pipe (so parar() is safe from any thread or a signal), every
// accepted connection within the limit goes to a detached thread of its own
// (an idle one, or a new one; the connections over the limit get a 503 from
// the acceptor), the request line and headers are parsed by Beast
// under a size limit, and the body is left on the socket until a handler asks
// for it. Every read and write has a deadline: asio's
// blocking calls ignore SO_RCVTIMEO, so sockets run non-blocking and wait in
// poll() for at most the time left.
#include "prospeccao/transporte/servidor.h"
#include "prospeccao/comum/ajustes.h"

#include "prospeccao/transporte/soquetes.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <vector>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/http.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::transporte {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Relogio = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// Limits of one connection. A client that sends nothing for the deadline, or
// does not finish its request line and headers within it, is dropped; bodies
// and answers get the deadline plus one second per 64 KiB.
constexpr std::size_t LIMITE_CABECALHO = 16 * 1024;
// A body read in parts goes through a block of this size.
constexpr std::size_t BLOCO_CORPO = 64 * 1024;
constexpr std::size_t BYTES_POR_SEGUNDO = 64 * 1024;
// After the answer, unread request bytes are drained for a moment so that
// closing does not reset the connection before the client has read it.
constexpr std::chrono::milliseconds PRAZO_DRENAGEM{2000};
constexpr std::size_t LIMITE_DRENAGEM = 1 << 20;
constexpr std::string_view NOME_SERVIDOR = "QuorviSDR/1.0";
// Answers above this size get a send buffer of their size, up to the maximum
// (below the kernel's own ceiling for a buffer that grows by itself).
constexpr std::size_t BUFFER_ENVIO_MINIMO = 64 * 1024;
constexpr std::size_t BUFFER_ENVIO_MAXIMO = 1024 * 1024;
// Connections refused for being over the limit are drained the same way by
// the accepting thread, at most this many at a time and this long each.
constexpr std::size_t LIMITE_RECUSADAS = 512;
constexpr std::chrono::milliseconds PRAZO_RECUSADA{1000};
// How long destroying the server waits for connection threads to end.
constexpr std::chrono::seconds ESPERA_CONEXOES{5};
// How long a connection thread waits for another connection before it ends.
constexpr std::chrono::seconds OCIOSA_MAXIMO{10};

constexpr long long POR_ENDERECO_PADRAO = 32;

// The address a connection comes from, as one text per client: an IPv4
// address seen through an IPv6 socket counts as itself.
std::string endereco_de(const sockaddr_storage& de) {
  char texto[INET6_ADDRSTRLEN] = "";
  if (de.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(de);
    ::inet_ntop(AF_INET, &v4.sin_addr, texto, sizeof texto);
  } else if (de.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(de);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], texto, sizeof texto);
    else
      ::inet_ntop(AF_INET6, &v6.sin6_addr, texto, sizeof texto);
  }
  return texto;
}

#ifndef QUORVI_CONEXOES_PADRAO
#define QUORVI_CONEXOES_PADRAO 256
#endif

Relogio::time_point prazo_para(std::chrono::milliseconds prazo, std::size_t bytes) {
  return Relogio::now() + prazo + std::chrono::seconds(bytes / BYTES_POR_SEGUNDO);
}

// A socket as a Beast/asio sync stream whose reads and writes give up at a
// deadline (error timed_out).
class FluxoComPrazo {
 public:
  FluxoComPrazo(tcp::socket& s, Relogio::time_point prazo) : s_(s), prazo_(prazo) {}
  void prazo(Relogio::time_point p) { prazo_ = p; }
  int descritor() { return static_cast<int>(s_.native_handle()); }

  template <class Buffers>
  std::size_t read_some(const Buffers& b, error_code& ec) {
    for (;;) {
      std::size_t n = s_.read_some(b, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      if (!esperar(POLLIN, ec)) return 0;
    }
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    error_code ec;
    std::size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b, error_code& ec) {
    for (;;) {
      std::size_t n = s_.write_some(b, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
      if (!esperar(POLLOUT, ec)) return 0;
    }
  }
  // Waits until the socket takes more bytes; false at the deadline.
  bool esperar_escrita(error_code& ec) { return esperar(POLLOUT, ec); }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    error_code ec;
    std::size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  bool esperar(short eventos, error_code& ec) {
    for (;;) {
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo_ - Relogio::now());
      if (resta.count() <= 0) {
        ec = asio::error::timed_out;
        return false;
      }
      pollfd p = soquetes::vigiar(descritor(), eventos);
      int r = soquetes::esperar(&p, 1, static_cast<int>(resta.count()));
      if (r > 0) {
        ec = {};
        return true;
      }
      if (r < 0) {
        ec = asio::error::fault;
        return false;
      }
    }
  }

  tcp::socket& s_;
  Relogio::time_point prazo_;
};

// IMF-fixdate, spelled out by hand so that no locale can change the names.
std::string data_http() {
  static constexpr const char* DIAS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MESES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", DIAS[tm.tm_wday], tm.tm_mday,
                MESES[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool tem_quebra(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// The status line, the layer's Server and Date headers, the given headers in
// order and the blank line.
std::string cabecalho_http(int status, const Cabecalhos& cabecalhos, bool http11 = false) {
  std::string cab = (http11 ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(status) + " " +
                    std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
  cab += "Server: " + std::string(NOME_SERVIDOR) + "\r\n";
  cab += "Date: " + data_http() + "\r\n";
  for (const auto& [nome, valor] : cabecalhos) {
    // A line break in a header would let a value write headers of its own.
    if (tem_quebra(nome) || tem_quebra(valor))
      throw std::invalid_argument("cabecalho com quebra de linha: " + nome);
    cab += nome + ": " + valor + "\r\n";
  }
  cab += "\r\n";
  return cab;
}

// The connection seen by a Pedido: the bytes Beast read past the headers are
// the start of the body; the rest comes from the socket when asked.
class ConexaoTcp : public Conexao {
 public:
  ConexaoTcp(FluxoComPrazo& fluxo, beast::flat_buffer& sobra, std::chrono::milliseconds prazo)
      : fluxo_(fluxo), sobra_(sobra), prazo_(prazo) {}

  std::string ler_corpo(std::size_t n) override {
    std::string corpo(n, '\0');
    std::size_t ja = std::min(n, sobra_.size());
    asio::buffer_copy(asio::buffer(corpo.data(), ja), sobra_.data());
    sobra_.consume(ja);
    if (ja < n) {
      fluxo_.prazo(prazo_para(prazo_, n));
      error_code ec;
      asio::read(fluxo_, asio::buffer(corpo.data() + ja, n - ja), ec);
      if (ec) throw CorpoIncompleto("corpo do pedido incompleto: " + ec.message());
    }
    return corpo;
  }

  void ler_corpo_em_partes(std::size_t n,
                           const std::function<void(std::string_view)>& parte) override {
    std::size_t ja = std::min(n, sobra_.size());
    if (ja > 0) {
      std::string inicio(ja, '\0');
      asio::buffer_copy(asio::buffer(inicio.data(), ja), sobra_.data());
      sobra_.consume(ja);
      parte(inicio);
    }
    fluxo_.prazo(prazo_para(prazo_, n));
    std::vector<char> bloco(BLOCO_CORPO);
    for (std::size_t resta = n - ja; resta > 0;) {
      error_code ec;
      std::size_t lidos = fluxo_.read_some(asio::buffer(bloco.data(), std::min(resta, bloco.size())), ec);
      if (ec) throw CorpoIncompleto("corpo do pedido incompleto: " + ec.message());
      resta -= lidos;
      parte(std::string_view(bloco.data(), lidos));
    }
  }

  void escrever(int status, const Cabecalhos& cabecalhos, std::string_view corpo) override {
    std::string cab = cabecalho_http(status, cabecalhos, http11_);
    preparar_envio(cab.size() + corpo.size());
    std::array<asio::const_buffer, 2> partes{asio::buffer(cab), asio::buffer(corpo.data(), corpo.size())};
    error_code ec;
    asio::write(fluxo_, partes, ec);
    if (ec) throw FalhaES("resposta interrompida: " + ec.message());
  }

  // The pieces go out a few dozen at a time (one gathering write each), so
  // nothing as large as the body is ever made for it.
  void escrever_partes(int status, const Cabecalhos& cabecalhos, const Partes& partes) override {
    std::string cab = cabecalho_http(status, cabecalhos, http11_);
    preparar_envio(cab.size() + partes.tamanho());
    if (partes.arquivo() >= 0) {
      enviar_cabecalho_antes(cab);
      if (enviar_do_arquivo(partes)) return;
      cab.clear();  // it went already
    }
    constexpr std::size_t LOTE = 64;
    std::vector<asio::const_buffer> lote;
    lote.reserve(LOTE);
    if (!cab.empty()) lote.emplace_back(asio::buffer(cab));
    error_code ec;
    for (std::size_t i = 0; i < partes.quantas() && !ec; ++i) {
      std::string_view p = partes.parte(i);
      if (p.empty()) continue;
      lote.emplace_back(asio::buffer(p.data(), p.size()));
      if (lote.size() == LOTE) {
        asio::write(fluxo_, lote, ec);
        lote.clear();
      }
    }
    if (!lote.empty() && !ec) asio::write(fluxo_, lote, ec);
    if (ec) throw FalhaES("resposta interrompida: " + ec.message());
  }

 private:
  // The header, held back by the system to leave with the first bytes of
  // the body that follows (MSG_MORE), so the two go in one segment.
  void enviar_cabecalho_antes(std::string_view cab) {
    const int s = fluxo_.descritor();
    while (!cab.empty()) {
      long n = soquetes::enviar_agora_com_mais(s, cab.data(), cab.size());
      if (n > 0) {
        cab.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      error_code ec;
      if (n < 0 && soquetes::sem_dados_agora() && fluxo_.esperar_escrita(ec)) continue;
      throw FalhaES("resposta interrompida: " + (ec ? ec.message() : soquetes::ultimo_erro()));
    }
  }

  // The body sent by the system straight from the pieces' memory file.
  // False, with nothing of the body sent, when the system refuses to send
  // from that file: the caller then writes the pieces themselves.
  bool enviar_do_arquivo(const Partes& partes) {
    const int s = fluxo_.descritor();
    std::uint64_t posicao = 0;
    const std::uint64_t total = partes.tamanho();
    while (posicao < total) {
      long n = soquetes::enviar_de_arquivo(s, partes.arquivo(), posicao,
                                           static_cast<std::size_t>(total - posicao));
      if (n > 0) continue;
      error_code ec;
      if (n < 0 && soquetes::sem_dados_agora()) {
        if (fluxo_.esperar_escrita(ec)) continue;
        throw FalhaES("resposta interrompida: " + ec.message());
      }
      if (posicao == 0 && n < 0 && errno != EPIPE && errno != ECONNRESET) return false;
      throw FalhaES("resposta interrompida: " + (n == 0 ? std::string("arquivo curto") : soquetes::ultimo_erro()));
    }
    return true;
  }

  // The deadline for `bytes`; and a send buffer that takes a large answer in
  // a few writes: a fresh connection starts with a small one, and a large
  // answer then costs a wake-up for every few dozen kilobytes.
  void preparar_envio(std::size_t bytes) {
    fluxo_.prazo(prazo_para(prazo_, bytes));
    if (bytes > BUFFER_ENVIO_MINIMO) {
      soquetes::buffer_de_envio(fluxo_.descritor(),
                                static_cast<int>(std::min(bytes, BUFFER_ENVIO_MAXIMO)));
    }
  }

  FluxoComPrazo& fluxo_;
  beast::flat_buffer& sobra_;
  std::chrono::milliseconds prazo_;
};

std::string endereco(const tcp::socket& s) {
  error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "?";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// An answer the layer writes on its own, before any Pedido exists.
void responder_camada(ConexaoTcp& c, int status, std::string_view tipo, const std::string& corpo) {
  c.escrever(status,
             {{"Content-Type", std::string(tipo)},
              {"Content-Length", std::to_string(corpo.size())},
              {"Cache-Control", "no-store"}},
             corpo);
}

// The answer to a connection over the limit, written whole at once.
const std::string& resposta_ocupado() {
  static const std::string corpo = json_linha(Json{{"erro", "servidor ocupado, tente de novo em instantes"}});
  static const std::string texto = [] {
    return cabecalho_http(503, {{"Content-Type", "application/json; charset=utf-8"},
                                {"Content-Length", std::to_string(corpo.size())},
                                {"Cache-Control", "no-store"},
                                {"Retry-After", "1"}}) +
           corpo;
  }();
  return texto;
}

void encerrar(tcp::socket& s, FluxoComPrazo& fluxo) {
  error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    fluxo.prazo(Relogio::now() + PRAZO_DRENAGEM);
    char lixo[8192];
    std::size_t total = 0;
    while (total < LIMITE_DRENAGEM) {
      std::size_t n = fluxo.read_some(asio::buffer(lixo), ec);
      if (ec) break;
      total += n;
    }
  }
}

// What the server object and its connection threads share. Each connection
// thread holds it to its very end, so destroying the server never frees
// what a thread still uses (the socket's context, the state).
struct Nucleo {
  asio::io_context contexto;
  Manipulador manipulador;
  Limites limites;
  Trava trava;
  std::condition_variable livre;     // a connection or a thread ended
  std::condition_variable trabalho;  // a connection waits for a thread
  std::set<int> abertas GUARDED_BY(trava);  // sockets of the connections being served or waiting
  struct Aceita {
    int fd;
    std::string endereco;
  };
  std::deque<Aceita> espera GUARDED_BY(trava);  // accepted sockets no thread has taken yet
  std::size_t ativas GUARDED_BY(trava) = 0;     // connections accepted and not yet closed
  std::map<std::string, std::size_t> por_endereco GUARDED_BY(trava);  // of `ativas`, by client address
  std::size_t threads GUARDED_BY(trava) = 0, ociosas GUARDED_BY(trava) = 0;
  std::atomic<bool> encerrando{false};
};

// One connection: request line and headers, the Pedido, the drain. The
// socket is not closed here.
void servir_conexao(Nucleo& nucleo, tcp::socket& s) {
  std::string cliente = endereco(s);
  error_code ec;
  s.non_blocking(true, ec);
  if (ec) return;
  const auto prazo = nucleo.limites.prazo;
  // The whole request line and headers within one deadline from the start:
  // a client that sends a line now and then is not given more time by it.
  FluxoComPrazo fluxo(s, Relogio::now() + nucleo.limites.prazo_cabecalho);
  beast::flat_buffer sobra;
  ConexaoTcp conexao(fluxo, sobra, prazo);
  try {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(LIMITE_CABECALHO);
    // Bodies are bounded by the handler that reads them. (Not boost::none:
    // Beast 1.74 compares the length against the empty optional and refuses
    // every body.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(fluxo, sobra, parser, ec);
    if (ec == http::error::header_limit) {
      responder_camada(conexao, 431, "text/plain; charset=utf-8", "cabecalho grande demais");
    } else if (ec == http::error::bad_content_length) {
      // A Content-Length that is not one whole number never frames a body.
      responder_camada(conexao, 400, "application/json; charset=utf-8",
                       json_linha(Json{{"erro", "corpo invalido"}}));
    } else if (ec == http::error::end_of_stream || ec == asio::error::timed_out ||
               ec == asio::error::eof || ec == asio::error::connection_reset ||
               nucleo.encerrando) {
      // Nothing (complete) was asked, or the server is ending: close quietly.
    } else if (ec) {
      responder_camada(conexao, 400, "text/plain; charset=utf-8", "pedido invalido");
    } else {
      const auto& msg = parser.get();
      Requisicao req;
      req.metodo = std::string(msg.method_string());
      req.alvo = std::string(msg.target());
      for (const auto& campo : msg) req.cabecalhos.emplace_back(campo.name_string(), campo.value());
      req.endereco_cliente = cliente;
      nucleo.manipulador(std::move(req), conexao);
    }
  } catch (const std::exception& e) {
    if (!nucleo.encerrando) std::cerr << "erro ao atender " << cliente << ": " << e.what() << std::endl;
  } catch (...) {
    if (!nucleo.encerrando) std::cerr << "erro ao atender " << cliente << ": falha desconhecida" << std::endl;
  }
  encerrar(s, fluxo);
}

void atender_conexao(Nucleo& nucleo, int fd, const std::string& endereco_cliente, tcp protocolo) {
  {
    tcp::socket s(nucleo.contexto);
    error_code ec;
    s.assign(protocolo, fd, ec);
    if (!ec) servir_conexao(nucleo, s);
    // The socket leaves the registry before it is closed, so whoever shuts
    // the registered sockets down never reaches a number reused by another.
    {
      Guarda l(nucleo.trava);
      nucleo.abertas.erase(fd);
    }
    if (ec) soquetes::fechar(fd);
    s.close(ec);
  }
  Guarda l(nucleo.trava);
  --nucleo.ativas;
  if (auto it = nucleo.por_endereco.find(endereco_cliente);
      it != nucleo.por_endereco.end() && --it->second == 0)
    nucleo.por_endereco.erase(it);
  nucleo.livre.notify_all();
}

// A connection thread: serves one connection at a time, taking the next
// waiting one when done; ends after a while with nothing to do, or when the
// server ends. Threads are kept for the next connections because making one
// costs more than answering a small request.
void trabalhar(std::shared_ptr<Nucleo> nucleo, tcp protocolo) {
  Nucleo& n = *nucleo;
  Guarda l(n.trava);
  for (;;) {
    const auto limite = Relogio::now() + OCIOSA_MAXIMO;
    while (n.espera.empty() && !n.encerrando)
      if (!l.esperar_ate(n.trabalho, limite)) break;
    if (n.espera.empty()) break;  // idle too long, or the server ends
    Nucleo::Aceita aceita = std::move(n.espera.front());
    n.espera.pop_front();
    --n.ociosas;
    l.soltar();
    atender_conexao(n, aceita.fd, aceita.endereco, protocolo);
    l.tomar();
    ++n.ociosas;
  }
  --n.ociosas;
  --n.threads;
  n.livre.notify_all();
}

class ServidorTcp : public Servidor {
 public:
  ServidorTcp(Limites limites, Manipulador manipulador)
      : nucleo_(std::make_shared<Nucleo>()), aceitador_(nucleo_->contexto) {
    nucleo_->limites = limites;
    nucleo_->manipulador = std::move(manipulador);
  }
  ~ServidorTcp() override {
    error_code ec;
    aceitador_.close(ec);
    for (const auto& r : recusadas_) soquetes::fechar(r.fd);
    // The connections still open end now: shutting their sockets down wakes
    // a thread that waits for its client. Their threads are given a moment
    // to finish; one still busy after it keeps what it uses alive by itself.
    Nucleo& n = *nucleo_;
    Guarda l(n.trava);
    n.encerrando = true;
    n.trabalho.notify_all();
    for (int fd : n.abertas) soquetes::encerrar(fd);
    const auto limite = Relogio::now() + ESPERA_CONEXOES;
    while (n.ativas != 0 || n.threads != 0)
      if (!l.esperar_ate(n.livre, limite)) break;
  }

  void abrir(const std::string& host, unsigned short porta) {
    error_code ec;
    tcp::resolver resolvedor(nucleo_->contexto);
    auto destinos = resolvedor.resolve(host, std::to_string(porta),
                                       tcp::resolver::numeric_service | tcp::resolver::passive, ec);
    if (ec) throw FalhaES("nao foi possivel resolver " + host + ": " + ec.message());
    for (const auto& d : destinos) {
      error_code e;
      tcp::acceptor a(nucleo_->contexto);
      a.open(d.endpoint().protocol(), e);
      if (!e && soquetes::REUTILIZAR_ENDERECO) a.set_option(asio::socket_base::reuse_address(true), e);
      if (!e) a.bind(d.endpoint(), e);
      if (!e) a.listen(asio::socket_base::max_listen_connections, e);
      if (!e) a.non_blocking(true, e);
      if (e) {
        ec = e;
        continue;
      }
      soquetes::nao_herdar(static_cast<int>(a.native_handle()));
      aceitador_ = std::move(a);
      protocolo_ = d.endpoint().protocol();
      return;
    }
    throw FalhaES("nao foi possivel abrir " + host + ":" + std::to_string(porta) + ": " +
                  (ec ? ec.message() : std::string("endereco desconhecido")));
  }

  unsigned short porta() const override {
    error_code ec;
    auto ep = aceitador_.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }

  void servir_sempre() override {
    std::vector<pollfd> p;
    for (;;) {
      p.assign({soquetes::vigiar(static_cast<int>(aceitador_.native_handle()), POLLIN),
                soquetes::vigiar(despertar_.leitura(), POLLIN)});
      int espera = -1;
      auto agora = Relogio::now();
      for (const auto& r : recusadas_) {
        p.push_back(soquetes::vigiar(r.fd, POLLIN));
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(r.fim - agora).count();
        int ms = static_cast<int>(std::max<long long>(0, resta)) + 1;
        if (espera < 0 || ms < espera) espera = ms;
      }
      int r = soquetes::esperar(p.data(), p.size(), espera);
      if (r < 0) throw FalhaES("poll: " + soquetes::ultimo_erro());
      if (p[1].revents) {
        despertar_.esvaziar();
        return;
      }
      drenar_recusadas(p);
      if (p[0].revents) aceitar();
    }
  }

  // Safe from a signal handler or any thread.
  void parar() override { despertar_.tocar(); }

 private:
  struct Recusada {
    int fd;
    Relogio::time_point fim;
  };

  void aceitar() {
    // A burst of clients is taken in one go.
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage de{};
      bool tentar_logo = false;
      int fd = soquetes::aceitar(static_cast<int>(aceitador_.native_handle()), de, tentar_logo);
      if (fd < 0) {
        if (tentar_logo) continue;
        if (!soquetes::sem_dados_agora()) {
          // Out of descriptors and the like: let the moment pass instead of
          // spinning on a listening socket that stays readable.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return;
      }
      if (!entregar(fd, endereco_de(de))) recusar(fd);
    }
  }

  // Whether one more connection from an address that has `deste` open may
  // be served now (under the lock).
  bool cabe(const Nucleo& n, std::size_t deste) const REQUIRES(n.trava) {
    const Limites& l = n.limites;
    if (n.ativas >= l.conexoes || deste >= l.por_endereco) return false;
    // The last places are kept for addresses that hold few connections.
    return deste < l.poucas || n.ativas + l.reserva < l.conexoes;
  }

  // Hands an accepted socket to an idle connection thread, or to a new one;
  // false when a limit is reached or no thread can be made.
  bool entregar(int fd, std::string endereco) {
    Nucleo& n = *nucleo_;
    Guarda l(n.trava);
    auto [deste, novo] = n.por_endereco.try_emplace(endereco, 0);
    if (!cabe(n, deste->second)) {
      if (novo) n.por_endereco.erase(deste);
      return false;
    }
    ++deste->second;
    ++n.ativas;
    n.abertas.insert(fd);
    n.espera.push_back({fd, std::move(endereco)});
    if (n.ociosas >= n.espera.size()) {
      n.trabalho.notify_one();
      return true;
    }
    ++n.threads;
    ++n.ociosas;
    l.soltar();
    try {
      std::thread(trabalhar, nucleo_, protocolo_).detach();
      return true;
    } catch (const std::system_error&) {
      l.tomar();
      --n.threads;
      --n.ociosas;
      // Taken back unless a thread already has it.
      auto it = std::find_if(n.espera.begin(), n.espera.end(),
                             [fd](const Nucleo::Aceita& a) { return a.fd == fd; });
      if (it == n.espera.end()) return true;
      auto conta = n.por_endereco.find(it->endereco);
      if (conta != n.por_endereco.end() && --conta->second == 0) n.por_endereco.erase(conta);
      n.espera.erase(it);
      n.abertas.erase(fd);
      --n.ativas;
      return false;
    }
  }

  // Over the limit: the 503 goes out at once (a fresh socket takes it whole),
  // and the request, unread, is drained here for a moment so that closing
  // does not reset the connection before the client reads the answer.
  void recusar(int fd) {
    const std::string& texto = resposta_ocupado();
    [[maybe_unused]] auto n = soquetes::enviar_agora(fd, texto.data(), texto.size());
    soquetes::encerrar_escrita(fd);
    soquetes::nao_bloquear(fd);
    if (recusadas_.size() >= LIMITE_RECUSADAS) {
      soquetes::fechar(recusadas_.front().fd);
      recusadas_.erase(recusadas_.begin());
    }
    recusadas_.push_back({fd, Relogio::now() + PRAZO_RECUSADA});
  }

  void drenar_recusadas(const std::vector<pollfd>& p) {
    auto agora = Relogio::now();
    std::vector<Recusada> restam;
    restam.reserve(recusadas_.size());
    for (std::size_t i = 0; i < recusadas_.size(); ++i) {
      const Recusada& r = recusadas_[i];
      bool fim = agora >= r.fim;
      if (!fim && (p[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) {
        char lixo[4096];
        for (;;) {
          auto n = soquetes::receber_agora(r.fd, lixo, sizeof lixo);
          if (n > 0) continue;
          if (n == 0 || !soquetes::sem_dados_agora()) fim = true;
          break;
        }
      }
      if (fim)
        soquetes::fechar(r.fd);
      else
        restam.push_back(r);
    }
    recusadas_.swap(restam);
  }

  std::shared_ptr<Nucleo> nucleo_;
  tcp::acceptor aceitador_;  // after nucleo_: closed before its context goes
  tcp protocolo_ = tcp::v4();
  soquetes::Despertador despertar_;
  std::vector<Recusada> recusadas_;
};

}  // namespace

Limites limites_padrao() {
  Limites l;
  l.conexoes = static_cast<std::size_t>(ajustes::inteiro("QUORVI_CONEXOES", QUORVI_CONEXOES_PADRAO));
  l.por_endereco = static_cast<std::size_t>(
      ajustes::inteiro("QUORVI_CONEXOES_POR_ENDERECO", POR_ENDERECO_PADRAO));
  l.reserva = l.conexoes / 4;
  return l;
}

void Conexao::ler_corpo_em_partes(std::size_t n,
                                  const std::function<void(std::string_view)>& parte) {
  parte(ler_corpo(n));
}

void Conexao::escrever_partes(int status, const Cabecalhos& cabecalhos, const Partes& partes) {
  std::string corpo;
  corpo.reserve(partes.tamanho());
  for (std::size_t i = 0; i < partes.quantas(); ++i) corpo += partes.parte(i);
  escrever(status, cabecalhos, corpo);
}

std::unique_ptr<Servidor> servir(const std::string& host, unsigned short porta, Limites limites,
                                 Manipulador manipulador) {
  auto servidor = std::make_unique<ServidorTcp>(limites, std::move(manipulador));
  servidor->abrir(host, porta);
  return servidor;
}

}  // namespace prospeccao::transporte
