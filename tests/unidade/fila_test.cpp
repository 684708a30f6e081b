/*
 * Checks the review queue from the CSV to the export of approved companies. Rows become JSON
 * companies in empresas_da_tabela, com_revisao attaches a review to each, and csv_aptas picks
 * those marked "apta". Reviews live in a separate JSON object keyed by cnpj: aplicar_revisao
 * returns a changed copy, gravar_revisoes stores it while TRAVA is held, and ler_revisoes brings
 * it back. A broken reviews file reads as no reviews, whereas a broken CSV is reported as a
 * failure.
 */
#include <gtest/gtest.h>

#include "apoio/apoio.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/rodada/leitura.h"
#include "prospeccao/fila/fila.h"

using namespace prospeccao;
using namespace prospeccao::fila;
using namespace prospeccao::revisoes;
using namespace prospeccao::exportar;

namespace {

// The dated folder in the middle is the part that achar_competencia extracts.
const std::string FONTE_EST = "https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip";

// Starts with every CSV column present and empty, then fills only cnpj and its provenance. The
// queue's competencia and collection time are read from that provenance, so both are parameters.
Registro linha(const std::string& cnpj, const std::string& fonte_cnpj = FONTE_EST,
               const std::string& coletado = "2026-09-24T10:00:00+00:00") {
  Registro r;
  for (const auto& c : exportar::colunas_csv()) r[c] = "";
  r["cnpj"] = cnpj;
  r["cnpj_fonte"] = fonte_cnpj;
  r["cnpj_coletado_em"] = coletado;
  r["cnpj_confianca"] = "alta";
  r["cnpj_origem"] = "publico";
  return r;
}

// Repeats a whole string because the notes use characters such as "ç" that take two bytes, which
// the std::string fill constructor cannot repeat.
std::string repetir(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

}  // namespace

TEST(Fila, AcharCompetencia) {
  struct Caso {
    std::string fonte, esperado;
  };
  // A match is a complete path segment, with a slash on both sides, of the form 4-2-2 or 4-2 ASCII
  // digits. A segment of another shape is skipped and the search goes on to the next.
  for (const Caso& c : std::vector<Caso>{
           {FONTE_EST, "2026-09-14"},
           {"/2026-09-14/", "2026-09-14"},
           {"https://x/2026-09-14", ""},          // no closing slash
           {"https://x/2026-9-14/a", ""},
           {"https://x/20260-09-14/a", ""},
           {"https://x/abcd-09-14/2025-01-02/a", "2025-01-02"},  // first full match wins
           {"https://x/2026/09/14/a", ""},
           {"https://x/2026-09-1a/", ""},
           {"https://x/２０２６-09-14/", ""},     // only ASCII digits
           {"https://x/arquivos/2026-10/Estabelecimentos*.zip", "2026-10"},  // a month's folder
           {"https://x/2026-10-12/2026-11/a", "2026-10-12"},
           {"https://x/2026-1/a", ""},
           {"regra-local:aderencia-pessoval-rs", ""},
           {"", ""}})
    EXPECT_EQ(achar_competencia(c.fonte), c.esperado) << c.fonte;
}

TEST(Fila, EmpresasDaTabelaCamposEFontes) {
  Registro r = linha("  11222333000181 ");
  // The leading bytes are a no-break space in UTF-8, which has to be trimmed like an ordinary one.
  r["razao_social"] = "\xc2\xa0Vigilância Pampa  ";
  r["razao_social_fonte"] = " https://e/Empresas*.zip ";
  r["razao_social_coletado_em"] = "t";
  r["razao_social_confianca"] = "alta";
  r["razao_social_origem"] = "publico";
  // A source made only of spaces counts as none, so the value is kept but email gets no entry in
  // fontes.
  r["email"] = "a@b.com";  // value without a source
  r["email_fonte"] = "   ";
  r["telefone"] = "";  // source without a value
  r["telefone_fonte"] = FONTE_EST;
  r.erase("produto");  // a missing column
  auto t = empresas_da_tabela({r});
  ASSERT_EQ(t.empresas.size(), 1u);
  const Json& e = t.empresas[0];
  std::vector<std::string> chaves;
  for (auto it = e.begin(); it != e.end(); ++it) chaves.push_back(it.key());
  std::vector<std::string> esperadas(exportar::CAMPOS.begin(), exportar::CAMPOS.end());
  esperadas.push_back("fontes");
  // Compared as a sequence, so the order of the keys matters too: the fields in the order of
  // CAMPOS, then fontes.
  EXPECT_EQ(chaves, esperadas);
  EXPECT_EQ(e["cnpj"], "11222333000181");
  EXPECT_EQ(e["razao_social"], "Vigilância Pampa");
  EXPECT_EQ(e["produto"], "");
  // Only cnpj and razao_social have both a value and a source. The telephone has a source without
  // a value and is left out as well.
  EXPECT_EQ(json_linha(e["fontes"], true),
            "{\"cnpj\": {\"fonte\": \"" + FONTE_EST +
                "\", \"coletado_em\": \"2026-09-24T10:00:00+00:00\", \"confianca\": \"alta\", "
                "\"origem\": \"publico\"}, \"razao_social\": {\"fonte\": "
                "\"https://e/Empresas*.zip\", \"coletado_em\": \"t\", \"confianca\": \"alta\", "
                "\"origem\": \"publico\"}}");
  EXPECT_EQ(t.competencia, "2026-09-14");
  EXPECT_EQ(t.coletado_em, "2026-09-24T10:00:00+00:00");
}

TEST(Fila, CompetenciaDaPrimeiraLinhaQueATem) {
  // Row 1 has a source but no dated folder, so row 2 supplies both results together. The later
  // date of row 3 is not considered.
  auto t = empresas_da_tabela({linha("1", "sem pasta", "c1"), linha("2", FONTE_EST, "c2"),
                               linha("3", "https://x/2030-01-01/E.zip", "c3")});
  EXPECT_EQ(t.competencia, "2026-09-14");
  EXPECT_EQ(t.coletado_em, "c2");
  // No row names a folder: the collection time of the last row.
  t = empresas_da_tabela({linha("1", "a", "c1"), linha("2", "b", "c2")});
  EXPECT_EQ(t.competencia, "");
  EXPECT_EQ(t.coletado_em, "c2");
  // A cnpj without a value has no provenance at all.
  t = empresas_da_tabela({linha("1", "a", "c1"), linha("", FONTE_EST, "c2")});
  EXPECT_EQ(t.competencia, "");
  EXPECT_EQ(t.coletado_em, "");
  t = empresas_da_tabela({});
  // A null Json also answers true to empty(), so the type is checked separately.
  EXPECT_TRUE(t.empresas.is_array());
  EXPECT_TRUE(t.empresas.empty());
}

TEST(Fila, CarregarCsv) {
  apoio::PastaTemporaria tmp;
  // A file that does not exist gives no table at all, which callers can tell apart from a table
  // without rows and from the CsvIlegivel thrown below.
  EXPECT_FALSE(carregar_csv(tmp / "nao-existe.csv").has_value());

  auto csv = tmp / "seguranca-rs.csv";
  exportar::gravar_csv(csv, {linha("11222333000181"), linha("22333444000172")});
  auto t = carregar_csv(csv);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->empresas.size(), 2u);
  EXPECT_EQ(t->competencia, "2026-09-14");

  // A byte-order mark in front of the header does not hide the cnpj column.
  apoio::escrever(tmp / "bom.csv", "\xEF\xBB\xBF" + apoio::ler(csv));
  t = carregar_csv(tmp / "bom.csv");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->empresas[0]["cnpj"], "11222333000181");

  // Present but unreadable: a clear failure, never an empty queue.
  apoio::escrever(tmp / "latin1.csv", "cnpj,razao_social\r\n1,Seguran\xe7" "a\r\n");
  // A folder under the CSV's name exists but cannot be read as a file, so it must fail in the same
  // way as the badly encoded one.
  std::filesystem::create_directory(tmp / "pasta.csv");
  for (const auto& p : {tmp / "latin1.csv", tmp / "pasta.csv"}) {
    try {
      carregar_csv(p);
      ADD_FAILURE() << p;
    } catch (const CsvIlegivel& e) {
      // The server's own file: a 500 that names no path; the path is the log's.
      EXPECT_EQ(e.mensagem(), "csv ilegivel");
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
    }
  }
}

TEST(Fila, LerRevisoesQuebradoEVazio) {
  apoio::PastaTemporaria tmp;
  EXPECT_EQ(ler_revisoes(tmp / "nao.json"), Json::object());
  // In turn: nothing at all, cut-off JSON, two valid values that are not objects, a string that is
  // not UTF-8, and a second value after a complete one. None of them may throw or yield part of
  // the content.
  for (const std::string& conteudo : {std::string(""), std::string("{"), std::string("[1, 2]"),
                                      std::string("\"texto\""), std::string("{\"a\": \"\xff\"}"),
                                      std::string("{} {}")}) {
    apoio::escrever(tmp / "revisao.json", conteudo);
    EXPECT_EQ(ler_revisoes(tmp / "revisao.json"), Json::object()) << conteudo;
    EXPECT_EQ(apoio::ler(tmp / "revisao.json"), conteudo) << "never written by a read";
  }
  std::filesystem::create_directory(tmp / "dir.json");
  EXPECT_EQ(ler_revisoes(tmp / "dir.json"), Json::object());
}

TEST(Fila, GravarRevisoesBytesExatos) {
  apoio::PastaTemporaria tmp;
  auto caminho = tmp / "sub/revisao.json";
  // The caller takes the lock, and it stays held to the end of the test, so the writes and the
  // final read both run under it.
  Guarda l(TRAVA);
  // The folder sub does not exist yet and is created by the write. An empty map is still written
  // out, as "{}".
  gravar_revisoes(caminho, Json::object());
  EXPECT_EQ(apoio::ler(caminho), "{}");

  // The higher cnpj is recorded first, so the expected text shows that members keep the order of
  // recording and are not sorted.
  Json r = aplicar_revisao(Json::object(), "22333444000172", "apta", " Ligar às 9h ", "T1");
  r = aplicar_revisao(r, "11222333000181", "revisar", "", "T2");
  gravar_revisoes(caminho, r);
  // The exact bytes: two-space indentation, accented letters written as they are, and no line
  // break at the end.
  EXPECT_EQ(apoio::ler(caminho),
            "{\n"
            "  \"22333444000172\": {\n"
            "    \"status\": \"apta\",\n"
            "    \"nota\": \"Ligar às 9h\",\n"
            "    \"atualizado_em\": \"T1\"\n"
            "  },\n"
            "  \"11222333000181\": {\n"
            "    \"status\": \"revisar\",\n"
            "    \"nota\": \"\",\n"
            "    \"atualizado_em\": \"T2\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(apoio::temporarios_em(tmp / "sub"), std::vector<std::string>{});
  EXPECT_EQ(ler_revisoes(caminho), r);
}

TEST(Fila, AplicarRevisao) {
  const std::string c1 = "11222333000181", c2 = "22333444000172";
  Json r = aplicar_revisao(Json::object(), c1, "apta", "a", "T1");
  r = aplicar_revisao(r, c2, "descartada", "b", "T1");
  // Recording again keeps the place and renews the time.
  r = aplicar_revisao(r, c1, "apta", "c", "T2");
  EXPECT_EQ(r.begin().key(), c1);
  EXPECT_EQ(r[c1]["atualizado_em"], "T2");
  EXPECT_EQ(r[c1]["nota"], "c");
  // "nova" removes the member, and is fine when there is none.
  Json sem = aplicar_revisao(r, c1, "nova", "ignorada", "T3");
  EXPECT_FALSE(sem.contains(c1));
  EXPECT_EQ(sem.size(), 1u);
  EXPECT_EQ(aplicar_revisao(Json::object(), c1, "nova", "", "T"), Json::object());
  EXPECT_TRUE(r.contains(c1)) << "the given map is not changed";
  // An alphanumeric CNPJ of the queue is reviewed like any other.
  Json letras = aplicar_revisao(r, "12ABC34501DE35", "revisar", "nova empresa", "T4");
  EXPECT_EQ(letras["12ABC34501DE35"]["status"], "revisar");
  // A cnpj seen for the first time goes to the end of the map.
  EXPECT_EQ(std::prev(letras.end()).key(), "12ABC34501DE35");

  // Notes: trimmed, cut to 500 code points (non-ASCII counting one each).
  struct Nota {
    std::string entrada, gravada;
  };
  // Trimming comes before the cut. In the last case, cutting the 502 code points to 500 first
  // would keep the leading space and only 499 letters. In the third, 500 code points are 1000
  // bytes, so a cut by bytes would lose half the note.
  for (const Nota& n : std::vector<Nota>{{"  ok \t", "ok"},
                                         {repetir("a", 501), repetir("a", 500)},
                                         {repetir("ç", 501), repetir("ç", 500)},
                                         {" " + repetir("é", 500) + " ", repetir("é", 500)}}) {
    Json g = aplicar_revisao(Json::object(), c1, "revisar", n.entrada, "T");
    EXPECT_EQ(g[c1]["nota"], n.gravada);
    EXPECT_EQ(contar_pontos(g[c1]["nota"].get<std::string>()), contar_pontos(n.gravada));
  }

  struct Erro {
    std::string cnpj, status, mensagem;
  };
  // A valid cnpj here has 14 characters without punctuation: digits or capital letters, with the
  // last two being digits. The status must match exactly, so a different case or a leading space
  // is refused.
  for (const Erro& e : std::vector<Erro>{{"", "apta", "cnpj invalido"},
                                         {"1122233300018", "apta", "cnpj invalido"},
                                         {"11.222.333/0001-81", "apta", "cnpj invalido"},
                                         {"1122233300018a", "apta", "cnpj invalido"},
                                         {"12abc34501de35", "apta", "cnpj invalido"},
                                         {"12ABC34501DEAB", "apta", "cnpj invalido"},
                                         {"12.ABC.345/01DE-35", "apta", "cnpj invalido"},
                                         {"", "xyz", "cnpj invalido"},  // cnpj checked first
                                         {c1, "APTA", "status invalido"},
                                         {c1, "aprovada", "status invalido"},
                                         {c1, "", "status invalido"},
                                         {c1, " apta", "status invalido"}}) {
    try {
      aplicar_revisao(Json::object(), e.cnpj, e.status, "", "T");
      // Reached only when nothing was thrown; without it, an accepted input would pass unnoticed.
      ADD_FAILURE() << e.cnpj << "/" << e.status;
    } catch (const EntradaInvalida& f) {
      EXPECT_EQ(f.what(), e.mensagem) << e.cnpj << "/" << e.status;
    }
  }
}

TEST(Fila, ComRevisao) {
  auto t = empresas_da_tabela({linha("11222333000181"), linha("22333444000172"),
                               linha("33444555000163"), linha("44555666000154")});
  // One case per row: an unknown status falls back to "nova" but keeps its note, a long note is
  // cut from 600 to 500 code points, an entry that is not an object is ignored, and the fourth
  // company has no entry.
  Json rev = {{"11222333000181", {{"status", "aprovada"}, {"nota", "x"}}},
              {"22333444000172", {{"status", "apta"}, {"nota", repetir("ã", 600)}, {"atualizado_em", "T"}}},
              {"33444555000163", "nao e objeto"}};
  Json e = com_revisao(t.empresas, rev);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(json_linha(e[0]["revisao"]), R"({"status": "nova", "nota": "x"})");
  EXPECT_EQ(e[1]["revisao"]["status"], "apta");
  EXPECT_EQ(e[1]["revisao"]["nota"], repetir("ã", 500));
  // The time of the review stays in the stored map and is not passed on with the company.
  EXPECT_FALSE(e[1]["revisao"].contains("atualizado_em"));
  EXPECT_EQ(json_linha(e[2]["revisao"]), R"({"status": "nova", "nota": ""})");
  EXPECT_EQ(json_linha(e[3]["revisao"]), R"({"status": "nova", "nota": ""})");
  EXPECT_EQ(std::prev(e[0].end()).key(), "revisao");
  EXPECT_FALSE(t.empresas[0].contains("revisao")) << "copies, not the originals";
}

TEST(Fila, CsvAptas) {
  Registro a = linha("11222333000181");
  a["razao_social"] = "Guarda, \"Sul\"";
  a["municipio"] = "PORTO ALEGRE";
  a["porte"] = "Demais";
  a["email"] = "x@y.com";
  auto t = empresas_da_tabela({a, linha("22333444000172"), linha("33444555000163")});
  // A fixed set of nine columns, with nota coming from the review and the others from the company.
  const std::string cabecalho = "cnpj,razao_social,municipio,cnae,porte,telefone,email,socio_nome,nota\r\n";
  Json pacote = {{"empresas", com_revisao(t.empresas, Json::object())}};
  EXPECT_EQ(csv_aptas(pacote), cabecalho);
  // A package without the "empresas" member is treated as one without approved companies.
  EXPECT_EQ(csv_aptas(Json::object()), cabecalho);

  // Reviews are recorded in the reverse order of the queue, yet the rows below follow the queue.
  // The company marked "revisar" is left out.
  Json rev = aplicar_revisao(Json::object(), "33444555000163", "apta", "linha1\nlinha2", "T");
  rev = aplicar_revisao(rev, "22333444000172", "revisar", "", "T");
  rev = aplicar_revisao(rev, "11222333000181", "apta", "ok", "T");
  pacote["empresas"] = com_revisao(t.empresas, rev);
  EXPECT_EQ(csv_aptas(pacote), cabecalho +
                                   "11222333000181,\"Guarda, \"\"Sul\"\"\",PORTO ALEGRE,,Demais,,x@y.com,,ok\r\n"
                                   "33444555000163,,,,,,,,\"linha1\nlinha2\"\r\n");
}
