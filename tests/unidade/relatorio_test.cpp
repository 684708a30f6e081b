/*
 * Checks the Markdown report that texto_relatorio builds, once as a whole text and elsewhere by
 * searching for fragments of it. A test usually starts from dados_base, a run with no rows and no
 * files, changes the members it is about and renders the result. Rows come from linha, which sends
 * them through exportar::linha_csv with the sources of fontes, so they reach the report in the
 * form the export gives them. The constants hold paragraphs expected word for word, so a change of
 * wording in the report has to be made here too. One test also writes the report to disk, and the
 * last one checks how fonte_de sorts a base address into a kind of source and a host.
 */
#include <gtest/gtest.h>

#include "apoio/apoio.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/rodada/relatorio.h"

using namespace prospeccao;
using namespace prospeccao::relatorio;

namespace {

// The month folder written here has to equal the competencia of dados_base, because the full-text
// test compares the two as one string. The 24/09/2026 is fixed wording: it stays the same when a
// later test renders the competence 2026-10-12.
const std::string PARAGRAFO_19 =
    "A lista abaixo saiu dos arquivos lidos nesta rodada. O host oficial "
    "`arquivos.receitafederal.gov.br` respondeu 404 ou 503 em 24/09/2026. Os arquivos são o "
    "espelho público da mesma extração, competência da pasta 2026-09-14. O shard "
    "`Estabelecimentos0.zip` (cerca de 2,1 GB) ficou de fora. A amostra não representa o cadastro "
    "inteiro.";
// Follows the gold count directly when no gold company was found. When some were, the
// "Encontrados:" line comes between the two.
const std::string PARAGRAFO_26 =
    "A lista de ouro é um conjunto fixo de CNPJs públicos para medir recall desta extração "
    "truncada. Empresa ausente pode estar em outro shard, ser filial, estar inativa ou não ter o "
    "CNAE principal destes quatro códigos.";
// Begins with a space because each test puts its own count in front: "2 de 3" joined to this text
// gives "2 de 3 primeiras linhas têm CNAE principal...". The four codes are those of the default
// search; other searches name their own.
const std::string PRECISAO_FIM =
    " primeiras linhas têm CNAE principal exatamente em 8011101, 8012900, 8020001 ou 8020002. "
    "Essa checagem confirma o filtro. Ela não substitui a revisão comercial do nome.";
// The closing paragraph of the report. Only the line break that ends it may follow.
const std::string PARAGRAFO_46 =
    "Não houve consulta a API paga, busca de site, raspagem de LinkedIn nem geração de e-mail. "
    "Cargo que não está no QSA não foi preenchido. A revisão humana na tabela web continua como "
    "etapa seguinte.";

// A run with the default search: pesquisa, fonte and host are left as DadosRelatorio sets them,
// and linhas and arquivos stay empty. Tests that need another search or source assign those
// members afterwards.
DadosRelatorio dados_base() {
  DadosRelatorio d;
  d.competencia = "2026-09-14";
  d.coletado_em = "2026-09-24T10:00:00+00:00";
  d.base = "https://espelho/arquivos";
  d.bytes_lidos = 123456;
  // Deliberately not a round tenth, so that the report has to shorten it: 12.34 is expected as
  // "12.3 s".
  d.segundos = 12.34;
  // Copies the real gold sample, so the "de 10" in the expected texts depends on its size. Adding
  // an entry to AMOSTRA_OURO breaks those texts.
  d.ouro = std::vector<layout::EntradaOuro>(layout::AMOSTRA_OURO.begin(), layout::AMOSTRA_OURO.end());
  return d;
}

// One source each for the establishment, the company and the partner. All their members are
// filled, so a row built with them has no value without a source, and CamposSemFonte can start
// from a count of 0.
exportar::Fontes fontes() {
  exportar::Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  f.estabelecimento = {"e", f.coletado_em, "alta", "publico"};
  f.empresa = {"m", f.coletado_em, "alta", "publico"};
  f.socio = {"s", f.coletado_em, "alta", "publico"};
  return f;
}

// Only the columns the tests vary are parameters. Telephone and e-mail are empty unless given, and
// no administrator is set, which is why the counting test expects 0 rows with one.
Registro linha(const std::string& cnpj, const std::string& cnae, const std::string& nome = "X",
               const std::string& tel = "", const std::string& email = "") {
  Registro r = {{"cnpj", cnpj},     {"razao_social", nome}, {"cnae", cnae},
                {"situacao", "Ativa"}, {"porte", "Demais"}, {"municipio", "CANOAS"},
                {"telefone", tel},  {"email", email},       {"aderencia", "alta"}};
  // The export step adds the source columns, such as cnae_fonte and municipio_fonte, which
  // CamposSemFonte later empties or removes. A row handed over without this step would lack them.
  return exportar::linha_csv(r, fontes());
}

// Ends every item with a line break, the last one included. An empty string therefore stands for
// one blank line, and the joined text ends exactly as the report must.
std::string juntar(const std::vector<std::string>& l) {
  std::string s;
  for (const auto& x : l) s += x + "\n";
  return s;
}

}  // namespace

// The whole text with no rows: every fixed item in place, the empty lists
// leaving their empty lines.
TEST(Relatorio, SemLinhasTextoCompleto) {
  // The gold list is kept while rows, bytes and seconds are zero, hence "0 de 10" for the gold
  // coverage but "0 de 0" for the precision, whose total is the number of rows looked at.
  DadosRelatorio d = dados_base();
  d.segundos = 0;
  d.bytes_lidos = 0;
  std::string esperado = juntar({
      "# Prova de conceito: segurança no RS",
      "",
      "- Competência do arquivo: 2026-09-14",
      "- Coletado em: 2026-09-24T10:00:00+00:00",
      "- Base lida: https://espelho/arquivos",
      "- Empresas gravadas: 0",
      "- Registros úteis: 0",
      "- Com telefone do estabelecimento: 0",
      "- Com e-mail cadastral: 0",
      "- Com administrador no QSA: 0",
      "- Bytes dos arquivos usados: 0",
      "- Tempo da rodada: 0.0 s",
      "- Custo de API: R$ 0",
      "- Custo por registro útil: R$ 0 além da máquina local",
      "- Campos preenchidos sem fonte: 0",
      "",
      "## O que foi testado",
      "",
      PARAGRAFO_19,
      "",
      "## Cobertura da amostra de ouro",
      "",
      "0 de 10 CNPJs da lista manual apareceram nas 0 matrizes gravadas.",
      "",
      PARAGRAFO_26,
      "",
      "## Precisão da amostra de 10",
      "",
      "0 de 0" + PRECISAO_FIM,
      "",
      "| CNPJ | Razão social | CNAE | Município |",
      "| --- | --- | --- | --- |",
      "",
      "## CNAE na lista",
      "",
      "",
      "## Arquivos",
      "",
      "",
      "## O que não foi feito",
      "",
      PARAGRAFO_46,
  });
  // Compares the whole text, so a missing blank line or a reordered section fails here even where
  // the fragment searches of the other tests would still pass.
  EXPECT_EQ(texto_relatorio(d), esperado);
}

// The third row has neither telephone nor e-mail and another CNAE. It counts among the 3 companies
// written but not among the 2 useful ones, nor in the "2 de 3" of the precision line.
TEST(Relatorio, ContagensOuroPrecisaoEArquivos) {
  DadosRelatorio d = dados_base();
  // Gold entries 3 and 1 appear (in that row order); one carries punctuation.
  d.linhas = {
      linha("33444555000163", "8020001", "Transvalores", "(51) 1", ""),
      linha("11.222.333/0001-81", "8011101", "Pampa", "", "a@b"),
      linha("99999999000199", "4930202", "Outra", "", ""),
  };
  // The members are name, address, bytes, lines read and rows used: the first entry is expected as
  // "50 linhas lidas, 3 aproveitadas, 1000 bytes". The total in the heading comes from
  // bytes_lidos, 123456, and not from adding up these files, which would give 3000.
  d.arquivos = {{"Estabelecimentos1.zip", "https://e/2026-09-14/Estabelecimentos1.zip", 1000, 50, 3},
                {"Empresas1.zip", "https://e/2026-09-14/Empresas1.zip", 2000, 70, 2}};
  std::string t = texto_relatorio(d);
  // The line breaks inside the fragments tie each text to its neighbours, so order is checked as
  // well as presence. Found companies are listed in gold order and by their gold names,
  // "Vigilância Pampa" first, though its row comes second. The table keeps the order of the rows,
  // their own names and the CNPJ as written, punctuation included. The CNAE counts are listed by
  // code.
  for (const std::string& item : std::vector<std::string>{
           "\n- Empresas gravadas: 3\n",
           "\n- Registros úteis: 2\n",
           "\n- Com telefone do estabelecimento: 1\n",
           "\n- Com e-mail cadastral: 1\n",
           "\n- Com administrador no QSA: 0\n",
           "\n- Bytes dos arquivos usados: 123456\n",
           "\n- Tempo da rodada: 12.3 s\n",
           "\n2 de 10 CNPJs da lista manual apareceram nas 3 matrizes gravadas.\n\n"
           "Encontrados: Vigilância Pampa, Transvalores Gaúcha.\n\nA lista de ouro",
           "\n## Precisão da amostra de 10\n\n2 de 3" + PRECISAO_FIM + "\n",
           "| --- | --- | --- | --- |\n| 33444555000163 | Transvalores | 8020001 | CANOAS |\n"
           "| 11.222.333/0001-81 | Pampa | 8011101 | CANOAS |\n"
           "| 99999999000199 | Outra | 4930202 | CANOAS |\n\n## CNAE",
           "## CNAE na lista\n\n- 4930202: 1\n- 8011101: 1\n- 8020001: 1\n\n## Arquivos\n\n"
           "- Estabelecimentos1.zip: 50 linhas lidas, 3 aproveitadas, 1000 bytes, "
           "https://e/2026-09-14/Estabelecimentos1.zip\n"
           "- Empresas1.zip: 70 linhas lidas, 2 aproveitadas, 2000 bytes, "
           "https://e/2026-09-14/Empresas1.zip\n\n## O que",
       })
    EXPECT_NE(t.find(item), std::string::npos) << item << "\n---\n" << t;
  // The final full stop is followed by a single line break, with no blank line after it.
  EXPECT_EQ(t.substr(t.size() - 2), ".\n");
}

// The paragraph names the competence read, and how far the run got: the
// largest establishments file is read last, when the others fell short. An
// alphanumeric CNPJ is shown as it is and never matches the (numeric) gold.
TEST(Relatorio, ParagrafoDaCompetenciaEDoArquivoZero) {
  // The part shared by all the cases, cut just before the competence. Joined to a case's fim it
  // must be found in one piece, so nothing may stand between the two.
  const std::string inicio =
      "\nA lista abaixo saiu dos arquivos lidos nesta rodada. O host oficial "
      "`arquivos.receitafederal.gov.br` respondeu 404 ou 503 em 24/09/2026. Os arquivos são o "
      "espelho público da mesma extração, competência da pasta ";
  struct Caso {
    std::string competencia;
    std::vector<std::string> arquivos;
    std::string fim;
  };
  // What decides the ending is whether Estabelecimentos0.zip itself is among the files read. The
  // first and third cases have other names ending in 0 and must still say that it was left out.
  const Caso casos[] = {
      {"2026-10-12", {"Estabelecimentos1.zip", "Empresas0.zip"},
       "2026-10-12. O shard `Estabelecimentos0.zip` (cerca de 2,1 GB) ficou de fora. A amostra não "
       "representa o cadastro inteiro.\n"},
      {"2026-11", {"Estabelecimentos1.zip", "Estabelecimentos9.zip", "Estabelecimentos0.zip",
                   "Empresas0.zip"},
       "2026-11. O shard `Estabelecimentos0.zip` foi lido por último.\n"},
      // Empresas0 and Socios0 are read in every run that gets that far.
      {"2026-09-14", {"Estabelecimentos1.zip", "Empresas0.zip", "Socios0.zip"},
       "2026-09-14. O shard `Estabelecimentos0.zip` (cerca de 2,1 GB) ficou de fora. A amostra não "
       "representa o cadastro inteiro.\n"},
  };
  for (const auto& c : casos) {
    DadosRelatorio d = dados_base();
    d.competencia = c.competencia;
    // Address and figures are fillers; the paragraph under test depends on the file names.
    for (const auto& a : c.arquivos) d.arquivos.push_back({a, "u/" + a, 1, 1, 0});
    // The CNAE is one of the four, so only the CNPJ with letters keeps this row out of the gold
    // count.
    d.linhas = {linha("12ABC34501DE35", "8011101")};
    std::string t = texto_relatorio(d);
    EXPECT_NE(t.find(inicio + c.fim), std::string::npos) << t;
    EXPECT_NE(t.find("\n- Competência do arquivo: " + c.competencia + "\n"), std::string::npos);
    // The noun stays plural even for a single row.
    EXPECT_NE(t.find("\n0 de 10 CNPJs da lista manual apareceram nas 1 matrizes gravadas.\n"),
              std::string::npos);
    EXPECT_NE(t.find("\n| 12ABC34501DE35 | X | 8011101 | CANOAS |\n"), std::string::npos);
  }
}

// Twelve rows whose CNPJs end in 10 to 21, the first nine with a wanted CNAE. The tenth, ending in
// 19, is the last one in the table and has another CNAE, so the precision is 9 of 10 and not 9 of
// 12.
TEST(Relatorio, AmostraLimitadaAs10Primeiras) {
  DadosRelatorio d = dados_base();
  for (int i = 0; i < 12; ++i)
    d.linhas.push_back(linha("000000000000" + std::to_string(10 + i), i < 9 ? "8011101" : "1111111"));
  std::string t = texto_relatorio(d);
  EXPECT_NE(t.find("\n9 de 10" + PRECISAO_FIM), std::string::npos);
  EXPECT_NE(t.find("| 00000000000019 |"), std::string::npos);
  // The eleventh row must not show. Its CNPJ ends in 20, one past the limit.
  EXPECT_EQ(t.find("| 00000000000020 |"), std::string::npos);
  // The cut at ten applies to the precision sample alone: these counts add up to 3 + 9 = 12 rows,
  // and the gold line below also speaks of 12. The smaller count comes first because its code
  // does.
  EXPECT_NE(t.find("- 1111111: 3\n- 8011101: 9\n"), std::string::npos);
  EXPECT_NE(t.find("0 de 10 CNPJs da lista manual apareceram nas 12 matrizes"), std::string::npos);
  // With no gold company found, the line naming them is left out rather than written empty.
  EXPECT_EQ(t.find("Encontrados:"), std::string::npos);
}

// One decimal, rounded and not cut: 12.34 gives 12.3 but 12.36 gives 12.4. Rounding may carry
// over, as in 59.96 to 60.0, and the time stays in seconds however long, with a point for decimals
// and no thousands separator.
TEST(Relatorio, Segundos) {
  struct Caso {
    double s;
    std::string texto;
  };
  for (const Caso& c : std::vector<Caso>{{12.34, "12.3"}, {12.36, "12.4"}, {0.04, "0.0"},
                                         {3, "3.0"}, {59.96, "60.0"}, {1234.5678, "1234.6"}}) {
    DadosRelatorio d = dados_base();
    d.segundos = c.s;
    EXPECT_NE(texto_relatorio(d).find("\n- Tempo da rodada: " + c.texto + " s\n"), std::string::npos)
        << c.s;
  }
}

TEST(Relatorio, CamposSemFonte) {
  DadosRelatorio d = dados_base();
  Registro r = linha("11222333000181", "8011101");
  // The untouched row is checked first, so the count expected further down can come only from the
  // edits made to it. Members not named in the initializer keep their defaults.
  EXPECT_EQ(texto_relatorio({.linhas = {r}}).find("sem fonte: 0\n") != std::string::npos, true);
  r["cnae_fonte"] = "";           // a filled value whose source is empty
  r.erase("municipio_fonte");     // and one whose source column is missing
  r["telefone"] = "";             // empty values never count
  // The same row twice, with two unsourced values in each: 2 x 2 = 4. The report counts fields and
  // not rows, and does not merge repeated rows.
  d.linhas = {r, r};
  EXPECT_NE(texto_relatorio(d).find("\n- Campos preenchidos sem fonte: 4\n"), std::string::npos);
}

// An older file already stands at the destination. Comparing the whole content afterwards shows
// that the report replaces it and is not appended to it.
TEST(Relatorio, EscreveArquivoCriandoPastas) {
  apoio::PastaTemporaria tmp;
  DadosRelatorio d = dados_base();
  auto destino = tmp / "a/b/relatorio.md";
  apoio::escrever(tmp / "a/b/relatorio.md", "antigo");
  escrever_relatorio(destino, d);
  EXPECT_EQ(apoio::ler(destino), texto_relatorio(d));
}

// Any search but the default one is reported as what it was: its name and
// state in the title, the activities it asked in the precision line, where
// its files came from, and the gold coverage only for the gold sample's state
// and activities. The default search keeps its texts, except that reading the
// Receita's own share is said so.
TEST(Relatorio, OutrasPesquisasDizemOQueFizeram) {
  // The texts in presentes must all occur in the report and those in ausentes must not, which
  // catches wording of the default search leaking into another one.
  struct Caso {
    std::string nome;
    PesquisaRelatada pesquisa;
    Fonte fonte;
    std::string host;
    std::vector<std::string> presentes, ausentes;
  };
  // The gold section depends on the state and on the set of codes, not on their order: RS with the
  // four codes shuffled still has it, while SC with the same four, or RS with two, does not. A
  // search without a name is titled by its codes, joined by commas with "ou" before the last. The
  // empty braces in the last case keep the defaults of PesquisaRelatada, which is how the default
  // search is told.
  const Caso casos[] = {
      {"duas atividades, com nome",
       {"Vigilância e monitoramento RS filtrada", "RS", {"8011101", "8020001"}, false},
       Fonte::espelho,
       "espelho.test",
       {"# Pesquisa: Vigilância e monitoramento RS filtrada (RS)\n",
        "\n1 de 2 primeiras linhas têm CNAE principal exatamente em 8011101 ou 8020001. Essa "
        "checagem confirma o filtro.",
        "\nA lista abaixo saiu dos arquivos lidos nesta rodada, que vieram do espelho "
        "`espelho.test`, competência 2026-11-14. Foram lidos 1 arquivos de estabelecimentos: a "
        "leitura parou quando já havia candidatos bastantes, e `Estabelecimentos0.zip` ficou de "
        "fora. A lista não representa o cadastro inteiro.\n\n## Precisão"},
       {"Prova de conceito", "respondeu 404", "amostra de ouro", "lista de ouro", "8012900"}},
      {"outra UF, as quatro atividades, sem nome",
       {"", "SC", {"8011101", "8012900", "8020001", "8020002"}, false},
       Fonte::local,
       "",
       {"# Pesquisa: CNAE 8011101, 8012900, 8020001 ou 8020002 (SC)\n",
        "que vieram de uma pasta local desta máquina, competência 2026-11-14."},
       {"amostra de ouro", "respondeu 404"}},
      {"RS com as quatro atividades em outra ordem e filtros",
       {"Segurança filtrada", "RS", {"8020002", "8011101", "8020001", "8012900"}, false},
       Fonte::compartilhamento,
       "arquivos.receitafederal.gov.br",
       {"# Pesquisa: Segurança filtrada (RS)\n", "\n## Cobertura da amostra de ouro\n",
        "do compartilhamento oficial da Receita Federal em `arquivos.receitafederal.gov.br`, "
        "competência 2026-11-14."},
       {"respondeu 404"}},
      {"a pesquisa padrão lida do compartilhamento oficial",
       {},
       Fonte::compartilhamento,
       "arquivos.receitafederal.gov.br",
       {"# Prova de conceito: segurança no RS\n",
        "\nA lista abaixo saiu dos arquivos lidos nesta rodada. Os arquivos vieram do "
        "compartilhamento oficial da Receita Federal em `arquivos.receitafederal.gov.br`, "
        "competência da pasta 2026-11-14. O shard `Estabelecimentos0.zip` (cerca de 2,1 GB) "
        "ficou de fora. A amostra não representa o cadastro inteiro.\n",
        "\n## Cobertura da amostra de ouro\n", "8011101, 8012900, 8020001 ou 8020002. Essa"},
       {"respondeu 404"}},
  };
  for (const auto& c : casos) {
    // The gold list is present in every case, so where its section is missing the cause is the
    // search and not a lack of data.
    DadosRelatorio d = dados_base();
    d.competencia = "2026-11-14";
    d.pesquisa = c.pesquisa;
    d.fonte = c.fonte;
    d.host = c.host;
    // One establishments file that is not number 0, which leads to both "Foram lidos 1 arquivos"
    // and the remark that Estabelecimentos0.zip was left out.
    d.arquivos = {{"Estabelecimentos1.zip", "u/1", 1, 1, 1}};
    // The second row has a CNAE that none of the searches asks for, which makes the precision "1
    // de 2".
    d.linhas = {linha("12345678000195", "8020001"), linha("22345678000195", "4930202")};
    const std::string t = texto_relatorio(d);
    for (const auto& p : c.presentes) EXPECT_NE(t.find(p), std::string::npos) << c.nome << ": " << p << "\n" << t;
    for (const auto& a : c.ausentes) EXPECT_EQ(t.find(a), std::string::npos) << c.nome << ": " << a << "\n" << t;
  }
}

// The report names a source by its host alone: never a user, a password or a
// share's token.
TEST(Relatorio, FonteDaBase) {
  struct Caso {
    std::string base;
    Fonte fonte;
    std::string host;
  };
  const Caso casos[] = {
      {"https://espelho-cnpj.example/arquivos", Fonte::espelho, "espelho-cnpj.example"},
      {"http://127.0.0.1:8123/arquivos", Fonte::espelho, "127.0.0.1:8123"},
      {"file:///home/ana/registro", Fonte::local, ""},
      {"https://arquivos.receitafederal.gov.br/index.php/s/SEGREDO", Fonte::compartilhamento,
       "arquivos.receitafederal.gov.br"},
      {"http://127.0.0.1:9000/s/SEGREDO", Fonte::compartilhamento, "127.0.0.1:9000"},
      {"https://SEGREDO:@nuvem.example/public.php/webdav", Fonte::compartilhamento, "nuvem.example"},
      {"https://arquivos.receitafederal.gov.br", Fonte::compartilhamento, "arquivos.receitafederal.gov.br"},
  };
  for (const auto& c : casos) {
    // Starts with a filler so that fonte_de has to write the host every time. For a local folder
    // it must clear it, and a value left untouched would show up as "antes".
    std::string host = "antes";
    EXPECT_EQ(fonte_de(c.base, host), c.fonte) << c.base;
    EXPECT_EQ(host, c.host) << c.base;
  }
}
