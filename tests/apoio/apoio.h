// Test support: temporary folders, real child processes, a raw HTTP client
// that keeps headers in the order they came, and the paths of the built
// executables.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apoio {

namespace fs = std::filesystem;

fs::path pasta_bin();          // where quorvi-tela, quorvi-sdr, quorvi-prospeccao are
fs::path raiz_repositorio();   // the source checkout (web/, tools/...)
fs::path pasta_ferramentas();  // where helper programs (gerar-registro) are

// A fresh folder under /tmp removed at destruction.
class PastaTemporaria {
 public:
  PastaTemporaria();
  ~PastaTemporaria();
  PastaTemporaria(const PastaTemporaria&) = delete;
  const fs::path& caminho() const { return caminho_; }
  fs::path operator/(const std::string& nome) const { return caminho_ / nome; }

 private:
  fs::path caminho_;
};

void escrever(const fs::path& caminho, const std::string& conteudo);
std::string ler(const fs::path& caminho);
// The names of the entries of a folder, sorted.
std::vector<std::string> nomes_em(const fs::path& pasta);
// The names in a folder that an atomic rewrite uses only until its rename
// (they hold ".tmp"), sorted: empty once every write has ended.
std::vector<std::string> temporarios_em(const fs::path& pasta);

// While it lives, this process cannot write a file past `bytes` (writes fail
// with EFBIG, SIGXFSZ ignored): a full disk as the writer sees it.
class LimiteDeArquivo {
 public:
  explicit LimiteDeArquivo(unsigned long bytes);
  ~LimiteDeArquivo();
  LimiteDeArquivo(const LimiteDeArquivo&) = delete;

 private:
  unsigned long antes_[2];
  void (*sinal_)(int);
};

// A free TCP port on 127.0.0.1 (bound then released).
unsigned short porta_livre();

// The server's options on 127.0.0.1:`porta` with its folders under `pasta`
// (web/, pesquisas/, cache/) and the initial CSV and reviews file in `dados`.
std::vector<std::string> argumentos_tela(unsigned short porta, const fs::path& pasta,
                                         const fs::path& dados);

// A connected TCP socket to 127.0.0.1:`porta`, or -1. With `de` (a loopback
// address such as "127.0.0.2") the connection comes from that address, so a
// test can be several clients at once.
int conectar(unsigned short porta, const std::string& de = {});

// A child process with stdout and stderr captured to files; killed (SIGTERM,
// then SIGKILL) at destruction unless it has ended.
class Processo {
 public:
  Processo(const fs::path& programa, const std::vector<std::string>& argumentos,
           const std::vector<std::pair<std::string, std::string>>& ambiente = {},
           const fs::path& pasta = {});
  ~Processo();
  Processo(const Processo&) = delete;
  // Waits until stdout holds `texto` (true) or the time runs out / the process
  // ends (false).
  bool esperar_saida(const std::string& texto,
                     std::chrono::milliseconds limite = std::chrono::seconds(20));
  // Waits for the end; gives the exit status (128+signal when killed), or
  // nothing when the time runs out.
  std::optional<int> esperar_fim(std::chrono::milliseconds limite = std::chrono::seconds(30));
  void sinal(int sinal);
  std::string saida() const;
  std::string erros() const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::optional<int> status_;
  fs::path pasta_log_;
};

// Runs a program to its end; gives (status, stdout, stderr).
struct Resultado {
  int status = -1;
  std::string saida, erros;
};
Resultado executar(const fs::path& programa, const std::vector<std::string>& argumentos,
                   const std::vector<std::pair<std::string, std::string>>& ambiente = {},
                   std::chrono::milliseconds limite = std::chrono::seconds(120));

// A raw HTTP exchange over one connection, answer parsed as sent.
struct RespostaHttp {
  int status = 0;
  std::string linha_status;
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // in order
  std::string corpo;
  std::string bruto;  // the whole answer as received
  std::optional<std::string> cabecalho(const std::string& nome) const;  // case-insensitive
  std::vector<std::string> nomes() const;  // header names in order
};
// Sends `bruto` as it is (the caller writes the request) and reads to EOF.
RespostaHttp trocar(unsigned short porta, const std::string& bruto,
                    std::chrono::milliseconds limite = std::chrono::seconds(20),
                    const std::string& de = {});
// Convenience: builds a request with Content-Length for a body when given.
RespostaHttp pedir(unsigned short porta, const std::string& metodo, const std::string& alvo,
                   const std::string& corpo = {},
                   const std::vector<std::pair<std::string, std::string>>& cabecalhos = {},
                   bool com_tamanho = true, const std::string& de = {});

// The bytes a gzip body holds (zlib, the way a browser reads it); throws
// std::runtime_error when it is not one whole gzip stream.
std::string gunzip(std::string_view corpo);

}  // namespace apoio
