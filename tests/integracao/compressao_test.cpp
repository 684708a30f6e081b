// Answers that go gzip-compressed and are revalidated by their tag, over real
// servers on loopback: the queue (whose compressed blocks are kept with the
// queue in memory), the exports, a search's queue for the library's pictures
// and the static files; and the approved companies as a CSV for Excel, read
// back the way a spreadsheet in Portuguese reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/tela.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/rotas/servidor.h"

using namespace prospeccao;
namespace fs = std::filesystem;

namespace {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;
const Cabecalhos GZIP = {{"Accept-Encoding", "gzip, deflate, br"}};

std::string cnpj_de(int i) { return std::to_string(11222333000100LL + i); }

exportar::Fontes fontes() {
  exportar::Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  f.estabelecimento = {"https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip", f.coletado_em,
                       "alta", "publico"};
  f.empresa = {"https://espelho/arquivos/2026-09-14/Empresas*.zip", f.coletado_em, "alta", "publico"};
  f.socio = {"https://espelho/arquivos/2026-09-14/Socios*.zip", f.coletado_em, "alta", "publico"};
  return f;
}

// A result CSV of `n` companies with accents, commas and quotes in them.
void gravar_fila(const fs::path& csv, int n) {
  std::vector<Registro> linhas;
  for (int i = 0; i < n; ++i) {
    linhas.push_back(exportar::linha_csv(
        {{"cnpj", i == 0 ? "01222333000181" : cnpj_de(i)},
         {"razao_social", "Vigilância \"Pampa\" " + std::to_string(i) + ", Ltda"},
         {"cnae", "0111301"},
         {"municipio", "SÃO LEOPOLDO"},
         {"porte", "Demais"},
         {"telefone", "5133331000"},
         {"email", "contato" + std::to_string(i) + "@exemplo.com.br"},
         {"socio_nome", "=HYPERLINK(\"http://x\")"}},
        fontes()));
  }
  exportar::gravar_csv(csv, linhas);
}

apoio::RespostaHttp revisar(unsigned short porta, const std::string& cnpj, const std::string& status,
                            const std::string& nota = "") {
  return apoio::pedir(porta, "POST", "/api/revisao",
                      json_linha(Json{{"cnpj", cnpj}, {"status", status}, {"nota", nota}}, true));
}

// The headers of an answer after the status line, Server and Date.
std::vector<std::string> nomes_proprios(const apoio::RespostaHttp& r) {
  std::vector<std::string> n;
  for (const auto& nome : r.nomes())
    if (nome != "Server" && nome != "Date") n.push_back(nome);
  return n;
}

// `caminho` asked plainly, with gzip, and with gzip and the tag it gave:
// the plain answer is the one every request had before (no-store, no tag),
// the gzip one decodes to the same bytes, and the repeat is a bodiless 304.
void conferir_formas(unsigned short porta, const std::string& caminho, const std::string& contexto) {
  SCOPED_TRACE(contexto + " " + caminho);
  auto plano = apoio::pedir(porta, "GET", caminho);
  ASSERT_EQ(plano.status, 200) << plano.bruto;
  EXPECT_EQ(plano.cabecalho("Cache-Control"), "no-store");
  EXPECT_FALSE(plano.cabecalho("ETag"));
  EXPECT_FALSE(plano.cabecalho("Content-Encoding"));
  EXPECT_FALSE(plano.cabecalho("Vary"));
  EXPECT_EQ(plano.linha_status.substr(0, 9), "HTTP/1.0 ");

  auto comprimido = apoio::pedir(porta, "GET", caminho, {}, GZIP);
  ASSERT_EQ(comprimido.status, 200);
  EXPECT_EQ(comprimido.cabecalho("Content-Encoding"), "gzip");
  EXPECT_EQ(comprimido.cabecalho("Content-Type"), plano.cabecalho("Content-Type"));
  EXPECT_EQ(comprimido.cabecalho("Content-Length"), std::to_string(comprimido.corpo.size()));
  EXPECT_EQ(comprimido.cabecalho("Cache-Control"), "no-cache");
  EXPECT_EQ(comprimido.cabecalho("Vary"), "Accept-Encoding");
  // Browsers keep the tag of HTTP/1.1 answers only; the connection closes all the same.
  EXPECT_EQ(comprimido.linha_status.substr(0, 9), "HTTP/1.1 ");
  EXPECT_EQ(comprimido.cabecalho("Connection"), "close");
  EXPECT_EQ(comprimido.cabecalho("Content-Disposition"), plano.cabecalho("Content-Disposition"));
  EXPECT_EQ(apoio::gunzip(comprimido.corpo), plano.corpo);
  auto tag = comprimido.cabecalho("ETag");
  ASSERT_TRUE(tag);

  Cabecalhos condicional = GZIP;
  condicional.emplace_back("If-None-Match", *tag);
  auto repetido = apoio::pedir(porta, "GET", caminho, {}, condicional);
  EXPECT_EQ(repetido.status, 304);
  EXPECT_EQ(repetido.corpo, "");
  EXPECT_EQ(nomes_proprios(repetido),
            (std::vector<std::string>{"Cache-Control", "ETag", "Vary", "Connection"}));
  EXPECT_EQ(repetido.cabecalho("ETag"), tag);

  // A browser that takes no gzip but keeps answers: the plain bytes with a
  // tag of their own, and 304 for that tag only.
  auto sem_gzip = apoio::pedir(porta, "GET", caminho, {}, {{"If-None-Match", *tag}});
  EXPECT_EQ(sem_gzip.status, 200);
  EXPECT_EQ(sem_gzip.corpo, plano.corpo);
  EXPECT_FALSE(sem_gzip.cabecalho("Content-Encoding"));
  auto tag_plana = sem_gzip.cabecalho("ETag");
  ASSERT_TRUE(tag_plana);
  EXPECT_NE(*tag_plana, *tag);
  EXPECT_EQ(apoio::pedir(porta, "GET", caminho, {}, {{"If-None-Match", *tag_plana}}).status, 304);
}

struct ServidorSemBiblioteca {
  apoio::PastaTemporaria tmp;
  std::unique_ptr<rotas::Servidor> servidor;
  std::thread th;
  unsigned short porta = 0;
  ServidorSemBiblioteca() {
    ::setenv("QUORVI_LOCAL", "1", 1);
    fs::create_directories(tmp / "web");
    servidor = rotas::servir(tmp / "seguranca-rs.csv", tmp / "web", tmp / "revisao.json", apoio::porta_livre());
    porta = servidor->porta();
    th = std::thread([this] { servidor->servir_sempre(); });
  }
  ~ServidorSemBiblioteca() {
    servidor->parar();
    th.join();
  }
};

// A CSV as a spreadsheet in Portuguese reads it: byte-order mark, ";"
// between cells, quoted cells with doubled quotes, CR LF; each cell is then
// what Excel makes of it: ="..." a text, a leading apostrophe a text without
// it, "=", "+", "-" or "@" first a formula, and digits alone a number.
struct Celula {
  enum Tipo { texto, formula, numero } tipo;
  std::string valor;
  bool operator==(const Celula&) const = default;
};

std::vector<std::vector<Celula>> ler_como_excel(const std::string& arquivo) {
  EXPECT_EQ(arquivo.substr(0, 3), "\xEF\xBB\xBF");
  std::vector<std::vector<std::string>> linhas(1);
  std::string celula;
  bool aspas = false;
  for (std::size_t i = 3; i < arquivo.size(); ++i) {
    char c = arquivo[i];
    if (aspas) {
      if (c == '"' && i + 1 < arquivo.size() && arquivo[i + 1] == '"') {
        celula += '"';
        ++i;
      } else if (c == '"') {
        aspas = false;
      } else {
        celula += c;
      }
    } else if (c == '"') {
      aspas = true;
    } else if (c == ';') {
      linhas.back().push_back(std::move(celula));
      celula.clear();
    } else if (c == '\r') {
      EXPECT_EQ(arquivo[i + 1], '\n') << "linhas terminam em CR LF";
      ++i;
      linhas.back().push_back(std::move(celula));
      celula.clear();
      linhas.emplace_back();
    } else {
      EXPECT_NE(c, '\n') << "LF solto fora de aspas";
      celula += c;
    }
  }
  EXPECT_TRUE(linhas.back().empty() && celula.empty()) << "o arquivo termina em CR LF";
  linhas.pop_back();
  std::vector<std::vector<Celula>> lidas;
  for (const auto& l : linhas) {
    lidas.emplace_back();
    for (const auto& v : l) {
      if (v.size() >= 3 && v.substr(0, 2) == "=\"" && v.back() == '"') {
        std::string t;
        for (std::size_t k = 2; k + 1 < v.size(); ++k) {
          t += v[k];
          if (v[k] == '"') ++k;
        }
        lidas.back().push_back({Celula::texto, t});
      } else if (!v.empty() && v[0] == '\'') {
        lidas.back().push_back({Celula::texto, v.substr(1)});
      } else if (!v.empty() && std::string("=+-@").find(v[0]) != std::string::npos) {
        lidas.back().push_back({Celula::formula, v});
      } else if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos) {
        lidas.back().push_back({Celula::numero, v});
      } else {
        lidas.back().push_back({Celula::texto, v});
      }
    }
  }
  return lidas;
}

}  // namespace

// gzip and plain answers of the queue decode to the same bytes for queues
// on both sides of the compressed blocks' size (64 companies), with and
// without reviews, and for no CSV at all.
TEST(Compressao, FilaComprimidaIgualAFilaPlana) {
  struct Caso {
    int empresas;
    int revisadas;
  };
  for (const Caso& c : std::vector<Caso>{{-1, 0}, {0, 0}, {1, 1}, {63, 5}, {64, 64}, {65, 2}, {300, 40}}) {
    ServidorSemBiblioteca s;
    if (c.empresas >= 0) gravar_fila(s.tmp / "seguranca-rs.csv", c.empresas);
    for (int i = 0; i < c.revisadas; ++i)
      ASSERT_EQ(revisar(s.porta, i == 0 ? "01222333000181" : cnpj_de(i), i % 3 ? "apta" : "revisar",
                        "nota çã " + std::to_string(i)).status, 200);
    conferir_formas(s.porta, "/api/empresas", std::to_string(c.empresas) + " empresas");
    conferir_formas(s.porta, "/api/aptas.csv", std::to_string(c.empresas) + " empresas");
  }
}

// A queue whose compressed answer is large goes out from its memory file:
// every reader, while reviews change it, gets a whole answer that decodes
// to one version of the queue, and the last one to the plain bytes.
TEST(Compressao, FilaGrandeLidaEnquantoMuda) {
  ServidorSemBiblioteca s;
  constexpr int N = 3000;
  std::vector<Registro> linhas;
  unsigned x = 17;
  for (int i = 0; i < N; ++i) {
    // Names that do not compress much, so the answer is well over 64 KiB.
    std::string nome = "Vigilância ";
    for (int k = 0; k < 24; ++k) {
      x = x * 1103515245u + 12345u;
      nome += "0123456789abcdefghijklmnopqrstuv"[(x >> 16) % 32];
    }
    linhas.push_back(exportar::linha_csv({{"cnpj", cnpj_de(i)}, {"razao_social", nome}}, fontes()));
  }
  exportar::gravar_csv(s.tmp / "seguranca-rs.csv", linhas);
  auto primeira = apoio::pedir(s.porta, "GET", "/api/empresas", {}, GZIP);
  ASSERT_EQ(primeira.status, 200);
  ASSERT_GT(primeira.corpo.size(), 64u * 1024) << "a fila comprimida deve passar de 64 KiB";
  EXPECT_EQ(apoio::gunzip(primeira.corpo), apoio::pedir(s.porta, "GET", "/api/empresas").corpo);

  std::atomic<int> falhas{0};
  std::vector<std::thread> leitores;
  for (int t = 0; t < 6; ++t) {
    leitores.emplace_back([&] {
      for (int k = 0; k < 15; ++k) {
        auto r = apoio::pedir(s.porta, "GET", "/api/empresas", {}, GZIP);
        bool ok = r.status == 200 && r.cabecalho("Content-Length") == std::to_string(r.corpo.size());
        if (ok) {
          auto fila = ler_json_utf8(apoio::gunzip(r.corpo));
          ok = fila && (*fila)["empresas"].size() == static_cast<std::size_t>(N);
        }
        if (!ok) ++falhas;
      }
    });
  }
  for (int i = 0; i < 10; ++i) ASSERT_EQ(revisar(s.porta, cnpj_de(i * 250), "apta", "nota " + std::to_string(i)).status, 200);
  for (auto& l : leitores) l.join();
  EXPECT_EQ(falhas, 0);
  auto ultima = apoio::pedir(s.porta, "GET", "/api/empresas", {}, GZIP);
  const std::string plana = apoio::pedir(s.porta, "GET", "/api/empresas").corpo;
  EXPECT_EQ(apoio::gunzip(ultima.corpo), plana);
  EXPECT_EQ(Json::parse(plana)["empresas"][2250]["revisao"], (Json{{"status", "apta"}, {"nota", "nota 9"}}));
}

// A review changes the queue's tag: the tag held before gets the new queue,
// and the block of the reviewed company is all that changed in it.
TEST(Compressao, RevisaoMudaAEtiqueta) {
  ServidorSemBiblioteca s;
  gravar_fila(s.tmp / "seguranca-rs.csv", 200);
  auto antes = apoio::pedir(s.porta, "GET", "/api/empresas", {}, GZIP);
  auto tag = antes.cabecalho("ETag");
  ASSERT_TRUE(tag);
  Cabecalhos condicional = GZIP;
  condicional.emplace_back("If-None-Match", *tag);
  EXPECT_EQ(apoio::pedir(s.porta, "GET", "/api/empresas", {}, condicional).status, 304);

  ASSERT_EQ(revisar(s.porta, cnpj_de(130), "apta", "ligar amanhã").status, 200);
  auto depois = apoio::pedir(s.porta, "GET", "/api/empresas", {}, condicional);
  ASSERT_EQ(depois.status, 200);
  auto tag2 = depois.cabecalho("ETag");
  ASSERT_TRUE(tag2);
  EXPECT_NE(*tag2, *tag);
  Json fila = Json::parse(apoio::gunzip(depois.corpo));
  EXPECT_EQ(fila["empresas"][130]["revisao"], (Json{{"status", "apta"}, {"nota", "ligar amanhã"}}));
  EXPECT_EQ(apoio::gunzip(depois.corpo), apoio::pedir(s.porta, "GET", "/api/empresas").corpo);

  // Back to "nova": the same queue as at first, so the first tag again.
  ASSERT_EQ(revisar(s.porta, cnpj_de(130), "nova").status, 200);
  EXPECT_EQ(apoio::pedir(s.porta, "GET", "/api/empresas", {}, condicional).status, 304);
}

// With a library: the open search's queue, its exports, another search's
// queue for the pictures, and the pages; a review elsewhere in the library
// changes no tag of the open queue.
TEST(Compressao, BibliotecaExportacoesEPaginas) {
  apoio::TelaLocal t;
  gravar_fila(t.tmp / "seguranca-rs.csv", 70);
  fs::create_directories(t.tmp / "web/js");
  apoio::escrever(t.tmp / "web/index.html", "<!doctype html><title>Fila</title>" + std::string(3000, ' '));
  apoio::escrever(t.tmp / "web/tela.js", "import './js/fila.js';\n");
  apoio::escrever(t.tmp / "web/js/fila.js", "export const x = 'ação';\n");
  t.iniciar();
  ASSERT_EQ(revisar(t.porta, cnpj_de(3), "apta", "=SOMA(A1:A9)").status, 200);
  auto indice = ler_json_utf8(apoio::ler(t.tmp / "pesquisas/indice.json"));
  ASSERT_TRUE(indice);
  const std::string id = (*indice)["aberta"];

  for (const std::string& caminho :
       std::vector<std::string>{"/api/empresas", "/api/aptas.csv", "/api/aptas-excel.csv",
                                "/api/pesquisas/empresas?id=" + id, "/", "/tela.js", "/js/fila.js"})
    conferir_formas(t.porta, caminho, "biblioteca");

  auto excel = apoio::pedir(t.porta, "GET", "/api/aptas-excel.csv");
  EXPECT_EQ(excel.cabecalho("Content-Type"), "text/csv; charset=utf-8");
  // Named like the other exports: the search's name without accents and its moment.
  EXPECT_EQ(excel.cabecalho("Content-Disposition"), "attachment; filename=\"aptas-seguranca-no-rs-" +
                                                        id.substr(0, 8) + "-" + id.substr(8, 6) + "-excel.csv\"");
  // A failure of the gate or of the queue is answered as before.
  EXPECT_EQ(apoio::pedir(t.porta, "GET", "/api/pesquisas/empresas?id=nada", {}, GZIP).status, 400);
}

// The approved companies for Excel: the xlsx's columns, ";" and a BOM, the
// identifiers as text, a note and a partner that look like formulas kept as
// the texts they are; the plain CSV of the approved stays as it was.
TEST(Compressao, CsvParaExcelLidoComoPlanilha) {
  ServidorSemBiblioteca s;
  gravar_fila(s.tmp / "seguranca-rs.csv", 4);
  ASSERT_EQ(revisar(s.porta, "01222333000181", "apta", "=SOMA(A1:A9); ligar \"já\"\nà tarde").status, 200);
  ASSERT_EQ(revisar(s.porta, cnpj_de(2), "descartada").status, 200);
  ASSERT_EQ(revisar(s.porta, cnpj_de(3), "apta", "-5% de desconto").status, 200);

  auto r = apoio::pedir(s.porta, "GET", "/api/aptas-excel.csv");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Content-Disposition"), "attachment; filename=\"aptas-excel.csv\"");
  auto linhas = ler_como_excel(r.corpo);
  ASSERT_EQ(linhas.size(), 3u);
  const std::vector<std::string> colunas = {
      "CNPJ", "Razão social", "Nome fantasia", "CNAE", "Atividade principal", "Situação cadastral",
      "Data da situação", "Início das atividades", "Capital social", "Porte", "UF", "Município",
      "Endereço", "Telefone", "E-mail", "Sócio administrador", "Qualificação do sócio", "Aderência",
      "Motivo da aderência", "Produto", "Status", "Nota", "WhatsApp"};
  ASSERT_EQ(linhas[0].size(), colunas.size());
  for (std::size_t c = 0; c < colunas.size(); ++c) EXPECT_EQ(linhas[0][c].valor, colunas[c]);

  const auto& a = linhas[1];
  ASSERT_EQ(a.size(), colunas.size());
  EXPECT_EQ(a[0], (Celula{Celula::texto, "01222333000181"}));
  EXPECT_EQ(a[1], (Celula{Celula::texto, "Vigilância \"Pampa\" 0, Ltda"}));
  EXPECT_EQ(a[3], (Celula{Celula::texto, "0111301"}));
  EXPECT_EQ(a[11], (Celula{Celula::texto, "SÃO LEOPOLDO"}));
  EXPECT_EQ(a[13], (Celula{Celula::texto, "5133331000"}));
  EXPECT_EQ(a[15], (Celula{Celula::texto, "=HYPERLINK(\"http://x\")"}));
  EXPECT_EQ(a[20], (Celula{Celula::texto, "apta"}));
  EXPECT_EQ(a[21], (Celula{Celula::texto, "=SOMA(A1:A9); ligar \"já\"\nà tarde"}));
  EXPECT_EQ(linhas[2][0], (Celula{Celula::texto, cnpj_de(3)}));
  EXPECT_EQ(linhas[2][21], (Celula{Celula::texto, "-5% de desconto"}));
  for (const auto& l : linhas)
    for (const auto& c : l) EXPECT_NE(c.tipo, Celula::formula) << c.valor;

  // The plain CSV of the approved: ",", no mark, the note as stored.
  auto plano = apoio::pedir(s.porta, "GET", "/api/aptas.csv");
  EXPECT_EQ(plano.corpo.substr(0, 4), "cnpj");
  EXPECT_NE(plano.corpo.find(",\"=SOMA(A1:A9); ligar \"\"já\"\"\nà tarde\"\r\n"), std::string::npos) << plano.corpo;
}
