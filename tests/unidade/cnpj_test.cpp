// The CNPJ of today's register: letters in the base and the establishment
// number, numeric check digits.
#include <gtest/gtest.h>

#include <string>

#include "prospeccao/comum/cnpj.h"

using namespace prospeccao;

TEST(Cnpj, NormalizacaoDoQueUmaPessoaDigita) {
  struct Caso {
    std::string entrada, normalizado;
    bool forma;
  };
  const Caso casos[] = {
      {"12ABC34501DE35", "12ABC34501DE35", true},
      {"12.ABC.345/01DE-35", "12ABC34501DE35", true},
      {" 12.abc.345/01de-35\t", "12ABC34501DE35", true},
      {"12 ABC 345 01DE 35", "12ABC34501DE35", true},
      {"12\xC2\xA0" "ABC34501DE35", "12ABC34501DE35", true},  // no-break space
      {"11.222.333/0001-81", "11222333000181", true},
      {"11222333000181", "11222333000181", true},
      {"1122233300018", "1122233300018", false},     // 13 characters
      {"112223330001811", "112223330001811", false},  // 15
      {"12ABC34501DEAB", "12ABC34501DEAB", false},    // check digits are digits
      {"12ABÇ34501DE35", "12ABÇ34501DE35", false},    // only A-Z
      {"12.ABC.345/01DE\u201335", "12ABC34501DE35", true},   // en dash
      {"12.ABC.345/01DE\u201435", "12ABC34501DE35", true},   // em dash
      {"12.ABC.345/01DE\u221235", "12ABC34501DE35", true},   // minus sign
      {"12_ABC_345_01DE_35", "12ABC34501DE35", true},
      {"12\u2003ABC\u3000345\u202F01DE\u200A35", "12ABC34501DE35", true},  // every white space
      {"=\"01222333000181\"", "01222333000181", true},      // a cell of a CSV for Excel
      {" =\"12.abc.345/01de-35\" ", "12ABC34501DE35", true},
      {"=\"0122233300018\"", "0122233300018", false},
      {"=01222333000181", "=01222333000181", false},       // no formula text: the sign stays
      {"(11)222333000181", "(11)222333000181", false},  // other signs stay, and fail
      {"", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(normalizar_cnpj(c.entrada), c.normalizado);
    EXPECT_EQ(forma_de_cnpj(normalizar_cnpj(c.entrada)), c.forma);
  }
  // A CNPJ read from the register is taken as it stands: lower case is not
  // the register's form.
  EXPECT_FALSE(forma_de_cnpj("12abc34501de35"));
}

TEST(Cnpj, DigitosVerificadores) {
  struct Caso {
    std::string doze, dv;
  };
  const Caso casos[] = {
      {"12ABC34501DE", "35"},  // the Receita's own example
      {"112223330001", "81"},
      {"000000000001", "91"},
      {"ZZZZZZZZZZZZ", "62"},  // each letter worth 42
      {"123456780001", "95"},
      {"12abc34501de", ""},  // not the register's form
      {"12ABC34501D", ""},
      {"12ABC34501DE3", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.doze);
    EXPECT_EQ(digitos_verificadores_cnpj(c.doze), c.dv);
  }
  EXPECT_TRUE(cnpj_confere("12ABC34501DE35"));
  EXPECT_TRUE(cnpj_confere("11222333000181"));
  EXPECT_FALSE(cnpj_confere("12ABC34501DE36"));
  EXPECT_FALSE(cnpj_confere("11222333000180"));
  EXPECT_FALSE(cnpj_confere("12.ABC.345/01DE-35"));  // normalised first by whoever read it
  // Zeros give zero check digits, yet no establishment is numbered 0000.
  EXPECT_FALSE(cnpj_confere("00000000000000"));
  EXPECT_FALSE(cnpj_confere("11222333000000"));
  EXPECT_TRUE(cnpj_confere("00000000000191"));
}
