// A search's history file and assignments file as other steps and crashes
// leave them: a last line cut short, lines with more members, files that are
// not what they should be.
#include <gtest/gtest.h>

#include "apoio/apoio.h"
#include "prospeccao/biblioteca/atribuicoes.h"
#include "prospeccao/revisoes/historico.h"
#include "prospeccao/comum/falhas.h"

using namespace prospeccao;
using namespace prospeccao::revisoes;
using namespace prospeccao::biblioteca;
using apoio::PastaTemporaria;

TEST(Historico, LinhaCortadaNaoEstragaAsSeguintes) {
  PastaTemporaria pasta;
  Guarda l(TRAVA);
  acrescentar_historico(pasta.caminho(), entrada_historico("2026-12-01T10:00:00+00:00", "a@x.com",
                                                           "11222333000181", "apta", "ligar"));
  // A crash in the middle of an append: half a line, no line end.
  {
    std::string texto = apoio::ler(pasta / "historico.jsonl");
    apoio::escrever(pasta / "historico.jsonl", texto + R"({"em": "2026-12-01T10:01:00+00:00", "por": "b@)");
  }
  Json carregada = entrada_historico("2026-12-01T10:02:00+00:00", "b@x.com", "11222333000181", "revisar", "");
  carregada["origem"] = "20261101000000-rs-antiga";
  acrescentar_historico(pasta.caminho(), std::vector<Json>{
      carregada, entrada_historico("2026-12-01T10:03:00+00:00", "c@x.com", "22333444000172", "apta", "é ela")});

  Json todas = ler_historico(pasta.caminho());
  ASSERT_EQ(todas.size(), 3u) << todas.dump();
  EXPECT_EQ(todas[0]["por"], "a@x.com");
  EXPECT_EQ(todas[1], carregada);  // every member kept, in its order
  EXPECT_EQ(todas[2]["nota"], "é ela");
  EXPECT_EQ(ler_historico(pasta.caminho(), "11222333000181").size(), 2u);
  EXPECT_EQ(ler_historico(pasta.caminho(), "99888777000166"), Json::array());
  // One line per entry, UTF-8 as typed.
  EXPECT_NE(apoio::ler(pasta / "historico.jsonl").find("\"é ela\"}\n"), std::string::npos);

  Json ultimas = ultimas_do_historico(pasta.caminho());
  ASSERT_EQ(ultimas.size(), 2u);
  EXPECT_EQ(ultimas.begin().key(), "11222333000181");
  EXPECT_EQ(ultimas["11222333000181"]["por"], "b@x.com");
  EXPECT_EQ(ultimas["22333444000172"]["por"], "c@x.com");
}

TEST(Historico, SemArquivoOuPastaQueNaoAceita) {
  PastaTemporaria pasta;
  EXPECT_EQ(ler_historico(pasta.caminho()), Json::array());
  EXPECT_EQ(ultimas_do_historico(pasta.caminho()), Json::object());
  // Nothing to append creates nothing; a folder that is not there fails.
  Guarda l(TRAVA);
  acrescentar_historico(pasta.caminho(), std::vector<Json>{});
  EXPECT_FALSE(std::filesystem::exists(pasta / "historico.jsonl"));
  EXPECT_THROW(acrescentar_historico(pasta / "nao-existe", entrada_historico("x", "a", "1", "apta", "")),
               FalhaES);
}

TEST(Atribuicoes, RodizioTirarEArquivoEstranho) {
  PastaTemporaria pasta;
  EXPECT_EQ(ler_atribuicoes(pasta.caminho()), Json::object());
  Json m = atribuir(pasta.caminho(), {"1", "2", "3", "4", "5"}, {"a@x.com", "b@x.com"});
  EXPECT_EQ(m, (Json{{"1", "a@x.com"}, {"2", "b@x.com"}, {"3", "a@x.com"}, {"4", "b@x.com"}, {"5", "a@x.com"}}));
  m = atribuir(pasta.caminho(), {"2", "9"}, {});
  EXPECT_EQ(m, (Json{{"1", "a@x.com"}, {"3", "a@x.com"}, {"4", "b@x.com"}, {"5", "a@x.com"}}));
  EXPECT_EQ(ler_atribuicoes(pasta.caminho()), m);
  EXPECT_EQ(apoio::temporarios_em(pasta.caminho()), std::vector<std::string>{});
  // Written by hand: members that are not e-mails are left out; not an object reads as none.
  apoio::escrever(pasta / "atribuicoes.json", R"({"1": "a@x.com", "2": 7, "3": null})");
  EXPECT_EQ(ler_atribuicoes(pasta.caminho()), (Json{{"1", "a@x.com"}}));
  apoio::escrever(pasta / "atribuicoes.json", "[1, 2");
  EXPECT_EQ(ler_atribuicoes(pasta.caminho()), Json::object());
}

// A damaged file is what the earlier assignments were: the next assignment
// moves it aside, byte for byte, before it writes the new map.
TEST(Atribuicoes, ArquivoDanificadoGuardadoAParte) {
  for (const std::string danificado : {std::string(R"({"1": "a@x.com", "2": "b@)"), std::string("[1, 2]"),
                                       std::string("\xff\xfe{}")}) {
    PastaTemporaria pasta;
    apoio::escrever(pasta / "atribuicoes.json", danificado);
    Json m = atribuir(pasta.caminho(), {"3"}, {"c@x.com"});
    EXPECT_EQ(m, (Json{{"3", "c@x.com"}}));
    std::vector<std::string> aparte;
    for (const auto& e : std::filesystem::directory_iterator(pasta.caminho())) {
      std::string nome = e.path().filename().string();
      if (nome.rfind("atribuicoes.json.danificado-", 0) == 0) aparte.push_back(nome);
    }
    ASSERT_EQ(aparte.size(), 1u) << danificado;
    EXPECT_EQ(aparte[0].size(), std::string("atribuicoes.json.danificado-20261218-050000").size()) << aparte[0];
    EXPECT_EQ(apoio::ler(pasta / aparte[0]), danificado);
    EXPECT_EQ(ler_atribuicoes(pasta.caminho()), m);
    // A readable file is never moved aside.
    atribuir(pasta.caminho(), {"4"}, {"d@x.com"});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta.caminho()), {}), 2);
  }
}
