// Records taken whole and split only when wanted: the record end found
// sixty-four bytes at a time agrees with the field-by-field reading on every
// shape the dialect allows, and the company and partner scans find their
// bases from the raw first field as the cleaned cell would.
#include <gtest/gtest.h>
#include <zip.h>

#include <random>

#include "apoio/apoio.h"
#include "apoio/espelho.h"
#include "prospeccao/cadastro/leitor.h"
#include "prospeccao/cadastro/varredura.h"

using namespace prospeccao;
using namespace prospeccao::cadastro;

namespace {

// The end dividir_registro gives from `p`, or nullptr.
const char* fim_pela_divisao(const char* p, const char* fim, bool final) {
  interno::RegistroBruto r;
  const char* proximo = nullptr;
  return interno::dividir_registro(p, fim, final, r, proximo) ? proximo : nullptr;
}

// Compares both from every position of `texto`, with and without more data
// to come.
void conferir_todas_as_posicoes(const std::string& texto, const std::string& nome) {
  const char* b = texto.data();
  const char* e = b + texto.size();
  for (bool final : {true, false})
    for (const char* p = b; p < e; ++p)
      ASSERT_EQ(interno::fim_do_registro(p, e, final), fim_pela_divisao(p, e, final))
          << nome << " desde " << (p - b) << (final ? " final" : " com mais dados");
}

std::string repetir(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

}  // namespace

TEST(FimDoRegistro, IgualAoDaLeituraCampoACampo) {
  const std::string longo = repetir("\"campo\";", 12);  // over 64 bytes of plain fields
  struct Caso {
    const char* nome;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {"campos entre aspas", longo + "\"fim\"\n" + longo + "\"x\"\n"},
      {"CR LF e CR sozinho", longo + "\"a\"\r\n" + longo + "\"b\"\r" + longo + "\"c\"\n"},
      {"linha vazia", "\n\r\n" + longo + "\n\n"},
      {"quebra e ; dentro das aspas", "\"" + repetir("a;b\nc\r", 20) + "\";\"z\"\n" + longo + "\n"},
      {"aspas dobradas", "\"" + repetir("x\"\"y", 20) + "\";\"\"\"\"\"\";\"\"\n" + longo + "\n"},
      {"aspas num campo sem aspas", repetir("ab\"c;", 15) + "\n" + longo + "\"q\n\"\n"},
      {"texto depois da aspa que fecha", "\"ab\"cd\"e;f\n" + longo + "\"a\"b\n\"c\"\n"},
      {"campo aberto até o fim", longo + "\"nunca fecha; nem\n aqui"},
      {"quebra logo depois de 64 bytes", repetir("\"abcdef\";", 7) + "\"a\"\n\"b\"\n"},
      {"aspa na fronteira de 64 bytes", repetir("x", 62) + "\";\"\n" + repetir("\"ab\";", 20) + "\n"},
      {"sem quebra no fim", longo + "\"ultimo\""},
  };
  for (const auto& c : casos) conferir_todas_as_posicoes(c.texto, c.nome);

  // Random text over the characters that matter, biased toward the shapes
  // of the register.
  std::mt19937 r(14);
  const std::string alfabeto = "\"\"\"\";;;\n\r abcd";
  for (int i = 0; i < 1500; ++i) {
    std::string t(r() % 300, ' ');
    for (auto& ch : t) ch = alfabeto[r() % alfabeto.size()];
    conferir_todas_as_posicoes(t, "aleatorio " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

TEST(EmpresasESocios, BaseDoPrimeiroCampoComoACelulaLimpa) {
  apoio::PastaTemporaria pasta;
  // Wanted: a base found from its raw bytes, ones that only the decoded and
  // cleaned cell names (blanks outside or inside the quotes), and one of
  // seven digits.
  std::string empresas =
      "\"99999999\";\"NAO\";\"2062\";\"49\";\"1,00\";\"05\";\"\"\n"
      "  \"11111111\" ;\"COM BRANCOS\";\"2062\";\"49\";\"1,00\";\"03\";\"\"\n"
      "\" 22222222\";\"BRANCO DENTRO\";\"2062\";\"49\";\"1,00\";\"03\";\"\"\n"
      "\"1234567\";\"SETE DIGITOS\";\"2062\";\"49\";\"1,00\";\"05\";\"\"\n"
      "\"22222222\";\"SIMPLES\";\"2062\";\"49\";\"1,00\";\"05\";\"\"\n";
  apoio::escrever_zip(pasta / "Empresas1.zip", "E", empresas);
  ConjuntoBases bases = {"11111111", "22222222", "1234567"};
  auto r = varrer_empresas(pasta / "Empresas1.zip", bases);
  EXPECT_EQ(r.linhas, 4u);  // every base met: the last record is not read
  EXPECT_EQ(r.vistas, bases);
  ASSERT_EQ(r.empresas.size(), 3u);
  EXPECT_EQ(r.empresas.at("11111111").razao_social, "COM BRANCOS");
  EXPECT_EQ(r.empresas.at("22222222").razao_social, "BRANCO DENTRO");
  EXPECT_EQ(r.empresas.at("1234567").razao_social, "SETE DIGITOS");

  auto soc = [](const std::string& base, const std::string& nome) {
    return base + ";\"2\";\"" + nome + "\";\"***1**\";\"49\";\"\";\"\";\"\";\"\";\"00\";\"5\"\n";
  };
  std::string socios = soc("\"99999999\"", "NAO") + soc("22222222", "SEM ASPAS") +
                       soc("\" 22222222\"", "BRANCO DENTRO") + soc("\"1234567\"", "SETE");
  apoio::escrever_zip(pasta / "Socios1.zip", "S", socios);
  auto s = varrer_socios(pasta / "Socios1.zip", bases);
  EXPECT_EQ(s.linhas, 4u);  // 11111111 has no partner: to the end
  ASSERT_EQ(s.socios.size(), 2u);
  EXPECT_EQ(s.socios.at("22222222").nome, "SEM ASPAS");
  EXPECT_EQ(s.socios.at("1234567").nome, "SETE");
}
