// The settings table: the README lists exactly its variables, and each kind
// of row takes and refuses what it says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "apoio/apoio.h"
#include "prospeccao/comum/ajustes.h"

using namespace prospeccao;

namespace {

// The names in backticks of the first column of the README's table of
// environment variables.
std::set<std::string> nomes_no_leia_me() {
  std::istringstream leia_me(apoio::ler(apoio::raiz_repositorio() / "README.md"));
  std::set<std::string> nomes;
  bool na_secao = false;
  for (std::string l; std::getline(leia_me, l);) {
    if (l.rfind("### ", 0) == 0) {
      na_secao = l == "### Variáveis de ambiente";
      continue;
    }
    if (!na_secao || l.rfind("| `", 0) != 0) continue;
    const std::string coluna = l.substr(1, l.find('|', 1) - 1);
    for (std::size_t i = coluna.find('`'); i != std::string::npos; i = coluna.find('`', i)) {
      std::size_t fim = coluna.find('`', i + 1);
      nomes.insert(coluna.substr(i + 1, fim - i - 1));
      i = fim + 1;
    }
  }
  return nomes;
}

// Sets one variable for the scope.
struct Variavel {
  const char* nome;
  Variavel(const char* n, const char* valor) : nome(n) { ::setenv(n, valor, 1); }
  ~Variavel() { ::unsetenv(nome); }
};

}  // namespace

TEST(Ajustes, LeiaMeListaATabela) {
  std::set<std::string> tabela;
  for (const auto& a : ajustes::tabela()) EXPECT_TRUE(tabela.insert(a.nome).second) << a.nome;
  EXPECT_EQ(nomes_no_leia_me(), tabela);
}

TEST(Ajustes, CadaTipoAceitaERecusa) {
  struct Caso {
    const char* nome;
    const char* valor;
    bool aceito;
  };
  const Caso casos[] = {
      {"PORT", " 8080 ", true},         {"PORT", "0", true},
      {"PORT", "65536", false},         {"PORT", "80a", false},
      {"QUORVI_DOWNLOADS", "8", true},  {"QUORVI_DOWNLOADS", "9", false},
      {"QUORVI_RITMO_ZONDRA", "0.5", true}, {"QUORVI_RITMO_ZONDRA", "3601", false},
      {"QUORVI_PLATAFORMA", "https://app.x/?vista=pesquisas", true},
      {"QUORVI_PLATAFORMA", "app.x", false},
      {"QUORVI_ESPELHO", "file:///tmp/espelho", true}, {"QUORVI_FONTE", "file:///tmp/f", false},
      {"QUORVI_LOCAL", "0", true},      {"QUORVI_LOCAL", "sim", false},
      {"QUORVI_PASTA_DOWNLOADS", "qualquer coisa", true},
  };
  for (const Caso& c : casos) {
    Variavel v(c.nome, c.valor);
    if (c.aceito) {
      EXPECT_NO_THROW(ajustes::conferir()) << c.nome << "=" << c.valor;
    } else {
      try {
        ajustes::conferir();
        ADD_FAILURE() << c.nome << "=" << c.valor << " aceito";
      } catch (const ajustes::AjusteInvalido& e) {
        EXPECT_EQ(std::string(e.what()).rfind(std::string(c.nome) + " invalido: \"" + c.valor + "\"", 0), 0u)
            << e.what();
      }
    }
  }
  {
    Variavel v("PORT", " 8080 ");
    EXPECT_EQ(ajustes::porta("PORT", 1), 8080);
  }
  EXPECT_EQ(ajustes::porta("PORT", 1), 1);
  // A setting read without a row in the table is a programming error.
  EXPECT_THROW(ajustes::inteiro("QUORVI_SEM_LINHA", 0), std::logic_error);
}
