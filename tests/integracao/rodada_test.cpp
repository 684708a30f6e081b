// The real quorvi-prospeccao over small registers served by the loopback
// mirror: progress lines, files fetched and their order, result files,
// statuses and option errors.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <sstream>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/rodada/exportar.h"

using apoio::Espelho;
using apoio::Estabelecimento;
using apoio::arquivos_zip;
using apoio::juntar;
namespace fs = std::filesystem;

namespace {

// No run in this file passes --competencia, so the program has to arrive at this month by itself
// from what the mirror offers. The tests then look for it in request paths, provenance addresses,
// the cache folder, the database column and the report.
const std::string COMP = "2026-09-14";

fs::path programa() { return apoio::pasta_bin() / "quorvi-prospeccao"; }

// Splitting on getline means a final newline adds no empty last entry, and an empty text gives an
// empty vector. Callers that take back() or a fixed index therefore check the size first.
std::vector<std::string> linhas_de(const std::string& texto) {
  std::vector<std::string> r;
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// The gaps in these tables matter: municipality 9999 and qualifications 10 and 22 are absent, so a
// row using one of them shows what the program writes for a code it cannot look up. Adding those
// codes would change the expected blanks.
void tabelas_de_codigos(const fs::path& pasta) {
  apoio::escrever_tabela(pasta / "Cnaes.zip",
                         {{"8011101", "Atividades de vigilância e segurança privada"},
                          {"8012900", "Atividades de transporte de valores"},
                          {"8020001", "Monitoramento de sistemas de segurança"},
                          {"8020002", "Outras atividades de serviços de segurança"},
                          {"4120400", "Construção de edifícios"}});
  apoio::escrever_tabela(pasta / "Municipios.zip",
                         {{"8801", "PORTO ALEGRE"}, {"8969", "CAXIAS DO SUL"}});
  apoio::escrever_tabela(pasta / "Qualificacoes.zip",
                         {{"49", "Sócio-Administrador"}, {"05", "Administrador"}});
}

// 40 candidates in the first establishments file, all with accepted
// companies in Empresas0 and administrators in Socios0; every other file
// holds one row nobody wants.
void quarenta_candidatos(const fs::path& pasta) {
  tabelas_de_codigos(pasta);
  std::vector<std::vector<std::string>> est, emp, soc;
  for (int i = 0; i < 40; ++i) {
    // Starting at 10000000 keeps every base at eight digits without padding: i = 0 gives 10000000
    // and i = 39 gives 10000039. With the default order and check digits, the first CNPJ becomes
    // 10000000000191.
    std::string base = std::to_string(10000000 + i);
    est.push_back(Estabelecimento{.base = base, .fantasia = "E" + std::to_string(i)}.linha());
    emp.push_back(apoio::linha_empresa(base, "EMPRESA " + std::to_string(i), "03"));
    soc.push_back(apoio::linha_socio(base, "SOCIO " + std::to_string(i), "49"));
  }
  apoio::escrever_tabela(pasta / "Estabelecimentos1.zip", est);
  apoio::escrever_tabela(pasta / "Empresas0.zip", emp);
  apoio::escrever_tabela(pasta / "Socios0.zip", soc);
  // Comes after the tables above because it fills in the register files still absent and leaves
  // the written ones alone: the 40 rows of Estabelecimentos1 stay 40.
  apoio::completar_registro(pasta);
}

// The code tables are the first three requests of a run with an empty cache, in this order. They
// show up in the mirror's log but have no "baixando" line in the program's output.
const std::vector<std::string> CODIGOS = {"Cnaes.zip", "Municipios.zip", "Qualificacoes.zip"};

struct Consulta {
  std::vector<std::vector<std::string>> linhas;
};
// Returns each row as text, in the order SQLite yields it. A database that does not open or a
// statement that does not compile marks the test as failed and gives no rows, so a test that
// expects an empty table still fails when the table itself is absent.
Consulta consultar(const fs::path& banco, const std::string& sql) {
  Consulta c;
  sqlite3* db = nullptr;
  // Read-only without the create flag: a missing database is an error here instead of a new empty
  // file in the output folder.
  if (sqlite3_open_v2(banco.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and that handle has to be closed
    // too; closing a null one does nothing.
    sqlite3_close(db);
    ADD_FAILURE() << "sem banco " << banco;
    return c;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> l;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto t = sqlite3_column_text(st, i);
        // A NULL column has a null text pointer, which must not reach the string constructor. It
        // becomes "", so the rows returned here do not tell NULL from empty text.
        l.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      c.linhas.push_back(l);
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  // The statement goes before the connection, since sqlite3_close refuses while a statement is
  // still open. After a failed prepare st is null and finalizing it is a no-op.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return c;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own mirror folder, an
// empty request log, an empty cache and no output. Tests write the register into remoto, call
// rodar, then compare the output, the mirror's log and the files under saida().
class Rodada : public ::testing::Test {
 protected:
  apoio::PastaTemporaria remoto, local;
  // Declared after remoto because its initializer uses that folder's path; members are built in
  // declaration order and destroyed in reverse, so the mirror goes before the folder it serves.
  Espelho espelho{remoto.caminho()};
  fs::path cache() { return local / "cache"; }
  fs::path saida() { return local / "saida"; }
  fs::path csv() { return saida() / "seguranca-rs.csv"; }

  // The extra options go after the fixed ones. As the last value of a repeated option counts, a
  // test could also override the base, cache or output folder this way.
  apoio::Resultado rodar(std::vector<std::string> extra) {
    std::vector<std::string> a = {"--base", espelho.base(), "--cache", cache().string(),
                                  "--saida", saida().string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return apoio::executar(programa(), a);
  }
  // Builds the address the program should report as a source. It takes one file name, as in the
  // report's file lines, or a pattern such as "Empresas*.zip", as in the CSV's provenance columns.
  std::string fonte(const std::string& familia) {
    return espelho.base() + "/" + COMP + "/" + familia;
  }
};

}  // namespace

// Five candidates over two files: one company of a rejected size, one base
// that no company file holds, one chosen company without an administrator.
TEST_F(Rodada, RodadaCompletaComPuladosEArquivosDeSaida) {
  tabelas_de_codigos(remoto.caminho());
  Estabelecimento a{.base = "11111111", .fantasia = "Vigia A", .email = "CONTATO@Vigia.com.br"};
  Estabelecimento b{.base = "22222222", .fantasia = "Valores; B", .cnae = "8012900",
                    .municipio = "9999", .ddd = "", .telefone = ""};
  // The punctuated activity code must be read as 8020001, and the comma in the name makes the CSV
  // writer quote the field.
  Estabelecimento c{.base = "33333333", .fantasia = "Monitor, C", .cnae = "80.20-0-01",
                    .municipio = "8969"};
  // This row and the next three each miss one condition of the filter: state, head office,
  // registration status and activity. That is why the first file reports 7 rows but only 3
  // matches: A, B and C.
  Estabelecimento sp{.base = "44444440", .uf = "SP"};
  Estabelecimento filial{.base = "44444441", .matriz = "2"};
  Estabelecimento baixada{.base = "44444442", .situacao = "08"};
  Estabelecimento obra{.base = "44444443", .cnae = "4120400"};
  apoio::escrever_tabela(remoto / "Estabelecimentos1.zip",
                         {a.linha(), sp.linha(), b.linha(), filial.linha(), baixada.linha(),
                          obra.linha(), c.linha()});
  Estabelecimento d{.base = "55555555", .fantasia = "Micro D"};
  Estabelecimento e{.base = "66666666", .fantasia = "Sem empresa"};
  apoio::escrever_tabela(remoto / "Estabelecimentos2.zip", {d.linha(), e.linha()});
  apoio::escrever_tabela(remoto / "Empresas0.zip",
                         {apoio::linha_empresa("11111111", "VIGIA A LTDA", "03"),
                          apoio::linha_empresa("55555555", "MICRO D ME", "01")});
  apoio::escrever_tabela(remoto / "Empresas1.zip",
                         {apoio::linha_empresa("22222222", "VALORES B SA", "5", "5000000,00")});
  apoio::escrever_tabela(remoto / "Empresas3.zip",
                         {apoio::linha_empresa("33333333", "MONITOR C LTDA", "03")});
  // B's row in this file has a qualification that does not count as administrator, so B is settled
  // only by code 10 in Socios2. A has two administrators, and the result names the one with code
  // 49. The report counts 4 rows read and 1 used here.
  apoio::escrever_tabela(remoto / "Socios0.zip",
                         {apoio::linha_socio("22222222", "FULANO CONTADOR", "22"),
                          apoio::linha_socio("11111111", "JOÃO DA SILVA", "49"),
                          apoio::linha_socio("11111111", "OUTRO ADMIN", "05"),
                          apoio::linha_socio("33333333", "SÓ SÓCIO", "22")});
  apoio::escrever_tabela(remoto / "Socios2.zip",
                         {apoio::linha_socio("22222222", "MARIA SOUZA", "10")});
  apoio::completar_registro(remoto.caminho());

  auto r = rodar({});
  // Status 2 with nothing on the error output means the run finished but found few companies. The
  // limit cases below put 12 rows on this side and 30 rows on the side of status 0.
  ASSERT_EQ(r.status, 2) << r.erros;
  EXPECT_EQ(r.erros, "");

  std::vector<std::string> esperado = {
      "baixando Estabelecimentos1.zip", "Estabelecimentos1.zip: 7 linhas, 3 matrizes no filtro",
      "baixando Estabelecimentos2.zip", "Estabelecimentos2.zip: 2 linhas, 2 matrizes no filtro"};
  for (int i = 3; i <= 10; ++i) {
    std::string n = "Estabelecimentos" + std::to_string(i % 10) + ".zip";  // "0" comes last
    esperado.push_back("baixando " + n);
    esperado.push_back(n + ": 1 linhas, 0 matrizes no filtro");
  }
  // The first number is per file, the second a running total of bases found, accepted or not.
  // Empresas0 holds A and D but accepts only A, giving 1 and 2; Empresas1 adds B for 3; Empresas2
  // adds none; Empresas3 adds C for 4. E is never found, so the total stays at 4 out of 5.
  const char* empresas[] = {"1 portes aceitos, 2", "1 portes aceitos, 3", "0 portes aceitos, 3",
                            "1 portes aceitos, 4", "0 portes aceitos, 4", "0 portes aceitos, 4",
                            "0 portes aceitos, 4", "0 portes aceitos, 4", "0 portes aceitos, 4",
                            "0 portes aceitos, 4"};
  for (int i = 0; i <= 9; ++i) {
    std::string n = "Empresas" + std::to_string(i) + ".zip";
    esperado.push_back("baixando " + n);
    esperado.push_back(n + ": " + empresas[i] + " CNPJs localizados");
  }
  // Partner files print only the download line; they have no row count like the two earlier
  // phases.
  for (int i = 0; i <= 9; ++i) esperado.push_back("baixando Socios" + std::to_string(i) + ".zip");
  esperado.push_back("3 empresas em " + csv().string());
  EXPECT_EQ(linhas_de(r.saida), esperado);

  // Every file once, in the run's order: E's base is in no company file and
  // C has no administrator, so both later phases read all ten files.
  EXPECT_EQ(espelho.ordem(), juntar({CODIGOS, apoio::estabelecimentos_na_ordem(1, 10),
                                     arquivos_zip("Empresas", 0, 9), arquivos_zip("Socios", 0, 9)}));
  // The mirror logs what it received, so this checks the month folder in the path and the
  // program's user agent on each request, code tables included.
  for (const auto& p : espelho.recebidos()) {
    EXPECT_EQ(p.alvo, "/arquivos/" + COMP + "/" + p.nome);
    EXPECT_EQ(p.user_agent, "quorvi-prospeccao/0.1");
  }

  // The raw text is kept beside the parsed table because parsing removes the quotes and line ends
  // that are checked further down.
  std::string bruto = apoio::ler(csv());
  auto tabela = prospeccao::ler_tabela_csv(bruto);
  EXPECT_EQ(tabela.cabecalho, prospeccao::exportar::colunas_csv());
  // Twenty fields of five columns each: the value followed by its source, collection time,
  // confidence and origin. The list of expected values for A below names those twenty fields.
  EXPECT_EQ(tabela.cabecalho.size(), 100u);
  // rfind with position 0 can match only at the very start, so this is a prefix test that also
  // fixes the column order.
  EXPECT_EQ(bruto.rfind("cnpj,cnpj_fonte,cnpj_coletado_em,cnpj_confianca,cnpj_origem,razao_social,",
                        0),
            0u);
  ASSERT_EQ(tabela.linhas.size(), 3u);
  auto& la = tabela.linhas[0];
  auto& lb = tabela.linhas[1];
  auto& lc = tabela.linhas[2];
  std::map<std::string, std::string> esperado_a = {
      {"cnpj", "11111111000191"},
      {"razao_social", "VIGIA A LTDA"},
      {"nome_fantasia", "Vigia A"},
      {"cnae", "8011101"},
      {"cnae_descricao", "Atividades de vigilância e segurança privada"},
      {"situacao", "Ativa"},
      {"data_situacao", "02/01/2020"},
      {"data_inicio", "15/03/2010"},
      {"capital_social", "100000,00"},
      {"porte", "Empresa de pequeno porte"},
      {"uf", "RS"},
      {"municipio", "PORTO ALEGRE"},
      {"endereco", "RUA DAS FLORES, 12, CENTRO, 90010000"},
      {"telefone", "(51) 33334444"},
      {"email", "contato@vigia.com.br"},
      {"socio_nome", "JOÃO DA SILVA"},
      {"socio_qualificacao", "Sócio-Administrador"},
      {"aderencia", "alta"},
      {"aderencia_motivo",
       "CNAE 8011101 (Atividades de vigilância e segurança privada); UF RS; situação Ativa; "
       "porte Empresa de pequeno porte; produto Quorvi Pessoval"},
      {"produto", "Quorvi Pessoval"},
  };
  for (const auto& [k, v] : esperado_a) EXPECT_EQ(la[k], v) << k;

  // Nineteen characters of date and time plus the six of "+00:00" make 25. The same stamp must
  // appear on the fields checked below and in the report, so it is taken once per run, not once
  // per field.
  std::string coletado = la["cnpj_coletado_em"];
  EXPECT_EQ(coletado.size(), 25u);
  EXPECT_EQ(coletado.substr(19), "+00:00");
  struct Prov {
    const char* campo;
    std::string fonte, origem;
  };
  // The source follows the phase that supplied the field and names the whole file family, not the
  // single file the row came from. The fit rating is the exception: it is worked out locally, so
  // it carries a rule name and the origin "inferencia".
  for (const Prov& p : {Prov{"cnpj", fonte("Estabelecimentos*.zip"), "publico"},
                        Prov{"produto", fonte("Estabelecimentos*.zip"), "publico"},
                        Prov{"razao_social", fonte("Empresas*.zip"), "publico"},
                        Prov{"porte", fonte("Empresas*.zip"), "publico"},
                        Prov{"socio_nome", fonte("Socios*.zip"), "publico"},
                        Prov{"aderencia", "regra-local:aderencia-pessoval-rs", "inferencia"}}) {
    std::string c = p.campo;
    EXPECT_EQ(la[c + "_fonte"], p.fonte) << c;
    EXPECT_EQ(la[c + "_origem"], p.origem) << c;
    EXPECT_EQ(la[c + "_confianca"], "alta") << c;
    EXPECT_EQ(la[c + "_coletado_em"], coletado) << c;
  }

  // B: unknown municipality, size "5" read as "05", an administrator whose
  // qualification the table lacks, no phone.
  EXPECT_EQ(lb["cnpj"], "22222222000191");
  EXPECT_EQ(lb["nome_fantasia"], "Valores; B");
  EXPECT_EQ(lb["cnae_descricao"], "Atividades de transporte de valores");
  EXPECT_EQ(lb["municipio"], "");
  // A blank value has a blank source too, so no provenance is claimed for something the run did
  // not find. C's missing administrator follows the same rule.
  EXPECT_EQ(lb["municipio_fonte"], "");
  EXPECT_EQ(lb["porte"], "Demais");
  EXPECT_EQ(lb["capital_social"], "5000000,00");
  EXPECT_EQ(lb["telefone"], "");
  EXPECT_EQ(lb["socio_nome"], "MARIA SOUZA");
  EXPECT_EQ(lb["socio_qualificacao"], "");
  EXPECT_EQ(lb["aderencia"], "alta");

  // C: no administrator anywhere.
  EXPECT_EQ(lc["cnae"], "8020001");
  EXPECT_EQ(lc["nome_fantasia"], "Monitor, C");
  EXPECT_EQ(lc["municipio"], "CAXIAS DO SUL");
  EXPECT_EQ(lc["socio_nome"], "");
  EXPECT_EQ(lc["socio_nome_fonte"], "");
  EXPECT_EQ(lc["aderencia"], "alta");
  EXPECT_EQ(lc["aderencia_motivo"],
            "CNAE 8020001 (Monitoramento de sistemas de segurança); UF RS; situação Ativa; "
            "porte Empresa de pequeno porte; produto Quorvi Pessoval; "
            "sem sócio-administrador no trecho do QSA lido");
  EXPECT_NE(bruto.find(",\"Monitor, C\","), std::string::npos);
  EXPECT_NE(bruto.find("\r\n"), std::string::npos);

  // Ordering by rowid gives the order of insertion, which must be that of the CSV: A, B, C.
  auto banco = consultar(saida() / "seguranca-rs.sqlite",
                         "SELECT cnpj, municipio, porte, socio_qualificacao, competencia "
                         "FROM companies ORDER BY rowid");
  EXPECT_EQ(banco.linhas,
            (std::vector<std::vector<std::string>>{
                {"11111111000191", "PORTO ALEGRE", "Empresa de pequeno porte",
                 "Sócio-Administrador", COMP},
                {"22222222000191", "", "Demais", "", COMP},
                {"33333333000191", "CAXIAS DO SUL", "Empresa de pequeno porte", "", COMP}}));

  // The report counts every file used, code tables included, and lists each
  // register file read.
  std::uint64_t total = 0;
  // Summing the whole folder works only because this run uses every file on the mirror. A run that
  // stops early would use fewer bytes than this total.
  for (const auto& e : fs::directory_iterator(remoto.caminho())) total += fs::file_size(e.path());
  auto rel = linhas_de(apoio::ler(saida() / "relatorio.md"));
  // Compares whole lines, not fragments, so "- Empresas gravadas: 3" cannot be satisfied by a line
  // that says 30.
  auto tem = [&](const std::string& l) {
    return std::find(rel.begin(), rel.end(), l) != rel.end();
  };
  EXPECT_TRUE(tem("- Empresas gravadas: 3"));
  EXPECT_TRUE(tem("- Base lida: " + espelho.base()));
  EXPECT_TRUE(tem("- Competência do arquivo: " + COMP));
  EXPECT_TRUE(tem("- Coletado em: " + coletado));
  EXPECT_TRUE(tem("- Bytes dos arquivos usados: " + std::to_string(total)));
  // The two counts mean different things per phase: matches of the filter for establishments,
  // accepted companies for company files and administrators taken for partner files. The size
  // comes from the file on the mirror.
  auto linha_arquivo = [&](const std::string& n, int lidas, int aproveitadas) {
    return "- " + n + ": " + std::to_string(lidas) + " linhas lidas, " +
           std::to_string(aproveitadas) + " aproveitadas, " +
           std::to_string(fs::file_size(remoto / n)) + " bytes, " + fonte(n);
  };
  EXPECT_TRUE(tem(linha_arquivo("Estabelecimentos1.zip", 7, 3)));
  EXPECT_TRUE(tem(linha_arquivo("Empresas3.zip", 1, 1)));
  EXPECT_TRUE(tem(linha_arquivo("Socios0.zip", 4, 1)));
  EXPECT_TRUE(tem(linha_arquivo("Socios9.zip", 1, 0)));

  // A second run finds everything in the cache: nothing is fetched, yet the
  // lines and the byte count are the same.
  espelho.zerar();
  auto r2 = rodar({});
  EXPECT_EQ(r2.status, 2);
  // The "baixando" lines are printed even when the file comes from the cache, so the output alone
  // cannot prove a download. The mirror's log, cleared just before this run, can.
  EXPECT_EQ(r2.saida, r.saida);
  EXPECT_TRUE(espelho.recebidos().empty());
  auto rel2 = linhas_de(apoio::ler(saida() / "relatorio.md"));
  EXPECT_NE(std::find(rel2.begin(), rel2.end(),
                      "- Bytes dos arquivos usados: " + std::to_string(total)),
            rel2.end());
}

// 40 candidates in the first establishments file, all with accepted
// companies in Empresas0 and administrators in Socios0: how far each phase
// reads depends on the limit alone.
TEST_F(Rodada, ParadasAntecipadasPorLimite) {
  quarenta_candidatos(remoto.caminho());

  struct Caso {
    std::vector<std::string> opcoes;
    int estabelecimentos;  // files of the first phase read
    std::size_t linhas;
    int status;
  };
  // All 40 candidates are in hand after the first file, yet limit 10 reads all ten files while
  // limit 5 stops at one: the first phase gathers more candidates than the limit asks for, and 40
  // are not enough for 10. Limit 0 behaves like 1, and --um-shard stops at one file whatever the
  // limit.
  for (const Caso& c : {Caso{{"--limite", "1"}, 1, 1, 2}, Caso{{"--limite", "0"}, 1, 1, 2},
                        Caso{{"--limite", "5"}, 1, 5, 2}, Caso{{"--limite", "10"}, 10, 10, 2},
                        Caso{{"--limite", "30"}, 10, 30, 0}, Caso{{"--um-shard"}, 1, 40, 0},
                        Caso{{"--limite=10", "--um-shard"}, 1, 10, 2},
                        // A plain decimal number, leading zeros and all.
                        Caso{{"--limite", "010"}, 10, 10, 2},
                        // An option given twice: the last value counts.
                        Caso{{"--limite", "3", "--limite", "12", "--uf", "SP", "--uf", "rs"}, 10,
                             12, 2}}) {
    std::string nome = c.opcoes[0] + (c.opcoes.size() > 1 ? " " + c.opcoes[1] : "");
    // Without an empty cache the second case would fetch nothing and the order check below would
    // see an empty log. The log is cleared for the same reason, to hold this case alone.
    fs::remove_all(cache());
    espelho.zerar();
    auto r = rodar(c.opcoes);
    EXPECT_EQ(r.status, c.status) << nome << r.erros;
    // Whatever the limit, the company and partner phases each stop after file 0, because by then
    // every candidate has its company and every chosen company its administrator.
    EXPECT_EQ(espelho.ordem(), juntar({CODIGOS, apoio::estabelecimentos_na_ordem(1, c.estabelecimentos),
                                       {"Empresas0.zip", "Socios0.zip"}}))
        << nome;
    auto t = prospeccao::ler_tabela_csv(apoio::ler(csv()));
    ASSERT_EQ(t.linhas.size(), c.linhas) << nome;
    // Rows keep the order of the establishments file.
    EXPECT_EQ(t.linhas.front()["cnpj"], "10000000000191") << nome;
    // Partners are numbered from 0, so the last of 5 rows must be SOCIO 4. Together with the first
    // CNPJ and the row count this shows the limit keeps the head of the list.
    EXPECT_EQ(t.linhas.back()["socio_nome"], "SOCIO " + std::to_string(c.linhas - 1)) << nome;
    auto ls = linhas_de(r.saida);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls.back(), std::to_string(c.linhas) + " empresas em " + csv().string()) << nome;
    EXPECT_EQ(ls[1], "Estabelecimentos1.zip: 40 linhas, 40 matrizes no filtro") << nome;
  }
}

// No row matches the state, so the first phase reads all ten files looking for one and the two
// later phases have nothing to look up. The run still writes its three files, empty of companies,
// and ends with status 2, not as a failure.
TEST_F(Rodada, NenhumCandidatoNaoBuscaEmpresasNemSocios) {
  tabelas_de_codigos(remoto.caminho());
  apoio::completar_registro(remoto.caminho());
  auto r = rodar({"--uf", "AC", "--produto", "pessoval"});
  EXPECT_EQ(r.status, 2) << r.erros;
  EXPECT_EQ(espelho.ordem(), juntar({CODIGOS, apoio::estabelecimentos_na_ordem(1, 10)}));
  auto ls = linhas_de(r.saida);
  // Ten files with two lines each, plus the closing summary line.
  ASSERT_EQ(ls.size(), 21u);
  EXPECT_EQ(ls.back(), "0 empresas em " + csv().string());
  std::string bruto = apoio::ler(csv());
  EXPECT_EQ(bruto.size(), bruto.find("\r\n") + 2);  // the header line alone
  EXPECT_TRUE(consultar(saida() / "seguranca-rs.sqlite", "SELECT * FROM companies").linhas.empty());
  EXPECT_NE(apoio::ler(saida() / "relatorio.md").find("- Empresas gravadas: 0\n"),
            std::string::npos);
}

TEST_F(Rodada, FalhasDaoStatus1EDeixamASaidaComoEstava) {
  tabelas_de_codigos(remoto.caminho());
  apoio::completar_registro(remoto.caminho());
  // Planted before any run, so the checks at the end can tell whether one of the four failing runs
  // touched the output folder.
  apoio::escrever(csv(), "resultado anterior");

  // An address that is not a URL: refused at once, no retry.
  auto r = apoio::executar(programa(), {"--base", "espelho-sem-esquema", "--cache",
                                        cache().string(), "--saida", saida().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.erros.find("espelho-sem-esquema"), std::string::npos) << r.erros;
  EXPECT_EQ(r.saida, "");

  // An empty address is no address, not the built-in mirror.
  r = apoio::executar(programa(), {"--base", "", "--cache", cache().string(), "--saida",
                                   saida().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.erros.find("endereco invalido"), std::string::npos) << r.erros;
  EXPECT_EQ(r.saida, "");
  EXPECT_TRUE(espelho.recebidos().empty());

  // An archive without any file member: fetched a second time, then said in
  // words that name the file and the mirror.
  apoio::escrever_zip(remoto / "Estabelecimentos1.zip", "pasta/", "");
  // The entry name ends in a slash, which makes it a folder: the archive is well formed but has no
  // file to read. The damage is thus found on opening the archive, after a download that itself
  // succeeded.
  r = rodar({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.erros, "O arquivo Estabelecimentos1.zip veio danificado do espelho " + espelho.base() +
                         " duas vezes; o espelho pode estar no meio de uma atualização. Tente de novo mais "
                         "tarde. (Zip sem arquivo: " +
                         (cache() / "2026-09-14" / "Estabelecimentos1.zip").string() + ")\n");
  EXPECT_EQ(r.saida, "baixando Estabelecimentos1.zip\nEstabelecimentos1.zip danificado no cache; baixando de novo\n");

  // A file that is not a ZIP at all.
  fs::remove_all(cache());
  // Written after emptying the cache, so that the outcome depends on this file and not on what the
  // previous run left behind.
  apoio::escrever(remoto / "Estabelecimentos1.zip", "isto nao e um zip");
  r = rodar({});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.erros.empty());

  EXPECT_EQ(apoio::ler(csv()), "resultado anterior");
  // The folder held only the CSV beforehand, so a database or report here would be a partial
  // result from a failed run.
  EXPECT_FALSE(fs::exists(saida() / "seguranca-rs.sqlite"));
  EXPECT_FALSE(fs::exists(saida() / "relatorio.md"));
}

TEST_F(Rodada, OpcoesInvalidasEAjuda) {
  // The first element spells out its type because the braced ones after it cannot be deduced on
  // their own. The values cover text, a fraction, hexadecimal, an exponent, a leading space, a
  // number of twenty nines that exceeds 64 bits, an unknown option, a stray argument and a missing
  // value.
  for (std::vector<std::string> a : {std::vector<std::string>{"--limite", "abc"},
                                     {"--limite", "1.5"},
                                     {"--limite", "0x10"},
                                     {"--limite", "1e2"},
                                     {"--limite", " 5"},
                                     {"--limite", "99999999999999999999"},
                                     {"--nao-existe"},
                                     {"posicional"},
                                     {"--limite"}}) {
    auto r = apoio::executar(programa(), a);
    // Status 2 is also what a short result gives. A usage error differs by its empty standard
    // output and by the usage text on the error output, recognised by its mention of --limite even
    // when another option was wrong.
    EXPECT_EQ(r.status, 2) << a[0];
    EXPECT_NE(r.erros.find("--limite"), std::string::npos) << "sem uso: " << r.erros;
    EXPECT_EQ(r.saida, "");
  }
  auto r = apoio::executar(programa(), {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* t : {"Prova de prospecção Quorvi Pessoval no RS",
                        "Para no primeiro arquivo de estabelecimentos", "--limite", "--uf",
                        "--produto", "--competencia", "--base", "--cache", "--saida", "--um-shard"})
    EXPECT_NE(r.saida.find(t), std::string::npos) << t;
  EXPECT_TRUE(espelho.recebidos().empty());
}

// The disk fills up while the result is written: the run fails with its
// message and the previous result stays whole under its name, with no
// temporary beside it.
TEST_F(Rodada, DiscoCheioDeixaOResultadoAnterior) {
  quarenta_candidatos(remoto.caminho());
  ASSERT_EQ(rodar({"--um-shard"}).status, 0);  // fills the cache and writes a result
  const std::string anterior = apoio::ler(csv());
  // Guards the premise of the test: the old CSV is more than twice the 16 KiB cap, so the new one,
  // with 39 rows instead of 40, cannot fit under it either.
  ASSERT_GT(anterior.size(), 32u * 1024);

  // Files of this run cannot grow past 16 KiB (every register file is in
  // the cache already, so only the result files are written).
  std::vector<std::string> a = {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$@\"", "bash",
                                programa().string(), "--base", espelho.base(), "--cache",
                                cache().string(), "--saida", saida().string(), "--um-shard",
                                "--limite", "39"};
  // The word "bash" fills $0 and the rest becomes "$@". Ignoring XFSZ survives the exec, so going
  // past the cap makes the write fail with an error the program can report, where the default
  // action would kill it. Because of the exec, the status seen here is the program's own.
  auto r = apoio::executar("/bin/bash", a);
  EXPECT_EQ(r.status, 1) << r.erros;
  EXPECT_NE(r.erros.find("seguranca-rs.csv"), std::string::npos) << r.erros;
  EXPECT_EQ(apoio::ler(csv()), anterior);
  EXPECT_EQ(apoio::temporarios_em(saida()), std::vector<std::string>{});
}

namespace {

// A tmpfs of `bytes` mounted on `pasta` in a mount namespace of this thread
// (its children see it; nothing outside does), unmounted at the end. Gives
// false when this machine does not let the test mount one.
class DiscoPequeno {
 public:
  // Each step returns early on failure and leaves montado_ false, so the caller must ask montado()
  // before relying on the size. The folder is created first because a mount needs an existing
  // target.
  DiscoPequeno(const fs::path& pasta, std::size_t bytes) : pasta_(pasta) {
    fs::create_directories(pasta);
    if (::unshare(CLONE_NEWNS) != 0) return;
    // Mounts are often shared between namespaces, in which case the tmpfs would also appear
    // outside. Making the whole tree private has to come before the mount below.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    std::string opcoes = "size=" + std::to_string(bytes);
    montado_ = ::mount("tmpfs", pasta.c_str(), "tmpfs", 0, opcoes.c_str()) == 0;
  }
  ~DiscoPequeno() {
    // Unmounts only what this object mounted. The detach flag lets it succeed even if something
    // still holds the folder open, and as a local of the test it runs before the fixture removes
    // its temporary folders.
    if (montado_) ::umount2(pasta_.c_str(), MNT_DETACH);
  }
  bool montado() const { return montado_; }
  std::uintmax_t livre() const { return fs::space(pasta_).available; }

 private:
  fs::path pasta_;
  bool montado_ = false;
};

}  // namespace

// On a nearly full disk (a small tmpfs) a run that can write its new CSV but
// not its database fails with status 1 and the output folder still holds the
// previous run's three files, byte for byte, and no temporary: never a new
// CSV beside an old database and report.
TEST_F(Rodada, DiscoQuaseCheioDeixaOsTresArquivosDaRodadaAnterior) {
  quarenta_candidatos(remoto.caminho());
  // The sizes of the second run's files, from a run into a roomy folder.
  auto segunda = [&](const fs::path& saida) {
    return apoio::executar(programa(), {"--base", espelho.base(), "--cache", cache().string(), "--saida",
                                        saida.string(), "--um-shard", "--limite", "39", "--produto",
                                        "Outro produto"});
  };
  ASSERT_EQ(segunda(local / "ensaio").status, 0);
  const auto csv_novo = fs::file_size(local / "ensaio" / "seguranca-rs.csv");
  const auto banco_novo = fs::file_size(local / "ensaio" / "seguranca-rs.sqlite");
  // Keeps the arithmetic below valid: the space left over after the new CSV is 8 KiB, and the
  // database needs more than twice that.
  ASSERT_GT(banco_novo, 16u * 1024);

  // Covers only the output folder. The cache stays on the ordinary disk, already filled by the
  // trial run, so no register file competes for the small space.
  DiscoPequeno disco(saida(), 4 * 1024 * 1024);
  if (!disco.montado()) GTEST_SKIP() << "sem permissao para montar um tmpfs aqui";
  ASSERT_EQ(rodar({"--um-shard"}).status, 0);
  std::map<std::string, std::string> anterior;
  for (const char* n : {"seguranca-rs.csv", "seguranca-rs.sqlite", "relatorio.md"}) anterior[n] = apoio::ler(saida() / n);

  // Fill the disk until the new CSV fits but the new database does not.
  const std::uintmax_t deixar = csv_novo + 8 * 1024;
  // The free space must exceed what is to be left, or the unsigned subtraction in the next line
  // would wrap around to a huge size.
  ASSERT_GT(disco.livre(), deixar);
  apoio::escrever(saida() / "enchimento", std::string(disco.livre() - deixar, '\0'));
  // Checks the space really left once the filler is written, since tmpfs hands it out in whole
  // pages: the CSV and the database together must not fit.
  ASSERT_LT(disco.livre(), csv_novo + banco_novo);

  auto r = segunda(saida());
  EXPECT_EQ(r.status, 1) << r.saida << r.erros;
  for (const auto& [nome, conteudo] : anterior) EXPECT_TRUE(apoio::ler(saida() / nome) == conteudo) << nome;
  // The exact list of names, filler included, means that a leftover temporary of any name fails
  // the test.
  EXPECT_EQ(apoio::nomes_em(saida()), (std::vector<std::string>{"enchimento", "relatorio.md", "seguranca-rs.csv",
                                                               "seguranca-rs.sqlite"}));
}

// The register as it is today: CNPJs with letters in every table, and a
// state whose files 1 to 9 hold too few head offices, so the run goes on to
// the largest file, Estabelecimentos0, read last.
TEST_F(Rodada, LetrasNosCnpjsEOArquivoZeroPorUltimo) {
  tabelas_de_codigos(remoto.caminho());
  // The CNPJ is base, order and check digits joined: 12ABC345, 01DE and 35 give 12ABC34501DE35.
  // The numeric row beside it shows both kinds pass through the same file.
  apoio::escrever_tabela(
      remoto / "Estabelecimentos1.zip",
      {Estabelecimento{.base = "11111111", .fantasia = "Numerica"}.linha(),
       Estabelecimento{.base = "12ABC345", .ordem = "01DE", .dv = "35", .fantasia = "Letras"}.linha()});
  // The micro company is a candidate like the others but is dropped by its size in the company
  // phase. So five candidates, two from file 1 and three from here, end as four rows.
  apoio::escrever_tabela(
      remoto / "Estabelecimentos0.zip",
      {Estabelecimento{.base = "00000009", .dv = "00"}.linha(),  // a micro company
       Estabelecimento{.base = "ZZ000001", .dv = "01", .fantasia = "Zeta"}.linha(),
       Estabelecimento{.base = "A1B2C3D4", .ordem = "E5F6", .dv = "68", .fantasia = "Alfa"}.linha()});
  apoio::escrever_tabela(remoto / "Empresas0.zip",
                         {apoio::linha_empresa("12ABC345", "LETRAS LTDA", "03")});
  apoio::escrever_tabela(remoto / "Empresas4.zip",
                         {apoio::linha_empresa("00000009", "MICRO", "01"),
                          apoio::linha_empresa("ZZ000001", "ZETA SA", "05"),
                          apoio::linha_empresa("A1B2C3D4", "ALFA LTDA", "03"),
                          apoio::linha_empresa("11111111", "NUMERICA LTDA", "03")});
  apoio::escrever_tabela(remoto / "Socios0.zip",
                         {apoio::linha_socio("A1B2C3D4", "ANA ALFA", "49")});
  // ZZ000001 has a partner who is not an administrator, and 11111111 has no partner row of its own
  // in these tables. Both stay unsettled, which keeps the partner phase reading to file 9.
  apoio::escrever_tabela(remoto / "Socios3.zip",
                         {apoio::linha_socio("ZZ000001", "SO SOCIO", "22"),
                          apoio::linha_socio("12ABC345", "LUIS LETRAS", "05")});
  apoio::completar_registro(remoto.caminho());

  auto r = rodar({"--limite", "5"});
  ASSERT_EQ(r.status, 2) << r.erros;
  auto ls = linhas_de(r.saida);
  ASSERT_GE(ls.size(), 20u);
  EXPECT_EQ(ls[1], "Estabelecimentos1.zip: 2 linhas, 2 matrizes no filtro");
  // Two lines per file put the tenth file's pair at indexes 18 and 19, hence the minimum of 20
  // lines asserted above.
  EXPECT_EQ(ls[18], "baixando Estabelecimentos0.zip");
  EXPECT_EQ(ls[19], "Estabelecimentos0.zip: 3 linhas, 3 matrizes no filtro");
  // The company phase stops at Empresas4, the file that completes the five bases, while the
  // partner phase has to read all ten.
  EXPECT_EQ(espelho.ordem(), juntar({CODIGOS, apoio::estabelecimentos_na_ordem(1, 10),
                                     arquivos_zip("Empresas", 0, 4), arquivos_zip("Socios", 0, 9)}));

  // In register reading order, with file 0 after file 1. The base that starts with A comes last,
  // which shows the rows are not sorted by CNPJ.
  const std::vector<std::string> cnpjs = {"11111111000191", "12ABC34501DE35", "ZZ000001000101",
                                          "A1B2C3D4E5F668"};
  auto t = prospeccao::ler_tabela_csv(apoio::ler(csv()));
  ASSERT_EQ(t.linhas.size(), 4u);
  for (std::size_t i = 0; i < cnpjs.size(); ++i) EXPECT_EQ(t.linhas[i]["cnpj"], cnpjs[i]);
  EXPECT_EQ(t.linhas[1]["razao_social"], "LETRAS LTDA");
  EXPECT_EQ(t.linhas[1]["socio_nome"], "LUIS LETRAS");
  EXPECT_EQ(t.linhas[2]["socio_nome"], "");
  EXPECT_EQ(t.linhas[3]["socio_nome"], "ANA ALFA");
  EXPECT_EQ(t.linhas[3]["nome_fantasia"], "Alfa");

  auto banco = consultar(saida() / "seguranca-rs.sqlite", "SELECT cnpj FROM companies ORDER BY rowid");
  ASSERT_EQ(banco.linhas.size(), 4u);
  for (std::size_t i = 0; i < cnpjs.size(); ++i) EXPECT_EQ(banco.linhas[i][0], cnpjs[i]);

  const std::string rel = apoio::ler(saida() / "relatorio.md");
  EXPECT_NE(rel.find("competência da pasta 2026-09-14. O shard `Estabelecimentos0.zip` foi lido por "
                     "último.\n"),
            std::string::npos)
      << rel;
  EXPECT_NE(rel.find("\n| A1B2C3D4E5F668 | ALFA LTDA | 8011101 | PORTO ALEGRE |\n"), std::string::npos);

  // One file is enough: the run never gets to Estabelecimentos0, and the
  // report says so as it always did.
  espelho.zerar();
  auto um = rodar({"--um-shard"});
  EXPECT_EQ(um.status, 2) << um.erros;
  EXPECT_EQ(espelho.pedidos("Estabelecimentos0.zip"), 0);
  // The size in this sentence is fixed text of the report, not measured from the tiny file served
  // here.
  EXPECT_NE(apoio::ler(saida() / "relatorio.md")
                .find("O shard `Estabelecimentos0.zip` (cerca de 2,1 GB) ficou de fora. A amostra não "
                      "representa o cadastro inteiro.\n"),
            std::string::npos);
}
