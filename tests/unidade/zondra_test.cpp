// Public web search: names and queries, the people rules, matching, network
// classification and profile choice, and the whole search against a
// loopback Zondra (order of the questions, failures, the record).
#include <gtest/gtest.h>

#include <cstdlib>

#include "apoio/apoio.h"
#include "apoio/servicos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/ajustes.h"
#include "prospeccao/enriquecimento/zondra.h"

using namespace prospeccao;
using apoio::ServicosFalsos;

namespace {

// Builds one raw search hit with the keys the service uses. The snippet key is present even when
// no text is given, so a test that needs a hit without it has to build the object by hand.
Json hit(const std::string& titulo, const std::string& url, const std::string& trecho = "") {
  return Json{{"title", titulo}, {"url", url}, {"snippet", trecho}};
}

// Search result records as listar_resultados makes them.
Json registros(const std::vector<Json>& hits, const std::string& provedor = "falso") {
  // Goes through listar_resultados instead of writing records by hand, so the classification and
  // profile tests read the same record shape that a real reply produces.
  return zondra::listar_resultados(Json{{"results", hits}, {"provider", provedor}});
}

// Keeps the order of the list, so comparing its result checks the ranking of the people as well as
// which ones were kept.
std::vector<std::string> nomes(const Json& pessoas) {
  std::vector<std::string> r;
  for (const Json& p : pessoas) r.push_back(p["nome"].get<std::string>());
  return r;
}

// Returns the keys in the order they are stored. The expected lists below are not alphabetical, so
// these checks also fix the field order of the written record.
std::vector<std::string> chaves(const Json& j) {
  std::vector<std::string> r;
  for (auto it = j.begin(); it != j.end(); ++it) r.push_back(it.key());
  return r;
}

// The company shared by the tests. Its partner fields are empty on purpose: a test that needs a
// partner copies the object and fills them in, which leaves this one unchanged for the others.
const Json ALFA = {{"cnpj", "12345678000190"},
                   {"razao_social", "ALFA SEGURANCA PATRIMONIAL LTDA"},
                   {"municipio", "PORTO ALEGRE"},
                   {"uf", "RS"},
                   {"socio_nome", ""},
                   {"socio_qualificacao", ""}};

}  // namespace

TEST(Zondra, NomesCurtosEPessoais) {
  // Company-form words are dropped, punctuation splits words, and at most two words remain: "A.B.
  // VIGILANCIA/ME" gives A, B and VIGILANCIA, of which the first two stay. "LTDA ME" comes back
  // whole, because dropping both words would leave nothing to search for.
  const std::pair<std::string, std::string> curtos[] = {
      {"ALFA SEGURANCA PATRIMONIAL LTDA", "ALFA SEGURANCA"},
      {"LTDA ME", "LTDA ME"},
      {"  CIA. SUL SEGURANÇA-EIRELI ", "SUL SEGURANÇA"},
      {"A.B. VIGILANCIA/ME", "A B"},
      {"Limitada EPP Órion", "Órion"},
      {"", ""},
  };
  for (const auto& [nome, curto] : curtos) EXPECT_EQ(zondra::nome_busca(nome), curto) << nome;
  // Only the first and last words are kept and a hyphen counts as a space, so "MARIA-JOSÉ DA
  // SILVA" becomes "MARIA SILVA". A single word must not be doubled into "ANA ANA".
  const std::pair<std::string, std::string> pessoais[] = {
      {"ANA MARIA DE TAL", "ANA TAL"},
      {"JOSE-CARLOS", "JOSE CARLOS"},
      {"  ANA   TAL ", "ANA TAL"},
      {"ANA", "ANA"},
      {"MARIA-JOSÉ DA SILVA", "MARIA SILVA"},
  };
  for (const auto& [nome, pessoal] : pessoais) EXPECT_EQ(zondra::nome_pessoal(nome), pessoal) << nome;
}

TEST(Zondra, Consultas) {
  Json q = zondra::consultas(ALFA);
  // The first two queries quote the full legal name for an exact match, while the two network
  // queries use the unquoted short name, since pages there seldom carry the legal form.
  EXPECT_EQ(q, (Json{{"site", "\"ALFA SEGURANCA PATRIMONIAL LTDA\" PORTO ALEGRE RS"},
                     {"quadro", "\"ALFA SEGURANCA PATRIMONIAL LTDA\" funcionários colaboradores"},
                     {"linkedin", "ALFA SEGURANCA site:linkedin.com/company"},
                     {"redes", "ALFA SEGURANCA (site:instagram.com OR site:facebook.com)"}}));
  // The profile query quotes the shortened personal name and adds just the first word of the
  // company, ALFA, as the brand.
  EXPECT_EQ(zondra::consulta_perfil("ANA MARIA DE TAL", "ALFA SEGURANCA PATRIMONIAL LTDA"),
            "\"ANA TAL\" ALFA linkedin");
  // Empty municipality and state are left out; an empty name stays quoted.
  EXPECT_EQ(zondra::consultas(Json{{"razao_social", " "}, {"municipio", " "}})["site"], "\"\"");
  // A company without any word gives the profile query no brand.
  EXPECT_EQ(zondra::consulta_perfil("ANA DE TAL", ""), "\"ANA TAL\" linkedin");
}

TEST(Zondra, Pessoas) {
  struct Caso {
    const char* nome;
    Json socios;
    std::vector<std::string> esperados;
  };
  // Makes one partner record with both fields set. The case of a missing qualification is checked
  // apart, at the end of the test.
  auto s = [](const char* nome, const char* q) { return Json{{"nome", nome}, {"qualificacao", q}}; };
  // Each list fixes one rule of the selection. In the first, the two spellings differ only in
  // letter case and count as one person; the first spelling is expected even though the second
  // entry is the administrator. In the list of six, nobody is promoted, so the cut at four follows
  // the order given.
  const Caso casos[] = {
      {"mesma pessoa duas vezes: a primeira fica",
       Json::array({s("MARIA DE TAL", "Sócia"), s("Maria de Tal", "Sócio-Administrador")}),
       {"MARIA DE TAL"}},
      {"administrador primeiro; empresa, mascarado e nome curto fora",
       Json::array({s("ANA DE TAL", "Sócio"), s("BRUNO DE TAL", "Administrador"),
                    s("XYZ PARTICIPACOES LTDA", "Sócio"), s("CARLA *** TAL", "Sócio"), s("JOSE", "Sócio")}),
       {"BRUNO DE TAL", "ANA DE TAL"}},
      {"seis sem administrador: as quatro primeiras",
       Json::array({s("PESSOA UM", ""), s("PESSOA DOIS", ""), s("PESSOA TRES", ""), s("PESSOA QUATRO", ""),
                    s("PESSOA CINCO", ""), s("PESSOA SEIS", "")}),
       {"PESSOA UM", "PESSOA DOIS", "PESSOA TRES", "PESSOA QUATRO"}},
      {"sinais de pessoa juridica e elementos que nao sao objetos",
       Json::array({s("ALFA S/A", ""), s("BETA S.A. HOLDING", ""), "texto", 3,
                    s("SOCIEDADE GAMA", ""), s("  ÉDER SILVA  ", "Administrador")}),
       {"ÉDER SILVA"}},
      {"sequencia ausente", Json(), {}},
  };
  for (const auto& c : casos) EXPECT_EQ(nomes(zondra::pessoas(c.socios)), c.esperados) << c.nome;
  // The name is trimmed and the absent qualification becomes an empty string, so later code can
  // read both fields without testing for them.
  Json p = zondra::pessoas(Json::array({Json{{"nome", " ANA DE TAL "}}}));
  EXPECT_EQ(p, Json::array({{{"nome", "ANA DE TAL"}, {"qualificacao", ""}}}));
}

TEST(Zondra, Correspondencias) {
  // Words are lowercased, lose their accents and split at hyphens and slashes. With a minimum of 5
  // letters, "alfa" and "sul" fall out.
  EXPECT_EQ(zondra::_tokens("Alfa Segurança-Patrimonial/Sul Ltda S.A.", 5),
            (std::vector<std::string>{"seguranca", "patrimonial"}));
  // With a minimum of 4, "ltda" is still dropped as a company form although it is long enough,
  // while "s.a." stays: the dots are not separators and count towards its four characters.
  EXPECT_EQ(zondra::_tokens("Alfa Segurança Ltda S.A.", 4), (std::vector<std::string>{"alfa", "seguranca", "s.a."}));

  // Shared by two tables below. The last field is the expected answer of whichever function the
  // table is run through, menciona or confere_pessoa.
  struct Caso {
    const char* nome;
    const char* texto;
    bool menciona;
  };
  // One matching word is enough, but "Alfa" alone does not count for the full name: that name has
  // words of 5 letters or more, and the shorter ones are looked at only when there are none.
  const Caso mencoes[] = {
      {"ALFA SEGURANCA PATRIMONIAL LTDA", "Alfa Vigilância", false},
      {"ALFA SEGURANCA PATRIMONIAL LTDA", "Alfa Segurança | LinkedIn", true},
      {"ALFA SEGURANCA PATRIMONIAL LTDA", "Vigilância patrimonial em Porto Alegre", true},
      {"ALFA LTDA", "Alfa no Instagram", true},  // no word of 5: words of 4
      {"XY ME", "XY ME", false},                 // no word of 4 either: never mentioned
      {"EMPRESA SOCIEDADE", "empresa sociedade", false},
  };
  for (const auto& c : mencoes) EXPECT_EQ(zondra::menciona(c.nome, c.texto), c.menciona) << c.nome << " / " << c.texto;

  // With two or more words, the first and last must both appear and the middle ones may be
  // missing: "Ana de Tal" confirms "ANA MARIA DE TAL", while "Ana Souza" does not confirm "ANA DE
  // TAL".
  const Caso pessoas[] = {
      {"ANA DE TAL", "Ana Tal - Diretora - Alfa", true},
      {"ANA DE TAL", "Ana Souza - Alfa", false},
      {"ANA MARIA DE TAL", "Ana de Tal", true},
      {"JOÃO", "joao silva", true},        // one word: the mention test of the name
      {"JOÃO", "joana silva", false},
      {"JO DA", "jo da silva", false},     // no word of 3: no word to mention
  };
  for (const auto& c : pessoas)
    EXPECT_EQ(zondra::confere_pessoa(c.nome, c.texto), c.menciona) << c.nome << " / " << c.texto;

  // Upper case and accents make no difference. "Quadro" by itself proves nothing, as the last
  // check shows with a text about partners instead of staff.
  EXPECT_TRUE(zondra::cita_quadro("Temos 50 FUNCIONÁRIOS"));
  EXPECT_TRUE(zondra::cita_quadro("Quadro de pessoal"));
  EXPECT_TRUE(zondra::cita_quadro("colaboradores"));
  EXPECT_FALSE(zondra::cita_quadro("Quadro societário"));
}

TEST(Zondra, ClassificarRedes) {
  const std::string nome = "ALFA SEGURANCA PATRIMONIAL LTDA";
  // The hits that must be refused come first: a page whose title does not match the name, a share
  // link, a login link and two bare home pages. If one were accepted, it would take its network's
  // place ahead of the right page. Two LinkedIn pages then match, and the earlier one has to win.
  Json r = registros({
      hit("Alfa Vigilância", "https://www.linkedin.com/company/alfa-vigilancia"),
      hit("Alfa Segurança", "https://www.facebook.com/sharer/sharer.php?u=x"),
      hit("Alfa Segurança", "https://www.facebook.com/login/?next=alfa"),
      hit("Alfa Segurança", "https://www.instagram.com/"),
      hit("Alfa Segurança", "https://instagram.com"),
      hit("Alfa Segurança Patrimonial", "https://BR.LinkedIn.com/company/Alfa-Seguranca"),
      hit("Alfa Segurança no LinkedIn", "https://www.linkedin.com/company/alfa-2"),
      hit("Alfa Segurança (@alfaseg)", "https://www.instagram.com/alfaseg/"),
      hit("Alfa Segurança", "https://www.facebook.com/alfaseguranca"),
  });
  Json achados = zondra::classificar_redes(r, nome);
  // ASSERT rather than EXPECT, because the checks below index the first three entries.
  ASSERT_EQ(achados.size(), 3u) << achados.dump();
  EXPECT_EQ(achados[0]["rede"], "LinkedIn");
  EXPECT_EQ(achados[0]["url"], "https://BR.LinkedIn.com/company/Alfa-Seguranca") << "url kept as it came";
  // The network name is added after the five fields of the search record, which are kept as they
  // were.
  EXPECT_EQ(chaves(achados[0]), (std::vector<std::string>{"titulo", "url", "trecho", "provedor", "erro", "rede"}));
  EXPECT_EQ(achados[1]["rede"], "Instagram");
  EXPECT_EQ(achados[1]["url"], "https://www.instagram.com/alfaseg/");
  EXPECT_EQ(achados[2]["rede"], "Facebook");
  EXPECT_EQ(achados[2]["url"], "https://www.facebook.com/alfaseguranca");

  // Raw hits (with "title") are read too; one hit may serve two networks.
  Json cru = Json::array({hit("Alfa Segurança", "https://x.com/?a=linkedin.com/company/alfa&b=facebook.com/alfa")});
  // The single address contains both a LinkedIn and a Facebook path in its query string, so the
  // same hit must be reported once for each network.
  Json dois = zondra::classificar_redes(cru, nome);
  ASSERT_EQ(dois.size(), 2u);
  EXPECT_EQ(dois[0]["rede"], "LinkedIn");
  EXPECT_EQ(dois[1]["rede"], "Facebook");
}

TEST(Zondra, EscolherPerfil) {
  const std::string empresa = "ALFA SEGURANCA PATRIMONIAL LTDA";
  // Each of the first three hits fails in one way: a company page, another person, and the right
  // person at another company. The last names the company only in its snippet and has an
  // upper-case address, so both must be handled for it to be chosen.
  Json r = registros({
      hit("Ana Tal - Alfa Segurança", "https://www.linkedin.com/company/alfa"),
      hit("Ana Souza - Alfa Segurança", "https://br.linkedin.com/in/ana-souza"),
      hit("Ana Tal - Beta Vigilância", "https://br.linkedin.com/in/ana-tal-beta"),
      hit("Ana Tal", "https://BR.LINKEDIN.COM/IN/ana-tal", "Gerente na Alfa Segurança"),
  });
  EXPECT_EQ(zondra::escolher_perfil(r, "ANA DE TAL", empresa)["url"], "https://BR.LINKEDIN.COM/IN/ana-tal");
  // Without a person or a company the first personal profile serves.
  EXPECT_EQ(zondra::escolher_perfil(r, "", "")["url"], "https://br.linkedin.com/in/ana-souza");

  // When no hit qualifies, the result is a record with empty fields that still names the provider,
  // so the reader can tell which engine was asked.
  Json nenhum = zondra::escolher_perfil(registros({hit("Ana Tal", "https://www.linkedin.com/company/alfa")}, "motor-x"),
                                        "ANA DE TAL", empresa);
  EXPECT_EQ(nenhum, (Json{{"titulo", ""}, {"url", ""}, {"trecho", ""}, {"provedor", "motor-x"}, {"erro", nullptr}}));
  Json vazio = zondra::escolher_perfil(Json::array(), "ANA DE TAL", empresa);
  EXPECT_EQ(vazio["provedor"], "");
  EXPECT_TRUE(vazio["erro"].is_null());
}

TEST(Zondra, LeituraDasRespostas) {
  // Mixes a complete hit, an element that is not an object and a hit with only an address,
  // together with an error object that arrives beside usable results.
  Json resposta = {{"results", Json::array({hit("T", "https://a"), "lixo", Json{{"url", "https://b"}}})},
                   {"provider", "motor-x"},
                   {"error", {{"motor-y", "cota esgotada"}}}};
  // Takes the first result and carries the error through with its structure intact instead of
  // turning it into text.
  Json primeiro = zondra::ler_busca(resposta);
  EXPECT_EQ(primeiro, (Json{{"titulo", "T"}, {"url", "https://a"}, {"trecho", ""}, {"provedor", "motor-x"},
                            {"erro", {{"motor-y", "cota esgotada"}}}}));
  Json todos = zondra::listar_resultados(resposta);
  ASSERT_EQ(todos.size(), 2u) << "elements that are not objects are skipped";
  EXPECT_EQ(todos[1]["url"], "https://b");
  EXPECT_EQ(todos[1]["titulo"], "");

  // A missing list, a null one and an empty one all mean "nothing found": they give an empty
  // record and an empty list, not a failure.
  for (const Json& sem : {Json::object(), Json{{"results", nullptr}}, Json{{"results", Json::array()}}}) {
    Json r = zondra::ler_busca(sem);
    EXPECT_EQ(r["url"], "");
    EXPECT_EQ(r["provedor"], "");
    EXPECT_TRUE(r["erro"].is_null());
    EXPECT_EQ(zondra::listar_resultados(sem), Json::array());
  }
  // A list of the wrong type is a broken reply and must not pass for an empty search. The same
  // holds when the only element is not an object, although listar_resultados skips such elements.
  EXPECT_THROW(zondra::ler_busca(Json{{"results", "muitos"}}), FalhaServico);
  EXPECT_THROW(zondra::ler_busca(Json{{"results", Json::array({"lixo"})}}), FalhaServico);
}

TEST(Zondra, BaseDoAmbiente) {
  // A null value stands for an unset variable, and an empty expected text marks the values that
  // must be refused. The trailing slash is kept as given.
  const std::pair<const char*, std::string> casos[] = {
      {nullptr, zondra::BASE_PADRAO},
      {"", zondra::BASE_PADRAO},
      // Not an http(s) address with a host: refused (the programs stop at start).
      {"127.0.0.1:4000", ""},
      {"ftp://127.0.0.1:4000", ""},
      {"http://", ""},
      {"nao e url", ""},
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4000/"},
      {"https://zondra.interno", "https://zondra.interno"},
  };
  for (const auto& [valor, esperado] : casos) {
    // setenv needs a real string, so the null case removes the variable instead. Both branches
    // overwrite what the previous case left in the environment.
    if (valor)
      ::setenv("ZONDRA_URL", valor, 1);
    else
      ::unsetenv("ZONDRA_URL");
    if (esperado.empty())
      EXPECT_THROW(zondra::base(), ajustes::AjusteInvalido) << valor;
    else
      EXPECT_EQ(zondra::base(), esperado) << (valor ? valor : "(ausente)");
  }
  ::unsetenv("ZONDRA_URL");
}

TEST(Zondra, SociosConhecidos) {
  apoio::PastaTemporaria pasta;
  const auto arquivo = pasta / "revalidacao.json";
  // A copy, so the shared company keeps its empty partner for the second check below.
  Json com_socio = ALFA;
  com_socio["socio_nome"] = "ANA DE TAL";
  com_socio["socio_qualificacao"] = "Sócio-Administrador";
  const Json da_fila = Json::array({{{"nome", "ANA DE TAL"}, {"qualificacao", "Sócio-Administrador"}}});

  // The file does not exist yet, so this check and the next have to run before the first write.
  // The later steps overwrite the same file one state at a time.
  EXPECT_EQ(zondra::socios_conhecidos(arquivo, com_socio), da_fila) << "no record";
  EXPECT_EQ(zondra::socios_conhecidos(arquivo, ALFA), Json::array()) << "no record, no partner";
  apoio::escrever(arquivo, R"({"socios": []})");
  EXPECT_EQ(zondra::socios_conhecidos(arquivo, com_socio), da_fila) << "record without partners";
  apoio::escrever(arquivo, "{\"socios\": [");
  EXPECT_EQ(zondra::socios_conhecidos(arquivo, com_socio), da_fila) << "record that does not parse";
  // Carries an extra field, "entrada", to show that partners found in the record are returned
  // whole and take the place of the one from the queue.
  const Json do_registro = Json::array({{{"nome", "BRUNO DE TAL"}, {"qualificacao", "Sócio"}, {"entrada", "2010"}}});
  apoio::escrever(arquivo, json_arquivo(Json{{"socios", do_registro}}));
  EXPECT_EQ(zondra::socios_conhecidos(arquivo, com_socio), do_registro);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own service,
// without replies, defects or questions left by another.
class Pesquisa : public ::testing::Test {
 protected:
  ServicosFalsos servicos;
};

TEST_F(Pesquisa, PerguntasEmOrdemERegistro) {
  // Replies are registered under a piece of text that occurs in just one of the queries. None is
  // registered for ANA TAL, which gives the empty profile checked at the end.
  servicos.zondra("PORTO ALEGRE", {{"results", Json::array({hit("Alfa Segurança", "https://alfaseg.com.br", "Site")})},
                                   {"provider", "motor-x"}});
  servicos.zondra("funcionários", {{"results", Json::array({hit("Alfa", "https://vagas", "Temos 80 colaboradores")})},
                                   {"provider", "motor-x"},
                                   {"error", "parcial"}});
  servicos.zondra("site:linkedin.com/company",
                  {{"results", Json::array({hit("Alfa Segurança", "https://www.linkedin.com/company/alfa")})}});
  servicos.zondra("site:instagram.com",
                  {{"results", Json::array({hit("Alfa Segurança", "https://www.instagram.com/alfaseg")})}});
  servicos.zondra("\"BRUNO TAL\"",
                  {{"results", Json::array({hit("Bruno Tal - Alfa Segurança", "https://br.linkedin.com/in/bruno")})},
                   {"provider", "motor-x"}});
  // Two extra slashes at the end of the base address must not reach the request path or the
  // "fonte" field.
  const std::string base = servicos.base() + "//";
  // The administrator is listed second on purpose: the expected questions ask for BRUNO before
  // ANA.
  const Json socios = Json::array({{{"nome", "ANA DE TAL"}, {"qualificacao", "Sócia"}},
                                   {{"nome", "BRUNO DE TAL"}, {"qualificacao", "Administrador"}}});
  Json r = zondra::pesquisar_empresa(ALFA, base, "2025-03-07T14:05:09+00:00", socios);

  // Four fixed questions and then one per person, in this exact order.
  EXPECT_EQ(servicos.consultas(),
            (std::vector<std::string>{"\"ALFA SEGURANCA PATRIMONIAL LTDA\" PORTO ALEGRE RS",
                                      "\"ALFA SEGURANCA PATRIMONIAL LTDA\" funcionários colaboradores",
                                      "ALFA SEGURANCA site:linkedin.com/company",
                                      "ALFA SEGURANCA (site:instagram.com OR site:facebook.com)",
                                      "\"BRUNO TAL\" ALFA linkedin", "\"ANA TAL\" ALFA linkedin"}));
  auto pedidos = servicos.recebidos();
  ASSERT_FALSE(pedidos.empty());
  EXPECT_EQ(pedidos[0].metodo, "POST");
  EXPECT_EQ(pedidos[0].alvo, "/api/search");
  EXPECT_EQ(pedidos[0].content_type, "application/json");
  EXPECT_EQ(pedidos[0].accept, "application/json");
  EXPECT_EQ(pedidos[0].user_agent, "quorvi-prospeccao/0.1");
  // The body is compared as text, not as parsed JSON, because parsing would hide whether the
  // accent was sent as an escape.
  EXPECT_EQ(pedidos[1].corpo,
            "{\"query\": \"\\\"ALFA SEGURANCA PATRIMONIAL LTDA\\\" funcion\\u00e1rios colaboradores\"}")
      << "non-ASCII as escapes";

  EXPECT_EQ(chaves(r), (std::vector<std::string>{"cnpj", "fonte", "consultado_em", "consultas", "site", "quadro",
                                                 "redes", "perfis"}));
  EXPECT_EQ(r["cnpj"], "12345678000190");
  EXPECT_EQ(r["fonte"], servicos.base() + "/api/search");
  EXPECT_EQ(r["consultas"]["perfis"], Json::array({"\"BRUNO TAL\" ALFA linkedin", "\"ANA TAL\" ALFA linkedin"}));
  EXPECT_EQ(chaves(r["consultas"]), (std::vector<std::string>{"site", "quadro", "linkedin", "redes", "perfis"}));
  EXPECT_EQ(r["site"]["url"], "https://alfaseg.com.br");
  EXPECT_EQ(r["quadro"]["cita_quadro"], true);
  // An error reported beside results does not stop the search: it is stored next to the hit it
  // came with.
  EXPECT_EQ(r["quadro"]["erro"], "parcial");
  ASSERT_EQ(r["redes"].size(), 2u);
  EXPECT_EQ(r["redes"][0]["rede"], "LinkedIn");
  EXPECT_EQ(r["redes"][1]["rede"], "Instagram");
  ASSERT_EQ(r["perfis"].size(), 2u);
  EXPECT_EQ(r["perfis"][0]["url"], "https://br.linkedin.com/in/bruno");
  EXPECT_EQ(r["perfis"][0]["nome"], "BRUNO DE TAL");
  EXPECT_EQ(r["perfis"][0]["qualificacao"], "Administrador");
  // The person's name and qualification follow the five search fields, and are present even when
  // no profile was found.
  EXPECT_EQ(chaves(r["perfis"][1]),
            (std::vector<std::string>{"titulo", "url", "trecho", "provedor", "erro", "nome", "qualificacao"}));
  EXPECT_EQ(r["perfis"][1]["url"], "") << "no hit for ANA TAL";
}

TEST_F(Pesquisa, SociosDaFilaOuNenhum) {
  Json com_socio = ALFA;
  com_socio["socio_nome"] = "CARLA DE TAL";
  // No partner list is passed, so the partner stored in the company itself is used: four fixed
  // questions and one profile make five.
  Json r = zondra::pesquisar_empresa(com_socio, servicos.base());
  EXPECT_EQ(r["consultas"]["perfis"], Json::array({"\"CARLA TAL\" ALFA linkedin"}));
  EXPECT_EQ(servicos.consultas().size(), 5u);
  // Clears the recorded questions. Without this the next count would be 9 instead of 4.
  servicos.zerar();
  // A sequence that was given, even empty, is used as it is.
  r = zondra::pesquisar_empresa(com_socio, servicos.base(), "", Json::array());
  EXPECT_EQ(servicos.consultas().size(), 4u);
  EXPECT_EQ(r["perfis"], Json::array());
  EXPECT_EQ(r["consultas"]["perfis"], Json::array());
}

TEST_F(Pesquisa, FalhasParamAPesquisa) {
  using D = ServicosFalsos::Defeito;
  // An error status at the second question: unavailable, nothing more sent.
  servicos.defeito_zondra("funcionários", D::erro, 1);
  try {
    // The base is given with a trailing slash, and the error message must show it exactly as
    // given.
    zondra::pesquisar_empresa(ALFA, servicos.base() + "/");
    ADD_FAILURE();
  } catch (const Indisponivel& e) {
    EXPECT_EQ(std::string(e.what()), "Zondra indisponível em " + servicos.base() + "/");
  }
  // The question that failed is counted, so 2 means that the search stopped right there.
  EXPECT_EQ(servicos.consultas().size(), 2u);

  struct Caso {
    D defeito;
    std::string mensagem;
  };
  // In these cases the service was reached but its reply is unusable, so the error describes the
  // reply instead of saying that the service is unavailable.
  const Caso casos[] = {
      {D::nao_json, "a resposta do serviço Zondra não é JSON"},
      {D::fechar, "o serviço Zondra fechou a conexão sem responder por inteiro"},
      {D::grande, "a resposta do serviço Zondra passou de 5 MB"},
  };
  for (const auto& c : casos) {
    servicos.defeito_zondra("", c.defeito, 1);
    try {
      zondra::buscar(servicos.base(), "x");
      ADD_FAILURE() << c.mensagem;
    } catch (const FalhaServico& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
  }
  // Valid JSON is not enough: the reply must be an object, so a list is refused.
  servicos.zondra_bruta("lista", 200, "[]");
  EXPECT_THROW(zondra::buscar(servicos.base(), "lista"), FalhaServico);
  // The status decides before the body does: a 404 with a well-formed object still counts as
  // unavailable.
  servicos.zondra_bruta("nao encontrado", 404, "{}");
  EXPECT_THROW(zondra::buscar(servicos.base(), "nao encontrado"), Indisponivel);

  servicos.defeito_zondra("", D::travar, 1);
  try {
    // The third argument is the time limit in seconds, and it appears in the expected message.
    zondra::buscar(servicos.base(), "x", 1);
    ADD_FAILURE();
  } catch (const FalhaServico& e) {
    EXPECT_EQ(std::string(e.what()), "o serviço Zondra não respondeu em 1 s");
  }
  // A free port with nothing listening on it makes the connection fail at once, which must be
  // reported as unavailable and not as a timeout.
  const std::string fora = "http://127.0.0.1:" + std::to_string(apoio::porta_livre());
  try {
    zondra::buscar(fora, "x", 5);
    ADD_FAILURE();
  } catch (const Indisponivel& e) {
    EXPECT_EQ(std::string(e.what()), "Zondra indisponível em " + fora);
  }
}
