// Registry revalidation: the comparison rules and the record's shape, and
// the lookup against a loopback Minha Receita (headers, statuses, bodies that
// are not JSON or too long, a stall, a refused connection).
#include <gtest/gtest.h>

#include <cstdlib>

#include "apoio/apoio.h"
#include "apoio/servicos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/servico.h"
#include "prospeccao/enriquecimento/revalidar.h"

using namespace prospeccao;
using apoio::ServicosFalsos;

namespace {

// Tests also write this number as 12.345.678/0001-90 and expect it to come back to these fourteen
// digits.
const std::string CNPJ = "12345678000190";

// Lists the keys in the order the object iterates them. RegistroCompleto compares that with a list
// that is not alphabetical, so it relies on Json keeping the order of insertion.
std::vector<std::string> chaves(const Json& j) {
  std::vector<std::string> r;
  for (auto it = j.begin(); it != j.end(); ++it) r.push_back(it.key());
  return r;
}

// QUORVI_FONTE for the length of one test.
struct Fonte {
  // The environment belongs to the whole process, so the address holds for every lookup made while
  // this object lives, not just for those of its own scope.
  explicit Fonte(const std::string& base) { ::setenv("QUORVI_FONTE", base.c_str(), 1); }
  // Removes the variable instead of restoring an earlier value. When one of these is nested in
  // another, the outer address is gone once the inner one ends, so no lookup that needs it may
  // follow.
  ~Fonte() { ::unsetenv("QUORVI_FONTE"); }
};

}  // namespace

TEST(Revalidar, TextoEDigitos) {
  struct Caso {
    Json valor;
    std::string texto, digitos;
  };
  // Null, false, zero and the empty string all read as empty text, as a blank cell would. Other
  // values give their JSON text, so true becomes "true" and an empty array "[]", and strings are
  // trimmed. The digits are then picked out of that text, which is why 150000.5 yields 1500005:
  // the point is dropped and the decimal stays.
  const Caso casos[] = {
      {Json(), "", ""},
      {false, "", ""},
      {0, "", ""},
      {0.0, "", ""},
      {"", "", ""},
      {"  ATIVA \t", "ATIVA", ""},
      {"(51) 3333-4444", "(51) 3333-4444", "5133334444"},
      {8011101, "8011101", "8011101"},
      {true, "true", ""},
      {150000.5, "150000.5", "1500005"},
      {Json::array(), "[]", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(revalidar::_texto(c.valor), c.texto) << c.valor.dump();
    EXPECT_EQ(revalidar::digitos(c.valor), c.digitos) << c.valor.dump();
  }
  EXPECT_EQ(revalidar::agora().size(), std::string("2025-03-07T14:05:09+00:00").size());
  // The date and time take 19 characters, so the offset starting right there means whole seconds,
  // with no fraction, always in UTC.
  EXPECT_EQ(revalidar::agora().substr(19), "+00:00");
}

TEST(Revalidar, Divergencias) {
  // Each case: the queue's fields, the register's fields, the divergences.
  struct Caso {
    // The name only labels a failure. esperado is the complete divergencias array, so an extra
    // entry fails as much as a missing one.
    const char* nome;
    Json local, remoto, esperado;
  };
  // An explicit empty array: a default Json is null and would not equal the empty list that
  // comparar returns.
  const Json vazio = Json::array();
  // A field blank in the queue or missing from the register is no divergence. Telephones are
  // compared by digits alone, and a divergence shows the queue's text as it was but the register's
  // number as digits. A numeric CNAE is padded to seven digits, 111301 becoming 0111301, while one
  // that arrives as text is taken as written and so differs. Status ignores case; the company name
  // ignores case, accents and extra spaces. Divergences come out as telefone, cnae, situacao,
  // razao_social, whatever the order of the fields.
  const Caso casos[] = {
      {"telefone com pontuacao igual", {{"telefone", "(51) 33334444"}}, {{"ddd_telefone_1", "5133334444"}}, vazio},
      {"telefone vazio na fila", {{"telefone", ""}}, {{"ddd_telefone_1", "5133334444"}}, vazio},
      {"telefone ausente no cadastro", {{"telefone", "(51) 3333-4444"}}, Json::object(), vazio},
      {"telefone diferente",
       {{"telefone", "(51) 3333-4444"}},
       {{"ddd_telefone_1", "51 99998888"}},
       Json::array({{{"campo", "telefone"}, {"local", "(51) 3333-4444"}, {"atual", "5199998888"}}})},
      {"cnae numero igual", {{"cnae", "8011101"}}, {{"cnae_fiscal", 8011101}}, vazio},
      // The service writes codes as JSON integers: 111301 is 0111-3/01.
      {"cnae numero sem o zero a esquerda", {{"cnae", "0111301"}}, {{"cnae_fiscal", 111301}}, vazio},
      {"cnae numero diferente",
       {{"cnae", "0111301"}},
       {{"cnae_fiscal", 112101}},
       Json::array({{{"campo", "cnae"}, {"local", "0111301"}, {"atual", "0112101"}}})},
      {"cnae texto sem o zero a esquerda",
       {{"cnae", "0111301"}},
       {{"cnae_fiscal", "111301"}},
       Json::array({{{"campo", "cnae"}, {"local", "0111301"}, {"atual", "111301"}}})},
      {"situacao so na caixa", {{"situacao", "Ativa"}}, {{"descricao_situacao_cadastral", "ATIVA"}}, vazio},
      {"situacao diferente",
       {{"situacao", "Ativa"}},
       {{"descricao_situacao_cadastral", " BAIXADA "}},
       Json::array({{{"campo", "situacao"}, {"local", "Ativa"}, {"atual", "BAIXADA"}}})},
      {"situacao vazia na fila", {{"situacao", ""}}, {{"descricao_situacao_cadastral", "BAIXADA"}}, vazio},
      {"razao so na caixa com acento",
       {{"razao_social", "Vigilância Pampa Ltda"}},
       {{"razao_social", "VIGILÂNCIA PAMPA LTDA"}},
       vazio},
      {"razao so nos acentos", {{"razao_social", "Vigilância São João Ltda"}},
       {{"razao_social", "VIGILANCIA SAO JOAO LTDA"}}, vazio},
      {"razao com espacos a mais", {{"razao_social", "VIGILÂNCIA  PAMPA"}},
       {{"razao_social", " Vigilancia Pampa "}}, vazio},
      {"razao diferente alem dos acentos",
       {{"razao_social", "Vigilância Pampa"}},
       {{"razao_social", "VIGILANCIA PAMPAS"}},
       Json::array({{{"campo", "razao_social"}, {"local", "Vigilância Pampa"}, {"atual", "VIGILANCIA PAMPAS"}}})},
      {"as quatro, na ordem dos testes",
       {{"razao_social", "A"}, {"situacao", "Ativa"}, {"cnae", "8011101"}, {"telefone", "1"}},
       {{"razao_social", "B"}, {"descricao_situacao_cadastral", "Inapta"}, {"cnae_fiscal", "8011102"},
        {"ddd_telefone_1", "2"}},
       Json::array({{{"campo", "telefone"}, {"local", "1"}, {"atual", "2"}},
                    {{"campo", "cnae"}, {"local", "8011101"}, {"atual", "8011102"}},
                    {{"campo", "situacao"}, {"local", "Ativa"}, {"atual", "Inapta"}},
                    {{"campo", "razao_social"}, {"local", "A"}, {"atual", "B"}}})},
  };
  for (const auto& c : casos) {
    // A copy, since the cases are constant. They leave the CNPJ out because it plays no part in
    // the divergences, and each gets the same one here.
    Json local = c.local;
    local["cnpj"] = CNPJ;
    EXPECT_EQ(revalidar::comparar(local, c.remoto, "t")["divergencias"], c.esperado) << c.nome;
  }
}

TEST(Revalidar, RegistroCompleto) {
  // Mixes good entries with ones to be skipped: a partner that is a plain string, an activity with
  // code 0 and one without a code. The remaining codes come as punctuated text, as a number and as
  // a number that lost its leading zero, and all must end up as seven digits.
  Json remoto = {
      {"cnpj", "12.345.678/0001-90"},
      {"capital_social", 150000.5},
      {"data_inicio_atividade", "2010-03-15"},
      {"data_situacao_cadastral", "2020-01-02"},
      {"descricao_situacao_cadastral", "ATIVA"},
      {"opcao_pelo_simples", false},
      {"qsa", Json::array({{{"nome_socio", "ANA DE TAL"}, {"qualificacao_socio", "Sócio-Administrador"},
                            {"data_entrada_sociedade", "2010-03-15"}},
                           "nao e objeto",
                           {{"nome_socio", "BRUNO"}}})},
      {"cnaes_secundarios", Json::array({{{"codigo", 0}, {"descricao", ""}},
                                         {{"codigo", "80.12-9/00"}, {"descricao", "Transporte de valores"}},
                                         {{"descricao", "sem codigo"}},
                                         {{"codigo", 8020001}, {"descricao", " Monitoramento "}},
                                         {{"codigo", 161003}, {"descricao", "Poda de árvores"}}})},
      {"campo_ignorado", 1},
  };
  // The queue's CNPJ is blank on purpose, so the record has to take it from the register and strip
  // its punctuation.
  Json r = revalidar::comparar(Json{{"cnpj", ""}}, remoto, "2025-03-07T14:05:09+00:00");
  // Fixes both the set of keys and their order. campo_ignorado is absent because the record is
  // built from chosen fields and not copied from the answer.
  EXPECT_EQ(chaves(r), (std::vector<std::string>{"cnpj", "fonte", "consultado_em", "capital_social",
                                                 "data_inicio", "data_situacao", "situacao", "simples",
                                                 "mei", "cnaes_secundarios", "socios", "divergencias"}));
  EXPECT_EQ(r["cnpj"], CNPJ) << "digits of the remote cnpj when the queue has none";
  EXPECT_EQ(r["fonte"], revalidar::fonte() + "/" + CNPJ);
  EXPECT_EQ(r["consultado_em"], "2025-03-07T14:05:09+00:00");
  // Checks the type as well as the value: the capital must stay a JSON number and not become text.
  EXPECT_TRUE(r["capital_social"].is_number_float());
  EXPECT_EQ(r["capital_social"], 150000.5);
  EXPECT_EQ(r["situacao"], "ATIVA");
  EXPECT_EQ(r["simples"], false);
  // The answer says nothing about mei, so the record holds null, which keeps "not known" apart
  // from the plain false of simples.
  EXPECT_TRUE(r["mei"].is_null());
  // The string between the two partners is skipped without losing the one after it, and the fields
  // BRUNO lacks become empty strings, not null.
  EXPECT_EQ(r["socios"], Json::array({{{"nome", "ANA DE TAL"}, {"qualificacao", "Sócio-Administrador"},
                                       {"entrada", "2010-03-15"}},
                                      {{"nome", "BRUNO"}, {"qualificacao", ""}, {"entrada", ""}}}));
  // 161003 comes out as 0161003, the same padding the comparison uses, and the descriptions are
  // trimmed.
  EXPECT_EQ(r["cnaes_secundarios"],
            Json::array({{{"codigo", "8012900"}, {"descricao", "Transporte de valores"}},
                         {{"codigo", "8020001"}, {"descricao", "Monitoramento"}},
                         {{"codigo", "0161003"}, {"descricao", "Poda de árvores"}}}));
  // The queue's record has no field to compare, so the register's status alone raises no
  // divergence.
  EXPECT_EQ(r["divergencias"], Json::array());

  // A list that is missing and one that is null must give the same empty array, so readers of the
  // record can loop over it without a check.
  for (const Json& sem : {Json::object(), Json{{"qsa", nullptr}, {"cnaes_secundarios", nullptr}}}) {
    Json v = revalidar::comparar(Json{{"cnpj", CNPJ}}, sem, "t");
    EXPECT_EQ(v["socios"], Json::array());
    EXPECT_EQ(v["cnaes_secundarios"], Json::array());
    EXPECT_EQ(v["situacao"], "");
    EXPECT_EQ(v["cnpj"], CNPJ);
  }
  // An answer that is valid JSON but no object is refused here as a service failure, because
  // consultar lets such values through.
  for (const Json& nao_objeto : {Json::array(), Json("texto"), Json(3), Json()})
    EXPECT_THROW(revalidar::comparar(Json{{"cnpj", CNPJ}}, nao_objeto, "t"), FalhaServico) << nao_objeto.dump();
}

// The variable is read again at each call: the same process sees the default, then the address set
// in the inner scope, then the default again.
TEST(Revalidar, FonteDoAmbiente) {
  ::unsetenv("QUORVI_FONTE");
  EXPECT_EQ(revalidar::fonte(), revalidar::FONTE);
  {
    // Every slash at the end is removed, not just one, so that adding "/" and the CNPJ gives a
    // single slash.
    Fonte f("http://127.0.0.1:9/base//");
    EXPECT_EQ(revalidar::fonte(), "http://127.0.0.1:9/base");
  }
  {
    // Set but empty counts as not set.
    Fonte f("");
    EXPECT_EQ(revalidar::fonte(), revalidar::FONTE);
  }
}

// GoogleTest builds a new fixture for each test, so every test has its own loopback service and no
// answers left over from another.
class Consultar : public ::testing::Test {
 protected:
  ServicosFalsos servicos;
  // Must be declared after servicos, whose address it needs. Members are destroyed in reverse
  // order, so the variable is removed before the service goes away.
  Fonte fonte{servicos.base()};
};

TEST_F(Consultar, PedidoERespostaDoServico) {
  servicos.receita(CNPJ, {{"razao_social", "Vigilância Pampa"}, {"capital_social", 10}});
  // Given with punctuation. The request target checked below shows that only the fourteen digits
  // are sent.
  Json r = revalidar::consultar("12.345.678/0001-90");
  EXPECT_EQ(r["razao_social"], "Vigilância Pampa");
  auto pedidos = servicos.recebidos();
  // Exactly one request: an answer obtained by asking twice would fail here.
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].metodo, "GET");
  EXPECT_EQ(pedidos[0].alvo, "/" + CNPJ);
  EXPECT_EQ(pedidos[0].user_agent, "quorvi-prospeccao/0.1");
  EXPECT_EQ(pedidos[0].accept, "application/json");

  // A redirect is followed.
  servicos.defeito_receita(CNPJ, ServicosFalsos::Defeito::redirecionar, 1);
  // The capital of the registered answer shows that the redirect was followed to the record
  // itself.
  EXPECT_EQ(revalidar::consultar(CNPJ)["capital_social"], 10);

  // A CNPJ of 13 digits never reaches the service.
  servicos.zerar();
  // EntradaInvalida, not FalhaServico: the fault lies in the input. The log of requests was
  // cleared just before, so its being empty proves that nothing was sent.
  EXPECT_THROW(revalidar::consultar("1234567800019"), EntradaInvalida);
  EXPECT_TRUE(servicos.recebidos().empty());
}

// An alphanumeric CNPJ goes to the service with its letters, whichever way
// it was written, and the record keeps them.
TEST_F(Consultar, CnpjComLetras) {
  servicos.receita("12ABC34501DE35", {{"cnpj", "12ABC34501DE35"}, {"razao_social", "NOVA LTDA"}});
  // The second spelling has lower-case letters and punctuation, and both must produce the same
  // request target.
  for (const char* escrito : {"12ABC34501DE35", "12.abc.345/01de-35"}) {
    // Clears the requests received so that each spelling can be counted as one. The registered
    // answer survives it, as the lookup that follows depends on it.
    servicos.zerar();
    EXPECT_EQ(revalidar::consultar(escrito)["razao_social"], "NOVA LTDA") << escrito;
    auto pedidos = servicos.recebidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].alvo, "/12ABC34501DE35");
  }
  servicos.zerar();
  // In turn: letters in the two check positions, which take digits only; one character short; and
  // a letter outside A to Z, which is refused and not read as a plain C.
  for (const char* ruim : {"12ABC34501DEAB", "12ABC34501DE3", "12ABÇ34501DE35"})
    EXPECT_THROW(revalidar::consultar(ruim), EntradaInvalida) << ruim;
  EXPECT_TRUE(servicos.recebidos().empty());

  // With an empty answer the CNPJ comes from the queue, and the address in fonte carries its
  // letters too.
  Json r = revalidar::comparar(Json{{"cnpj", "12ABC34501DE35"}}, Json::object(), "t");
  EXPECT_EQ(r["cnpj"], "12ABC34501DE35");
  EXPECT_EQ(r["fonte"], revalidar::fonte() + "/12ABC34501DE35");
  // Here the CNPJ comes from the register with punctuation. Reducing it to digits, as is done for
  // telephones, would leave 123450135, so the letters have to be kept on this path as well.
  Json remoto = revalidar::comparar(Json{{"cnpj", ""}}, Json{{"cnpj", "12.ABC.345/01DE-35"}}, "t");
  EXPECT_EQ(remoto["cnpj"], "12ABC34501DE35");
}

TEST_F(Consultar, FalhasEmPalavras) {
  using D = ServicosFalsos::Defeito;
  struct Caso {
    D defeito;
    std::string mensagem;
  };
  // The messages are compared in full, so their wording is part of what the lookup promises. The
  // two oversized answers share one message: the limit of 5 MB holds whether or not the length was
  // announced.
  const Caso casos[] = {
      {D::erro, "o serviço Minha Receita respondeu HTTP 500 (Internal Server Error)"},
      {D::nao_json, "a resposta do serviço Minha Receita não é JSON"},
      {D::fechar, "o serviço Minha Receita fechou a conexão sem responder por inteiro"},
      {D::grande, "a resposta do serviço Minha Receita passou de 5 MB"},
      {D::grande_anunciado, "a resposta do serviço Minha Receita passou de 5 MB"},
  };
  // A good answer is registered first, so each failure below comes from the defect set for it and
  // not from an unknown CNPJ.
  servicos.receita(CNPJ, {{"razao_social", "X"}});
  for (const auto& c : casos) {
    servicos.defeito_receita(CNPJ, c.defeito, 1);
    try {
      revalidar::consultar(CNPJ);
      ADD_FAILURE() << "sem falha: " << c.mensagem;
    } catch (const FalhaServico& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
  }
  // The service's own refusals are said for what they mean, apart from
  // the failures to reach it.
  struct Recusa {
    // This local type hides the name Recusa for the rest of the test, which is why the catch below
    // spells out servico::Recusa.
    int status;
    std::string mensagem;
  };
  for (const Recusa& r : {Recusa{404, "A Receita não encontrou este CNPJ."},
                          Recusa{400, "A Receita diz que este CNPJ é inválido."}}) {
    // The body carries a message of its own that quotes the CNPJ. The expected text has none of
    // it: the wording is chosen by the status alone.
    servicos.receita_bruta(CNPJ, r.status, R"({"message": "CNPJ 12.345.678/0001-90 recusado."})");
    try {
      revalidar::consultar(CNPJ);
      ADD_FAILURE() << r.status;
    } catch (const servico::Recusa& e) {
      EXPECT_EQ(std::string(e.what()), r.mensagem);
    }
  }
  // Two bytes that cannot occur in UTF-8, sent with status 200, so the answer gets past the status
  // check. The encoding has to be reported as such, not under the message for a body that is not
  // JSON.
  servicos.receita_bruta("11111111000111", 200, "\xff\xfe{}");
  try {
    revalidar::consultar("11111111000111");
    ADD_FAILURE();
  } catch (const FalhaServico& e) {
    EXPECT_EQ(std::string(e.what()), "a resposta do serviço Minha Receita não está em UTF-8");
  }
  // A JSON value that is not an object passes the lookup; the comparison
  // refuses it.
  servicos.receita_bruta("22222222000122", 200, "[1, 2]");
  EXPECT_EQ(revalidar::consultar("22222222000122"), Json::array({1, 2}));
}

TEST_F(Consultar, TravadoERecusado) {
  servicos.defeito_receita(CNPJ, ServicosFalsos::Defeito::travar);
  try {
    // The second argument is the time limit in seconds, and the message repeats it: 1 here gives
    // "não respondeu em 1 s".
    revalidar::consultar(CNPJ, 1);
    ADD_FAILURE();
  } catch (const FalhaServico& e) {
    EXPECT_EQ(std::string(e.what()), "o serviço Minha Receita não respondeu em 1 s");
  }
  // A body that keeps coming a byte at a time is cut at the same limit: the
  // time-out bounds the whole exchange, not each wait.
  servicos.defeito_receita(CNPJ, ServicosFalsos::Defeito::gotejar);
  // A steady clock, so a change of the system time during the test cannot distort the measurement.
  auto antes = std::chrono::steady_clock::now();
  try {
    revalidar::consultar(CNPJ, 1);
    ADD_FAILURE();
  } catch (const FalhaServico& e) {
    EXPECT_EQ(std::string(e.what()), "o serviço Minha Receita não respondeu em 1 s");
  }
  // Far above the limit of 1 s to leave room for a slow machine, yet low enough to notice a lookup
  // that restarts its wait with each byte received.
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(15));
  // Replaces the fixture's address with a free port on which nothing is expected to listen. It is
  // the last step of the test, since the variable is simply removed when this object ends.
  Fonte recusado("http://127.0.0.1:" + std::to_string(apoio::porta_livre()));
  try {
    // A longer limit than before, so that the refusal, which comes at once on loopback, is
    // reported as a failed connection and not as a time-out.
    revalidar::consultar(CNPJ, 5);
    ADD_FAILURE();
  } catch (const FalhaServico& e) {
    EXPECT_EQ(std::string(e.what()), "não foi possível conectar ao serviço Minha Receita");
  }
}
