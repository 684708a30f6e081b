// Loopback stand-ins for the two outside services of company enrichment, on
// one port of their own (http://127.0.0.1:PORT serves both):
//   Minha Receita  GET  /{cnpj}        the company's entry, 404 when unknown
//   Zondra         POST /api/search    {"query": text} -> {"results", "provider", "error"}
//
// Answers are programmed per CNPJ, and per piece of query text for Zondra
// (a later answer for the same key replaces the earlier one; the first rule
// whose text occurs in the query answers; a query no rule
// takes gets {"results": [], "provider": "falso"}). Faults can be given for
// the next requests: error statuses, a body that is not JSON, a stall, a
// connection closed without an answer, bodies over 5 MB, a redirect. Every
// request is recorded. `carregar` reads canned answers from a folder, the
// form bin/servicos-falsos serves for the browser tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apoio/rede.h"
#include "prospeccao/comum/json.h"

namespace apoio {

class ServicosFalsos {
 public:
  enum class Defeito {
    nenhum,
    nao_encontrado,    // 404 Not Found
    erro,              // 500 Internal Server Error
    nao_json,          // 200 with an HTML page
    travar,            // nothing sent; held until the client gives up
    gotejar,           // 200 and a body of one byte every 200 ms, for 20 s
    fechar,            // the request read, the connection closed unanswered
    grande,            // 200 with 6 MB of JSON sent without a length
    grande_anunciado,  // the same with its Content-Length announced
    redirecionar,      // 302 to the same path with "?desvio=1"
  };
  struct Pedido {
    std::string metodo, alvo, corpo;
    std::string user_agent, accept, content_type;
    std::string consulta;  // Zondra: the "query" of the body
  };

  explicit ServicosFalsos(unsigned short porta = 0);
  ServicosFalsos(const ServicosFalsos&) = delete;
  ServicosFalsos& operator=(const ServicosFalsos&) = delete;

  std::string base() const;  // "http://127.0.0.1:PORT"
  unsigned short porta() const { return escuta_->porta(); }

  void receita(const std::string& cnpj, const prospeccao::Json& corpo);
  void receita_bruta(const std::string& cnpj, int status, const std::string& corpo);
  void zondra(const std::string& contem, const prospeccao::Json& resposta);
  void zondra_bruta(const std::string& contem, int status, const std::string& corpo);
  // The next `vezes` requests (negative: all) whose CNPJ is `cnpj`, or whose
  // query holds `contem` ("" takes every one), meet `d`; it replaces what
  // was programmed for the same key, and Defeito::nenhum clears it.
  void defeito_receita(const std::string& cnpj, Defeito d, int vezes = -1);
  void defeito_zondra(const std::string& contem, Defeito d, int vezes = -1);
  // Every answer waits this long first.
  void atraso(std::chrono::milliseconds espera);

  // Canned answers from `pasta`:
  //   receita/{cnpj}.json    body of GET /{cnpj}, served as it is with 200
  //   receita/{cnpj}.status  optional: another status for that body
  //   zondra.json            [{"contem": text, "resposta": object, "status": n}, ...]
  void carregar(const std::filesystem::path& pasta);

  std::vector<Pedido> recebidos() const;
  std::vector<std::string> consultas() const;     // Zondra queries in order
  int pedidos_receita(const std::string& cnpj) const;
  void zerar();

 private:
  struct Regra {
    bool zondra = false;
    std::string chave;
    int status = 200;
    std::string corpo;
  };
  struct Falha {
    bool zondra = false;
    std::string chave;
    Defeito defeito = Defeito::nenhum;
    int vezes = -1;
  };
  void regrar(Regra nova);       // replaces the rule with the same key
  void programar(Falha nova);    // the same for faults
  void atender(int cliente);
  Defeito defeito_para(bool zondra, const std::string& chave);
  const Regra* regra_para(bool zondra, const std::string& chave) const;

  mutable std::mutex mutex_;
  std::vector<Regra> regras_;
  std::vector<Falha> falhas_;
  std::vector<Pedido> recebidos_;
  std::chrono::milliseconds atraso_{0};
  // Last, so that it stops (and its connections end) before the rest goes.
  std::unique_ptr<rede::Escuta> escuta_;
};

}  // namespace apoio
