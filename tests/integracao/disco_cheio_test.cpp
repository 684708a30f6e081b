// The server's own failures as a person meets them: on a full disk a review,
// a sign-in, a change to an account and an assignment each answer 500 with a
// Portuguese sentence that says nothing was recorded, the paths only on the
// server's error output, and the files stay as they were. The server runs in
// this process, so the file-size limit that stands for the full disk is the
// server's too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/respostas.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rotas/servidor.h"

using namespace prospeccao;
namespace fs = std::filesystem;

namespace {

const std::string ADMIN = "gestao@quorvi.com";
const std::string SENHA = "senha-da-gestao-7";
const std::string MARIA = "maria@quorvi.com";
const std::string SENHA_MARIA = "Vendas-de-inverno-2026!";
const std::string CNPJ = "11222333000181";
const std::string CHEIO = "O disco do servidor está cheio; nada foi gravado.";

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// The error output sent into a pipe while it lives: a pipe, unlike the file
// gtest captures into, is not held to the file-size limit. Holds what fits in
// the pipe's buffer, plenty for a few lines.
class ErrosNumTubo {
 public:
  ErrosNumTubo() {
    std::fflush(stderr);
    std::cerr.flush();
    if (::pipe(tubo_) != 0) throw std::runtime_error("pipe falhou");
    ::fcntl(tubo_[0], F_SETFL, O_NONBLOCK);
    antes_ = ::dup(2);
    ::dup2(tubo_[1], 2);
  }
  ~ErrosNumTubo() { devolver(); }
  std::string lido() {
    devolver();
    std::string r;
    char b[4096];
    for (ssize_t n; (n = ::read(tubo_[0], b, sizeof b)) > 0;) r.append(b, static_cast<std::size_t>(n));
    return r;
  }

 private:
  void devolver() {
    if (antes_ < 0) return;
    std::cerr.flush();
    ::dup2(antes_, 2);
    ::close(antes_);
    ::close(tubo_[1]);
    antes_ = -1;
  }
  int tubo_[2] = {-1, -1};
  int antes_ = -1;
};

struct Hospedado {
  apoio::PastaTemporaria pasta;
  std::unique_ptr<rotas::Servidor> servidor;
  std::thread th;
  std::string admin;  // session token

  Hospedado() {
    ::unsetenv("QUORVI_LOCAL");
    ::setenv("QUORVI_ADMIN_EMAIL", ADMIN.c_str(), 1);
    ::setenv("QUORVI_ADMIN_SENHA", SENHA.c_str(), 1);
    fs::create_directories(pasta / "web");
    apoio::escrever(pasta / "seguranca-rs.csv", "cnpj,razao_social\r\n" + CNPJ + ",Vigilância Sul\r\n");
    auto bib = std::make_shared<biblioteca::Biblioteca>(pasta / "pesquisas", pasta / "cache");
    bib->garantir_inicial(pasta / "seguranca-rs.csv", pasta / "revisao.json");
    servidor = rotas::servir(pasta / "seguranca-rs.csv", pasta / "web", pasta / "revisao.json",
                             apoio::porta_livre(), bib);
    th = std::thread([this] { servidor->servir_sempre(); });
    admin = entrar(ADMIN, SENHA);
    EXPECT_EQ(post("/api/usuarios", Json{{"email", MARIA}, {"senha", SENHA_MARIA}}).status, 201);
  }
  ~Hospedado() {
    servidor->parar();
    th.join();
  }

  apoio::RespostaHttp post(const std::string& alvo, const Json& corpo, const std::string& sessao) {
    Cabecalhos h;
    if (!sessao.empty()) h.emplace_back("Cookie", "quorvi_sessao=" + sessao);
    return apoio::pedir(servidor->porta(), "POST", alvo, json_linha(corpo, true), h);
  }
  apoio::RespostaHttp post(const std::string& alvo, const Json& corpo) { return post(alvo, corpo, admin); }
  std::string entrar(const std::string& email, const std::string& senha) {
    auto r = post("/api/login", Json{{"email", email}, {"senha", senha}}, "");
    EXPECT_EQ(r.status, 200) << r.corpo;
    std::string cookie = r.cabecalho("Set-Cookie").value_or("");
    const std::string prefixo = "quorvi_sessao=";
    if (cookie.rfind(prefixo, 0) != 0) return "";
    return cookie.substr(prefixo.size(), cookie.find(';') - prefixo.size());
  }
  // Every file under the server's folders with its content.
  std::vector<std::pair<std::string, std::string>> arquivos() {
    std::vector<std::pair<std::string, std::string>> r;
    for (const auto& e : fs::recursive_directory_iterator(pasta.caminho()))
      if (e.is_regular_file()) r.emplace_back(e.path().string(), apoio::ler(e.path()));
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST(DiscoCheio, CadaGravacaoRecusadaDizOQueHouveSemCaminhos) {
  Hospedado h;
  struct Caso {
    std::string nome, alvo;
    Json corpo;
  };
  const std::vector<Caso> casos = {
      {"revisão", "/api/revisao", Json{{"cnpj", CNPJ}, {"status", "apta"}, {"nota", "ligar"}}},
      {"entrada", "/api/login", Json{{"email", MARIA}, {"senha", SENHA_MARIA}}},
      {"novo acesso", "/api/usuarios", Json{{"email", "joao@quorvi.com"}, {"senha", SENHA_MARIA}}},
      {"acesso desativado", "/api/usuarios/desativar", Json{{"email", MARIA}}},
      {"atribuição", "/api/atribuir", Json{{"cnpjs", {CNPJ}}, {"para", MARIA}}},
  };
  const auto antes = h.arquivos();
  for (const auto& caso : casos) {
    ErrosNumTubo tubo;
    apoio::RespostaHttp r;
    {
      apoio::LimiteDeArquivo cheio(1);
      r = h.post(caso.alvo, caso.corpo, caso.alvo == "/api/login" ? "" : h.admin);
    }
    const std::string erros = tubo.lido();
    EXPECT_EQ(r.status, 500) << caso.nome << ": " << r.corpo;
    EXPECT_EQ(r.corpo, apoio::erro(CHEIO)) << caso.nome;
    // Where it failed is the operator's to read, not the person's.
    EXPECT_EQ(r.corpo.find(h.pasta.caminho().string()), std::string::npos) << caso.nome;
    EXPECT_NE(erros.find(h.pasta.caminho().string()), std::string::npos) << caso.nome << ": " << erros;
  }
  EXPECT_EQ(h.arquivos(), antes);
}

}  // namespace
