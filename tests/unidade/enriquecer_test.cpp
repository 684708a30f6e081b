// Enrichment records and the whole-search pass: whole-file replacement under
// concurrent writers and readers, the pace setting, and the pass's progress,
// refusal of a second start, stop on an unavailable service and pace, the
// stop after connection failures in a row, "Parar" between two companies,
// and a lookup in flight given up when the pass is abandoned.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "apoio/apoio.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/ajustes.h"
#include "prospeccao/comum/servico.h"
#include "prospeccao/enriquecimento/enriquecer.h"

using namespace prospeccao;
using enriquecer::Passada;
using enriquecer::Progresso;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::vector<std::string> nomes_em(const fs::path& pasta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

Json empresa(const std::string& cnpj) { return Json{{"cnpj", cnpj}}; }

std::vector<Json> empresas(int n) {
  std::vector<Json> r;
  for (int i = 0; i < n; ++i) r.push_back(empresa(std::to_string(11222333000100LL + i)));
  return r;
}

}  // namespace

TEST(Registros, CaminhosEGravacaoInteira) {
  apoio::PastaTemporaria pasta;
  const fs::path arquivo = enriquecer::arquivo_revalidacao(pasta.caminho(), "12345678000190");
  EXPECT_EQ(arquivo, pasta / "revalidacao" / "12345678000190.json");
  EXPECT_EQ(enriquecer::arquivo_zondra(pasta.caminho(), "12345678000190"),
            pasta / "zondra" / "12345678000190.json");

  enriquecer::gravar_registro(arquivo, Json{{"situacao", "ATIVA"}, {"razao", "Vigilância"}});
  EXPECT_EQ(apoio::ler(arquivo), "{\n  \"situacao\": \"ATIVA\",\n  \"razao\": \"Vigilância\"\n}");
  EXPECT_EQ(nomes_em(pasta / "revalidacao"), std::vector<std::string>{"12345678000190.json"});

  // A record that cannot be put in place (here a folder stands in its way)
  // fails without leaving its temporary file behind.
  const fs::path bloqueado = pasta / "revalidacao" / "99999999000199.json";
  fs::create_directories(bloqueado / "dentro");
  EXPECT_THROW(enriquecer::gravar_registro(bloqueado, Json{{"x", 1}}), FalhaES);
  EXPECT_EQ(nomes_em(pasta / "revalidacao"),
            (std::vector<std::string>{"12345678000190.json", "99999999000199.json"}));
  // A folder where the record folder should be.
  apoio::escrever(pasta / "zondra", "arquivo");
  EXPECT_THROW(enriquecer::gravar_registro(pasta / "zondra" / "1.json", Json::object()), FalhaES);

  // Who has a record is read from the names alone: temporary files, other
  // names and folders (99999999000199.json above) do not count; a file
  // where a record folder should be gives none.
  apoio::escrever(pasta / "revalidacao" / "11222333000181.json.tmp.0123abcd4567", "{");
  apoio::escrever(pasta / "revalidacao" / "1122233300018.json", "{}");
  apoio::escrever(pasta / "revalidacao" / "1122233300018a.json", "{}");
  apoio::escrever(pasta / "revalidacao" / "11222333000181.txt", "{}");
  apoio::escrever(pasta / "revalidacao" / "00999888000177.json", "{}");
  enriquecer::Registrados r = enriquecer::registrados(pasta.caminho());
  EXPECT_EQ(r.revalidacao, (std::vector<std::string>{"00999888000177", "12345678000190"}));
  EXPECT_TRUE(r.zondra.empty());
  EXPECT_TRUE(enriquecer::registrados(pasta / "nada").revalidacao.empty());
}

TEST(Registros, LeitorNuncaVeArquivoPelaMetade) {
  apoio::PastaTemporaria pasta;
  const fs::path arquivo = pasta / "revalidacao" / "12345678000190.json";
  // Large enough that a write takes several system calls.
  auto registro = [](int escritor) {
    return Json{{"escritor", escritor}, {"texto", std::string(200000, static_cast<char>('a' + escritor))}};
  };
  enriquecer::gravar_registro(arquivo, registro(0));
  std::atomic<bool> fim{false};
  std::atomic<int> leituras{0}, ruins{0};
  std::thread leitor([&] {
    while (!fim) {
      auto j = ler_json_utf8(apoio::ler(arquivo));
      if (!j || !j->contains("escritor")) ++ruins;
      ++leituras;
    }
  });
  std::vector<std::thread> escritores;
  for (int e = 1; e <= 4; ++e)
    escritores.emplace_back([&, e] {
      for (int i = 0; i < 25; ++i) enriquecer::gravar_registro(arquivo, registro(e));
    });
  for (auto& t : escritores) t.join();
  fim = true;
  leitor.join();
  EXPECT_GT(leituras.load(), 0);
  EXPECT_EQ(ruins.load(), 0);
  EXPECT_EQ(nomes_em(pasta / "revalidacao"), std::vector<std::string>{"12345678000190.json"})
      << "no temporary file left";
}

TEST(Registros, RitmoDoAmbiente) {
  const std::pair<const char*, long long> casos[] = {
      {nullptr, 1000}, {"", 1000}, {"0", 0}, {"2", 2000}, {"0.25", 250},
      {" 3 ", 3000},
      // A value that is no pace is refused (the programs stop at start).
      {"-1", -1},    {"abc", -1}, {"1s", -1}, {"99999", -1},
  };
  for (const auto& [valor, ms] : casos) {
    if (valor)
      ::setenv("QUORVI_RITMO_REVALIDAR", valor, 1);
    else
      ::unsetenv("QUORVI_RITMO_REVALIDAR");
    if (ms < 0)
      EXPECT_THROW(enriquecer::ritmo("QUORVI_RITMO_REVALIDAR", milliseconds(1000)), ajustes::AjusteInvalido) << valor;
    else
      EXPECT_EQ(enriquecer::ritmo("QUORVI_RITMO_REVALIDAR", milliseconds(1000)).count(), ms) << (valor ? valor : "-");
  }
  ::unsetenv("QUORVI_RITMO_REVALIDAR");
}

TEST(Passada, ProgressoFalhasEOcupado) {
  Passada passada;
  EXPECT_EQ(enriquecer::progresso_json(passada.progresso()),
            (Json{{"rodando", false}, {"feitas", 0}, {"total", 0}, {"falhas", 0}, {"recusadas", 0}, {"ultimo_erro", ""},
                  {"pesquisa", ""}, {"motivo", ""}}));
  std::atomic<bool> soltar{false};
  std::vector<std::string> feitos;
  std::mutex m;
  Passada::Trabalho t{[](const Json& e) { return e["cnpj"] != "11222333000101"; },
                      [&](const Json& e, const http::Interromper&) {
                        while (!soltar) std::this_thread::sleep_for(milliseconds(5));
                        if (e["cnpj"] == "11222333000103") throw FalhaServico("o serviço X respondeu HTTP 404");
                        std::lock_guard<std::mutex> l(m);
                        feitos.push_back(e["cnpj"].get<std::string>());
                      }};
  auto inicio = passada.iniciar(empresas(5), t, milliseconds(0), "revalidação em andamento");
  EXPECT_TRUE(inicio.rodando);
  EXPECT_EQ(inicio.total, 5u);
  try {
    passada.iniciar(empresas(1), t, milliseconds(0), "revalidação em andamento");
    ADD_FAILURE() << "second start accepted";
  } catch (const Ocupado& e) {
    EXPECT_EQ(std::string(e.what()), "revalidação em andamento");
  }
  soltar = true;
  passada.aguardar();
  auto p = passada.progresso();
  EXPECT_FALSE(p.rodando);
  EXPECT_EQ(p.feitas, 5u);
  EXPECT_EQ(p.falhas, 1u);
  EXPECT_EQ(p.ultimo_erro, "11222333000103: o serviço X respondeu HTTP 404");
  EXPECT_EQ(feitos, (std::vector<std::string>{"11222333000100", "11222333000102", "11222333000104"}));

  // Once ended, a pass can start again.
  passada.iniciar(empresas(2), t, milliseconds(0), "revalidação em andamento");
  passada.aguardar();
  EXPECT_EQ(passada.progresso().feitas, 2u);
}

TEST(Passada, ServicoIndisponivelEncerra) {
  Passada passada;
  int chamadas = 0;
  Passada::Trabalho t{[](const Json&) { return true; },
                      [&](const Json&, const http::Interromper&) {
                        ++chamadas;
                        if (chamadas == 2) throw Indisponivel("Zondra indisponível em http://127.0.0.1:3000");
                      },
                      "Zondra"};
  passada.iniciar(empresas(5), t, milliseconds(0), "ocupado");
  passada.aguardar();
  auto p = passada.progresso();
  EXPECT_EQ(chamadas, 2);
  EXPECT_EQ(p.feitas, 2u);
  EXPECT_EQ(p.total, 5u);
  EXPECT_EQ(p.falhas, 1u);
  EXPECT_EQ(p.ultimo_erro, "11222333000101: Zondra indisponível em http://127.0.0.1:3000");
}

TEST(Passada, RitmoEntreConsultas) {
  Passada passada;
  using Relogio = std::chrono::steady_clock;
  std::vector<Relogio::time_point> inicios;
  Passada::Trabalho t{[](const Json& e) { return e["cnpj"] != "11222333000101"; },
                      [&](const Json&, const http::Interromper&) { inicios.push_back(Relogio::now()); }};
  passada.iniciar(empresas(4), t, milliseconds(150), "ocupado");
  passada.aguardar();
  ASSERT_EQ(inicios.size(), 3u);
  // Each lookup starts a full pace after the one before; the company that
  // needed no lookup is not a lookup.
  EXPECT_GE(inicios[1] - inicios[0], milliseconds(150));
  EXPECT_GE(inicios[2] - inicios[1], milliseconds(150));
}

TEST(Passada, DestruirParaAEspera) {
  std::atomic<int> chamadas{0};
  auto antes = std::chrono::steady_clock::now();
  {
    Passada passada;
    Passada::Trabalho t{[](const Json&) { return true; }, [&](const Json&, const http::Interromper&) { ++chamadas; }};
    passada.iniciar(empresas(3), t, std::chrono::hours(1), "ocupado");
    while (chamadas == 0) std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(chamadas.load(), 1) << "the pace wait ends at once, and no lookup follows";
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::minutes(1));
}

// How a pass ends before its last company: by itself when the lookups cannot
// connect several times in a row (no network: every company would fail the
// same way), and at once when the service is away; the reason in words.
TEST(Passada, ParaSozinhaComFalhasDeConexaoSeguidas) {
  using Etapa = servico::FalhaChamada::Etapa;
  // One outcome per company: 'c' cannot connect, 's' an error status, 'r'
  // no usable answer, 'o' done.
  struct Caso {
    std::string resultados;
    std::size_t feitas;  // companies handled before the pass ended
    bool parou;          // ended before the last company, with a reason
  };
  const std::vector<Caso> casos = {
      {"ccccccc", 3, true},
      {"occcoo", 4, true},
      {"ccoccocc", 8, false},   // never three in a row
      {"ccsccrcc", 8, false},   // a failure past the connection breaks the run
      {"cc", 2, false},
  };
  for (const auto& c : casos) {
    Passada passada;
    std::size_t i = 0;
    Passada::Trabalho t{[](const Json&) { return true; },
                        [&](const Json&, const http::Interromper&) {
                          switch (c.resultados[i++]) {
                            case 'c': throw servico::FalhaChamada(Etapa::conexao, 0, "não foi possível conectar ao serviço X");
                            case 's': throw servico::FalhaChamada(Etapa::status, 500, "o serviço X respondeu HTTP 500");
                            case 'r': throw servico::FalhaChamada(Etapa::resposta, 0, "o serviço X não respondeu em 20 s");
                          }
                        },
                        "Minha Receita"};
    passada.iniciar(empresas(static_cast<int>(c.resultados.size())), t, milliseconds(0), "ocupado", "pesquisa-x");
    passada.aguardar();
    auto p = passada.progresso();
    EXPECT_EQ(p.feitas, c.feitas) << c.resultados;
    EXPECT_EQ(p.pesquisa, "pesquisa-x");
    if (c.parou)
      EXPECT_EQ(p.motivo, "3 consultas seguidas não conseguiram conectar ao serviço Minha Receita; "
                          "verifique a conexão com a internet") << c.resultados;
    else
      EXPECT_EQ(p.motivo, "") << c.resultados;
  }
}

// A company the service refuses (unknown CNPJ) is an answer, not a failure:
// counted apart, and it breaks a run of connection failures.
TEST(Passada, RecusasContamAParte) {
  using Etapa = servico::FalhaChamada::Etapa;
  Passada passada;
  std::size_t i = 0;
  const std::string resultados = "ccxccxos";
  Passada::Trabalho t{[](const Json&) { return true; },
                      [&](const Json&, const http::Interromper&) {
                        switch (resultados[i++]) {
                          case 'c': throw servico::FalhaChamada(Etapa::conexao, 0, "não foi possível conectar");
                          case 'x': throw servico::Recusa("A Receita não encontrou este CNPJ.");
                          case 's': throw servico::FalhaChamada(Etapa::status, 500, "respondeu HTTP 500");
                        }
                      },
                      "Minha Receita"};
  passada.iniciar(empresas(static_cast<int>(resultados.size())), t, milliseconds(0), "ocupado");
  passada.aguardar();
  auto p = passada.progresso();
  EXPECT_EQ(p.feitas, resultados.size());
  EXPECT_EQ(p.recusadas, 2u);
  EXPECT_EQ(p.falhas, 5u);
  EXPECT_EQ(p.motivo, "");
  EXPECT_EQ(p.ultimo_erro, "11222333000107: respondeu HTTP 500");
}

// "Parar" lets the company in progress finish (its record is kept) and
// starts no other; the answer says the pass is stopping.
TEST(Passada, PararEntreDuasEmpresas) {
  Passada passada;
  std::promise<void> comecou;
  std::promise<void> soltar;
  auto solta = soltar.get_future().share();
  std::atomic<int> feitas{0};
  Passada::Trabalho t{[](const Json&) { return true; },
                      [&](const Json&, const http::Interromper&) {
                        if (feitas == 0) {
                          comecou.set_value();
                          solta.wait();
                        }
                        ++feitas;
                      },
                      "X"};
  EXPECT_EQ(passada.parar().rodando, false) << "nothing to stop";
  passada.iniciar(empresas(4), t, milliseconds(0), "ocupado", "alfa");
  comecou.get_future().wait();
  auto parando = passada.parar();
  EXPECT_TRUE(parando.rodando);
  EXPECT_EQ(parando.motivo, "parada a pedido");
  soltar.set_value();
  passada.aguardar();
  auto p = passada.progresso();
  EXPECT_FALSE(p.rodando);
  EXPECT_EQ(feitas.load(), 1);
  EXPECT_EQ(p.feitas, 1u);
  EXPECT_EQ(p.total, 4u);
  EXPECT_EQ(p.falhas, 0u);
  EXPECT_EQ(p.motivo, "parada a pedido");
  // The next start begins clean.
  passada.iniciar(empresas(1), t, milliseconds(0), "ocupado", "beta");
  passada.aguardar();
  EXPECT_EQ(enriquecer::progresso_json(passada.progresso()),
            (Json{{"rodando", false}, {"feitas", 1}, {"total", 1}, {"falhas", 0}, {"recusadas", 0}, {"ultimo_erro", ""},
                  {"pesquisa", "beta"}, {"motivo", ""}}));
}

// Abandoning (the process is ending) gives up the lookup in flight: the
// lookup sees it through `interromper`, nothing of that company is counted,
// and destroying the pass does not wait for the lookup's own time limit.
TEST(Passada, AbandonarDesisteDaConsultaEmCurso) {
  std::atomic<bool> viu{false};
  std::atomic<bool> em_curso{false};
  auto antes = std::chrono::steady_clock::now();
  Progresso fim;
  {
    Passada passada;
    Passada::Trabalho t{[](const Json&) { return true; },
                        [&](const Json&, const http::Interromper& interromper) {
                          em_curso = true;
                          // A lookup that would take an hour unless given up.
                          auto limite = std::chrono::steady_clock::now() + std::chrono::hours(1);
                          while (std::chrono::steady_clock::now() < limite) {
                            if (interromper()) {
                              viu = true;
                              throw http::Interrompida("transferencia interrompida");
                            }
                            std::this_thread::sleep_for(milliseconds(5));
                          }
                        },
                        "X"};
    passada.iniciar(empresas(3), t, milliseconds(0), "ocupado");
    while (!em_curso) std::this_thread::sleep_for(milliseconds(5));
    passada.abandonar();
    passada.aguardar();
    fim = passada.progresso();
  }
  EXPECT_TRUE(viu.load());
  EXPECT_EQ(fim.feitas, 0u);
  EXPECT_EQ(fim.falhas, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::minutes(1));
}
