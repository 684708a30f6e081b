// The search library: request validation, identifiers, the index file, the
// search folders and the background job with quick runs standing in for the
// prospecting run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "apoio/apoio.h"
#include "apoio/pacote.h"
#include "apoio/respostas.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/tempo.h"

using namespace prospeccao;
using namespace prospeccao::biblioteca;
using apoio::PastaTemporaria;

using apoio::mensagem_de;

namespace {

// Malformed text makes the parse throw, so a typing mistake in a test's literal stops that test
// instead of passing as null.
Json J(const std::string& texto) { return Json::parse(texto); }

// Gives a header and `linhas` records, each ended by CRLF, so the library counts exactly `linhas`
// companies: csv_com(2) counts 2 and csv_com(0), a header alone, counts 0. The first column has 14
// digits only while the index is one digit, that is up to 10 records.
std::string csv_com(int linhas) {
  std::string s = "cnpj,razao_social\r\n";
  for (int i = 0; i < linhas; ++i) s += "0000000000000" + std::to_string(i) + ",Empresa\r\n";
  return s;
}

// The empty string needs its own test: find_first_not_of gives npos for it too, and it would pass
// as all digits.
bool so_digitos(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A run that writes `csv` (when given) into its output folder and prints `linhas`.
Runner runner_rapido(std::optional<std::string> csv, std::vector<std::string> linhas = {},
                     int status = 0) {
  // Everything is captured by copy, because the run is called on the job's thread after this
  // helper has returned.
  return [=](const rodada::ArgumentosRodada& a, std::ostream& out) {
    for (const auto& l : linhas) out << l << "\n" << std::flush;
    // No `csv` leaves the folder without a result file, which is a different case from csv_com(0),
    // a file with only its header. The tests of a job's end use both.
    if (csv) apoio::escrever(a.saida / ARQUIVO, *csv);
    return status;
  };
}

// A run held until the test lets it go.
struct RodadaPresa {
  // Two signals in opposite directions: the run fulfils `chegou` once it has started, and the test
  // fulfils `solta` to let it finish. Each future is taken from the promise declared just before
  // it, so the members must stay in this order.
  std::promise<void> solta;
  std::shared_future<void> sinal = solta.get_future().share();
  std::promise<void> chegou;
  std::shared_future<void> chegada = chegou.get_future().share();
  // A promise can be fulfilled only once and throws the second time. This flag lets the same
  // object serve several runs, with only the first one announcing itself.
  std::atomic<bool> avisou{false};
  Runner runner(std::optional<std::string> csv = std::nullopt) {
    // The returned run keeps a pointer to this object, so the object must outlive any run made
    // from it.
    return [this, csv](const rodada::ArgumentosRodada& a, std::ostream& out) {
      // The line is printed before the arrival is announced, so a test that has waited on
      // `chegada` can count on finding it in the job's log.
      out << "baixando Estabelecimentos1.zip\n";
      if (!avisou.exchange(true)) chegou.set_value();
      // There is no time limit here: a test that waits for the job without fulfilling `solta`
      // first never ends.
      sinal.wait();
      if (csv) apoio::escrever(a.saida / ARQUIVO, *csv);
      return 0;
    };
  }
};

const Json PEDIDO_CNAES = J(R"(["8011101"])");

}  // namespace

// --- validation ----------------------------------------------------------

TEST(ValidarPedido, NormalizaNomeUfECodigos) {
  // Tabs, line breaks and outer spaces collapse to single spaces, the state is trimmed and put in
  // capitals, and "80.11-1/01" loses its punctuation to become 8011101. Null sizes mean the
  // default pair, 03 and 05.
  auto p = validar_pedido("  Segurança\tno\nRS ", " rs ", Json(50), J(R"(["80.11-1/01"])"), Json());
  EXPECT_EQ(p.nome, "Segurança no RS");
  EXPECT_EQ(p.uf, "RS");
  EXPECT_EQ(p.limite, 50);
  EXPECT_EQ(p.cnaes, std::vector<std::string>{"8011101"});
  EXPECT_EQ(p.portes, (std::vector<std::string>{"03", "05"}));
}

// Some cases carry two faults, and the message shows which check comes first: "XX" with 5001
// reports the state, and the code "123" with an empty list of sizes reports the activity.
TEST(ValidarPedido, MensagensNaOrdemDosPassos) {
  struct Caso {
    std::string nome, uf;
    Json limite, cnaes, portes;
    std::string esperado;
  };
  // 80 is the longest name allowed. One more letter is refused, and so are 81 "ç", which take 162
  // bytes.
  const std::string nome80(80, 'a');
  std::string acentos81;
  for (int i = 0; i < 81; ++i) acentos81 += "ç";
  // A `{}` in the last JSON column is null, hence the default sizes, so those cases fail only for
  // the fault in the other columns. The limit must be a JSON integer from 1 to 5000: true, 50.0
  // and "50" are refused by type, not converted.
  std::vector<Caso> casos = {
      {"", "RS", 50, PEDIDO_CNAES, {}, "nome invalido"},
      {" \t\n ", "RS", 50, PEDIDO_CNAES, {}, "nome invalido"},
      {nome80 + "b", "RS", 50, PEDIDO_CNAES, {}, "nome invalido"},
      {acentos81, "RS", 50, PEDIDO_CNAES, {}, "nome invalido"},
      {"ok", "XX", 50, PEDIDO_CNAES, {}, "uf invalida"},
      {"ok", "XX", 5001, PEDIDO_CNAES, {}, "uf invalida"},  // the state comes first
      {"ok", "", 50, PEDIDO_CNAES, {}, "uf invalida"},
      {"ok", "sp", 5001, PEDIDO_CNAES, {}, "limite invalido"},
      {"ok", "sp", 0, PEDIDO_CNAES, {}, "limite invalido"},
      {"ok", "sp", -3, PEDIDO_CNAES, {}, "limite invalido"},
      {"ok", "sp", true, PEDIDO_CNAES, {}, "limite invalido"},
      {"ok", "sp", false, PEDIDO_CNAES, {}, "limite invalido"},
      {"ok", "sp", 50.0, PEDIDO_CNAES, {}, "limite invalido"},
      {"ok", "sp", "50", PEDIDO_CNAES, {}, "limite invalido"},
      {"ok", "sp", Json(), PEDIDO_CNAES, {}, "limite invalido"},
      {"ok", "sp", J("0"), PEDIDO_CNAES, {}, "limite invalido"},  // parsed as unsigned
      {"ok", "sp", 50, Json::array(), {}, "escolha ao menos uma atividade"},
      {"ok", "sp", 50, PEDIDO_CNAES, Json::array(), "escolha ao menos um porte"},
      {"ok", "sp", 50, J(R"(["123"])"), Json::array(), "cnae invalido"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(mensagem_de([&] { validar_pedido(c.nome, c.uf, c.limite, c.cnaes, c.portes); }),
              c.esperado)
        << c.nome.substr(0, 10) << " / " << c.uf << " / " << c.limite.dump();
  // The bounds pass; 80 characters count as characters, not bytes.
  std::string acentos80;
  // 80 "ç" take 160 bytes, so a check that counted bytes would refuse this name.
  for (int i = 0; i < 80; ++i) acentos80 += "ç";
  EXPECT_EQ(validar_pedido(acentos80, "to", J("1"), PEDIDO_CNAES, {}).limite, 1);
  EXPECT_EQ(validar_pedido(nome80, "AC", 5000, PEDIDO_CNAES, {}).limite, 5000);
}

// The number of elements is checked on the list as sent and repeats are dropped afterwards, which
// the lists of 15 and 16 equal codes tell apart.
TEST(ValidarCnaes, ListaDeCodigos) {
  // The punctuated and the plain form are the same code, so only the first is kept. A number is
  // accepted as well as a string.
  EXPECT_EQ(validar_cnaes(J(R"(["80.11-1/01", "8011101", 8012900])")),
            (std::vector<std::string>{"8011101", "8012900"}));
  // Sixteen copies of one code are refused, though they would come down to a single activity;
  // fifteen pass and give one.
  Json dezesseis = Json::array();
  for (int i = 0; i < 16; ++i) dezesseis.push_back("8011101");
  Json quinze = Json::array();
  for (int i = 0; i < 15; ++i) quinze.push_back("8011101");
  EXPECT_EQ(validar_cnaes(quinze), std::vector<std::string>{"8011101"});
  struct Caso {
    Json valor;
    std::string esperado;
  };
  // The message tells the two kinds of fault apart: a value that is no list, or a list of the
  // wrong length, asks for an activity, while one bad element refuses the whole list as an invalid
  // code, even after a good one.
  std::vector<Caso> casos = {
      {Json(), "escolha ao menos uma atividade"},
      {"8011101", "escolha ao menos uma atividade"},
      {Json::object(), "escolha ao menos uma atividade"},
      {Json::array(), "escolha ao menos uma atividade"},
      {dezesseis, "escolha ao menos uma atividade"},
      {J(R"(["801110"])"), "cnae invalido"},
      {J(R"(["80111011"])"), "cnae invalido"},
      {J(R"(["8011101", "abc"])"), "cnae invalido"},
      {J(R"([true])"), "cnae invalido"},
      {J(R"([null])"), "cnae invalido"},
      {J(R"([["8011101"]])"), "cnae invalido"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(mensagem_de([&] { validar_cnaes(c.valor); }), c.esperado) << c.valor.dump();
}

TEST(ValidarPortes, ListaDeCodigos) {
  using V = std::vector<std::string>;
  // Null means the default pair, whereas an empty list, further down, is an error: leaving the
  // sizes out is not the same as choosing none.
  EXPECT_EQ(validar_portes(Json()), (V{"03", "05"}));
  // The order of first appearance is kept and not sorted: 5 becomes "05" and comes first, and the
  // later "05" is dropped as a repeat.
  EXPECT_EQ(validar_portes(J(R"([5, "03", "05"])")), (V{"05", "03"}));
  // Padding comes before the search for repeats, so 3 and "3" both become "03" and count once.
  EXPECT_EQ(validar_portes(J(R"([3, "3", "1", 0])")), (V{"03", "01", "00"}));
  EXPECT_EQ(validar_portes(J(R"([""])")), (V{"00"})) << "padded to two characters like any other";
  struct Caso {
    Json valor;
    std::string esperado;
  };
  // Padding only ever lengthens: "003" already has three characters and is not cut to "03". 3.0
  // and true are refused for their JSON type, though 3 is a valid size.
  std::vector<Caso> casos = {
      {Json::array(), "escolha ao menos um porte"},
      {"03", "escolha ao menos um porte"},
      {Json::object(), "escolha ao menos um porte"},
      {false, "escolha ao menos um porte"},
      {J(R"(["02"])"), "porte invalido"},
      {J(R"(["003"])"), "porte invalido"},
      {J(R"([3.0])"), "porte invalido"},
      {J(R"([true])"), "porte invalido"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(mensagem_de([&] { validar_portes(c.valor); }), c.esperado) << c.valor.dump();
}

// --- identifiers -----------------------------------------------------------

TEST(NovoId, CarimboUfESlug) {
  // `sufixo` is everything after the 14 digits of the stamp. The stamp depends on the clock, so it
  // is only checked for its form.
  struct Caso {
    std::string nome, uf, sufixo;
  };
  // Accented letters are not turned into plain ones: each run of characters outside a-z and 0-9
  // becomes one hyphen, so "Segurança" gives "seguran-a". Hyphens at the ends are trimmed before
  // the cut at 40 characters, which is why the second slug, exactly 40 long, may still end in one.
  // A name that leaves nothing becomes "pesquisa".
  std::vector<Caso> casos = {
      {"Segurança no RS", "RS", "-rs-seguran-a-no-rs"},
      {"Vigilância & Segurança Patrimonial - Região Metropolitana de Porto Alegre", "RS",
       "-rs-vigil-ncia-seguran-a-patrimonial-regi-o-"},
      {"ÇÃÉ !!", "SP", "-sp-pesquisa"},
      {"--Top 10--", "sc", "-sc-top-10"},
  };
  for (const auto& c : casos) {
    std::string id = novo_id(c.nome, c.uf);
    // An ASSERT stops the test here, because substr(14) throws on a string shorter than the stamp.
    ASSERT_GT(id.size(), 14u);
    EXPECT_TRUE(so_digitos(id.substr(0, 14))) << id;
    EXPECT_EQ(id.substr(14), c.sufixo);
  }
  // The 80-character name still gives a slug of at most 40 characters.
  std::string id = novo_id(std::string(80, 'x'), "RS");
  // The limit of 40 is on the slug alone; the stamp and the "-rs-" come on top of it.
  EXPECT_EQ(id.substr(14), "-rs-" + std::string(40, 'x'));
}

// --- folders and the index -----------------------------------------------

TEST(Pasta, RecusaFormasErradasESaidasDaRaiz) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // These are refused by their form: capitals, spaces, dots, slashes, accents and the empty string
  // have no place in an identifier, so no folder has to exist for the answer.
  for (std::string id : {"", "ABC", "../x", "a/b", ".", "..", "a b", "ação"})
    EXPECT_EQ(mensagem_de([&] { bib.pasta(id); }), "pesquisa invalida") << id;
  fs::create_directories(tmp / "pesquisas");
  fs::create_directories(tmp / "fora");
  // "link-fora" has a perfectly valid form. Only resolving the link shows that it leads out of the
  // library's root, so this case fails if the check looks at the text alone.
  fs::create_directory_symlink(tmp / "fora", tmp / "pesquisas" / "link-fora");
  EXPECT_EQ(mensagem_de([&] { bib.pasta("link-fora"); }), "pesquisa invalida");
  // A folder that does not exist yet is fine; the path is the resolved one.
  EXPECT_EQ(bib.pasta("20250301093456-rs-seguran-a-no-rs"),
            fs::canonical(tmp / "pesquisas") / "20250301093456-rs-seguran-a-no-rs");
}

// Reading never fails for a missing or broken file: it gives the empty index. Setting the damaged
// file aside belongs to the start of the library and of a search, not to this reader.
TEST(Indice, LeituraDeArquivoAusenteOuQuebrado) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "raiz", tmp / "cache");
  const Json vazio = J(R"({"aberta": "", "pesquisas": []})");
  EXPECT_EQ(bib.ler(), vazio);
  EXPECT_FALSE(fs::exists(tmp / "raiz"));  // reading writes nothing
  // Valid JSON that is not an object, such as a list or a string, counts as broken just like text
  // that does not parse, invalid UTF-8 or an empty file.
  for (std::string conteudo : {"[1, 2]", "isto nao e json", "{\"aberta\": \"\xff\"}", "", "\"x\""}) {
    apoio::escrever(bib.indice_path(), conteudo);
    EXPECT_EQ(bib.ler(), vazio) << conteudo;
  }
  apoio::escrever(bib.indice_path(), R"({"outro": 1})");
  // An object without the two members is kept and completed: the missing ones are added after what
  // it already had. The dumped text is compared so that the order counts as well.
  EXPECT_EQ(bib.ler().dump(), R"({"outro":1,"aberta":"","pesquisas":[]})");
}

// Reading and then writing must give back the same bytes: two spaces of indentation, accents
// unescaped, no line break at the end, members in their order, and unknown ones such as "versao"
// and "extra" untouched.
TEST(Indice, GravacaoExataEMembrosDesconhecidosMantidos) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "a" / "b", tmp / "cache");
  const std::string original =
      "{\n"
      "  \"versao\": 7,\n"
      "  \"aberta\": \"x\",\n"
      "  \"pesquisas\": [\n"
      "    {\n"
      "      \"id\": \"x\",\n"
      "      \"nome\": \"Segurança\",\n"
      "      \"cnaes\": [],\n"
      "      \"extra\": {\n"
      "        \"k\": null\n"
      "      }\n"
      "    }\n"
      "  ]\n"
      "}";
  fs::create_directories(tmp / "a" / "b");
  apoio::escrever(bib.indice_path(), original);
  bib.gravar(bib.ler());
  EXPECT_EQ(apoio::ler(bib.indice_path()), original);
  // A successful write may leave no temporary file beside the index.
  EXPECT_EQ(apoio::temporarios_em(tmp / "a" / "b"), std::vector<std::string>{});

  // A fresh index: "aberta" then "pesquisas", root created with its parents.
  Biblioteca nova(tmp / "c" / "d", tmp / "cache");
  nova.gravar(nova.ler());
  EXPECT_EQ(apoio::ler(nova.indice_path()), "{\n  \"aberta\": \"\",\n  \"pesquisas\": []\n}");
}

// The count is of CSV records and not of lines, less one for the header. A line break inside
// quotes stays within its record, and a last record without a line end still counts. An empty file
// gives 0 and does not go below it.
TEST(Contar, RegistrosMenosCabecalho) {
  PastaTemporaria tmp;
  struct Caso {
    std::string conteudo;
    std::size_t esperado;
  };
  std::vector<Caso> casos = {
      {"", 0},
      {"a,b\r\n", 0},
      {"a,b", 0},
      {"a,b\r\n1,2\r\n3,4\r\n\r\n", 3},  // the empty line counts
      {"a,b\n1,\"linha\ncom quebra\"\n", 1},
      {"a,b\r\n1,2", 1},
      {"a,b\r\nç,ã\r\n", 1},
  };
  for (const auto& c : casos) {
    apoio::escrever(tmp / "x.csv", c.conteudo);
    EXPECT_EQ(_contar(tmp / "x.csv"), c.esperado) << c.conteudo;
  }
  // A missing file counts as no companies, but one that is not UTF-8 throws. The two must stay
  // apart: the first ends a job as "sem resultado", the second as "falhou".
  EXPECT_EQ(_contar(tmp / "nao-existe.csv"), 0u);
  apoio::escrever(tmp / "x.csv", "a,b\r\n\xe7,\xe3\r\n");  // Latin-1
  EXPECT_THROW(_contar(tmp / "x.csv"), Falha);
}

TEST(GarantirInicial, ImportaSoNaBibliotecaVazia) {
  PastaTemporaria tmp;
  apoio::escrever(tmp / "inicial.csv", "cnpj,nome\r\n");
  apoio::escrever(tmp / "revisao.json", "{\"1\": {\"status\": \"apta\"}}\n");

  {  // no initial CSV: nothing happens
    // Without the CSV the empty index is returned but not written, so a later start that does have
    // the file can still import it.
    Biblioteca bib(tmp / "sem", tmp / "cache");
    EXPECT_EQ(bib.garantir_inicial(tmp / "nao-existe.csv", tmp / "revisao.json"),
              J(R"({"aberta": "", "pesquisas": []})"));
    EXPECT_FALSE(fs::exists(bib.indice_path()));
  }

  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  Json indice = bib.garantir_inicial(tmp / "inicial.csv", tmp / "revisao.json");
  ASSERT_EQ(indice["pesquisas"].size(), 1u);
  const Json& e = indice["pesquisas"][0];
  std::string id = e["id"];
  EXPECT_EQ(indice["aberta"], id);
  EXPECT_EQ(id.substr(14), "-rs-seguran-a-no-rs");
  // The keys are collected by walking the entry, which checks their order too. Members that only
  // some entries have, such as "competencia", come after these nine.
  std::vector<std::string> chaves;
  for (auto it = e.begin(); it != e.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"id", "nome", "uf", "limite", "cnaes", "portes",
                                              "empresas", "situacao", "criado_em"}));
  EXPECT_EQ(e["nome"], "Segurança no RS");
  EXPECT_EQ(e["uf"], "RS");
  EXPECT_EQ(e["limite"], 50);
  EXPECT_EQ(e["cnaes"], Json::array());
  EXPECT_EQ(e["portes"], J(R"(["03", "05"])"));
  // An imported file with only a header is still "pronta" and open. A job that ends with the same
  // file is "sem resultado" and is not opened.
  EXPECT_EQ(e["empresas"], 0);
  EXPECT_EQ(e["situacao"], "pronta");
  std::string criado = e["criado_em"];
  // 19 characters of date and time and 6 of offset make the 25.
  EXPECT_EQ(criado.size(), 25u);
  EXPECT_EQ(criado.substr(19), "+00:00");
  EXPECT_EQ(apoio::ler(bib.pasta(id) / ARQUIVO), "cnpj,nome\r\n");
  EXPECT_EQ(apoio::ler(bib.pasta(id) / "revisao.json"), "{\"1\": {\"status\": \"apta\"}}\n");
  EXPECT_EQ(bib.ler(), indice);

  // A library that lists a search is left alone.
  apoio::escrever(tmp / "outro.csv", csv_com(3));
  // The file offered now has three records, so an import or a recount would show as a different
  // index.
  EXPECT_EQ(bib.garantir_inicial(tmp / "outro.csv", tmp / "revisao.json"), indice);
}

namespace {

// The names in `pasta` that begin with `prefixo`.
std::vector<std::string> nomes_com(const fs::path& pasta, const std::string& prefixo) {
  // Asking rfind to look from position 0 compares only the beginning of the name, so a prefix
  // found further on does not match.
  std::vector<std::string> r;
  for (const auto& n : apoio::nomes_em(pasta))
    if (n.rfind(prefixo, 0) == 0) r.push_back(n);
  return r;
}

}  // namespace

// Every search folder carries its own entry, so a damaged index costs
// nothing: at the next start it is set aside with a warning and made again
// from the folders, and the initial CSV is not imported over it.
TEST(GarantirInicial, IndiceDanificadoRefeitoDasPastas) {
  // The first library lives in an inner block and is gone before the index is cut, so the second
  // one can know the searches only from the disk.
  PastaTemporaria tmp;
  apoio::escrever(tmp / "inicial.csv", csv_com(1));
  Json antes;
  {
    Biblioteca bib(tmp / "pesquisas", tmp / "cache");
    bib.garantir_inicial(tmp / "inicial.csv", tmp / "r.json");
    // "Nada" ends without companies and is not opened, so the newest search is not the open one.
    // The rebuilt index must then still point to "Cinco", and not simply to the first of the list.
    for (const char* nome : {"Cinco", "Nada"}) {
      bib.iniciar(nome, "SP", Json(50), PEDIDO_CNAES, Json(),
                  runner_rapido(std::string(nome) == "Cinco" ? csv_com(5) : csv_com(0)));
      bib.aguardar_job();
    }
    antes = bib.ler();
    // Two searches and the initial import make three. Each folder's pesquisa.json must equal its
    // entry in the index, end of the run included, since the rebuilding has nothing else to read.
    ASSERT_EQ(antes["pesquisas"].size(), 3u);
    for (const Json& e : antes["pesquisas"])
      EXPECT_EQ(J(apoio::ler(bib.pasta(e["id"]) / "pesquisa.json")), e) << e["id"];
  }
  const fs::path indice = tmp / "pesquisas" / "indice.json";
  // With three entries the index is much longer than 200 bytes, so the cut leaves an object that
  // is never closed and does not parse.
  const std::string cortado = apoio::ler(indice).substr(0, 200);
  apoio::escrever(indice, cortado);

  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // The warning goes to the error output, which is captured to check that it names the file set
  // aside; someone who wants the damaged index back can then find it.
  testing::internal::CaptureStderr();
  Json depois = bib.garantir_inicial(tmp / "inicial.csv", tmp / "r.json");
  std::string aviso = testing::internal::GetCapturedStderr();
  EXPECT_EQ(depois, antes) << "same searches, same order, the same one open";
  EXPECT_EQ(bib.ler(), antes);
  auto aparte = nomes_com(tmp / "pesquisas", "indice.json.danificado-");
  ASSERT_EQ(aparte.size(), 1u);
  // The name ends with a stamp of date and time. Only its length is compared, because its digits
  // depend on the clock.
  EXPECT_EQ(aparte[0].size(), std::string("indice.json.danificado-20261218-050000").size());
  EXPECT_EQ(apoio::ler(tmp / "pesquisas" / aparte[0]), cortado);
  EXPECT_NE(aviso.find(aparte[0]), std::string::npos) << aviso;

  // Damaged while serving: the next new search keeps every earlier one.
  apoio::escrever(indice, "{\"aberta\": ");
  testing::internal::CaptureStderr();
  bib.iniciar("Outra", "SP", Json(50), PEDIDO_CNAES, Json(), runner_rapido(csv_com(2)));
  bib.aguardar_job();
  testing::internal::GetCapturedStderr();
  Json mais = bib.ler();
  // The new search goes to the front, so each earlier entry is found one place further on.
  ASSERT_EQ(mais["pesquisas"].size(), 4u);
  EXPECT_EQ(mais["pesquisas"][0]["nome"], "Outra");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(mais["pesquisas"][i + 1], antes["pesquisas"][i]);
  EXPECT_EQ(mais["aberta"], mais["pesquisas"][0]["id"]);
  // Two damaged files were set aside in this test, and both must be there: the second may not take
  // the name of the first and write over it.
  EXPECT_EQ(nomes_com(tmp / "pesquisas", "indice.json.danificado-").size(), 2u);
}

// An initial CSV that cannot be imported leaves neither an entry nor a
// folder that no entry lists.
TEST(GarantirInicial, ImportacaoQueFalhaNaoDeixaPasta) {
  PastaTemporaria tmp;
  apoio::escrever(tmp / "inicial.csv", "cnpj\r\n\xe7\r\n");  // Latin-1, not UTF-8
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  EXPECT_EQ(mensagem_de([&] { bib.garantir_inicial(tmp / "inicial.csv", tmp / "r.json"); }),
            "csv invalido");
  // The root may have been created by the attempt, but it must be empty: no search folder, no
  // index and no temporary file.
  EXPECT_TRUE(fs::is_empty(tmp / "pesquisas"));
  EXPECT_EQ(bib.ler(), J(R"({"aberta": "", "pesquisas": []})"));
}

// Two conditions must hold together, an entry in the index and a result file in the folder. Two of
// the refused identifiers below meet only one of them.
TEST(Abrir, SoPesquisaListadaComArquivoDeResultado) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // With nothing open, both readers throw instead of giving a path made from an empty identifier.
  EXPECT_EQ(mensagem_de([&] { bib.csv_aberto(); }), "nenhuma pesquisa aberta");
  EXPECT_THROW(bib.revisao_aberta(), NaoAberta);

  apoio::escrever(tmp / "inicial.csv", csv_com(2));
  std::string inicial = bib.garantir_inicial(tmp / "inicial.csv", tmp / "x.json")["aberta"];
  Json indice = bib.ler();
  // These entries are written straight into the index with only an identifier, which is all that
  // opening needs besides the file.
  indice["pesquisas"].push_back(Json{{"id", "sem-arquivo"}});
  indice["pesquisas"].push_back(Json{{"id", "com-arquivo"}});
  bib.gravar(indice);
  apoio::escrever(tmp / "pesquisas" / "com-arquivo" / ARQUIVO, csv_com(1));
  apoio::escrever(tmp / "pesquisas" / "nao-listada" / ARQUIVO, csv_com(1));

  // In turn: listed without a file, a file without an entry, no identifier, and a path that does
  // lead to an existing result file but has the wrong form. A refusal leaves the search that was
  // open as it is.
  for (std::string id : {"sem-arquivo", "nao-listada", "", "../pesquisas/com-arquivo"}) {
    EXPECT_EQ(mensagem_de([&] { bib.abrir(id); }), "pesquisa invalida") << id;
    EXPECT_EQ(bib.ler()["aberta"], inicial);
  }
  EXPECT_EQ(bib.abrir("com-arquivo")["aberta"], "com-arquivo");
  EXPECT_EQ(bib.ler()["aberta"], "com-arquivo");
  EXPECT_EQ(bib.csv_aberto(), bib.pasta("com-arquivo") / ARQUIVO);
  EXPECT_EQ(bib.revisao_aberta(), bib.pasta("com-arquivo") / "revisao.json");

  // A stored identifier of the wrong form is refused by the readers too.
  indice = bib.ler();
  // Writing the index does not check what it stores, so a value changed on disk could name a
  // folder outside the root. That is why the readers check the identifier again.
  indice["aberta"] = "../fora";
  bib.gravar(indice);
  EXPECT_EQ(mensagem_de([&] { bib.csv_aberto(); }), "pesquisa invalida");
}

// --- the background job ----------------------------------------------------

TEST(Job, ArgumentosDaRodadaESaidaNoColetor) {
  PastaTemporaria tmp;
  ::setenv("QUORVI_ESPELHO", "http://127.0.0.1:9/arquivos", 1);
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  rodada::ArgumentosRodada visto;
  // The arguments are given in their loose forms, " sp", "80.11-1/01" and the number 5, to show
  // that the run receives the normalized ones.
  Json r = bib.iniciar("Vigilância  SP", " sp", Json(7), J(R"(["80.11-1/01", 8012900])"),
                       J(R"([5])"), [&](const rodada::ArgumentosRodada& a, std::ostream& out) {
                         // Copied on the job's thread into a local variable of the test; the wait
                         // below must come before the first read of it, and before the test
                         // returns.
                         visto = a;
                         out << "primeira linha\nsegunda linha\n";
                         return 2;
                       });
  bib.aguardar_job();
  ::unsetenv("QUORVI_ESPELHO");
  std::string id = r["job"]["id"];
  EXPECT_EQ(id.substr(14), "-sp-vigil-ncia-sp");
  EXPECT_EQ(visto.limite, 7);
  EXPECT_EQ(visto.uf, "SP");
  EXPECT_EQ(visto.produto, "Quorvi Pessoval");
  EXPECT_EQ(visto.competencia, "2026-09-14");
  EXPECT_EQ(visto.base, "http://127.0.0.1:9/arquivos");
  EXPECT_EQ(visto.cache, tmp / "cache");
  // pasta() gives a path with its links resolved, and the temporary folder may itself be reached
  // through a link, so the run's path is resolved before the comparison.
  EXPECT_EQ(fs::weakly_canonical(visto.saida), bib.pasta(id));
  EXPECT_FALSE(visto.um_shard);
  EXPECT_EQ(visto.cnaes, (std::vector<std::string>{"8011101", "8012900"}));
  EXPECT_EQ(visto.portes, std::vector<std::string>{"05"});
  Json s = bib.resumo();
  // A run that returns 2 and writes no file is no failure: the error stays empty, and the entry
  // becomes "sem resultado" only because there is nothing to count.
  EXPECT_EQ(s["job"], J(R"({"rodando": false, "id": ")" + id +
                        R"(", "erro": "", "log": ["primeira linha", "segunda linha"], "plataforma_id": ""})"));
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "sem resultado");
}

// The competence a start reads: a day as asked (the mirror is not asked), a
// month or nothing from what the mirror lists; the entry records it after
// the members every entry has, and a malformed one starts nothing.
TEST(Job, CompetenciaPedidaOuAMaisRecenteDoEspelho) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  int perguntas = 0;
  std::vector<std::string> listadas = {"2026-11-10", "2026-10-12", "2026-09-14"};
  // The function reads `listadas` by reference, so the test changes what the mirror answers just
  // by changing the list. The counter tells how often it was asked.
  bib.definir_competencias([&] {
    ++perguntas;
    return listadas;
  });
  struct Caso {
    Json pedida;
    std::string lida;
    int perguntas;
  };
  // Null and the empty string take the newest folder, a month takes the one listed within it
  // (2026-10 gives 2026-10-12), and spaces around a day are trimmed. The list is asked once in
  // each of these cases, the full day included.
  const Caso casos[] = {
      {Json(), "2026-11-10", 1},
      {Json(""), "2026-11-10", 1},
      {Json("2026-10"), "2026-10-12", 1},
      {Json(" 2026-09-14 "), "2026-09-14", 1},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pedida.dump());
    perguntas = 0;
    std::string lida;
    Json r = bib.iniciar("Competencia " + std::to_string(n++), "RS", Json(5), PEDIDO_CNAES, Json(),
                         [&](const rodada::ArgumentosRodada& a, std::ostream&) {
                           lida = a.competencia;
                           return 2;
                         },
                         std::nullopt, Json(), c.pedida);
    bib.aguardar_job();
    EXPECT_EQ(lida, c.lida);
    EXPECT_EQ(perguntas, c.perguntas);
    const Json& entrada = r["pesquisas"][0];
    EXPECT_EQ(entrada["competencia"], c.lida);
    EXPECT_EQ(std::prev(entrada.end()).key(), "competencia");
  }

  // A folder the mirror does not list would only fail the run: refused
  // before anything is created.
  std::size_t antes = bib.ler()["pesquisas"].size();
  // All four are well formed, and only the mirror's list can refuse them. The message is the same
  // as for a malformed value.
  for (const char* ausente : {"2026-08-14", "2026-07", "9999-12-31", "2025-01"}) {
    EXPECT_EQ(mensagem_de([&] {
                bib.iniciar("Ausente", "RS", Json(5), PEDIDO_CNAES, Json(), runner_rapido({}),
                            std::nullopt, Json(), Json(ausente));
              }),
              "competencia invalida")
        << ausente;
  }
  EXPECT_EQ(bib.ler()["pesquisas"].size(), antes);

  // A mirror that lists nothing: the configured default, or the folder as
  // asked.
  listadas.clear();
  // An empty list cannot prove that a folder is missing, so nothing is refused here: the day and
  // even the month "2026-07" reach the run exactly as asked.
  for (const auto& [pedida, esperada] : {std::pair<Json, std::string>{Json(), "2026-09-14"},
                                         {Json("2026-08-14"), "2026-08-14"},
                                         {Json("2026-07"), "2026-07"}}) {
    std::string lida;
    bib.iniciar("Sem lista " + std::to_string(n++), "RS", Json(5), PEDIDO_CNAES, Json(),
                [&](const rodada::ArgumentosRodada& a, std::ostream&) {
                  lida = a.competencia;
                  return 2;
                },
                std::nullopt, Json(), pedida);
    bib.aguardar_job();
    EXPECT_EQ(lida, esperada);
  }

  // Counted again, because the three starts just above each added an entry.
  antes = bib.ler()["pesquisas"].size();
  // A month that does not exist, another order of the date, something after the day, a number and
  // a list. These are refused by form even while the mirror lists nothing and would let a
  // well-formed value through.
  for (const Json& ruim : {Json("2026-13"), Json("14/09/2026"), Json("2026-09-14/x"), Json(202609),
                           Json::array({"2026-09"})}) {
    EXPECT_THROW(bib.iniciar("Ruim", "RS", Json(5), PEDIDO_CNAES, Json(), runner_rapido({}),
                             std::nullopt, Json(), ruim),
                 EntradaInvalida)
        << ruim.dump();
    // The start is repeated because the first check looks only at the type of the exception; this
    // one looks at its message.
    EXPECT_EQ(mensagem_de([&] {
                bib.iniciar("Ruim", "RS", Json(5), PEDIDO_CNAES, Json(), runner_rapido({}),
                            std::nullopt, Json(), ruim);
              }),
              "competencia invalida")
        << ruim.dump();
  }
  EXPECT_EQ(bib.ler()["pesquisas"].size(), antes);
}

TEST(Job, LogMostraAsUltimas12Linhas) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  EXPECT_EQ(bib.resumo()["job"],
            J(R"({"rodando": false, "id": "", "erro": "", "log": [], "plataforma_id": ""})"));
  // Blank lines stand before and after the thirty numbered ones. They take no place in the log, so
  // the last twelve are 19 to 30 and the final empty line does not push out "linha 19".
  std::vector<std::string> linhas = {"", "  "};
  for (int i = 1; i <= 30; ++i) linhas.push_back("linha " + std::to_string(i));
  linhas.push_back("");
  bib.iniciar("Log", "RS", Json(50), PEDIDO_CNAES, Json(), runner_rapido(std::nullopt, linhas));
  bib.aguardar_job();
  Json log = bib.resumo()["job"]["log"];
  ASSERT_EQ(log.size(), 12u);
  EXPECT_EQ(log.front(), "linha 19");
  EXPECT_EQ(log.back(), "linha 30");
}

// The state follows the number of companies in the result file and not the value the run returns:
// "Cinco" returns 2 and is "pronta", "Cabecalho" returns 0 and is "sem resultado".
TEST(Job, FimPelaContagemDoArquivoDeResultado) {
  struct Caso {
    std::string nome;
    Runner runner;
    std::string situacao, erro;
    std::size_t empresas;
    bool abre;
  };
  // The exception carries two texts, and only the first, meant for the person, may reach the job
  // record and the entry. The second holds a path of the server.
  Runner falha = [](const rodada::ArgumentosRodada&, std::ostream& out) -> int {
    out << "baixando Cnaes.zip\n";
    throw FalhaES("Não foi possível baixar Cnaes.zip do espelho do cadastro: a conexão foi recusada.",
                  "nao baixou Cnaes.zip: Failed to connect to /srv/espelho");
  };
  // The system's error code for a full disk is turned into a fixed sentence, so neither the
  // exception's own words nor its path are shown.
  Runner sem_espaco = [](const rodada::ArgumentosRodada&, std::ostream&) -> int {
    throw std::filesystem::filesystem_error("nao foi possivel gravar", "/srv/quorvi/cache/x.zip",
                                            std::make_error_code(std::errc::no_space_on_device));
  };
  // The file is complete before the failure, so its two companies count and the search opens. The
  // job record shows the error, but the entry, being "pronta", does not carry it.
  Runner falha_com_arquivo = [](const rodada::ArgumentosRodada& a, std::ostream&) -> int {
    apoio::escrever(a.saida / ARQUIVO, csv_com(2));
    throw std::runtime_error("disco cheio");
  };
  std::vector<Caso> casos = {
      {"Cinco", runner_rapido(csv_com(5), {}, 2), "pronta", "", 5, true},
      {"Cabecalho", runner_rapido(csv_com(0)), "sem resultado", "", 0, false},
      {"Sem arquivo", runner_rapido(std::nullopt), "sem resultado", "", 0, false},
      // The server's own failure: the search's record says what happened in
      // Portuguese; the library's words and paths stay out of it. A failure
      // without a result is no empty result: its own state, its message on
      // the entry. Rows written before the failure still count.
      {"Falha", falha, "falhou",
       "Não foi possível baixar Cnaes.zip do espelho do cadastro: a conexão foi recusada.", 0, false},
      {"Sem espaco", sem_espaco, "falhou", "O disco do servidor está cheio; nada foi gravado.", 0, false},
      {"Falha com arquivo", falha_com_arquivo, "pronta", "disco cheio", 2, true},
      {"Latin1", runner_rapido(std::string("a\r\n\xe7\r\n")), "falhou", "csv invalido", 0, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    PastaTemporaria tmp;
    Biblioteca bib(tmp / "pesquisas", tmp / "cache");
    // Another search is imported first, so that a run without a result can be seen to leave that
    // one open.
    apoio::escrever(tmp / "inicial.csv", csv_com(1));
    std::string inicial = bib.garantir_inicial(tmp / "inicial.csv", tmp / "r.json")["aberta"];
    Json r = bib.iniciar(c.nome, "RS", Json(50), PEDIDO_CNAES, Json(), c.runner);
    bib.aguardar_job();
    std::string id = r["job"]["id"];
    Json s = bib.resumo();
    EXPECT_EQ(s["job"]["rodando"], false);
    EXPECT_EQ(s["job"]["erro"], c.erro);
    const Json& e = s["pesquisas"][0];
    EXPECT_EQ(e["id"], id);
    EXPECT_EQ(e["situacao"], c.situacao);
    EXPECT_EQ(e["empresas"], c.empresas);
    EXPECT_EQ(s["aberta"], c.abre ? id : inicial);
    EXPECT_EQ(s["pesquisas"].size(), 2u);
    if (c.situacao != "falhou")
      EXPECT_FALSE(e.contains("erro")) << e.dump();
    else
      EXPECT_EQ(e["erro"], c.erro);
    // The next job resets the job record; the failed entry still says why.
    bib.iniciar(c.nome + " depois", "RS", Json(50), PEDIDO_CNAES, Json(), runner_rapido(csv_com(1)));
    bib.aguardar_job();
    // The second start went to the front of the list, which moves the entry under test to position
    // 1.
    const Json depois = bib.ler()["pesquisas"][1];
    EXPECT_EQ(depois["situacao"], c.situacao);
    if (c.situacao == "falhou") EXPECT_EQ(depois["erro"], c.erro);
  }
}

// A job whose end could not be written to the index (the disk is full by
// then) would leave its entry "lendo" for ever: the next summary settles it
// and says why.
TEST(Job, FimNaoGravadoAssentaNaProximaLeitura) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // Held in an optional so that the run can set the limit from its own thread and the test can
  // lift it afterwards.
  std::optional<apoio::LimiteDeArquivo> cheio;  // for the whole process, the job's thread included
  Runner bloqueia = [&](const rodada::ArgumentosRodada& a, std::ostream&) -> int {
    // The result file is written before the limit is set: it must be whole, so that the only thing
    // that fails is the writing of the job's end to the index.
    apoio::escrever(a.saida / ARQUIVO, csv_com(3));
    cheio.emplace(1);
    return 2;
  };
  Json r = bib.iniciar("Presa", "RS", Json(50), PEDIDO_CNAES, Json(), bloqueia);
  bib.aguardar_job();
  // The limit has to be lifted before the summary is asked for, because settling the entry writes
  // the index.
  cheio.reset();
  std::string id = r["job"]["id"];
  // ler() shows the index as it is on the disk, without settling anything. It must be looked at
  // before resumo(), which changes the very state checked here.
  EXPECT_EQ(bib.ler()["pesquisas"][0]["situacao"], "lendo") << "the end was not written";
  EXPECT_EQ(apoio::temporarios_em(tmp / "pesquisas"), std::vector<std::string>{});

  Json s = bib.resumo();
  EXPECT_EQ(s["job"]["rodando"], false);
  EXPECT_NE(s["job"]["erro"], "") << "the person sees why";
  // Both the answer and the stored index are checked: the entry must be settled on the disk, not
  // only in what the summary returns. Its three companies come from counting the result file.
  for (const Json& e : {s["pesquisas"][0], bib.ler()["pesquisas"][0]}) {
    EXPECT_EQ(e["id"], id);
    EXPECT_EQ(e["situacao"], "pronta");
    EXPECT_EQ(e["empresas"], 3);
    EXPECT_EQ(e["erro"], s["job"]["erro"]);
  }
}

// A start whose index cannot be written fails with nothing left behind: no
// job, and no search folder that no entry would ever list.
TEST(Job, InicioSemIndiceGravadoNaoDeixaPasta) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // The root exists from the start, so the limit on writing is what stops this start, and the
  // folder can be listed at the end.
  fs::create_directories(tmp / "pesquisas");
  bool rodou = false;
  Runner anota = [&](const rodada::ArgumentosRodada&, std::ostream&) -> int {
    rodou = true;
    return 0;
  };
  {
    // The limit ends with this block, so the checks that follow run under normal conditions.
    apoio::LimiteDeArquivo cheio(1);  // the rewrite cannot happen
    EXPECT_THROW(bib.iniciar("Presa", "RS", Json(50), PEDIDO_CNAES, Json(), anota), FalhaES);
  }
  // Nothing was started, so this must return at once. Had a job been started all the same, the
  // wait makes sure its run is seen in `rodou`.
  bib.aguardar_job();
  EXPECT_FALSE(rodou);
  EXPECT_EQ(apoio::nomes_em(tmp / "pesquisas"), std::vector<std::string>{});
  EXPECT_EQ(bib.resumo()["job"]["rodando"], false);
}

// An entry left "lendo" by a process that stopped during its run is settled
// when the library is next started, by its result file, and says why.
TEST(Job, EntradaDeProcessoInterrompidoAssentaNaPartida) {
  PastaTemporaria tmp;
  const std::string com = "20250301093456-rs-com", sem = "20250301093457-rs-sem";
  apoio::escrever(tmp / "pesquisas" / com / ARQUIVO, csv_com(2));
  fs::create_directories(tmp / "pesquisas" / sem);
  // The index is written by hand as a stopped process would leave it: two entries still "lendo",
  // one with a result file and one without, and a finished one that has no folder at all.
  apoio::escrever(tmp / "pesquisas" / "indice.json",
                  J(R"({"aberta": "", "pesquisas": [
                        {"id": ")" + sem + R"(", "situacao": "lendo", "empresas": 0},
                        {"id": ")" + com + R"(", "situacao": "lendo", "empresas": 0},
                        {"id": "20250301093455-rs-ok", "situacao": "pronta", "empresas": 7}]})")
                      .dump());
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // There is no CSV to import; the call is made because it is what settles the entries when the
  // library starts.
  Json indice = bib.garantir_inicial(tmp / "nao-existe.csv", tmp / "r.json");
  const std::string motivo =
      "O programa foi fechado enquanto esta pesquisa lia o cadastro. Comece-a de novo.";
  for (const Json& i : {indice, bib.ler()}) {
    EXPECT_EQ(i["pesquisas"][0]["situacao"], "sem resultado");
    EXPECT_EQ(i["pesquisas"][0]["erro"], motivo);
    EXPECT_EQ(i["pesquisas"][1]["situacao"], "pronta");
    EXPECT_EQ(i["pesquisas"][1]["empresas"], 2);
    // Only entries in "lendo" are settled. This one keeps its 7 companies though no file backs
    // them, so a recount of finished searches would show here.
    EXPECT_EQ(i["pesquisas"][2], J(R"({"id": "20250301093455-rs-ok", "situacao": "pronta", "empresas": 7})"));
    // The search with a result becomes "pronta", but it is not opened on its own.
    EXPECT_EQ(i["aberta"], "");
  }
  EXPECT_EQ(bib.resumo()["job"], J(R"({"rodando": false, "id": "", "erro": "", "log": [], "plataforma_id": ""})"))
      << "no job of this process ended";
}

TEST(Job, ResumoDuranteARodadaENovoInicioZeraOAnterior) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // The first job ends with an error and a line in the log, so that there is something for the
  // next start to clear.
  bib.iniciar("Primeira", "RS", Json(50), PEDIDO_CNAES, Json(),
              [](const rodada::ArgumentosRodada&, std::ostream& out) -> int {
                out << "algo\n";
                throw EntradaInvalida("cnae ausente: 8011101");
              });
  bib.aguardar_job();
  EXPECT_EQ(bib.resumo()["job"]["erro"], "cnae ausente: 8011101");

  RodadaPresa trava;
  Json r = bib.iniciar("Segunda", "RS", Json(50), PEDIDO_CNAES, Json(), trava.runner(csv_com(1)));
  // Answered at once: the new entry first in "lendo", the job running, the
  // previous error and lines gone.
  EXPECT_EQ(r["job"]["rodando"], true);
  EXPECT_EQ(r["job"]["erro"], "");
  EXPECT_EQ(r["pesquisas"][0]["situacao"], "lendo");
  EXPECT_EQ(r["pesquisas"][0]["empresas"], 0);
  EXPECT_EQ(r["pesquisas"][0]["cnaes"], PEDIDO_CNAES);
  EXPECT_EQ(r["pesquisas"][0]["portes"], J(R"(["03", "05"])"));
  // The answer is made while the run may already have begun, so the log can hold its first line or
  // nothing yet. After the wait on `chegada` just below, it must hold the line.
  EXPECT_TRUE(r["job"]["log"] == Json::array() || r["job"]["log"] == J(R"(["baixando Estabelecimentos1.zip"])"));
  trava.chegada.wait();
  // Summaries, opens and the index go on while the run holds no lock.
  Json s = bib.resumo();
  EXPECT_EQ(s["job"]["log"], J(R"(["baixando Estabelecimentos1.zip"])"));
  // The entry is listed but its run has not written a result file yet, so it cannot be opened.
  EXPECT_EQ(mensagem_de([&] { bib.abrir(r["job"]["id"]); }), "pesquisa invalida");
  EXPECT_EQ(mensagem_de([&] {
              bib.iniciar("Terceira", "RS", Json(50), PEDIDO_CNAES, Json(), runner_rapido({}));
            }),
            "pesquisa em andamento");
  // The two searches accepted so far: the refused third one left no entry.
  EXPECT_EQ(bib.ler()["pesquisas"].size(), 2u);
  trava.solta.set_value();
  bib.aguardar_job();
  s = bib.resumo();
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "pronta");
  EXPECT_EQ(s["aberta"], r["job"]["id"]);
  // Accepted again once the job has ended.
  bib.iniciar("Terceira", "RS", Json(50), PEDIDO_CNAES, Json(), runner_rapido({}));
  bib.aguardar_job();
  EXPECT_EQ(bib.ler()["pesquisas"].size(), 3u);
}

TEST(Job, DoisIniciosAoMesmoTempoUmSoRoda) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // The accepted run is held until both threads have tried. Otherwise a quick run could end before
  // the second attempt, and both would rightly be accepted.
  RodadaPresa trava;
  std::atomic<int> aceitos{0}, ocupados{0};
  auto tentar = [&](const std::string& nome) {
    try {
      bib.iniciar(nome, "RS", Json(50), PEDIDO_CNAES, Json(), trava.runner());
      ++aceitos;
    } catch (const Ocupado& e) {
      EXPECT_STREQ(e.what(), "pesquisa em andamento");
      ++ocupados;
    }
  };
  std::thread a(tentar, "Alfa"), b(tentar, "Beta");
  a.join();
  b.join();
  EXPECT_EQ(aceitos, 1);
  EXPECT_EQ(ocupados, 1);
  // One entry only: the refused start must not have added its own before finding the job taken.
  EXPECT_EQ(bib.ler()["pesquisas"].size(), 1u);
  trava.solta.set_value();
  bib.aguardar_job();
}

// The hosted platform's starts: never busy, first come first served on the
// job thread, each entry recording who asked; a failing run or a start whose
// folder cannot be made does not stop the ones after it, and a direct start
// cannot jump the queue.
TEST(FilaDeInicios, EsperamNaOrdemEFalhasNaoParamAFila) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  RodadaPresa trava;
  // The list has no lock of its own: the queue's runs come one after another on a single thread,
  // and the test reads it only after aguardar_job.
  std::vector<std::string> ordem;  // written by the job thread only
  // Wraps a run so that it notes its name before it begins. The name and the run are copied
  // because a waiting start is called long after this function has returned; only `ordem` is
  // shared.
  auto anota = [&](std::string nome, Runner depois) -> Runner {
    return [&ordem, nome, depois](const rodada::ArgumentosRodada& a, std::ostream& out) {
      ordem.push_back(nome);
      return depois(a, out);
    };
  };
  Json r = bib.enfileirar("ana@x.com", "Alfa", "RS", Json(5), PEDIDO_CNAES, Json(), Json(), Json(),
                          Json(), anota("Alfa", trava.runner(csv_com(2))));
  // Position 0 means that the start runs at once. A running job is not part of "fila", so the
  // first one to wait has position 1.
  EXPECT_EQ(r["posicao"], 0);
  EXPECT_EQ(r["job"]["rodando"], true);
  EXPECT_EQ(r["job"]["dono"], "ana@x.com");
  EXPECT_EQ(r["fila"], Json::array());
  EXPECT_EQ(r["pesquisas"][0]["dono"], "ana@x.com");
  // Alfa is now certain to be holding the job thread, so the starts that follow have to wait.
  trava.chegada.wait();

  Runner falha = [](const rodada::ArgumentosRodada&, std::ostream&) -> int {
    throw EntradaInvalida("cnae ausente: 8011101");
  };
  r = bib.enfileirar("bia@x.com", "Beta", "SC", Json(3), PEDIDO_CNAES, Json(), Json(), Json(), Json(),
                     anota("Beta", falha));
  EXPECT_EQ(r["posicao"], 1);
  r = bib.enfileirar("caio@x.com", "Gama", "PR", Json(7), PEDIDO_CNAES, Json(), Json(), Json(), Json(),
                     anota("Gama", runner_rapido(csv_com(4))));
  EXPECT_EQ(r["posicao"], 2);
  // Validation still answers at once, and a refused request takes no place.
  EXPECT_EQ(mensagem_de([&] {
              bib.enfileirar("bia@x.com", "Delta", "XX", Json(5), PEDIDO_CNAES, Json());
            }),
            "uf invalida");
  EXPECT_EQ(mensagem_de([&] {
              bib.iniciar("Direta", "RS", Json(50), PEDIDO_CNAES, Json(), runner_rapido({}));
            }),
            "pesquisa em andamento");
  Json s = bib.resumo(true);
  EXPECT_EQ(s["job"]["dono"], "ana@x.com");
  // Two and not three: Delta was refused by its state and the direct start by the running job, and
  // neither took a place.
  ASSERT_EQ(s["fila"].size(), 2u);
  EXPECT_EQ(s["fila"][0]["posicao"], 1);
  EXPECT_EQ(s["fila"][0]["dono"], "bia@x.com");
  EXPECT_EQ(s["fila"][0]["nome"], "Beta");
  EXPECT_EQ(s["fila"][0]["uf"], "SC");
  EXPECT_EQ(s["fila"][0]["limite"], 3);
  EXPECT_TRUE(s["fila"][0]["pedido_em"].is_string());
  EXPECT_EQ(s["fila"][1]["posicao"], 2);
  EXPECT_EQ(s["fila"][1]["dono"], "caio@x.com");
  // Waiting starts have no folder nor entry yet; the plain summary is as ever.
  EXPECT_EQ(bib.ler()["pesquisas"].size(), 1u);
  EXPECT_FALSE(bib.resumo().contains("fila"));
  EXPECT_FALSE(bib.resumo()["job"].contains("dono"));

  trava.solta.set_value();
  bib.aguardar_job();  // waits for the whole queue
  EXPECT_EQ(ordem, (std::vector<std::string>{"Alfa", "Beta", "Gama"}));
  // The job record belongs to the last job that ran, Gama, so it shows no error. Beta's failure is
  // found only on Beta's own entry.
  s = bib.resumo(true);
  EXPECT_EQ(s["job"]["rodando"], false);
  EXPECT_EQ(s["job"]["dono"], "caio@x.com");
  EXPECT_EQ(s["job"]["erro"], "");
  EXPECT_EQ(s["fila"], Json::array());
  const Json& lista = s["pesquisas"];
  ASSERT_EQ(lista.size(), 3u);
  struct Esperado {
    std::string nome, dono, situacao;
    int empresas;
  };
  // An entry is made when its turn comes and goes to the front, so the list is the reverse of the
  // order in which they ran.
  const std::vector<Esperado> esperados = {{"Gama", "caio@x.com", "pronta", 4},
                                           {"Beta", "bia@x.com", "falhou", 0},
                                           {"Alfa", "ana@x.com", "pronta", 2}};
  for (std::size_t i = 0; i < esperados.size(); ++i) {
    EXPECT_EQ(lista[i]["nome"], esperados[i].nome);
    EXPECT_EQ(lista[i]["dono"], esperados[i].dono);
    EXPECT_EQ(lista[i]["situacao"], esperados[i].situacao);
    EXPECT_EQ(lista[i]["empresas"], esperados[i].empresas);
  }
  EXPECT_EQ(s["aberta"], lista[0]["id"]);
  // With nothing running a direct start is accepted again.
  bib.iniciar("Direta", "RS", Json(50), PEDIDO_CNAES, Json(), runner_rapido({}));
  bib.aguardar_job();
}

// A waiting start whose folder cannot be made when its turn comes is given
// up with the reason in the job record; the next one still runs.
TEST(FilaDeInicios, InicioQueNaoCriaPastaCedeAVez) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  RodadaPresa trava;
  bib.enfileirar("ana@x.com", "Alfa", "RS", Json(5), PEDIDO_CNAES, Json(), Json(), Json(), Json(),
                 trava.runner());
  trava.chegada.wait();
  // The comma in the two runs below sets the flag and then returns 0. Neither writes a result
  // file, because only whether they were called matters here.
  std::atomic<bool> rodou_beta{false}, rodou_gama{false};
  bib.enfileirar("bia@x.com", "Beta", "RS", Json(5), PEDIDO_CNAES, Json(), Json(), Json(), Json(),
                 [&](const rodada::ArgumentosRodada&, std::ostream&) { return rodou_beta = true, 0; });
  bib.enfileirar("caio@x.com", "Gama", "RS", Json(5), PEDIDO_CNAES, Json(), Json(), Json(), Json(),
                 [&](const rodada::ArgumentosRodada&, std::ostream&) { return rodou_gama = true, 0; });
  // Every identifier Beta could take within the next seconds is a file.
  const std::time_t agora = std::time(nullptr);
  // For each of four seconds the plain identifier and "-2" to "-1000" are taken, 1000 names a
  // second. The local time is used because the library's stamp is local. Beta's turn must come
  // within these four seconds, which the held run allows.
  for (int d = 0; d < 4; ++d) {
    const std::time_t t = agora + d;
    char carimbo[16];
    std::strftime(carimbo, sizeof carimbo, "%Y%m%d%H%M%S", std::localtime(&t));
    const std::string base = std::string(carimbo) + novo_id("Beta", "RS").substr(14);
    apoio::escrever(tmp / "pesquisas" / base, "");
    for (int k = 2; k <= 1000; ++k) apoio::escrever(tmp / "pesquisas" / (base + "-" + std::to_string(k)), "");
  }
  // Alfa is released only now, when the names are in place, so Beta cannot get a folder before
  // them.
  trava.solta.set_value();
  bib.aguardar_job();
  EXPECT_FALSE(rodou_beta);
  EXPECT_TRUE(rodou_gama);
  Json s = bib.resumo(true);
  // Gama's job has replaced the record that held Beta's reason by the time this is read.
  EXPECT_EQ(s["job"]["dono"], "caio@x.com");
  EXPECT_EQ(s["pesquisas"][0]["nome"], "Gama");
  // Alfa and Gama: a start that never got its folder has no entry either.
  EXPECT_EQ(s["pesquisas"].size(), 2u);
}

// Identifiers are the local second plus the name: the same name and state
// twice within one second meet an identifier already taken. A new search, a
// receipt and the initial import then take the next free one, "-2", "-3"...
// after the slug, instead of failing.
TEST(Biblioteca, IdentificadorTomadoLevaOProximoLivre) {
  const std::string nome = "Segurança no RS";
  const std::string resto = novo_id(nome, "RS").substr(14);  // "-rs-seguran-a-no-rs"
  struct Caso {
    std::string forma;
    int tomados;  // of the identifier, then "-2", "-3"...
  };
  // With one identifier taken the next free one ends in "-2", with three in "-4". The larger
  // counts show that the search goes on past the first suffix.
  for (const Caso& c : std::vector<Caso>{{"iniciar", 1}, {"iniciar", 2}, {"receber", 1}, {"receber", 3},
                                         {"importar", 1}}) {
    SCOPED_TRACE(c.forma + " " + std::to_string(c.tomados));
    PastaTemporaria tmp;
    const fs::path raiz = tmp / "pesquisas";
    Biblioteca bib(raiz, tmp / "cache");
    // Every second the call may fall into has its identifiers taken: the ten
    // minutes ahead, more than any run of this test can take however loaded
    // the machine, so the outcome never depends on how fast it runs.
    std::set<std::string> tomados;
    const auto agora = std::chrono::system_clock::now();
    for (int s = 0; s < 600; ++s) {
      std::time_t t = std::chrono::system_clock::to_time_t(agora + std::chrono::seconds(s));
      std::tm local{};
      localtime_r(&t, &local);
      char carimbo[16];
      std::strftime(carimbo, sizeof carimbo, "%Y%m%d%H%M%S", &local);
      for (int k = 1; k <= c.tomados; ++k) {
        // The first identifier has no number and the second is "-2"; there is never a "-1".
        std::string id = carimbo + resto + (k == 1 ? "" : "-" + std::to_string(k));
        fs::create_directories(raiz / id);
        tomados.insert(id);
      }
    }
    std::string id;
    if (c.forma == "iniciar") {
      bib.iniciar(nome, "RS", Json(50), PEDIDO_CNAES, Json(), runner_rapido(csv_com(2)));
      bib.aguardar_job();
      id = bib.resumo()["job"]["id"];
      EXPECT_EQ(bib.resumo()["job"]["erro"], "");
    } else if (c.forma == "receber") {
      // The package is built in memory with its description and result file, as another library
      // would send it.
      id = bib.receber(apoio::zip_em_memoria(
                           {{"meta.json", R"({"nome": "Segurança no RS", "uf": "RS", "limite": 50, "cnaes": ["8011101"]})"},
                            {"seguranca-rs.csv", csv_com(2)}}))["pesquisas"][0]["id"];
    } else {
      apoio::escrever(tmp / "inicial.csv", csv_com(2));
      id = bib.garantir_inicial(tmp / "inicial.csv", tmp / "revisao.json")["aberta"];
    }
    // The number expected is one more than those taken: 3 taken give "-4".
    const std::string sufixo = "-" + std::to_string(c.tomados + 1);
    ASSERT_GT(id.size(), sufixo.size());
    EXPECT_EQ(id.substr(id.size() - sufixo.size()), sufixo) << id;
    // The suffix is removed and the one before it put back, and that name must be among those
    // taken. An identifier ending in "-4" must have its "-3" in the set, for the same second, so
    // no free number was skipped.
    EXPECT_EQ(tomados.count(id.substr(0, id.size() - sufixo.size()) + (c.tomados == 1 ? "" : "-" + std::to_string(c.tomados))), 1u) << id;
    EXPECT_NO_THROW(bib.pasta(id));
    EXPECT_EQ(bib.ler()["pesquisas"][0]["id"], id);
    EXPECT_EQ(bib.ler()["pesquisas"][0]["empresas"], 2);
    EXPECT_TRUE(fs::exists(raiz / id / ARQUIVO));
    // The folders that were there are left as they were.
    for (const auto& t : tomados) EXPECT_TRUE(fs::is_empty(raiz / t)) << t;
  }
}

TEST(Job, PublicacaoSemPlataformaTerminaComErro) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // The real upload client, with nothing listening at the address.
  Json r = bib.iniciar("Publicar", "RS", Json(50), PEDIDO_CNAES, Json(), runner_rapido(csv_com(3)),
                       J(R"({"base": "http://127.0.0.1:1", "token": "t"})"));
  bib.aguardar_job();
  Json s = bib.resumo();
  EXPECT_EQ(s["job"]["rodando"], false);
  // Only the beginning is compared; what follows is the reason the connection failed, which can
  // differ between systems.
  EXPECT_EQ(s["job"]["erro"].get<std::string>().rfind("Não foi possível falar com a plataforma: ", 0), 0u)
      << s["job"]["erro"];
  EXPECT_EQ(s["job"]["plataforma_id"], "");
  // The search was finished before the upload was tried, so a failed upload takes away neither its
  // state nor its place as the open one.
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "pronta");
  EXPECT_EQ(s["aberta"], r["job"]["id"]);
}

TEST(Job, PublicacaoComEnviador) {
  PastaTemporaria tmp;
  Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  // The sender is held in the middle of the upload, so that the library can be looked at between
  // the end of the run and the end of the job.
  std::promise<void> solta;
  auto sinal = solta.get_future().share();
  std::promise<void> chegou;
  Json meta_visto;
  std::string base_vista, token_visto;
  fs::path pasta_vista;
  // The sender writes to the test's variables from the job's thread, and they are compared only
  // after aguardar_job. These references must stay valid until the job has ended.
  bib.definir_enviador([&](const fs::path& pasta, const Json& meta, const std::string& base,
                           const std::string& token) {
    meta_visto = meta;
    base_vista = base;
    token_visto = token;
    pasta_vista = pasta;
    chegou.set_value();
    sinal.wait();
    return J(R"({"aberta": "20250101000000-rs-plataforma"})");
  });
  Json r = bib.iniciar("Publicar", "RS", Json(9), PEDIDO_CNAES, J("[3]"), runner_rapido(csv_com(3)),
                       J(R"({"base": "http://127.0.0.1:1", "token": "segredo"})"));
  chegou.get_future().wait();
  // The upload holds no lock: the finished entry shows while the job runs.
  Json s = bib.resumo();
  // The job counts as running until the upload ends, though its search is already complete and
  // open.
  EXPECT_EQ(s["job"]["rodando"], true);
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "pronta");
  EXPECT_EQ(s["aberta"], r["job"]["id"]);
  solta.set_value();
  bib.aguardar_job();
  s = bib.resumo();
  // The identifier comes from "aberta" in the platform's answer, and it is not the local one.
  EXPECT_EQ(s["job"]["plataforma_id"], "20250101000000-rs-plataforma");
  EXPECT_EQ(s["job"]["erro"], "");
  // The description holds the five members of the request in their normalized form, the size 3 as
  // "03". The local identifier, state and count are not among them.
  EXPECT_EQ(meta_visto, J(R"({"nome": "Publicar", "uf": "RS", "limite": 9, "cnaes": ["8011101"], "portes": ["03"]})"));
  EXPECT_EQ(base_vista, "http://127.0.0.1:1");
  EXPECT_EQ(token_visto, "segredo");
  EXPECT_EQ(pasta_vista, bib.pasta(r["job"]["id"]));

  // A refused upload leaves the local search as it is and shows the message.
  bib.definir_enviador([](const fs::path&, const Json&, const std::string&, const std::string&) -> Json {
    throw FalhaPlataforma("Não foi possível falar com a plataforma: recusado");
  });
  r = bib.iniciar("Outra", "RS", Json(9), PEDIDO_CNAES, Json(), runner_rapido(csv_com(1)),
                  J(R"({"base": "http://127.0.0.1:1", "token": "t"})"));
  bib.aguardar_job();
  s = bib.resumo();
  EXPECT_EQ(s["job"]["erro"], "Não foi possível falar com a plataforma: recusado");
  EXPECT_EQ(s["job"]["plataforma_id"], "");
  EXPECT_EQ(s["pesquisas"][0]["situacao"], "pronta");
  EXPECT_EQ(s["aberta"], r["job"]["id"]);
}

TEST(Job, BibliotecaDestruidaDuranteARodadaNaoETocada) {
  PastaTemporaria tmp;
  // Held by a pointer so that the test can end the library's life while its run is still going.
  auto bib = std::make_unique<Biblioteca>(tmp / "pesquisas", tmp / "cache");
  RodadaPresa trava;
  std::atomic<bool> terminou{false};
  // The held run is wrapped so that `terminou` is set only after its result file is written; the
  // test then knows that the run itself has ended.
  Runner interno = trava.runner(csv_com(4));
  bib->iniciar("Interrompida", "RS", Json(50), PEDIDO_CNAES, Json(),
               [&](const rodada::ArgumentosRodada& a, std::ostream& out) {
                 int r = interno(a, out);
                 terminou = true;
                 return r;
               });
  trava.chegada.wait();
  // The path is taken now, since the library can no longer be asked for it afterwards.
  fs::path indice = bib->indice_path();
  // The run is released only on the next line, so the destructor must return without waiting for
  // it: one that joined the job's thread would hang here.
  bib.reset();  // the process is ending while the run goes on
  trava.solta.set_value();
  while (!terminou) std::this_thread::yield();
  // `terminou` is set just before the run returns, and the job's thread still has its ending to go
  // through. The pause gives a forbidden write time to happen; with four companies in the file it
  // would show as "pronta".
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The entry stays "lendo": nothing wrote to the index after the library ended.
  EXPECT_EQ(Json::parse(apoio::ler(indice))["pesquisas"][0]["situacao"], "lendo");
}
