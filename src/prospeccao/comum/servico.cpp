/*
 * Runs one HTTP exchange and turns its outcome into a JSON value or an exception. chamar_json
 * copies the limits of the Chamada into the HTTP options, sends the request, then checks status,
 * encoding and JSON in that order. Transport failures go through falhar, which picks the stage and
 * the message from the kind of failure.
 */
#include "prospeccao/comum/servico.h"

#include "prospeccao/comum/texto.h"

namespace prospeccao::servico {

namespace {

using Etapa = FalhaChamada::Etapa;

// Whole megabytes, rounded down: 5242880 gives "5 MB", 1572864 gives "1 MB", and 1000, below one
// megabyte, gives "1000 bytes".
std::string megabytes(std::size_t bytes) {
  std::size_t mb = bytes / (1024 * 1024);
  return mb > 0 ? std::to_string(mb) + " MB" : std::to_string(bytes) + " bytes";
}

[[noreturn]] void falhar(const Chamada& c, const http::FalhaHttp& f) {
  const std::string& s = c.servico;
  switch (f.tipo) {
    case http::FalhaHttp::Tipo::conexao:
      throw FalhaChamada(Etapa::conexao, 0, "não foi possível conectar ao serviço " + s);
    case http::FalhaHttp::Tipo::tempo:
      throw FalhaChamada(Etapa::resposta, 0,
                         "o serviço " + s + " não respondeu em " + std::to_string(c.prazo.count()) + " s");
    case http::FalhaHttp::Tipo::interrompida:
      throw FalhaChamada(Etapa::resposta, 0, "o serviço " + s + " fechou a conexão sem responder por inteiro");
    case http::FalhaHttp::Tipo::excesso:
      throw FalhaChamada(Etapa::resposta, 0,
                         "a resposta do serviço " + s + " passou de " + megabytes(c.limite_corpo));
  }
  // Catches a tipo that the switch does not name; falling off the end would break the [[noreturn]]
  // promise.
  throw FalhaChamada(Etapa::resposta, 0, "falha ao falar com o serviço " + s);
}

}  // namespace

Json chamar_json(const Chamada& c) {
  http::Opcoes op;
  op.cabecalhos = c.cabecalhos;
  op.tempo_limite = c.prazo;
  op.tempo_total = c.prazo;
  op.limite_corpo = c.limite_corpo;
  op.interromper = c.interromper;
  http::Resposta r;
  try {
    r = http::requisitar(c.metodo, c.url, c.corpo, op);
  } catch (const http::Interrompida&) {
    // Kept as its own type, so a caller can tell a request it gave up from a service that failed.
    throw;
  } catch (const http::FalhaHttp& f) {
    falhar(c, f);
  } catch (const EntradaInvalida&) {
    // A base that curl cannot use (no scheme, another protocol) reaches
    // nothing: the service is as absent as one that refuses.
    throw FalhaChamada(Etapa::conexao, 0, "endereço inválido para o serviço " + c.servico + ": " + c.url);
  } catch (const FalhaES&) {
    throw FalhaChamada(Etapa::conexao, 0, "não foi possível conectar ao serviço " + c.servico);
  }
  if (r.status < 200 || r.status > 299) {
    std::string msg = "o serviço " + c.servico + " respondeu HTTP " + std::to_string(r.status);
    if (!r.razao.empty()) msg += " (" + r.razao + ")";
    throw FalhaChamada(Etapa::status, r.status, msg);
  }
  // Tested apart from the parsing because ler_json_utf8 gives the same empty result for bad UTF-8
  // and bad JSON, and the messages differ.
  if (!utf8_valido(r.corpo))
    throw FalhaChamada(Etapa::resposta, 0, "a resposta do serviço " + c.servico + " não está em UTF-8");
  auto valor = ler_json_utf8(r.corpo);
  if (!valor) throw FalhaChamada(Etapa::resposta, 0, "a resposta do serviço " + c.servico + " não é JSON");
  return std::move(*valor);
}

}  // namespace prospeccao::servico
