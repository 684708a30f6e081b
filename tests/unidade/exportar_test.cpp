/*
 * Checks what a run leaves on disk: the CSV, the SQLite table and the report. Most tests build a
 * plain record with empresa, widen it through linha_csv with the sources of fontes_teste, and hand
 * the result to gravar_csv or gravar_sqlite. The output is then read back independently of the
 * writer, as raw bytes or through the SQLite C API. Each test that writes works in its own
 * temporary folder, so the order of the tests does not matter. The last one runs all three writers
 * through the same scenario, a good write followed by one that hits a size limit.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "apoio/apoio.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/rodada/relatorio.h"

using namespace prospeccao;
using namespace prospeccao::exportar;

namespace {

// The three addresses differ only in the file pattern, so an expected source tells which group a
// field was assigned to. All share one collection time, which the rule-derived fields are expected
// to carry as well.
Fontes fontes_teste() {
  Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  f.estabelecimento = {"https://m/arquivos/2026-09-14/Estabelecimentos*.zip", f.coletado_em, "alta",
                       "publico"};
  f.empresa = {"https://m/arquivos/2026-09-14/Empresas*.zip", f.coletado_em, "alta", "publico"};
  f.socio = {"https://m/arquivos/2026-09-14/Socios*.zip", f.coletado_em, "alta", "publico"};
  return f;
}

// Leaves out email, nome_fantasia and aderencia_motivo, so tests built on it also exercise fields
// without a value. The cnpj is taken as given; some tests pass just "1" or "2".
Registro empresa(const std::string& cnpj) {
  return {{"cnpj", cnpj},         {"razao_social", "Vigilância Pampa Ltda"},
          {"cnae", "8011101"},    {"situacao", "Ativa"},
          {"porte", "Empresa de pequeno porte"}, {"municipio", "PORTO ALEGRE"},
          {"telefone", "(51) 33334444"}, {"socio_nome", "Maria"},
          {"aderencia", "alta"},  {"produto", "pessoval"}};
}

// Rows of a table read back with the C API, each row's columns joined by "|".
std::vector<std::string> ler_tabela(const std::filesystem::path& p, std::vector<std::string>* colunas = nullptr) {
  sqlite3* db = nullptr;
  // Opened read-only, so a database that was never written is an error here instead of being
  // created empty.
  EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> linhas;
  sqlite3_stmt* st = nullptr;
  // The key is TEXT, so rowid is separate from it and this order is the order of insertion.
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM companies ORDER BY rowid", -1, &st, nullptr),
            SQLITE_OK);
  if (colunas)
    for (int i = 0; i < sqlite3_column_count(st); ++i)
      colunas->push_back(sqlite3_column_name(st, i));
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string l;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) l += "|";
      auto t = sqlite3_column_text(st, i);
      // NULL is spelled out so that it cannot be mistaken for an empty string. The text belongs to
      // SQLite and is valid only until the next step, hence the copy into l.
      l += t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    linhas.push_back(l);
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return linhas;
}

// Lists one "type:name:sql" line per schema entry. An index that SQLite makes by itself for a key
// has a NULL sql, which turns the whole concatenation into NULL, so it shows up as "<auto>".
std::string esquema(const std::filesystem::path& p) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT type || ':' || name || ':' || sql FROM sqlite_master ORDER BY name",
                     -1, &st, nullptr);
  std::string s;
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto t = sqlite3_column_text(st, 0);
    s += (t ? reinterpret_cast<const char*>(t) : std::string("<auto>")) + "\n";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return s;
}

}  // namespace

TEST(Exportar, ColunasCsv) {
  const auto& c = colunas_csv();
  // Twenty fields with five columns each: the value, then its source, collection time, confidence
  // and origin. CAMPOS[17] therefore has its value column at 17 * 5 = 85.
  ASSERT_EQ(c.size(), 100u);
  EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 6),
            (std::vector<std::string>{"cnpj", "cnpj_fonte", "cnpj_coletado_em", "cnpj_confianca",
                                      "cnpj_origem", "razao_social"}));
  EXPECT_EQ(std::vector<std::string>(c.end() - 5, c.end()),
            (std::vector<std::string>{"produto", "produto_fonte", "produto_coletado_em",
                                      "produto_confianca", "produto_origem"}));
  EXPECT_EQ(CAMPOS[17], "aderencia");
}

TEST(Exportar, ProvenienciaPorClasse) {
  Fontes f = fontes_teste();
  struct Caso {
    std::string campo, fonte, origem;
  };
  // One case per branch of the assignment: adherence fields name the local rule and are inferred,
  // socio_ fields come from the partners file, company-level fields from the companies file, and
  // the rest from the establishments file.
  for (const Caso& c : std::vector<Caso>{
           {"aderencia", "regra-local:aderencia-pessoval-rs", "inferencia"},
           {"aderencia_motivo", "regra-local:aderencia-pessoval-rs", "inferencia"},
           {"socio_nome", f.socio.fonte, "publico"},
           {"socio_qualificacao", f.socio.fonte, "publico"},
           {"razao_social", f.empresa.fonte, "publico"},
           {"porte", f.empresa.fonte, "publico"},
           {"capital_social", f.empresa.fonte, "publico"},
           {"produto", f.estabelecimento.fonte, "publico"},
           {"cnpj", f.estabelecimento.fonte, "publico"},
           {"email", f.estabelecimento.fonte, "publico"}}) {
    Proveniencia p = provar(c.campo, f);
    EXPECT_EQ(p.fonte, c.fonte) << c.campo;
    EXPECT_EQ(p.origem, c.origem) << c.campo;
    EXPECT_EQ(p.coletado_em, "2026-09-24T10:00:00+00:00") << c.campo;
    EXPECT_EQ(p.confianca, "alta") << c.campo;
  }
}

TEST(Exportar, LinhaCsvPreencheSoOQueTemValor) {
  Registro r = empresa("11222333000181");
  r["email"] = "";  // empty counts as missing
  Registro l = linha_csv(r, fontes_teste());
  // The record has ten filled fields, yet every column must be present, because the writers look
  // values up by column name.
  EXPECT_EQ(l.size(), 100u);
  EXPECT_EQ(l["aderencia"], "alta");
  EXPECT_EQ(l["aderencia_fonte"], "regra-local:aderencia-pessoval-rs");
  EXPECT_EQ(l["aderencia_origem"], "inferencia");
  EXPECT_EQ(l["produto_fonte"], "https://m/arquivos/2026-09-14/Estabelecimentos*.zip");
  EXPECT_EQ(l["razao_social_fonte"], "https://m/arquivos/2026-09-14/Empresas*.zip");
  // Covers a field that is present but empty (email) and two that are absent. The elements are
  // converted to std::string so that c + s can concatenate.
  for (const std::string c : {"email", "aderencia_motivo", "nome_fantasia"}) {
    EXPECT_EQ(l[c], "") << c;
    for (const char* s : {"_fonte", "_coletado_em", "_confianca", "_origem"})
      EXPECT_EQ(l[c + s], "") << c << s;
  }
}

TEST(Exportar, CsvNoDialetoExato) {
  apoio::PastaTemporaria tmp;
  Registro r = empresa("11222333000181");
  // These three values fix the quoting rule: a comma, a quote or a line break forces quotes, with
  // inner quotes doubled, while a semicolon or a tab does not.
  r["razao_social"] = "Guarda, \"Sul\"";
  r["endereco"] = "Rua A; sala\t2";
  r["aderencia_motivo"] = "linha1\nlinha2";
  // Neither sub nor pasta exists yet, so the writer has to create the folders.
  auto destino = tmp / "sub/pasta/seguranca-rs.csv";
  gravar_csv(destino, {linha_csv(r, fontes_teste())});
  std::string t = apoio::ler(destino);
  // Fatal on purpose: on a text shorter than two bytes, t.size() - 2 further down would wrap
  // around and substr would throw.
  ASSERT_GE(t.size(), 3u);
  EXPECT_NE(t.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(t.substr(0, t.find("\r\n")), [] {
    std::string h;
    for (const auto& c : colunas_csv()) h += (h.empty() ? "" : ",") + c;
    return h;
  }());
  EXPECT_NE(t.find(",\"Guarda, \"\"Sul\"\"\","), std::string::npos);
  EXPECT_NE(t.find(",Rua A; sala\t2,"), std::string::npos);
  EXPECT_NE(t.find(",\"linha1\nlinha2\","), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
  // Read back through the program's own reader: same values by name.
  auto tab = ler_tabela_csv(t);
  ASSERT_EQ(tab.linhas.size(), 1u);
  EXPECT_EQ(tab.linhas[0]["razao_social"], "Guarda, \"Sul\"");
  EXPECT_EQ(tab.linhas[0]["aderencia_motivo"], "linha1\nlinha2");
}

TEST(Exportar, CsvVazioEReescrita) {
  apoio::PastaTemporaria tmp;
  auto destino = tmp / "r.csv";
  gravar_csv(destino, {linha_csv(empresa("1"), fontes_teste()), linha_csv(empresa("2"), fontes_teste())});
  gravar_csv(destino, {});
  std::string t = apoio::ler(destino);
  // The first line ending is also the last thing in the file, so the two rows of the earlier write
  // are gone.
  EXPECT_EQ(t.find("\r\n"), t.size() - 2) << "header line alone";
}

TEST(Exportar, CsvRecusaColunaDesconhecida) {
  apoio::PastaTemporaria tmp;
  Registro l = linha_csv(empresa("1"), fontes_teste());
  l["extra"] = "x";
  // The unknown column has to be noticed before anything appears under the destination name, as
  // the next check shows.
  EXPECT_THROW(gravar_csv(tmp / "r.csv", {l}), EntradaInvalida);
  EXPECT_FALSE(std::filesystem::exists(tmp / "r.csv"));
}

TEST(Exportar, SqliteTabelaEsquemaELinhas) {
  apoio::PastaTemporaria tmp;
  auto destino = tmp / "a/b/seguranca-rs.sqlite";
  Registro r1 = linha_csv(empresa("11222333000181"), fontes_teste());
  Registro r2 = linha_csv(empresa("22333444000172"), fontes_teste());
  // A value that looks like SQL must come back as ordinary text, which holds as long as values are
  // bound and not pasted into the statement.
  r2["email"] = "x'); DROP TABLE companies; --";
  gravar_sqlite(destino, {r1, r2}, "2026-09-14");
  std::vector<std::string> colunas;
  auto linhas = ler_tabela(destino, &colunas);
  // The table keeps values only, without the provenance columns. The last column, competencia, is
  // not in the row: it is the third argument of gravar_sqlite, repeated on each row.
  EXPECT_EQ(colunas, (std::vector<std::string>{"cnpj", "razao_social", "nome_fantasia", "cnae",
                                               "municipio", "porte", "telefone", "email",
                                               "socio_nome", "socio_qualificacao", "aderencia",
                                               "aderencia_motivo", "competencia"}));
  ASSERT_EQ(linhas.size(), 2u);
  // The empty places are nome_fantasia, email, socio_qualificacao and aderencia_motivo, stored as
  // empty text; a NULL would read "<null>".
  EXPECT_EQ(linhas[0],
            "11222333000181|Vigilância Pampa Ltda||8011101|PORTO ALEGRE|Empresa de pequeno "
            "porte|(51) 33334444||Maria||alta||2026-09-14");
  EXPECT_NE(linhas[1].find("|x'); DROP TABLE companies; --|"), std::string::npos);
  std::string e = esquema(destino);
  EXPECT_NE(e.find("cnpj TEXT PRIMARY KEY"), std::string::npos) << e;
  // The key's own index appears as "<auto>", so both searches normally give npos. An index created
  // by a statement would be listed as "index:<name>:..." and make them differ.
  EXPECT_EQ(e.find("index:") , e.find("index:sqlite_autoindex")) << "only the key's own index";
  EXPECT_EQ(e.find("table:", e.find("table:") + 1), std::string::npos) << "one table: " << e;
}

TEST(Exportar, SqliteSobrescreveEVazio) {
  apoio::PastaTemporaria tmp;
  auto destino = tmp / "r.sqlite";
  gravar_sqlite(destino, {linha_csv(empresa("11222333000181"), fontes_teste())}, "2026-09-14");
  // SQLite looks for a rollback journal under exactly this name when it opens the database, so a
  // stale one must not disturb the next write.
  apoio::escrever(tmp / "r.sqlite-journal", "lixo de uma gravacao interrompida");
  gravar_sqlite(destino, {}, "2026-09-14");
  EXPECT_TRUE(ler_tabela(destino).empty());
  gravar_sqlite(destino, {linha_csv(empresa("33444555000163"), fontes_teste())}, "2026-10-01");
  auto linhas = ler_tabela(destino);
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0].substr(0, 14), "33444555000163");
}

TEST(Exportar, SqliteCnpjRepetidoDeixaTabelaVazia) {
  apoio::PastaTemporaria tmp;
  auto destino = tmp / "r.sqlite";
  Registro r = linha_csv(empresa("11222333000181"), fontes_teste());
  // The repeated key comes last, after two rows that could be inserted. An empty table afterwards
  // shows that those rows were undone too, while the table itself is still there to be queried.
  EXPECT_THROW(gravar_sqlite(destino, {r, linha_csv(empresa("2"), fontes_teste()), r}, "2026-09-14"),
               Falha);
  EXPECT_TRUE(ler_tabela(destino).empty());
  // The database was closed: the file can be removed and rebuilt at once.
  gravar_sqlite(destino, {r}, "2026-09-14");
  EXPECT_EQ(ler_tabela(destino).size(), 1u);
}

TEST(Exportar, SqlitePastaImpossivelFalha) {
  apoio::PastaTemporaria tmp;
  apoio::escrever(tmp / "arquivo", "x");
  // A regular file stands where a parent folder is needed, so creating the path fails before the
  // absence of rows matters.
  EXPECT_THROW(gravar_sqlite(tmp / "arquivo/sub/r.sqlite", {}, "2026-09-14"), FalhaES);
  EXPECT_THROW(gravar_csv(tmp / "arquivo/sub/r.csv", {}), FalhaES);
}

TEST(Exportar, RegistroUtil) {
  Registro base = empresa("11222333000181");
  base["telefone"] = base["socio_nome"] = "";
  base["email"] = "a@b.com";
  EXPECT_TRUE(registro_util(base)) << "only the e-mail among the contacts";
  struct Caso {
    std::string campo, valor;
    bool util;
  };
  // Six fields are required, and at least one contact besides. Base has only the e-mail as
  // contact, so clearing it fails the record, whereas nome_fantasia is optional.
  for (const Caso& c : std::vector<Caso>{{"situacao", "", false},
                                         {"cnpj", "", false},
                                         {"razao_social", "", false},
                                         {"municipio", "", false},
                                         {"cnae", "", false},
                                         {"porte", "", false},
                                         {"email", "", false},
                                         {"nome_fantasia", "", true}}) {
    Registro r = base;
    r[c.campo] = c.valor;
    EXPECT_EQ(registro_util(r), c.util) << c.campo;
  }
  // A partner's name alone is enough of a contact.
  Registro so_socio = base;
  so_socio["email"] = "";
  so_socio["socio_nome"] = "Ana";
  EXPECT_TRUE(registro_util(so_socio));
  EXPECT_FALSE(registro_util({}));
}

// The run's three result files on a disk that fills up while they are
// written: each write fails, the earlier file stays whole under its name,
// and no temporary is left beside it.
TEST(Exportar, DiscoCheioNaoDeixaArquivoRasgado) {
  apoio::PastaTemporaria tmp;
  std::vector<Registro> poucas = {linha_csv(empresa("11222333000181"), fontes_teste())};
  std::vector<Registro> muitas;
  // The keys are all different, so the SQLite case can only fail on size and not on a repeated
  // cnpj.
  for (int i = 0; i < 400; ++i)
    muitas.push_back(linha_csv(empresa(std::to_string(10000000000000LL + i)), fontes_teste()));
  relatorio::DadosRelatorio pouco, muito;
  pouco.linhas = poucas;
  muito.linhas = muitas;
  // 400 strings of 200 characters make 80,000 characters, far beyond the 16384 used below as the
  // smallest limit.
  for (int i = 0; i < 400; ++i)
    muito.arquivos.push_back({"Estabelecimentos1.zip", std::string(200, 'u'), 1, 2, 3});

  struct Caso {
    std::string nome;
    std::function<void(const std::filesystem::path&, bool)> gravar;
  };
  std::vector<Caso> casos = {
      {"seguranca-rs.csv",
       [&](const std::filesystem::path& p, bool cheio) { gravar_csv(p, cheio ? muitas : poucas); }},
      {"seguranca-rs.sqlite",
       [&](const std::filesystem::path& p, bool cheio) {
         gravar_sqlite(p, cheio ? muitas : poucas, "2026-09-14");
       }},
      {"relatorio.md",
       [&](const std::filesystem::path& p, bool cheio) {
         relatorio::escrever_relatorio(p, cheio ? muito : pouco);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto destino = tmp / c.nome;
    c.gravar(destino, false);
    std::string antes = apoio::ler(destino);
    {
      // The limit is never below the size of the earlier file. The block confines it to the
      // failing write, so that the next case can write its first file normally.
      apoio::LimiteDeArquivo cheio(std::max<std::size_t>(antes.size(), 16384));
      EXPECT_THROW(c.gravar(destino, true), FalhaES);
    }
    EXPECT_EQ(apoio::ler(destino), antes);
    for (const auto& e : std::filesystem::directory_iterator(tmp.caminho()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  // Beyond equal bytes, the surviving database still opens and holds its single row.
  EXPECT_EQ(ler_tabela(tmp / "seguranca-rs.sqlite").size(), 1u);
}
