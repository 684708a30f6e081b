#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/cadastro/leitor.h"
#include "prospeccao/cadastro/varredura.h"

using namespace prospeccao;
using namespace prospeccao::cadastro;
using Registros = std::vector<std::vector<std::string>>;

namespace {

struct Membro {
  std::string nome, conteudo;
  bool armazenado = false;
};

// Writes a ZIP archive with the given members in this order ("x/" names are
// directory entries).
void criar_zip(const std::filesystem::path& caminho, const std::vector<Membro>& membros) {
  int erro = 0;
  zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
  ASSERT_NE(z, nullptr);
  for (const auto& m : membros) {
    if (!m.nome.empty() && m.nome.back() == '/') {
      ASSERT_GE(zip_dir_add(z, m.nome.substr(0, m.nome.size() - 1).c_str(), 0), 0);
      continue;
    }
    zip_source_t* s = zip_source_buffer(z, m.conteudo.data(), m.conteudo.size(), 0);
    zip_int64_t i = zip_file_add(z, m.nome.c_str(), s, 0);
    ASSERT_GE(i, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                             m.armazenado ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::filesystem::path zip_com(const apoio::PastaTemporaria& pasta, const std::string& conteudo,
                              bool armazenado = false, const std::string& nome = "t.zip") {
  auto caminho = pasta / nome;
  criar_zip(caminho, {{"K3241.K03200Y1.D60914.ESTABELE", conteudo, armazenado}});
  return caminho;
}

Registros ler_tudo(const std::filesystem::path& caminho, const interno::OpcoesLeitura& op) {
  interno::LeitorZip leitor(caminho, op);
  Registros r;
  Campos campos;
  while (leitor.proximo(campos)) r.emplace_back(campos.begin(), campos.end());
  return r;
}

// Block sizes small enough to split records, fields, quotes and CR LF pairs,
// with margins that force both the copy in front of a block and the side
// buffer, on one thread and on two.
std::vector<interno::OpcoesLeitura> variantes() {
  std::vector<interno::OpcoesLeitura> v;
  v.push_back({});
  for (std::size_t bloco : {1, 2, 3, 7})
    for (std::size_t margem : {0, 4, 64})
      for (bool paralelo : {false, true}) v.push_back({bloco, margem, 3, paralelo});
  return v;
}

std::string escrever_registros(const Registros& rs, const std::string& quebra) {
  std::string s;
  for (const auto& r : rs) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i) s += ';';
      s += '"';
      for (char c : r[i]) {
        if (c == '"') s += '"';
        s += c;
      }
      s += '"';
    }
    s += quebra;
  }
  return s;
}

// Establishment record of 30 quoted fields.
std::string estab(const std::string& base, const std::string& ordem, const std::string& uf,
                  const std::string& matriz = "1", const std::string& situacao = "02",
                  const std::string& cnae = "8011101") {
  std::vector<std::string> f(30);
  f[0] = base, f[1] = ordem, f[2] = "00", f[3] = matriz, f[4] = "FANTASIA " + base;
  f[5] = situacao, f[11] = cnae, f[19] = uf, f[27] = "A@B.COM";
  return escrever_registros({f}, "\n");
}

}  // namespace

TEST(Dialeto, CasosDoLeitor) {
  struct Caso {
    std::string texto;
    Registros esperado;
  } casos[] = {
      {"\"a\";\"b\"\n\"c\";\"d\"\n", {{"a", "b"}, {"c", "d"}}},
      {"a;b\r\nc\rd\n", {{"a", "b"}, {"c"}, {"d"}}},
      {"\"x;y\";\"z\"", {{"x;y", "z"}}},
      {"\"a\"\"b\"\n", {{"a\"b"}}},
      {"\"l1\nl2\r\nl3\";x\n", {{"l1\nl2\r\nl3", "x"}}},
      {"\n\n\"a\"\n", {{}, {}, {"a"}}},
      {"\r\n\r\n", {{}, {}}},
      {"a\r\r\nb", {{"a"}, {}, {"b"}}},
      {"a;\n", {{"a", ""}}},
      {"a;", {{"a", ""}}},
      {";\n", {{"", ""}}},
      {"ab\"c;d\n", {{"ab\"c", "d"}}},          // a quote inside an unquoted field
      {"\"ab\"cd;e\n", {{"abcd", "e"}}},        // text after the closing quote
      {"\"ab\"c\"d;e\n", {{"abc\"d", "e"}}},
      {" \"b\" ;c\n", {{" \"b\" ", "c"}}},      // white space after ';' belongs to the field
      {"\xC7" "A;\xE3o\n", {{"\xC3\x87" "A", "\xC3\xA3o"}}},
      {std::string("\"a\0b\";c\n", 8), {{std::string("a\0b", 3), "c"}}},
      {"\"aberto;x\ny", {{"aberto;x\ny"}}},    // data ends inside the quotes
      {"\"a\"\r", {{"a"}}},
      {"\"\"", {{""}}},
      {"\"\"\"\"", {{"\""}}},
      {"", {}},
  };
  apoio::PastaTemporaria pasta;
  for (const auto& c : casos) {
    for (bool armazenado : {false, true}) {
      auto caminho = zip_com(pasta, c.texto, armazenado);
      for (const auto& op : variantes())
        EXPECT_EQ(ler_tudo(caminho, op), c.esperado)
            << "texto '" << c.texto << "' bloco " << op.tamanho_bloco << " margem " << op.margem
            << " paralelo " << op.paralelo;
    }
  }
}

TEST(Dialeto, IdaEVoltaDeRegistrosLongos) {
  // Random fields full of the characters that matter, some longer than the
  // margin and the block, read back exactly.
  std::mt19937 gerador(7);
  const std::string alfabeto = "ab;\"\n\r \xC7\xE9\x00xyz0123456789";
  Registros rs;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> r(1 + gerador() % 8);
    for (auto& f : r) {
      std::size_t n = gerador() % 5 == 0 ? gerador() % 3000 : gerador() % 12;
      for (std::size_t k = 0; k < n; ++k) f += alfabeto[gerador() % alfabeto.size()];
    }
    rs.push_back(r);
  }
  Registros esperado;
  for (const auto& r : rs) {
    std::vector<std::string> e;
    for (const auto& f : r) {
      std::string u;
      for (unsigned char c : f) {
        if (c < 0x80) {
          u += static_cast<char>(c);
        } else {
          u += static_cast<char>(0xC0 | (c >> 6));
          u += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      e.push_back(u);
    }
    esperado.push_back(e);
  }
  apoio::PastaTemporaria pasta;
  for (const std::string quebra : {"\n", "\r\n", "\r"}) {
    auto caminho = zip_com(pasta, escrever_registros(rs, quebra));
    for (const auto& op : std::vector<interno::OpcoesLeitura>{
             {}, {1000, 64, 3, true}, {4096, 0, 3, false}, {97, 16, 4, true}})
      EXPECT_EQ(ler_tudo(caminho, op), esperado) << "bloco " << op.tamanho_bloco;
  }
}

TEST(Arquivo, MembrosEDiretorios) {
  apoio::PastaTemporaria pasta;
  auto dir_primeiro = pasta / "dir.zip";
  criar_zip(dir_primeiro, {{"pasta/", ""}, {"dados.csv", "\"x\";\"y\"\n"}});
  auto fonte = abrir_csv_zip(dir_primeiro);
  Campos c;
  ASSERT_TRUE(fonte->proximo(c));
  EXPECT_EQ(c, (Campos{"x", "y"}));
  EXPECT_FALSE(fonte->proximo(c));
  EXPECT_EQ(fonte->bytes_lidos(), 8u);
  fonte->fechar();
  fonte->fechar();  // closing twice is harmless

  auto dois = pasta / "dois.zip";
  criar_zip(dois, {{"a.csv", "primeiro\n"}, {"b.csv", "segundo\n"}});
  fonte = abrir_csv_zip(dois);
  ASSERT_TRUE(fonte->proximo(c));
  EXPECT_EQ(c, Campos{"primeiro"});
  EXPECT_FALSE(fonte->proximo(c));

  auto so_dirs = pasta / "vazio.zip";
  criar_zip(so_dirs, {{"a/", ""}, {"b/", ""}});
  try {
    abrir_csv_zip(so_dirs);
    FAIL() << "sem falha";
  } catch (const FalhaES& e) {
    EXPECT_EQ(std::string(e.what()), "Zip sem arquivo: " + so_dirs.string());
  }

  apoio::escrever(pasta / "texto.zip", "isto nao e um zip\n");
  EXPECT_THROW(abrir_csv_zip(pasta / "texto.zip"), FalhaES);
  EXPECT_THROW(abrir_csv_zip(pasta / "nao-existe.zip"), FalhaES);
  EXPECT_THROW(carregar_tabela(pasta / "nao-existe.zip"), FalhaES);
}

namespace {

std::string ler_bytes(const std::filesystem::path& p) { return apoio::ler(p); }
void gravar_bytes(const std::filesystem::path& p, const std::string& s) { apoio::escrever(p, s); }

// Offset of the member's data: after the local header and its name/extra.
std::size_t inicio_dados(const std::string& zip) {
  auto u16 = [&](std::size_t o) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[o])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[o + 1])) << 8;
  };
  return 30 + u16(26) + u16(28);
}

std::string texto_grande() {
  std::string s;
  for (int i = 0; i < 20000; ++i)
    s += "\"" + std::to_string(i * 7919 % 100000) + "\";\"RS\";\"linha " + std::to_string(i) +
         "\"\n";
  return s;
}

void ler_ate_o_fim(const std::filesystem::path& caminho) {
  auto fonte = abrir_csv_zip(caminho);
  Campos c;
  while (fonte->proximo(c)) {
  }
}

}  // namespace

TEST(Arquivo, MembroDanificado) {
  apoio::PastaTemporaria pasta;
  for (bool armazenado : {false, true}) {
    auto bom = zip_com(pasta, texto_grande(), armazenado, "bom.zip");
    EXPECT_NO_THROW(ler_ate_o_fim(bom));
    EXPECT_NO_THROW(carregar_tabela(bom));
    const std::string original = ler_bytes(bom);

    // Bytes flipped in the middle of the member's data.
    std::string estragado = original;
    std::size_t meio = inicio_dados(original) + 2000;
    for (std::size_t i = 0; i < 8; ++i) estragado[meio + i] = static_cast<char>(~estragado[meio + i]);
    gravar_bytes(pasta / "estragado.zip", estragado);
    EXPECT_THROW(ler_ate_o_fim(pasta / "estragado.zip"), FalhaES) << "armazenado " << armazenado;
    std::unordered_set<std::string> vistos;
    EXPECT_THROW(varrer_estabelecimentos(pasta / "estragado.zip", "RS", layout::CNAES_SEGURANCA,
                                         1000, vistos),
                 FalhaES);

    // A wrong CRC-32 in the central directory (what the reader checks).
    std::string crc = original;
    std::size_t central = crc.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    crc[central + 16] = static_cast<char>(crc[central + 16] ^ 0x5A);
    gravar_bytes(pasta / "crc.zip", crc);
    try {
      ler_ate_o_fim(pasta / "crc.zip");
      FAIL() << "CRC errado aceito";
    } catch (const FalhaES& e) {
      EXPECT_NE(std::string(e.what()).find("danificado"), std::string::npos) << e.what();
    }
  }
}

TEST(Tabela, UltimoVenceERegistrosCurtosIgnorados) {
  apoio::PastaTemporaria pasta;
  auto caminho = zip_com(pasta,
                         "\"8011101\";\"Vigil\xE2ncia\"\n\"sozinho\"\n\n\" 05 \";\" Administrador \"\n"
                         "\"8011101\";\"Segunda\";\"extra\"\n");
  auto t = carregar_tabela(caminho);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t["8011101"], "Segunda");
  EXPECT_EQ(t["05"], "Administrador");  // cleaned, not zero-filled or changed
}

TEST(Estabelecimentos, PrimeiroVenceTetoELinhas) {
  apoio::PastaTemporaria pasta;
  std::string texto = estab("11111111", "0001", "RS") + "\n" +   // empty line counts
                      estab("22222222", "0002", "RS", "2") +      // branch
                      estab("11111111", "0001", "rs") +           // same CNPJ again
                      estab("33333333", "0001", "SC") +           // other state
                      estab("44444444", "0001", "RS", "1", "2") + // status not zero-filled
                      estab("55555555", "0001", "RS", "1", "02", "8020-0/01") +
                      estab("66666666", "0001", "RS");
  auto caminho = zip_com(pasta, texto);

  std::unordered_set<std::string> vistos = {"66666666000100"};  // taken from an earlier file
  auto r = varrer_estabelecimentos(caminho, "rs", layout::CNAES_SEGURANCA, 100, vistos);
  EXPECT_EQ(r.linhas, 8u);
  ASSERT_EQ(r.candidatos.size(), 2u);
  EXPECT_EQ(r.candidatos[0].cnpj, "11111111000100");
  EXPECT_EQ(r.candidatos[1].cnpj, "55555555000100");
  EXPECT_EQ(r.candidatos[1].cnae, "8020001");
  EXPECT_EQ(vistos.size(), 3u);

  std::unordered_set<std::string> novos;
  auto um = varrer_estabelecimentos(caminho, "RS", layout::CNAES_SEGURANCA, 1, novos);
  EXPECT_EQ(um.linhas, 1u);
  ASSERT_EQ(um.candidatos.size(), 1u);
  std::unordered_set<std::string> outros;
  auto dois = varrer_estabelecimentos(caminho, "RS", layout::CNAES_SEGURANCA, 2, outros);
  EXPECT_EQ(dois.linhas, 7u);  // stops at the record that reached the cap
}

TEST(Estabelecimentos, CelulasIncomunsJulgadasComoOFiltro) {
  // Cells that the fast path cannot judge from raw ASCII (accents, no-break
  // spaces, doubled quotes, unquoted text) must give exactly what the filter
  // gives on the decoded record.
  std::vector<std::string> ufs = {"RS", "rs", " RS", "\xA0RS\xA0", "R\xA0S", "\"\"\"RS\"\"\"",
                                  "SC", "", "\x85RS"};
  std::vector<std::string> matrizes = {"1", " 1 ", "01", "\xA0" "1"};
  std::vector<std::string> cnaes = {"8011101", "8011-1/01", "8011101\xE9", "4120400"};
  std::string texto;
  int n = 0;
  for (const auto& uf : ufs)
    for (const auto& m : matrizes)
      for (const auto& c : cnaes) {
        std::string base = std::to_string(10000000 + n++);
        // Mix quoted and unquoted writing of the same cells.
        std::vector<std::string> f(30);
        f[0] = base, f[1] = "0001", f[2] = "00", f[3] = m, f[5] = "02", f[11] = c, f[19] = uf;
        if (n % 2) {
          texto += escrever_registros({f}, "\n");
        } else {
          for (int i = 0; i < 30; ++i) texto += (i ? ";" : "") + f[i];
          texto += "\n";
        }
      }
  apoio::PastaTemporaria pasta;
  auto caminho = zip_com(pasta, texto);

  std::vector<std::string> esperado;
  auto fonte = abrir_csv_zip(caminho);
  Campos registro;
  while (fonte->proximo(registro))
    if (auto c = estabelecimento_candidato(registro, "rS", layout::CNAES_SEGURANCA))
      esperado.push_back(c->cnpj);
  fonte->fechar();
  EXPECT_GT(esperado.size(), 20u);

  std::unordered_set<std::string> vistos;
  auto r = varrer_estabelecimentos(caminho, "rS", layout::CNAES_SEGURANCA, 100000, vistos);
  std::vector<std::string> obtido;
  for (const auto& c : r.candidatos) obtido.push_back(c.cnpj);
  EXPECT_EQ(obtido, esperado);
}

TEST(Empresas, PrimeiroRegistroDecideEParada) {
  apoio::PastaTemporaria pasta;
  auto emp = [](std::string base, std::string porte) {
    return "\"" + base + "\";\"RAZAO " + base + "\";\"2062\";\"49\";\"1000,00\";\"" + porte +
           "\";\"\"\n";
  };
  std::string texto = emp("99999999", "05") + emp("11111111", "01") + emp("11111111", "03") +
                      emp("22222222", "5") + "\n" + emp("33333333", "03") +
                      emp("44444444", "05");
  auto caminho = zip_com(pasta, texto);
  ConjuntoBases bases = {"11111111", "22222222", "33333333"};
  auto r = varrer_empresas(caminho, bases);
  EXPECT_EQ(r.linhas, 6u);  // stops once every wanted base was met
  EXPECT_EQ(r.vistas, bases);
  EXPECT_EQ(r.empresas.size(), 2u);
  EXPECT_FALSE(r.empresas.count("11111111"));  // its first record was micro
  EXPECT_EQ(r.empresas.at("22222222").porte, "05");
  EXPECT_EQ(r.empresas.at("33333333").razao_social, "RAZAO 33333333");

  auto micro = varrer_empresas(caminho, {"11111111", "55555555"}, {"01"});
  EXPECT_EQ(micro.linhas, 7u);  // a base never met keeps it to the end
  EXPECT_EQ(micro.empresas.at("11111111").porte, "01");
  EXPECT_EQ(micro.vistas, (ConjuntoBases{"11111111"}));
}

TEST(Socios, PrimeiroAdministradorVence) {
  apoio::PastaTemporaria pasta;
  auto soc = [](std::string base, std::string nome, std::string qual) {
    return "\"" + base + "\";\"2\";\"" + nome + "\";\"***123456**\";\"" + qual +
           "\";\"20200101\";\"\";\"***000000**\";\"\";\"00\";\"5\"\n";
  };
  std::string texto = soc("11111111", "SOCIO COMUM", "22") + soc("11111111", "", "49") +
                      soc("11111111", "PRIMEIRA", "49") + soc("11111111", "SEGUNDA", "05") +
                      soc("22222222", "SO SOCIO", "22") + soc("11111111", "TERCEIRA", "10") +
                      soc("33333333", "Z\xC9", "5");
  auto caminho = zip_com(pasta, texto);

  auto r = varrer_socios(caminho, {"11111111", "33333333"});
  EXPECT_EQ(r.linhas, 7u);
  ASSERT_EQ(r.socios.size(), 2u);
  EXPECT_EQ(r.socios.at("11111111").nome, "PRIMEIRA");
  EXPECT_EQ(r.socios.at("33333333").nome, "Z\xC3\x89");
  EXPECT_EQ(r.socios.at("33333333").qualificacao_codigo, "05");

  auto cedo = varrer_socios(caminho, {"11111111"});
  EXPECT_EQ(cedo.linhas, 3u);  // stops at the first administrator

  auto sem_admin = varrer_socios(caminho, {"22222222"});
  EXPECT_EQ(sem_admin.linhas, 7u);  // reads the whole file
  EXPECT_TRUE(sem_admin.socios.empty());
}

// Bases with letters (the register's alphanumeric CNPJs) are found exactly
// like numeric ones, quoted or not, without one kind ever standing for the
// other; a cell the quick look cannot read is judged after cleaning.
TEST(Empresas, BasesAlfanumericasAchadasComoAsNumericas) {
  apoio::PastaTemporaria pasta;
  auto emp = [](std::string base, std::string porte) {
    return base + ";\"RAZAO " + base + "\";\"2062\";\"49\";\"1000,00\";\"" + porte + "\";\"\"\n";
  };
  auto q = [](std::string b) { return "\"" + b + "\""; };
  std::string texto = emp(q("0000000A"), "03") + emp("12ABC345", "05") + emp(q("99999999"), "05") +
                      emp(q("00000010"), "03") + emp(q(" A1B2C3D4"), "03") + emp(q("12abc345"), "03") +
                      emp(q("ZZZZZZZZ"), "01") + emp(q("00000011"), "03");
  auto caminho = zip_com(pasta, texto);

  ConjuntoBases bases = {"12ABC345", "0000000A", "00000010", "A1B2C3D4", "ZZZZZZZZ"};
  auto r = varrer_empresas(caminho, bases);
  EXPECT_EQ(r.linhas, 7u);  // every wanted base met at "ZZZZZZZZ"
  EXPECT_EQ(r.vistas, bases);
  ASSERT_EQ(r.empresas.size(), 4u);  // ZZZZZZZZ is a micro company
  EXPECT_EQ(r.empresas.at("12ABC345").razao_social, "RAZAO 12ABC345");
  EXPECT_EQ(r.empresas.at("0000000A").porte, "03");
  EXPECT_EQ(r.empresas.at("A1B2C3D4").cnpj_basico, "A1B2C3D4");

  // "0000000A" and "00000010" are two bases; lower case is not the
  // register's form of "12ABC345".
  auto dez = varrer_empresas(caminho, {"00000010", "12abc345"});
  EXPECT_EQ(dez.linhas, 6u);
  EXPECT_EQ(dez.vistas, (ConjuntoBases{"00000010", "12abc345"}));
  EXPECT_EQ(varrer_empresas(caminho, {"0000000A"}).linhas, 1u);
  EXPECT_EQ(varrer_empresas(caminho, {"00000011"}).linhas, 8u);
}

TEST(Socios, BasesAlfanumericas) {
  apoio::PastaTemporaria pasta;
  auto soc = [](std::string base, std::string nome, std::string qual) {
    return base + ";\"2\";\"" + nome + "\";\"***123456**\";\"" + qual +
           "\";\"20200101\";\"\";\"***000000**\";\"\";\"00\";\"5\"\n";
  };
  std::string texto = soc("\"12ABC345\"", "SO SOCIO", "22") + soc("11111111", "NUMERICO", "49") +
                      soc("12ABC345", "ADMIN LETRAS", "05") + soc("\"ZZ000001\"", "OUTRA", "49");
  auto caminho = zip_com(pasta, texto);
  auto r = varrer_socios(caminho, {"12ABC345", "11111111", "ZZ000001"});
  EXPECT_EQ(r.linhas, 4u);
  ASSERT_EQ(r.socios.size(), 3u);
  EXPECT_EQ(r.socios.at("12ABC345").nome, "ADMIN LETRAS");
  EXPECT_EQ(r.socios.at("ZZ000001").nome, "OUTRA");
  EXPECT_EQ(varrer_socios(caminho, {"12ABC345"}).linhas, 3u);
}

TEST(Estabelecimentos, CnpjComLetrasInteiro) {
  apoio::PastaTemporaria pasta;
  auto caminho = zip_com(pasta, estab("12ABC345", "01DE", "RS") + estab("12ABC345", "0001", "RS") +
                                    estab("12ABC345", "01DE", "RS"));
  std::unordered_set<std::string> vistos;
  auto r = varrer_estabelecimentos(caminho, "RS", layout::CNAES_SEGURANCA, 100, vistos);
  ASSERT_EQ(r.candidatos.size(), 2u);  // the same CNPJ twice gives one
  EXPECT_EQ(r.candidatos[0].cnpj, "12ABC34501DE00");
  EXPECT_EQ(r.candidatos[0].cnpj_basico, "12ABC345");
  EXPECT_EQ(r.candidatos[1].cnpj, "12ABC345000100");
}

// A search's establishment filters and companies to skip: those left out
// never count toward the cap, and each skipped establishment counts once.
TEST(Estabelecimentos, AlvoAntesDoTetoEPulados) {
  auto com = [](std::string base, std::string municipio, std::string cnae = "8011101",
                std::string secundaria = "") {
    std::vector<std::string> f(30);
    f[0] = base, f[1] = "0001", f[2] = "00", f[3] = "1", f[5] = "02", f[11] = cnae, f[12] = secundaria;
    f[19] = "RS", f[20] = municipio;
    return escrever_registros({f}, "\n");
  };
  std::string texto = com("11111111", "8969") +                                // another town
                      com("22222222", "8801") + com("33333333", "8801") +     // excluded
                      com("33333333", "8801") +                               // the same again
                      com("44444444", "8801") +                               // reviewed
                      com("55555555", "8801", "4120400", "4399103") +         // no wanted activity
                      com("66666666", "8801", "4120400", "8011101,4399103\xE9") +  // secondary, not ASCII
                      com("77777777", "8801");
  apoio::PastaTemporaria pasta;
  auto caminho = zip_com(pasta, texto);
  FiltrosPesquisa filtros;
  filtros.municipios = {"8801"};
  filtros.cnae_secundaria = true;
  ConjuntoBases excluidas = {"33333333"}, revisadas = {"44444444", "33333333"};
  std::unordered_set<std::string> vistos;
  auto r = varrer_estabelecimentos(caminho, "RS", layout::CNAES_SEGURANCA, 2, vistos,
                                   {&filtros, &excluidas, &revisadas});
  ASSERT_EQ(r.candidatos.size(), 2u);
  EXPECT_EQ(r.candidatos[0].cnpj, "22222222000100");
  EXPECT_EQ(r.candidatos[1].cnpj, "66666666000100");
  EXPECT_EQ(r.candidatos[1].cnae, "4120400");  // the main activity, kept as the register says
  EXPECT_EQ(r.candidatos[1].cnae_descricao, "");
  EXPECT_EQ(r.linhas, 7u);  // the cap counts the two taken only
  EXPECT_EQ(r.pulados_excluidas, 1u);
  EXPECT_EQ(r.pulados_revisadas, 1u);

  // Without secondary activities the same file keeps only main ones.
  filtros.cnae_secundaria = false;
  std::unordered_set<std::string> outros;
  auto sem = varrer_estabelecimentos(caminho, "RS", layout::CNAES_SEGURANCA, 100, outros, {&filtros});
  std::vector<std::string> obtido;
  for (const auto& c : sem.candidatos) obtido.push_back(c.cnpj);
  EXPECT_EQ(obtido, (std::vector<std::string>{"22222222000100", "33333333000100", "44444444000100",
                                              "77777777000100"}));
}

TEST(Simples, RegimeDeCadaBaseEParada) {
  auto linha = [](std::string base, std::string simples, std::string mei) {
    return "\"" + base + "\";\"" + simples + "\";\"20100101\";\"\";\"" + mei + "\";\"\";\"\"\n";
  };
  std::string texto = linha("99999999", "S", "N") + linha("11111111", "S", "S") +
                      linha("22222222", "S", "N") + linha("11111111", "N", "N") +
                      linha("33333333", "N", "") + linha("44444444", "S", "N");
  apoio::PastaTemporaria pasta;
  auto caminho = zip_com(pasta, texto);
  auto r = varrer_simples(caminho, {"11111111", "22222222", "33333333"});
  EXPECT_EQ(r.linhas, 5u);  // stops once every wanted base was met
  EXPECT_EQ(r.regimes.at("11111111"), REGIME_MEI);  // its first record decides
  EXPECT_EQ(r.regimes.at("22222222"), REGIME_SIMPLES);
  EXPECT_EQ(r.regimes.at("33333333"), REGIME_NENHUM);
  auto ausente = varrer_simples(caminho, {"55555555"});
  EXPECT_EQ(ausente.linhas, 6u);
  EXPECT_TRUE(ausente.regimes.empty());
}

// A file read ahead, without the run's set of CNPJs taken, then completed
// against that set, gives what the scan in order gives, or tells that the
// file must be scanned in order: for each set of CNPJs taken before and cap.
TEST(Estabelecimentos, LidoAdianteIgualAoLidoEmOrdem) {
  auto com = [](std::string base, std::string ordem = "0001", std::string matriz = "1") {
    std::vector<std::string> f(30);
    f[0] = base, f[1] = ordem, f[2] = "00", f[3] = matriz, f[5] = "02", f[11] = "8011101";
    f[19] = "RS", f[20] = "8801";
    return escrever_registros({f}, "\n");
  };
  const std::string a = "11111111000100", d = "44444444000100", f = "66666666000100",
                    g = "A1B2C3D4000100";
  std::string texto = com("11111111") +           // 1
                      com("22222222") +           // 2 excluded
                      com("11111111") +           // 3 the same CNPJ again
                      com("33333333") +           // 4 reviewed
                      com("44444444") +           // 5
                      com("55555555", "0002", "2") +  // 6 a watched branch
                      com("66666666") +           // 7 watched
                      com("A1B2C3D4");            // 8 letters in the base
  apoio::PastaTemporaria pasta;
  auto caminho = zip_com(pasta, texto);
  ConjuntoBases excluidas = {"22222222"}, revisadas = {"33333333"},
                observadas = {"55555555", "66666666"};
  AlvoEstabelecimentos alvo{nullptr, &excluidas, &revisadas, &observadas};

  struct Caso {
    std::unordered_set<std::string> antes;
    std::size_t teto;
    bool em_ordem;  // the read ahead cannot tell where the scan stops
  };
  const std::vector<Caso> casos = {
      {{}, 100, false},                    // read to the end
      {{}, 2, false},                      // stops at the second taken
      {{"22222222000100", d}, 1, false},   // taken earlier, after the cap
      {{d}, 100, false},
      {{a}, 2, true},                      // the read stopped at its cap with one taken earlier
      {{a, d, f, g}, 1, true},             // nothing left to take: the scan reads it all
      {{a}, 3, true},                      // the same, the cap met at the last record
      {{a}, 5, false},                     // the file ends before the cap
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << "teto " << c.teto << ", " << c.antes.size() << " antes");
    std::unordered_set<std::string> em_ordem = c.antes, adiante = c.antes;
    auto esperado = varrer_estabelecimentos(caminho, "RS", layout::CNAES_SEGURANCA, c.teto,
                                            em_ordem, alvo);
    std::atomic<bool> parar{false};
    auto lida = ler_estabelecimentos_adiante(caminho, "RS", layout::CNAES_SEGURANCA, c.teto, alvo,
                                             parar);
    auto obtido = concluir_adiantada(std::move(lida), c.teto, adiante);
    if (c.em_ordem) {
      EXPECT_FALSE(obtido);
      EXPECT_EQ(adiante, c.antes);  // nothing added when it cannot tell
      continue;
    }
    ASSERT_TRUE(obtido);
    auto cnpjs = [](const auto& v) {
      std::vector<std::string> r;
      for (const auto& x : v) r.push_back(x.cnpj);
      return r;
    };
    EXPECT_EQ(cnpjs(obtido->candidatos), cnpjs(esperado.candidatos));
    EXPECT_EQ(cnpjs(obtido->observados), cnpjs(esperado.observados));
    EXPECT_EQ(obtido->linhas, esperado.linhas);
    EXPECT_EQ(obtido->pulados_excluidas, esperado.pulados_excluidas);
    EXPECT_EQ(obtido->pulados_revisadas, esperado.pulados_revisadas);
    EXPECT_EQ(adiante, em_ordem);
  }
}
