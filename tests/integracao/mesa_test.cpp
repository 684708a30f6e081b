// The review desk's own routes over the real server command on loopback:
// the approved companies as a spreadsheet (opened here as the ZIP of XML
// parts it is), a search's run report, a search's queue read without opening
// it, and the activity search by code.
#include <gtest/gtest.h>
#include <zip.h>

#include "apoio/apoio.h"
#include "apoio/respostas.h"
#include "apoio/tela.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rodada/exportar.h"

using namespace prospeccao;
namespace fs = std::filesystem;

using apoio::json_de;
using apoio::erro;

namespace {

exportar::Fontes fontes() {
  exportar::Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  f.estabelecimento = {"https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip", f.coletado_em,
                       "alta", "publico"};
  f.empresa = {"https://espelho/arquivos/2026-09-14/Empresas*.zip", f.coletado_em, "alta", "publico"};
  f.socio = {"https://espelho/arquivos/2026-09-14/Socios*.zip", f.coletado_em, "alta", "publico"};
  return f;
}

// Three companies; the first has a CNPJ with a leading zero, a phone, a
// capital and dates the spreadsheet must keep or convert faithfully.
void gravar_fila(const fs::path& csv) {
  std::vector<Registro> linhas;
  linhas.push_back(exportar::linha_csv(
      {{"cnpj", "01222333000181"}, {"razao_social", "Vigilância Pampa, Ltda"},
       {"cnae", "8011101"}, {"data_inicio", "29/02/2000"}, {"data_situacao", "00/00/0000"},
       {"capital_social", "1061004829,23"}, {"municipio", "PORTO ALEGRE"},
       {"telefone", "(51) 32221234"}, {"email", "contato@pampa.com.br"}},
      fontes()));
  linhas.push_back(exportar::linha_csv(
      {{"cnpj", "22333444000172"}, {"razao_social", "Escolta Sul"}, {"capital_social", "mil reais"},
       {"telefone", "(51) 999998888"}},
      fontes()));
  linhas.push_back(exportar::linha_csv({{"cnpj", "33444555000163"}, {"razao_social", "Guarda & Cia"}},
                                       fontes()));
  exportar::gravar_csv(csv, linhas);
}

// The server of these tests (the initial CSV becomes the open search), with
// the requests they repeat.
struct Tela : apoio::TelaLocal {
  apoio::RespostaHttp get(const std::string& alvo) { return apoio::pedir(porta, "GET", alvo); }
  int revisar(const std::string& cnpj, const std::string& status, const std::string& nota = "") {
    return apoio::pedir(porta, "POST", "/api/revisao",
                        json_linha(Json{{"cnpj", cnpj}, {"status", status}, {"nota", nota}}, true))
        .status;
  }
  std::string aberta() {
    return ler_json_utf8(apoio::ler(tmp / "pesquisas" / "indice.json"))->at("aberta");
  }
};

// The members of an XLSX file that the tests read.
struct Planilha {
  std::string folha, textos;
};

std::string membro_zip(zip_t* z, const char* nome) {
  zip_file_t* f = zip_fopen(z, nome, 0);
  if (f == nullptr) return {};
  std::string r;
  char buf[4096];
  for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) r.append(buf, static_cast<std::size_t>(n));
  zip_fclose(f);
  return r;
}

Planilha abrir_xlsx(const std::string& bytes) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* fonte = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  zip_t* z = fonte ? zip_open_from_source(fonte, ZIP_RDONLY, &e) : nullptr;
  if (z == nullptr) {
    if (fonte) zip_source_free(fonte);
    ADD_FAILURE() << "nao e um zip: " << zip_error_strerror(&e);
    return {};
  }
  Planilha p{membro_zip(z, "xl/worksheets/sheet1.xml"), membro_zip(z, "xl/sharedStrings.xml")};
  zip_discard(z);
  return p;
}

bool contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

}  // namespace

TEST(MesaHttp, PlanilhaDasAptas) {
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv");
  t.iniciar();
  const std::string id = t.aberta();

  // No approved company yet: the header row alone, filters over it.
  auto r = t.get("/api/aptas.xlsx");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.cabecalho("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // Named by the search's name, accents folded ("seguranca", where the
  // identifier reads "seguran-a"), and its moment.
  EXPECT_EQ(r.cabecalho("Content-Disposition"), "attachment; filename=\"aptas-seguranca-no-rs-" + id.substr(0, 8) +
                                                    "-" + id.substr(8, 6) + ".xlsx\"");
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  Planilha vazia = abrir_xlsx(r.corpo);
  EXPECT_TRUE(contem(vazia.folha, "<autoFilter ref=\"A1:W1\"/>")) << vazia.folha;
  EXPECT_FALSE(contem(vazia.folha, "<row r=\"2\""));
  for (const char* rotulo : {"CNPJ", "Razão social", "Capital social", "Produto", "Status", "Nota", "WhatsApp"})
    EXPECT_TRUE(contem(vazia.textos, std::string(">") + rotulo + "<")) << rotulo;

  ASSERT_EQ(t.revisar("01222333000181", "apta", "Ligar às 9h, falar com João"), 200);
  ASSERT_EQ(t.revisar("22333444000172", "apta"), 200);
  ASSERT_EQ(t.revisar("33444555000163", "descartada", "fechou"), 200);
  const std::string csv_antes = t.get("/api/aptas.csv").corpo;

  Planilha p = abrir_xlsx(t.get("/api/aptas.xlsx").corpo);
  // Two approved companies below the header, in queue order; the discarded
  // one is not there.
  EXPECT_TRUE(contem(p.folha, "<autoFilter ref=\"A1:W3\"/>")) << p.folha;
  EXPECT_TRUE(contem(p.folha, "<row r=\"3\""));
  EXPECT_FALSE(contem(p.folha, "<row r=\"4\""));
  EXPECT_FALSE(contem(p.textos, "Guarda &amp; Cia"));
  EXPECT_FALSE(contem(p.textos, ">fechou<"));
  // Header row frozen (the CNPJ and the name stay in view as well).
  EXPECT_TRUE(contem(p.folha, "xSplit=\"2\" ySplit=\"1\"")) << p.folha;
  EXPECT_TRUE(contem(p.folha, "state=\"frozen\""));
  // Identifiers are text cells (shared strings), never numbers: the leading
  // zero of the CNPJ survives.
  for (const char* celula : {"<c r=\"A2\"", "<c r=\"N2\""}) {
    auto i = p.folha.find(celula);
    ASSERT_NE(i, std::string::npos) << celula;
    EXPECT_TRUE(contem(p.folha.substr(i, p.folha.find('>', i) - i), "t=\"s\"")) << celula;
  }
  EXPECT_TRUE(contem(p.textos, ">01222333000181<"));
  EXPECT_TRUE(contem(p.textos, ">(51) 32221234<"));
  EXPECT_TRUE(contem(p.textos, ">Vigilância Pampa, Ltda<"));
  EXPECT_TRUE(contem(p.textos, ">Ligar às 9h, falar com João<"));
  EXPECT_TRUE(contem(p.textos, ">apta<"));
  // The capital is a number in reais; text that is not a capital stays text.
  EXPECT_TRUE(contem(p.folha, "<v>1061004829.23</v>")) << p.folha;
  EXPECT_TRUE(contem(p.textos, ">mil reais<"));
  // 29/02/2000 is a real day (serial 36585). A search written before zero
  // dates were left empty holds 00/00/0000: no date, an empty cell, in the
  // spreadsheet and in the Excel CSV alike.
  EXPECT_TRUE(contem(p.folha, "<v>36585</v>")) << p.folha;
  EXPECT_FALSE(contem(p.textos, "00/00/0000"));
  EXPECT_FALSE(contem(p.folha, "<c r=\"G2\"")) << p.folha;
  const std::string excel = t.get("/api/aptas-excel.csv").corpo;
  EXPECT_FALSE(contem(excel, "00/00/0000")) << excel;
  // A mobile gets its WhatsApp link in the last column; a landline none.
  EXPECT_TRUE(contem(p.folha, "<hyperlink ref=\"W3\"")) << p.folha;
  EXPECT_TRUE(contem(p.textos, ">https://wa.me/5551999998888<"));
  EXPECT_FALSE(contem(p.folha, "<c r=\"W2\""));

  // The CSV export is untouched by the spreadsheet.
  EXPECT_EQ(t.get("/api/aptas.csv").corpo, csv_antes);
  EXPECT_TRUE(csv_antes.starts_with("cnpj,razao_social,municipio,cnae,porte,telefone,email,socio_nome,nota\r\n"));
}

// The first search, imported from the initial CSV, shows the report of the
// run that made that CSV when it lies beside it.
TEST(MesaHttp, RelatorioDaPrimeiraPesquisaAoLadoDoCsv) {
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv");
  const std::string relatorio = "# Prova de conceito: segurança no RS\n\n- Empresas gravadas: 3\n";
  apoio::escrever(t.tmp / "relatorio.md", relatorio);
  t.iniciar();
  auto r = t.get("/api/relatorio?id=" + t.aberta());
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo, relatorio);
}

TEST(MesaHttp, RelatorioEFilaDeUmaPesquisa) {
  Tela t;
  gravar_fila(t.tmp / "seguranca-rs.csv");
  t.iniciar();
  const std::string inicial = t.aberta();
  ASSERT_EQ(t.revisar("22333444000172", "revisar", "ver porte"), 200);

  // A second search, finished by a run, with its report; it is not opened.
  const std::string outra = "20260920100500-sc-vigilancia-sc";
  const fs::path pasta = t.tmp / "pesquisas" / outra;
  gravar_fila(pasta / "seguranca-rs.csv");
  const std::string relatorio = "# Prova de conceito: segurança no RS\n\n- Empresas gravadas: 3\n"
                                "<script>alert(1)</script>\n";
  apoio::escrever(pasta / "relatorio.md", relatorio);
  apoio::escrever(pasta / "revisao.json",
                  R"({"33444555000163": {"status": "apta", "nota": "boa", "atualizado_em": "x"}})");
  Json indice = *ler_json_utf8(apoio::ler(t.tmp / "pesquisas" / "indice.json"));
  Json entrada = indice["pesquisas"][0];
  entrada["id"] = outra;
  entrada["nome"] = "Vigilância SC";
  indice["pesquisas"].insert(indice["pesquisas"].begin(), entrada);
  apoio::escrever(t.tmp / "pesquisas" / "indice.json", indice.dump(2));

  // The report, as the text the run wrote, never as a page.
  auto r = t.get("/api/relatorio?id=" + outra);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.cabecalho("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  EXPECT_EQ(r.corpo, relatorio);

  struct Caso {
    std::string alvo;
    int status;
    std::string corpo;
  };
  for (const Caso& c : std::vector<Caso>{
           {"/api/relatorio?id=" + inicial, 404, erro("relatorio ausente")},  // imported, no run
           {"/api/relatorio", 400, erro("pesquisa invalida")},
           {"/api/relatorio?id=20990101000000-rs-nada", 400, erro("pesquisa invalida")},
           {"/api/relatorio?id=..%2F..%2Fsegredo", 400, erro("pesquisa invalida")},
           {"/api/pesquisas/empresas?id=nada", 400, erro("pesquisa invalida")},
           {"/api/pesquisas/empresas", 400, erro("pesquisa invalida")},
       }) {
    auto rr = t.get(c.alvo);
    EXPECT_EQ(rr.status, c.status) << c.alvo;
    EXPECT_EQ(rr.corpo, c.corpo) << c.alvo;
  }

  // Another search's queue, with its own reviews; the open search stays.
  Json fila = json_de(t.get("/api/pesquisas/empresas?id=" + outra));
  EXPECT_EQ(fila["pesquisa"]["nome"], "Vigilância SC");
  EXPECT_EQ(fila["total"], 3);
  EXPECT_EQ(fila["competencia"], "2026-09-14");
  EXPECT_EQ(fila["empresas"][2]["revisao"], Json::parse(R"({"status": "apta", "nota": "boa"})"));
  EXPECT_EQ(fila["empresas"][1]["revisao"]["status"], "nova");
  EXPECT_EQ(t.aberta(), inicial);
  // The open one answers like the queue itself.
  Json propria = json_de(t.get("/api/pesquisas/empresas?id=" + inicial));
  Json empresas = json_de(t.get("/api/empresas"));
  EXPECT_EQ(propria["empresas"], empresas["empresas"]);
  EXPECT_EQ(propria["empresas"][1]["revisao"]["nota"], "ver porte");
}

TEST(MesaHttp, AtividadesPorCodigo) {
  Tela t;
  // A table already in the cache: the server reads it without the mirror.
  {
    int e = 0;
    fs::create_directories(t.tmp / "cache" / "2026-09-14");
    zip_t* z = zip_open((t.tmp / "cache" / "2026-09-14" / "Cnaes.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
    ASSERT_NE(z, nullptr);
    static const std::string tabela =
        "\"8011101\";\"Atividades de vigil\xe2ncia e seguran\xe7" "a privada\"\n"
        "\"8012900\";\"Atividades de transporte de valores\"\n"
        "\"8020001\";\"Atividades de monitoramento de sistemas de seguran\xe7" "a eletr\xf4nico\"\n"
        "\"4120400\";\"Constru\xe7\xe3o de edif\xed" "cios\"\n";
    zip_source_t* s = zip_source_buffer(z, tabela.data(), tabela.size(), 0);
    ASSERT_GE(zip_file_add(z, "F.K03200$Z.D60914.CNAECSV", s, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  t.iniciar();
  auto codigos = [&](const std::string& q) {
    std::vector<std::string> r;
    for (const auto& e : json_de(t.get("/api/cnaes?q=" + q))) r.push_back(e["codigo"]);
    return r;
  };
  EXPECT_EQ(codigos("8011"), (std::vector<std::string>{"8011101"}));
  EXPECT_EQ(codigos("80.11-1"), (std::vector<std::string>{"8011101"}));
  EXPECT_EQ(codigos("8011-1%2F01"), (std::vector<std::string>{"8011101"}));
  EXPECT_EQ(codigos("80"), (std::vector<std::string>{"8011101", "8012900", "8020001"}));
  EXPECT_EQ(codigos("8"), (std::vector<std::string>{}));
  // Words are searched as before.
  EXPECT_EQ(codigos("vigil%C3%A2ncia"), (std::vector<std::string>{"8011101"}));
  EXPECT_EQ(codigos("empreiteira"), (std::vector<std::string>{"4120400"}));
  EXPECT_EQ(t.get("/api/cnaes?q=80.12").corpo,
            R"([{"codigo": "8012900", "descricao": "Atividades de transporte de valores"}])");
}
