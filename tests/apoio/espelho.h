// A loopback stand-in for the register mirror, for tests and benchmarks: an
// HTTP/1.1 server on 127.0.0.1 (a port of its own, its own threads) that
// serves the files of one folder at "{prefixo}/{anything}/{name}" (the file is
// the last path component), one request per connection. A subfolder named
// like a competence ("2026-10-12") holds that competence's own files, served
// at "{prefixo}/2026-10-12/{name}" before the folder's; "{prefixo}/" answers
// an index page that lists those subfolders.
//
// Like a distant public mirror it can answer slowly: a delay before the first
// byte of every answer and a rate limit on each connection. It honours
// single "Range: bytes=a-b" / "bytes=a-" requests (206 with Content-Range,
// 416 past the end) unless told to ignore them, and announces
// "Accept-Ranges: bytes" when it honours them.
//
// Each file can be given a fault for its next requests: 404, 503, a body cut
// off halfway, a stall (nothing sent until the client gives up or the mirror
// stops), a stall halfway through the body, or a redirect to the same path;
// and a drop at a byte position of the file: the next transfers that reach
// that byte close the connection just before it. Every request is recorded,
// so tests can assert which files were fetched, how often, in what order and
// with what Range.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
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
    std::string faixa;  // the Range header as sent ("" without one)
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

  // The next `vezes` transfers of `nome` that reach byte `posicao` of the file
  // close the connection just before sending it (a negative count: every
  // one). A whole-body transfer is thus dropped after `posicao` bytes.
  void cortar_em(const std::string& nome, std::uint64_t posicao, int vezes = 1);

  // Every answer waits `primeiro_byte` before its first byte; each connection
  // sends at most `bytes_por_segundo` (0: as fast as it can).
  void ritmo(double bytes_por_segundo, std::chrono::milliseconds primeiro_byte);
  // false: Range is ignored and every file answered whole with 200, without
  // Accept-Ranges.
  void honrar_faixas(bool sim);
  // Body bytes sent so far over all connections.
  std::uint64_t bytes_enviados() const { return enviados_; }

  int pedidos(const std::string& nome) const;
  std::vector<std::string> ordem() const;  // file names in the order asked
  std::vector<Pedido> recebidos() const;
  void zerar();  // forgets the requests seen so far

 private:
  struct Programa {
    Defeito defeito = Defeito::nenhum;
    int vezes = 0;
  };
  struct Corte {
    std::uint64_t posicao = 0;
    int vezes = 0;
  };
  void atender(int cliente);
  void indice_de_competencias(int cliente);
  Defeito defeito_para(const std::string& nome);
  // A programmed drop inside [de, ate) of `nome`, consumed, or `ate`.
  std::uint64_t corte_para(const std::string& nome, std::uint64_t de, std::uint64_t ate);
  // Sleeps up to `d`; false when the mirror is stopping.
  bool pausar(std::chrono::steady_clock::duration d) const;
  bool enviar_corpo(int cliente, int arquivo, const std::string& nome, std::uint64_t de,
                    std::uint64_t ate);

  std::filesystem::path pasta_;
  std::string prefixo_;

  mutable std::mutex mutex_;
  std::map<std::string, Programa> programas_;
  std::map<std::string, Corte> cortes_;
  double taxa_ = 0;
  std::chrono::milliseconds primeiro_byte_{0};
  bool faixas_ = true;
  std::atomic<std::uint64_t> enviados_{0};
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
// Writes each of Estabelecimentos0-9, Empresas0-9 and Socios0-9 not yet in
// `pasta` with one row nobody wants, so every file exists and can be read.
void completar_registro(const std::filesystem::path& pasta);

// Names of register files in a run's order, for expected request orders:
// "{prefixo}{de}.zip" to "{prefixo}{ate}.zip", and lists laid end to end.
std::vector<std::string> arquivos_zip(const std::string& prefixo, int de, int ate);
// The establishments files a run reads, in its order ("1" to "9", then "0"):
// the `de`-th to the `ate`-th, counted from 1 (10 is "Estabelecimentos0.zip").
std::vector<std::string> estabelecimentos_na_ordem(int de, int ate);
std::vector<std::string> juntar(std::initializer_list<std::vector<std::string>> partes);

}  // namespace apoio
