/*
 * Runs the gerar-registro program on its small test scale and reads its zip files back through the
 * register's own readers and scans. One test checks member names, column counts and the planted
 * sample, one that two runs give identical files, and one that places and postcodes agree with the
 * state. Each test generates into its own temporary folders and stops at once if the program
 * fails, since the later checks need its output.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <set>
#include <string>

#include "apoio/apoio.h"
#include "prospeccao/cadastro/layout.h"
#include "prospeccao/cadastro/varredura.h"

using namespace prospeccao;

namespace {

// Gives the member's name only when the archive holds exactly one; an archive that does not open,
// or holds none or several, gives an empty name, which fails the comparison in the caller. The
// name is copied into a string before zip_discard, because libzip's pointer dies with the archive.
std::string nome_membro(const std::filesystem::path& zip) {
  int erro = 0;
  zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &erro);
  if (z == nullptr) return {};
  std::string nome = zip_get_num_entries(z, 0) == 1 ? zip_get_name(z, 0, 0) : "";
  zip_discard(z);
  return nome;
}

// A function that returns a value cannot use ASSERT_TRUE, so a missing program is only recorded
// here, with a hint on what to build. Callers must still check the status.
apoio::Resultado gerar(const std::filesystem::path& saida) {
  auto programa = apoio::pasta_ferramentas() / "gerar-registro";
  EXPECT_TRUE(std::filesystem::exists(programa)) << "compile o alvo gerar-registro";
  return apoio::executar(programa, {"--saida", saida.string(), "--escala", "teste"});
}

}  // namespace

TEST(Gerador, AmostraPequenaNosLeiautesReais) {
  apoio::PastaTemporaria pasta;
  auto r = gerar(pasta.caminho());
  ASSERT_EQ(r.status, 0) << r.erros;

  // In the numbered tables, the digit after Y follows the number in the zip's name:
  // Estabelecimentos3 holds Y3, Socios9 holds Y9.
  EXPECT_EQ(nome_membro(pasta / "Cnaes.zip"), "F.K03200$Z.D60914.CNAECSV");
  EXPECT_EQ(nome_membro(pasta / "Estabelecimentos3.zip"), "K3241.K03200Y3.D60914.ESTABELE");
  EXPECT_EQ(nome_membro(pasta / "Empresas0.zip"), "K3241.K03200Y0.D60914.EMPRECSV");
  EXPECT_EQ(nome_membro(pasta / "Socios9.zip"), "K3241.K03200Y9.D60914.SOCIOCSV");

  auto cnaes = cadastro::carregar_tabela(pasta / "Cnaes.zip");
  EXPECT_GT(cnaes.size(), 200u);
  EXPECT_EQ(cnaes["8011101"], "Atividades de vigilância e segurança privada");
  EXPECT_EQ(cnaes["4120400"], "Construção de edifícios");
  auto quals = cadastro::carregar_tabela(pasta / "Qualificacoes.zip");
  for (const auto& q : layout::QUALIFICACOES_ADMIN) EXPECT_TRUE(quals.count(q)) << q;
  EXPECT_EQ(quals["49"], "Sócio-Administrador");
  EXPECT_EQ(cadastro::carregar_tabela(pasta / "Municipios.zip")["8801"], "PORTO ALEGRE");

  // Every record of every large file parses with the table's column count
  // (establishments may be cut short, as in the real files).
  const std::map<std::string, std::size_t> colunas = {
      {"Estabelecimentos", 30}, {"Empresas", 7}, {"Socios", 11}};
  for (const auto& [tabela, n] : colunas) {
    std::uint64_t registros = 0;
    for (int k = 0; k < 10; ++k) {
      auto fonte = cadastro::abrir_csv_zip(pasta / (tabela + std::to_string(k) + ".zip"));
      cadastro::Campos c;
      while (fonte->proximo(c)) {
        ++registros;
        // A cut row must still have at least 21 columns: 21 to 29 count as cut, 30 as whole.
        if (tabela == "Estabelecimentos")
          EXPECT_TRUE(c.size() == n || (c.size() > 20 && c.size() < n)) << c.size();
        else
          EXPECT_EQ(c.size(), n) << tabela;
      }
    }
    // The checks inside the loop would pass on empty files, so the total over the ten parts must
    // also be large enough.
    EXPECT_GT(registros, 1000u) << tabela;
  }

  // The gold sample is planted in Estabelecimentos1 as RS security head
  // offices, with accepted sizes and an administrator.
  std::unordered_set<std::string> vistos;
  auto est = cadastro::varrer_estabelecimentos(pasta / "Estabelecimentos1.zip", "RS",
                                            layout::CNAES_SEGURANCA, 100000, vistos);
  // Companies and partners are keyed by the first eight digits of the CNPJ. As this is a set, two
  // establishments of one company would count once.
  cadastro::ConjuntoBases ouro;
  for (const auto& e : layout::AMOSTRA_OURO) {
    EXPECT_TRUE(vistos.count(e.cnpj)) << e.cnpj;
    ouro.insert(e.cnpj.substr(0, 8));
  }
  // Summed over all ten parts, so the result does not depend on which numbered file holds a given
  // company.
  std::size_t empresas = 0, socios = 0;
  for (int k = 0; k < 10; ++k) {
    auto tabela = std::to_string(k) + ".zip";
    empresas += cadastro::varrer_empresas(pasta / ("Empresas" + tabela), ouro).empresas.size();
    socios += cadastro::varrer_socios(pasta / ("Socios" + tabela), ouro).socios.size();
  }
  EXPECT_EQ(empresas, ouro.size());
  EXPECT_EQ(socios, ouro.size());
}

TEST(Gerador, MesmaSementeMesmosBytes) {
  // Whole zip files are compared, not just the CSV text inside, so archive metadata such as the
  // member's timestamp must not vary between runs either.
  apoio::PastaTemporaria a, b;
  ASSERT_EQ(gerar(a.caminho()).status, 0);
  ASSERT_EQ(gerar(b.caminho()).status, 0);
  for (const char* nome : {"Estabelecimentos1.zip", "Empresas4.zip", "Socios7.zip", "Cnaes.zip"})
    EXPECT_EQ(apoio::ler(a / nome), apoio::ler(b / nome)) << nome;
}

// Every establishment's municipality and postcode belong to its state: a
// municipality code is only ever used by one state, and the postcode lies in
// the state's range (a postcode that lost its leading zero read as a number).
TEST(Gerador, MunicipioECepDaPropriaUf) {
  apoio::PastaTemporaria pasta;
  ASSERT_EQ(gerar(pasta.caminho()).status, 0);
  auto municipios = cadastro::carregar_tabela(pasta / "Municipios.zip");
  // Bounds are inclusive and compared as numbers, which is why São Paulo starts at 1000000, that
  // is 01000000. A state not listed here gets the municipality check but no postcode check.
  const std::map<std::string, std::pair<long, long>> faixas = {
      {"SP", {1000000, 19999999}},  {"RJ", {20000000, 28999999}}, {"MG", {30000000, 39999999}},
      {"BA", {40000000, 48999999}}, {"PR", {80000000, 87999999}}, {"SC", {88000000, 89999999}},
      {"RS", {90000000, 99999999}}, {"DF", {70000000, 72799999}}, {"AM", {69000000, 69299999}}};
  std::map<std::string, std::string> uf_do_municipio;
  std::map<std::string, std::set<std::string>> nomes_por_uf;
  std::size_t conferidos = 0;
  for (int k = 0; k < 10; ++k) {
    auto fonte = cadastro::abrir_csv_zip(pasta / ("Estabelecimentos" + std::to_string(k) + ".zip"));
    cadastro::Campos c;
    while (fonte->proximo(c)) {
      // A row cut before the municipality column has nothing to compare.
      if (c.size() <= layout::estabelecimento::municipio) continue;
      std::string uf(c[layout::estabelecimento::uf]), codigo(c[layout::estabelecimento::municipio]), cep(c[layout::estabelecimento::cep]);
      ASSERT_TRUE(municipios.count(codigo)) << codigo;
      // emplace keeps an existing entry, so the first row that uses a code fixes its state. If
      // 8801 came first with RS and later with SC, the iterator would still point to RS and the
      // next line would fail.
      auto [it, novo] = uf_do_municipio.emplace(codigo, uf);
      EXPECT_EQ(it->second, uf) << "municipio " << codigo << " em duas UFs";
      nomes_por_uf[uf].insert(municipios[codigo]);
      if (uf == "EX") {
        EXPECT_EQ(cep, "");
      } else if (auto f = faixas.find(uf); f != faixas.end()) {
        long n = std::stol(cep);
        EXPECT_TRUE(n >= f->second.first && n <= f->second.second) << uf << " " << cep;
        ++conferidos;
      }
    }
  }
  // Counts only rows whose postcode was compared with a range, so the test cannot pass because no
  // state matched the table.
  EXPECT_GT(conferidos, 1000u);
  EXPECT_TRUE(nomes_por_uf["SP"].count("SAO PAULO"));
  EXPECT_FALSE(nomes_por_uf["SP"].count("MANAUS"));
  EXPECT_TRUE(nomes_por_uf["RS"].count("PORTO ALEGRE"));
  // The whole set is compared: any second municipality name under DF fails.
  EXPECT_EQ(nomes_por_uf["DF"], (std::set<std::string>{"BRASILIA"}));
}
