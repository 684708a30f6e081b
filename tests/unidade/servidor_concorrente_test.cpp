// The server built in this process, with its library, under many clients at
// once: every connection runs on a thread of its own, over the shared state
// (the queue kept in memory, TRAVA, the library mutex). Run under
// ThreadSanitizer by scripts/sanitizadores.sh, which reports any unguarded
// access these threads make.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/rotas/servidor.h"

using namespace prospeccao;
namespace fs = std::filesystem;

namespace {

std::string cnpj_de(int i) { return std::to_string(11222333000100LL + i); }

void gravar_fila(const fs::path& csv, int n) {
  exportar::Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  f.estabelecimento = {"https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip", f.coletado_em,
                       "alta", "publico"};
  f.empresa = {"https://espelho/arquivos/2026-09-14/Empresas*.zip", f.coletado_em, "alta", "publico"};
  f.socio = {"https://espelho/arquivos/2026-09-14/Socios*.zip", f.coletado_em, "alta", "publico"};
  std::vector<Registro> linhas;
  for (int i = 0; i < n; ++i) {
    Registro r = {{"cnpj", cnpj_de(i)},
                  {"razao_social", "Empresa " + std::to_string(i)},
                  {"cnae", "8011101"},
                  {"municipio", "PORTO ALEGRE"},
                  {"porte", "Demais"}};
    linhas.push_back(exportar::linha_csv(r, f));
  }
  exportar::gravar_csv(csv, linhas);
}

std::string corpo_revisao(const std::string& cnpj, const std::string& status, const std::string& nota) {
  return json_linha(Json{{"cnpj", cnpj}, {"status", status}, {"nota", nota}}, true);
}

// The server of the test, serving on a thread of its own until the end.
struct ServidorNoProcesso {
  apoio::PastaTemporaria pasta;
  std::unique_ptr<rotas::Servidor> servidor;
  std::thread laco;
  unsigned short porta = 0;

  explicit ServidorNoProcesso(int empresas) {
    ::setenv("QUORVI_LOCAL", "1", 1);
    apoio::escrever(pasta / "web" / "index.html", "<!doctype html><title>fila</title>");
    gravar_fila(pasta / "seguranca-rs.csv", empresas);
    auto bib = std::make_shared<biblioteca::Biblioteca>(pasta / "pesquisas", pasta / "cache");
    bib->garantir_inicial(pasta / "seguranca-rs.csv", pasta / "revisao.json");
    servidor = rotas::servir(pasta / "seguranca-rs.csv", pasta / "web", pasta / "revisao.json", 0,
                             std::move(bib));
    porta = servidor->porta();
    laco = std::thread([this] { servidor->servir_sempre(); });
  }
  ~ServidorNoProcesso() {
    servidor->parar();
    laco.join();
  }
  fs::path revisao_aberta() {
    Json indice = Json::parse(apoio::ler(pasta / "pesquisas" / "indice.json"));
    return pasta / "pesquisas" / indice["aberta"].get<std::string>() / "revisao.json";
  }
};

}  // namespace

// Readers of the queue, of the library and of a page go on while reviewers
// change their own company and one shared by all: no answer fails, none is
// lost, and every reader sees the whole queue.
TEST(ServidorConcorrente, ClientesParalelosSobreOMesmoEstado) {
  constexpr int EMPRESAS = 6, RODADAS = 4, LEITORES = 3;
  ServidorNoProcesso s(EMPRESAS);
  std::atomic<bool> fim{false};
  std::atomic<int> falhas{0}, leituras_ruins{0}, leituras{0};

  std::vector<std::thread> leitores;
  for (int k = 0; k < LEITORES; ++k) {
    leitores.emplace_back([&, k] {
      const char* alvos[] = {"/api/empresas", "/api/pesquisas", "/"};
      while (!fim) {
        auto r = apoio::pedir(s.porta, "GET", alvos[k % 3]);
        ++leituras;
        if (r.status != 200) {
          ++leituras_ruins;
          continue;
        }
        if (k % 3 == 0) {
          auto j = ler_json_utf8(r.corpo);
          if (!j || (*j)["total"] != EMPRESAS) ++leituras_ruins;
        }
      }
    });
  }
  std::vector<std::thread> revisores;
  for (int i = 1; i < EMPRESAS; ++i) {
    revisores.emplace_back([&, i] {
      for (int k = 0; k < RODADAS; ++k) {
        auto a = apoio::pedir(s.porta, "POST", "/api/revisao",
                              corpo_revisao(cnpj_de(i), k % 2 ? "apta" : "revisar",
                                            "nota " + std::to_string(k)));
        auto b = apoio::pedir(s.porta, "POST", "/api/revisao",
                              corpo_revisao(cnpj_de(0), "descartada", "t" + std::to_string(i)));
        if (a.status != 200 || b.status != 200) ++falhas;
      }
    });
  }
  for (auto& t : revisores) t.join();
  fim = true;
  for (auto& t : leitores) t.join();

  EXPECT_EQ(falhas, 0);
  EXPECT_EQ(leituras_ruins, 0);
  EXPECT_GT(leituras, 0);
  Json rev = Json::parse(apoio::ler(s.revisao_aberta()));
  EXPECT_EQ(rev.size(), static_cast<std::size_t>(EMPRESAS));
  for (int i = 1; i < EMPRESAS; ++i) {
    EXPECT_EQ(rev[cnpj_de(i)]["status"], "apta") << i;
    EXPECT_EQ(rev[cnpj_de(i)]["nota"], "nota " + std::to_string(RODADAS - 1)) << i;
  }
  EXPECT_EQ(rev[cnpj_de(0)]["status"], "descartada");
  // What the server answers now is what the files hold.
  Json pacote = Json::parse(apoio::pedir(s.porta, "GET", "/api/empresas").corpo);
  for (int i = 1; i < EMPRESAS; ++i)
    EXPECT_EQ(pacote["empresas"][i]["revisao"]["status"], "apta") << i;
}
