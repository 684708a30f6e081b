#include <gtest/gtest.h>

#include "prospeccao/comum/json.h"
#include "prospeccao/fila/planilha.h"

using namespace prospeccao;
using namespace prospeccao::fila;

TEST(Planilha, WhatsAppSoDeCelular) {
  struct Caso {
    std::string telefone, esperado;
  };
  for (const Caso& c : std::vector<Caso>{
           {"(51) 999998888", "https://wa.me/5551999998888"},
           {"(51) 99999-8888", "https://wa.me/5551999998888"},
           {"(051) 999998888", "https://wa.me/5551999998888"},  // trunk zero
           {"51999998888", "https://wa.me/5551999998888"},
           {"(51) 3222-1234", ""},     // landline
           {"(51) 32221234", ""},
           {"(51) 899998888", ""},     // nine digits, not a mobile's 9
           {"999998888", ""},          // no area code
           {"(51) 9999-8888", ""},     // the old eight-digit mobile
           {"", ""},
       })
    EXPECT_EQ(whatsapp_de(c.telefone), c.esperado) << c.telefone;
}

// The CSV for Excel carries the same columns: the link of a mobile, nothing
// for a landline.
TEST(Planilha, ColunaWhatsAppNoCsvParaExcel) {
  Json pacote = Json::parse(R"({"empresas": [
    {"cnpj": "01222333000181", "telefone": "(51) 999998888", "revisao": {"status": "apta", "nota": ""}},
    {"cnpj": "22333444000172", "telefone": "(51) 3222-1234", "revisao": {"status": "apta", "nota": ""}},
    {"cnpj": "33444555000163", "telefone": "(51) 988887777", "revisao": {"status": "revisar", "nota": ""}}
  ]})");
  std::string csv = csv_excel_aptas(pacote);
  ASSERT_EQ(COLUNAS_PLANILHA.back(), "WhatsApp");
  auto linhas = std::vector<std::string>{};
  for (std::size_t i = 0, j; (j = csv.find("\r\n", i)) != std::string::npos; i = j + 2)
    linhas.push_back(csv.substr(i, j - i));
  ASSERT_EQ(linhas.size(), 3u);  // header and the two "apta"
  EXPECT_TRUE(linhas[0].ends_with(";Nota;WhatsApp")) << linhas[0];
  EXPECT_TRUE(linhas[1].ends_with(";apta;;https://wa.me/5551999998888")) << linhas[1];
  EXPECT_TRUE(linhas[2].ends_with(";apta;;")) << linhas[2];
}
