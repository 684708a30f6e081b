// A loopback stand-in for the register mirror: an HTTP/1.1 server on
// 127.0.0.1 (a port of its own, its own threads) that serves the files of one
// folder at "{prefixo}/{anything}/{name}" (the file is the last path
// component), one request per connection.
//
// Each file can be given a fault for its next requests: 404, 503, a body cut
// off halfway, a stall (nothing sent until the client gives up or the mirror
// stops), a stall halfway through the body, or a redirect to the same path.
// Every request is recorded, so tests can assert which files were fetched,
// how often and in what order.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoio/rede.h"

namespace apoio {

class Espelho {
 public:
  enum class Defeito {
    nenhum,
    nao_encontrado,  // 404 Not Found
    indisponivel,    // 503 Service Unavailable
    cortar,          // headers with the full length, half the body, then close
    travar,          // send nothing; hold until the client closes
    travar_no_meio,  // headers and half the body, then hold
    redirecionar,    // 302 to the same path with "?desvio" appended
  };
  struct Pedido {
    std::string alvo;  // the request target as sent
    std::string nome;  // the file name asked for ("" when outside the prefix)
    std::string user_agent;
  };

  explicit Espelho(std::filesystem::path pasta, std::string prefixo = "/arquivos");
  ~Espelho();
  Espelho(const Espelho&) = delete;
  Espelho& operator=(const Espelho&) = delete;

  // "http://127.0.0.1:PORT{prefixo}"
  std::string base() const;
  unsigned short porta() const { return escuta_->porta(); }
  const std::filesystem::path& pasta() const { return pasta_; }

  // The next `vezes` requests for `nome` meet `d` (a negative count: every
  // request); Defeito::nenhum clears the fault.
  void programar(const std::string& nome, Defeito d, int vezes = -1);

  int pedidos(const std::string& nome) const;
  std::vector<std::string> ordem() const;  // file names in the order asked
  std::vector<Pedido> recebidos() const;
  void zerar();  // forgets the requests seen so far

 private:
  struct Programa {
    Defeito defeito = Defeito::nenhum;
    int vezes = 0;
  };
  void atender(int cliente);
  Defeito defeito_para(const std::string& nome);

  std::filesystem::path pasta_;
  std::string prefixo_;

  mutable std::mutex mutex_;
  std::map<std::string, Programa> programas_;
  std::vector<Pedido> recebidos_;
  // Last, so that it stops (and its connections end) before the rest goes.
  std::unique_ptr<rede::Escuta> escuta_;
};

// Small register files for the mirror's folder, written the way the
// Receita writes them: a ZIP with one member of Latin-1 text, every field in
// double quotes, ";" between fields, LF line ends.
//
// The fields are given in UTF-8 and converted to Latin-1.
std::string tabela_registro(const std::vector<std::vector<std::string>>& linhas);
// A ZIP archive at `zip` holding one member named `membro` with `conteudo`.
void escrever_zip(const std::filesystem::path& zip, const std::string& membro,
                  const std::string& conteudo);
// Both in one: `zip` holds a member named after it with the table's text.
void escrever_tabela(const std::filesystem::path& zip,
                     const std::vector<std::vector<std::string>>& linhas);

// Rows of the three large tables with plausible defaults; each field can be
// changed before the row is written.
struct Estabelecimento {
  std::string base, ordem = "0001", dv = "91", matriz = "1", fantasia, situacao = "02",
      data_situacao = "20200102", data_inicio = "20100315", cnae = "8011101",
      tipo_logradouro = "RUA", logradouro = "DAS FLORES", numero = "12", bairro = "CENTRO",
      cep = "90010000", uf = "RS", municipio = "8801", ddd = "51", telefone = "33334444",
      email;
  std::vector<std::string> linha() const;  // 30 fields
};
std::vector<std::string> linha_empresa(const std::string& base, const std::string& razao,
                                       const std::string& porte,
                                       const std::string& capital = "100000,00");  // 7 fields
std::vector<std::string> linha_socio(const std::string& base, const std::string& nome,
                                     const std::string& qualificacao);  // 11 fields

}  // namespace apoio
