#include <gtest/gtest.h>

#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/texto.h"

using namespace prospeccao;

TEST(JsonLinha, SeparadoresEEscapes) {
  Json j = {{"erro", "não"}, {"lista", {1, "a"}}, {"vazio", Json::object()}};
  EXPECT_EQ(json_linha(j), R"({"erro": "n\u00e3o", "lista": [1, "a"], "vazio": {}})");
  EXPECT_EQ(json_linha(j, true), "{\"erro\": \"não\", \"lista\": [1, \"a\"], \"vazio\": {}}");
  EXPECT_EQ(json_linha(Json("😀")), R"("\ud83d\ude00")");
  EXPECT_EQ(json_linha(Json("a\"b\\\n\x01")), R"("a\"b\\\n\u0001")");
}

TEST(JsonLinha, LeituraEstritaUtf8) {
  EXPECT_FALSE(ler_json_utf8("{\"a\": \"\xff\"}"));
  EXPECT_FALSE(ler_json_utf8("{"));
  EXPECT_FALSE(ler_json_utf8("{} {}"));
  ASSERT_TRUE(ler_json_utf8("[1]"));
}

TEST(TextoMembro, Regras) {
  EXPECT_EQ(texto_membro(Json()), "");
  EXPECT_EQ(texto_membro(Json(false)), "");
  EXPECT_EQ(texto_membro(Json(0)), "");
  EXPECT_EQ(texto_membro(Json("")), "");
  EXPECT_EQ(texto_membro(Json::array()), "");
  EXPECT_EQ(texto_membro(Json::object()), "");
  EXPECT_EQ(texto_membro(Json(123)), "123");
  EXPECT_EQ(texto_membro(Json(" x ")), " x ");
}

TEST(Texto, AparaColapsaConta) {
  EXPECT_EQ(aparar("\xc2\xa0 a b \t\n"), "a b");
  EXPECT_EQ(colapsar_espacos("  Segurança\t no\nRS "), "Segurança no RS");
  EXPECT_EQ(contar_pontos("ção"), 3u);
  EXPECT_EQ(cortar_pontos("ção", 2), "çã");
  EXPECT_EQ(minusculas("SÃO"), "são");
  EXPECT_EQ(latin1_para_utf8("\xc7"), "Ç");
}

TEST(Csv, EscritaDoDialeto) {
  EXPECT_EQ(linha_csv_texto({"a,b", "c\"d", "e;f", "", "g\nh"}),
            "\"a,b\",\"c\"\"d\",e;f,,\"g\nh\"\r\n");
}

TEST(Csv, LeituraTolerante) {
  std::vector<std::vector<std::string>> regs;
  ler_registros_csv("a,\"b\"\"c\"\r\n\n\"x\ny\",z\rq\"r,\"s\"t\n", ',',
                    [&](std::vector<std::string>& r) { regs.push_back(r); });
  ASSERT_EQ(regs.size(), 4u);
  EXPECT_EQ(regs[0], (std::vector<std::string>{"a", "b\"c"}));
  EXPECT_TRUE(regs[1].empty());
  EXPECT_EQ(regs[2], (std::vector<std::string>{"x\ny", "z"}));
  EXPECT_EQ(regs[3], (std::vector<std::string>{"q\"r", "st"}));
  EXPECT_EQ(contar_registros_csv("h\r\na\r\n\r\nb\r\n"), 4u);
  EXPECT_EQ(contar_registros_csv(""), 0u);
}
