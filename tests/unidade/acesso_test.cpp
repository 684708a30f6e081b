// Accounts store: password hashes, e-mail rule, users file, sessions, cookie.
// Each 200000-round derivation costs a noticeable fraction of a second, so
// users files are mostly written by hand with one hash computed once.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "apoio/apoio.h"
#include "prospeccao/acesso/contas.h"
#include "prospeccao/acesso/senhas.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/json.h"

using namespace prospeccao;
using namespace prospeccao::acesso;

namespace {

std::string hex(const std::string& bytes) {
  static const char D[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += D[c >> 4];
    s += D[c & 15];
  }
  return s;
}

const std::string SAL_FIXO = "000102030405060708090a0b0c0d0e0f";
const std::string SENHA = "segredo123";

// hash_senha(SENHA, SAL_FIXO), checked against an independent derivation.
const std::string& hash_conhecido() {
  static const std::string h = hash_senha(SENHA, SAL_FIXO);
  return h;
}

// The stores of these tests derive with few rounds: nothing they check
// depends on the count (the derivation itself is checked with RODADAS above),
// and 200000 rounds per sign-in would make them slow. The tests that measure
// the cost of a derivation use RODADAS.
constexpr int RODADAS_TESTE = 1000;

// A user entry whose password is SENHA.
Json entrada(const std::string& email, const std::string& papel = "usuario",
             int rodadas = RODADAS_TESTE) {
  return Json{{"email", email},
              {"senha", rodadas == RODADAS ? hash_conhecido() : hash_senha(SENHA, SAL_FIXO, rodadas)},
              {"papel", papel}};
}

void escrever_usuarios(const std::filesystem::path& p, const Json& usuarios) {
  apoio::escrever(p, json_arquivo(Json{{"usuarios", usuarios}}));
}

// Sets or clears the first administrator's settings for one test.
class Ambiente {
 public:
  Ambiente(const char* email, const char* senha) {
    definir("QUORVI_ADMIN_EMAIL", email);
    definir("QUORVI_ADMIN_SENHA", senha);
  }
  ~Ambiente() {
    unsetenv("QUORVI_ADMIN_EMAIL");
    unsetenv("QUORVI_ADMIN_SENHA");
  }

 private:
  static void definir(const char* nome, const char* valor) {
    if (valor) setenv(nome, valor, 1);
    else unsetenv(nome);
  }
};

}  // namespace

TEST(Pbkdf2, VetoresConhecidos) {
  EXPECT_EQ(hex(pbkdf2_sha256("passwd", "salt", 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(hex(pbkdf2_sha256("Password", "NaCl", 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(HashSenha, FormatoComSalDado) {
  // The salt's 16 raw bytes are used, not its hexadecimal text; 200000 rounds.
  EXPECT_EQ(hash_conhecido(), "pbkdf2$" + SAL_FIXO +
                                  "$eb07ed38abb31d76a4da90c074f5f5428044a21c7da9aa980d7469c4d08e28fd");
  EXPECT_EQ(hash_senha("çãéíóúâê", SAL_FIXO),
            "pbkdf2$" + SAL_FIXO + "$7da1d7cb0fbd5ae248a19f1fe18c174e36602e698e54d0468ec90b16e5d942db");
}

TEST(HashSenha, SalNovoAleatorioEVerificacao) {
  std::string a = hash_senha(SENHA);
  std::string b = hash_senha(SENHA, "");
  ASSERT_EQ(a.size(), 104u);
  EXPECT_EQ(a.substr(0, 7), "pbkdf2$");
  EXPECT_EQ(a[39], '$');
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 7), 39u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 40), std::string::npos);
  EXPECT_NE(a.substr(7, 32), b.substr(7, 32));
  EXPECT_TRUE(confere_senha(SENHA, a));
  EXPECT_FALSE(confere_senha("segredo124", a));
  EXPECT_FALSE(confere_senha(SENHA + " ", a));  // used as typed, no trimming
  EXPECT_FALSE(confere_senha("", a));
  // The count is not in the text: a hash verifies only with its own.
  const std::string poucas = hash_senha(SENHA, {}, 1000);
  EXPECT_TRUE(confere_senha(SENHA, poucas, 1000));
  EXPECT_FALSE(confere_senha(SENHA, poucas));
}

TEST(ConfereSenha, FormasErradasNuncaConferem) {
  const std::string& h = hash_conhecido();
  const std::string digesto = h.substr(40);
  struct Caso {
    const char* nome;
    std::string armazenado;
  } casos[] = {
      {"duas pecas", "pbkdf2$" + digesto},
      {"quatro pecas", h + "$extra"},
      {"quatro pecas no meio", "pbkdf2$" + SAL_FIXO + "$$" + digesto},
      {"outro prefixo", "sha256" + h.substr(6)},
      {"prefixo maiusculo", "PBKDF2" + h.substr(6)},
      {"sal vazio", "pbkdf2$$" + digesto},
      {"sal nao hexadecimal", "pbkdf2$zz0102030405060708090a0b0c0d0e0f$" + digesto},
      {"sal de tamanho impar", "pbkdf2$0" + SAL_FIXO + "$" + digesto},
      {"digesto cortado", h.substr(0, h.size() - 1)},
      {"texto vazio", ""},
      {"senha em claro", SENHA},
  };
  for (const auto& c : casos) EXPECT_FALSE(confere_senha(SENHA, c.armazenado)) << c.nome;
  EXPECT_TRUE(confere_senha(SENHA, h));
}

TEST(Email, Normalizacao) {
  EXPECT_EQ(normalizar_email("  Ana.Souza@Empresa.COM.br \t\n"), "ana.souza@empresa.com.br");
  EXPECT_EQ(normalizar_email("\u00a0JOÃO@Exemplo.com\u2003"), "joão@exemplo.com");
  EXPECT_EQ(normalizar_email("a b@c.d"), "a b@c.d");  // inner space kept, then refused
  EXPECT_EQ(normalizar_email("   "), "");
}

TEST(Email, Regra) {
  struct Caso {
    const char* email;
    bool valido;
  } casos[] = {
      {"a@b.c", true},
      {"ana@empresa.com.br", true},
      {"joão@exemplo.com", true},
      {"a@.b.c", true},   // the dot after "b" has a character on each side
      {"a@b..c", true},
      {"a.b@c.d", true},
      {"a@b.", false},
      {"a@.b", false},    // nothing between "@" and the only dot
      {"a@b", false},     // no dot after "@"
      {"a.b@c", false},   // the dot before "@" does not count
      {"@b.c", false},
      {"a@", false},
      {"", false},
      {"a@@b.c", false},
      {"a@b@c.d", false},
      {"a b@c.d", false},
      {"a@b c.d", false},
      {"a@b.c d", false},
      {"a\t@b.c", false},
      {"a@b.\u00a0c", false},  // no-break space is white space
      {"a@b.\u2028c", false},
      {"a@b.\x1c" "c", false},
      // The usual address form: no quotes, brackets or controls, a name part
      // of at most 64 characters and a whole of at most 254.
      {"\"<script>\"@q.test", false},
      {"<ana>@q.test", false},
      {"ana(x)@q.test", false},
      {"a,b@q.test", false},
      {"a\\b@q.test", false},
      {"ana@[127.0.0.1]", false},
      {"ana@q_x.test", false},
      {"ana@q\x01.test", false},
      {"ana\x7f@q.test", false},
      {".ana@q.test", false},
      {"ana.@q.test", false},
      {"ana..souza@q.test", false},
      {"ana+vendas@q.test", true},
      {"o'neil@q.test", true},
      {"ana_souza@sub-dominio.q.test", true},
  };
  for (const auto& c : casos) EXPECT_EQ(email_valido(c.email), c.valido) << c.email;

  // Lengths count characters.
  const std::string dominio = "@q.test";  // 7
  EXPECT_TRUE(email_valido(std::string(64, 'a') + dominio));
  EXPECT_FALSE(email_valido(std::string(65, 'a') + dominio));
  EXPECT_FALSE(email_valido(std::string(5000, 'a') + dominio));
  EXPECT_TRUE(email_valido("a@" + std::string(247, 'b') + ".test"));   // 254
  EXPECT_FALSE(email_valido("a@" + std::string(248, 'b') + ".test"));  // 255
  std::string acentos;
  for (int i = 0; i < 64; ++i) acentos += "ã";  // 128 bytes, 64 characters
  EXPECT_TRUE(email_valido(acentos + dominio));
}

TEST(Token, UrlSeguroSemPreenchimento) {
  std::set<std::string> vistos;
  for (int i = 0; i < 50; ++i) {
    std::string t = novo_token();
    ASSERT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << t;
    vistos.insert(t);
  }
  EXPECT_EQ(vistos.size(), 50u);
}

TEST(Cookie, Textos) {
  EXPECT_EQ(cookie_sessao("abc", false),
            "quorvi_sessao=abc; HttpOnly; Path=/; SameSite=Lax; Max-Age=1209600");
  EXPECT_EQ(cookie_sessao("abc", true),
            "quorvi_sessao=abc; HttpOnly; Path=/; SameSite=Lax; Max-Age=1209600; Secure");
  EXPECT_EQ(cookie_sessao("", false, true),
            "quorvi_sessao=; HttpOnly; Path=/; SameSite=Lax; Max-Age=0");
  EXPECT_EQ(cookie_sessao("abc", true, true),
            "quorvi_sessao=; HttpOnly; Path=/; SameSite=Lax; Max-Age=0; Secure");
}

TEST(Usuario, Visao) {
  EXPECT_EQ(json_linha(Usuario{"a@b.c", true}.visao()), R"({"email": "a@b.c", "admin": true})");
  EXPECT_EQ(json_linha(Usuario{"a@b.c", false}.visao()), R"({"email": "a@b.c", "admin": false})");
}

// --- the store ---------------------------------------------------------------

TEST(Contas, PrimeiroAdministradorDasConfiguracoes) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "dados" / "usuarios.json";  // folder created on write
  Ambiente amb("  Gestao@Quorvi.com ", "senha-da-gestao");
  std::ostringstream avisos;
  Contas contas(arquivo, &avisos, RODADAS_TESTE);
  EXPECT_EQ(avisos.str(), "");

  std::string texto = apoio::ler(arquivo);
  EXPECT_EQ(texto.find("senha-da-gestao"), std::string::npos);
  EXPECT_EQ(apoio::temporarios_em(pasta / "dados"), std::vector<std::string>{});
  EXPECT_EQ(std::filesystem::status(arquivo).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Json j = Json::parse(texto);
  ASSERT_EQ(j["usuarios"].size(), 1u);
  const Json& e = j["usuarios"][0];
  EXPECT_EQ(json_linha(Json::array({e.begin().key(), std::next(e.begin()).key(),
                                     std::next(e.begin(), 2).key()})),
            R"(["email", "senha", "papel"])");
  EXPECT_EQ(e["email"], "gestao@quorvi.com");
  EXPECT_EQ(e["papel"], "admin");
  EXPECT_TRUE(confere_senha("senha-da-gestao", e["senha"].get<std::string>(), RODADAS_TESTE));

  auto token = contas.entrar("GESTAO@quorvi.com", "senha-da-gestao");
  ASSERT_TRUE(token);
  auto u = contas.usuario(*token);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->email, "gestao@quorvi.com");
  EXPECT_TRUE(u->admin);

  // A second start finds the administrator and leaves the file as it is.
  Ambiente outro("outra@quorvi.com", "outra-senha-1");
  Contas de_novo(arquivo, &avisos, RODADAS_TESTE);
  EXPECT_EQ(apoio::ler(arquivo), texto);
}

TEST(Contas, SemConfiguracaoValidaNenhumAcessoECriado) {
  struct Caso {
    const char* nome;
    const char* email;
    const char* senha;
    const char* aviso;
  } casos[] = {
      {"nada definido", nullptr, nullptr, "QUORVI_ADMIN_EMAIL e QUORVI_ADMIN_SENHA"},
      {"sem senha", "gestao@quorvi.com", nullptr, "QUORVI_ADMIN_EMAIL e QUORVI_ADMIN_SENHA"},
      {"senha vazia", "gestao@quorvi.com", "", "QUORVI_ADMIN_EMAIL e QUORVI_ADMIN_SENHA"},
      {"sem e-mail", nullptr, "senha-secreta-9", "QUORVI_ADMIN_EMAIL e QUORVI_ADMIN_SENHA"},
      {"e-mail invalido", "gestao@quorvi", "senha-secreta-9", "não é um e-mail válido"},
      {"senha curta", "gestao@quorvi.com", "curta-7", "pelo menos 8 caracteres"},
  };
  for (const auto& c : casos) {
    apoio::PastaTemporaria pasta;
    Ambiente amb(c.email, c.senha);
    std::ostringstream avisos;
    Contas contas(pasta / "usuarios.json", &avisos, RODADAS_TESTE);
    EXPECT_FALSE(std::filesystem::exists(pasta / "usuarios.json")) << c.nome;
    EXPECT_NE(avisos.str().find(c.aviso), std::string::npos) << c.nome << ": " << avisos.str();
    if (c.senha && *c.senha)
      EXPECT_EQ(avisos.str().find(c.senha), std::string::npos) << c.nome;
    EXPECT_TRUE(contas.listar().empty()) << c.nome;
  }
}

TEST(Contas, ArquivoIlegivelNuncaESobrescrito) {
  const std::string com_conta = json_arquivo(Json{{"usuarios", {entrada("ana@x.com", "admin")}}});
  struct Caso {
    const char* nome;
    std::string conteudo;
  } casos[] = {
      {"lista no topo", "[]"},
      {"usuarios nao e lista", R"({"usuarios": {}})"},
      {"sem usuarios", R"({"outros": []})"},
      {"json cortado", com_conta.substr(0, com_conta.size() / 2)},
      {"nao e utf-8", "{\"usuarios\": [], \"x\": \"\xff\"}"},
      {"arquivo vazio", ""},
  };
  Ambiente amb("gestao@quorvi.com", "senha-da-gestao");
  for (const auto& c : casos) {
    apoio::PastaTemporaria pasta;
    auto arquivo = pasta / "usuarios.json";
    apoio::escrever(arquivo, c.conteudo);
    std::ostringstream avisos;
    Contas contas(arquivo, &avisos, RODADAS_TESTE);
    EXPECT_NE(avisos.str().find("ilegível"), std::string::npos) << c.nome;
    EXPECT_EQ(avisos.str().find("senha-da-gestao"), std::string::npos) << c.nome;
    EXPECT_FALSE(contas.entrar("ana@x.com", SENHA)) << c.nome;
    EXPECT_FALSE(contas.entrar("gestao@quorvi.com", "senha-da-gestao")) << c.nome;
    EXPECT_TRUE(contas.listar().empty()) << c.nome;
    try {
      contas.criar("nova@x.com", "chave-boa-12");
      ADD_FAILURE() << c.nome << ": criar aceitou";
    } catch (const EntradaInvalida& e) {
      EXPECT_STREQ(e.what(), "O arquivo de acessos está ilegível; corrija-o antes de criar acessos.");
    }
    EXPECT_EQ(apoio::ler(arquivo), c.conteudo) << c.nome;
  }
}

TEST(Contas, PastaNoLugarDoArquivo) {
  apoio::PastaTemporaria pasta;
  std::filesystem::create_directories(pasta / "usuarios.json");
  std::ostringstream avisos;
  Contas contas(pasta / "usuarios.json", &avisos, RODADAS_TESTE);
  EXPECT_NE(avisos.str().find("ilegível"), std::string::npos);
  EXPECT_THROW(contas.criar("nova@x.com", "chave-boa-12"), EntradaInvalida);
  EXPECT_TRUE(std::filesystem::is_directory(pasta / "usuarios.json"));
}

TEST(Contas, CriarVerificaNaOrdemEMantemOArquivo) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  apoio::escrever(arquivo, json_arquivo(Json{{"versao", 3},
                                             {"usuarios", {entrada("gestao@quorvi.com", "admin")}},
                                             {"nota", "mantida ação"}}));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);
  const std::string antes = apoio::ler(arquivo);

  struct Recusa {
    const char* email;
    const char* senha;
    const char* mensagem;
  } recusas[] = {
      {"invalido", "curta", "Informe um e-mail válido."},  // e-mail is checked first
      {"a@b", "senha-longa-1", "Informe um e-mail válido."},
      {"a@.com", "senha-longa-1", "Informe um e-mail válido."},
      {"", "senha-longa-1", "Informe um e-mail válido."},
      {"nova@x.com", "1234567", "A senha precisa ter pelo menos 8 caracteres."},
      {"nova@x.com", "ããã", "A senha precisa ter pelo menos 8 caracteres."},  // 6 bytes, 3 chars
      {" GESTAO@Quorvi.com ", "curta", "A senha precisa ter pelo menos 8 caracteres."},
      {"nova@x.com", "12345678", "Essa senha está entre as mais usadas; escolha outra."},
      {"nova@x.com", "nova-1234", "A senha não pode conter o nome do e-mail."},
      {" GESTAO@Quorvi.com ", "senha-longa-1", "Esse e-mail já tem acesso."},
  };
  for (const auto& r : recusas) {
    try {
      contas.criar(r.email, r.senha);
      ADD_FAILURE() << r.email << " aceito";
    } catch (const EntradaInvalida& e) {
      EXPECT_STREQ(e.what(), r.mensagem) << r.email;
    }
    EXPECT_EQ(apoio::ler(arquivo), antes);
  }

  Usuario oito = contas.criar("  Nova@X.com ", "b7#kq9Lz");
  EXPECT_EQ(oito.email, "nova@x.com");
  EXPECT_FALSE(oito.admin);
  Usuario acentos = contas.criar("joão@exemplo.com", "áéíóúãõç");  // 8 chars, 16 bytes
  EXPECT_EQ(acentos.email, "joão@exemplo.com");
  EXPECT_THROW(contas.criar("NOVA@x.COM", "outra-senha"), EntradaInvalida);

  std::string texto = apoio::ler(arquivo);
  EXPECT_NE(texto.find("\"joão@exemplo.com\""), std::string::npos);  // UTF-8 kept
  EXPECT_EQ(texto.find("b7#kq9Lz"), std::string::npos);
  EXPECT_EQ(texto.find("áéíóúãõç"), std::string::npos);
  EXPECT_NE(texto.find("\n  \"versao\": 3,\n"), std::string::npos);  // indent of 2
  Json j = Json::parse(texto);
  EXPECT_EQ(j["versao"], 3);
  EXPECT_EQ(j["nota"], "mantida ação");
  EXPECT_EQ(j.begin().key(), "versao");  // other keys stay in place
  ASSERT_EQ(j["usuarios"].size(), 3u);
  EXPECT_EQ(j["usuarios"][1]["papel"], "usuario");
  EXPECT_EQ(apoio::temporarios_em(pasta.caminho()), std::vector<std::string>{});

  auto lista = contas.listar();
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0].email, "gestao@quorvi.com");
  EXPECT_TRUE(lista[0].admin);
  EXPECT_EQ(lista[1].email, "nova@x.com");
  EXPECT_EQ(lista[2].email, "joão@exemplo.com");
  EXPECT_FALSE(lista[2].admin);

  EXPECT_TRUE(contas.entrar(" JOÃO@exemplo.com", "áéíóúãõç"));
}

TEST(Contas, FalhaAoGravarEPassadaAdianteSemPerderOArquivo) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("gestao@quorvi.com", "admin")}));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);
  const std::string antes = apoio::ler(arquivo);
  {
    apoio::LimiteDeArquivo cheio(1);  // a full disk
    EXPECT_THROW(contas.criar("nova@x.com", "chave-boa-12"), FalhaES);
  }
  EXPECT_EQ(apoio::ler(arquivo), antes);
  EXPECT_EQ(apoio::temporarios_em(pasta.caminho()), std::vector<std::string>{});
}

TEST(Contas, SessoesDoMesmoUsuario) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com")}));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);

  EXPECT_FALSE(contas.entrar("ana@x.com", "errada-123"));
  EXPECT_FALSE(contas.entrar("ninguem@x.com", SENHA));
  EXPECT_FALSE(contas.entrar("ana@x.com", " " + SENHA));

  auto t1 = contas.entrar("  ANA@x.com ", SENHA);
  auto t2 = contas.entrar("ana@x.com", SENHA);
  ASSERT_TRUE(t1 && t2);
  EXPECT_NE(*t1, *t2);
  EXPECT_EQ(contas.usuario(*t1)->email, "ana@x.com");
  EXPECT_FALSE(contas.usuario(*t1)->admin);

  contas.sair(*t1);
  EXPECT_FALSE(contas.usuario(*t1));
  ASSERT_TRUE(contas.usuario(*t2));
  contas.sair("nao-existe");
  contas.sair("");
  EXPECT_TRUE(contas.usuario(*t2));
  EXPECT_FALSE(contas.usuario(""));
  EXPECT_FALSE(contas.usuario("outro"));
}

TEST(Contas, ArquivoLidoACadaConsulta) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com")}));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);
  auto token = contas.entrar("ana@x.com", SENHA);
  ASSERT_TRUE(token);

  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com", "admin")}));
  EXPECT_TRUE(contas.usuario(*token)->admin);

  // The user leaves the file: the session identifies nobody, but stays.
  escrever_usuarios(arquivo, Json::array({entrada("bia@x.com")}));
  EXPECT_FALSE(contas.usuario(*token));
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com")}));
  EXPECT_TRUE(contas.usuario(*token));

  // An unreadable file: every session check answers nobody.
  apoio::escrever(arquivo, "{quebrado");
  EXPECT_FALSE(contas.usuario(*token));
}

TEST(Contas, EntradasEditadasAMao) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({
                                 Json{{"senha", entrada("").at("senha")}, {"papel", "admin"}},
                                 Json{{"email", "sem-senha@x.com"}, {"papel", "admin"}},
                                 Json{{"email", "senha-numero@x.com"}, {"senha", 5}},
                                 Json{{"email", 7}, {"senha", entrada("").at("senha")}},
                                 5,
                                 "texto",
                                 Json{{"email", "forma@x.com"}, {"senha", "pbkdf2$abc"}},
                                 Json{{"email", "papel@x.com"}, {"senha", entrada("").at("senha")},
                                      {"papel", true}},
                                 entrada("ana@x.com", "admin"),
                             }));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);
  EXPECT_FALSE(contas.entrar("sem-senha@x.com", SENHA));
  EXPECT_FALSE(contas.entrar("senha-numero@x.com", SENHA));
  EXPECT_FALSE(contas.entrar("forma@x.com", SENHA));
  EXPECT_FALSE(contas.entrar("", SENHA));
  EXPECT_FALSE(contas.entrar("7", SENHA));

  auto papel = contas.entrar("papel@x.com", SENHA);
  ASSERT_TRUE(papel);
  EXPECT_FALSE(contas.usuario(*papel)->admin);  // anything but "admin" is an ordinary user
  auto ana = contas.entrar("ana@x.com", SENHA);
  ASSERT_TRUE(ana);
  EXPECT_TRUE(contas.usuario(*ana)->admin);

  std::vector<std::string> emails;
  for (const auto& u : contas.listar()) emails.push_back(u.email);
  EXPECT_EQ(emails, (std::vector<std::string>{"sem-senha@x.com", "senha-numero@x.com",
                                               "forma@x.com", "papel@x.com", "ana@x.com"}));
  EXPECT_THROW(contas.criar("sem-senha@x.com", "chave-boa-12"), EntradaInvalida);
}

TEST(Contas, EntradasEAcessosConcorrentes) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com", "admin")}));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);

  constexpr int N = 3;
  std::vector<std::optional<std::string>> tokens(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&, i] { tokens[i] = contas.entrar("ana@x.com", SENHA); });
    threads.emplace_back(
        [&, i] { contas.criar("novo" + std::to_string(i) + "@x.com", "chave-boa-12"); });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> distintos;
  for (const auto& t : tokens) {
    ASSERT_TRUE(t);
    EXPECT_TRUE(contas.usuario(*t));
    distintos.insert(*t);
  }
  EXPECT_EQ(distintos.size(), static_cast<std::size_t>(N));
  // No creation was lost to another's rewrite.
  Json j = Json::parse(apoio::ler(arquivo));
  EXPECT_EQ(j["usuarios"].size(), static_cast<std::size_t>(N + 1));
  EXPECT_EQ(contas.listar().size(), static_cast<std::size_t>(N + 1));
}

TEST(Contas, ArquivoDeAcessosSoDoDono) {
  namespace fs = std::filesystem;
  const fs::perms so_dono = fs::perms::owner_read | fs::perms::owner_write;
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  // A file from before, readable by everyone, is closed at start.
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com", "admin")}));
  fs::permissions(arquivo, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  Contas contas(arquivo, nullptr, RODADAS_TESTE);
  EXPECT_EQ(fs::status(arquivo).permissions() & fs::perms::all, so_dono);
  // Every rewrite stays owner-only.
  contas.criar("bia@x.com", "chave-boa-12");
  EXPECT_EQ(fs::status(arquivo).permissions() & fs::perms::all, so_dono);
}

TEST(Contas, SessaoTerminaComOCookie) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com")}));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);
  auto inicio = std::chrono::system_clock::now();
  auto agora = inicio;
  contas.usar_relogio([&] { return agora; });
  auto velha = contas.entrar("ana@x.com", SENHA);
  ASSERT_TRUE(velha);

  agora = inicio + std::chrono::seconds(SESSAO_SEGUNDOS - 1);
  EXPECT_TRUE(contas.usuario(*velha));
  auto nova = contas.entrar("ana@x.com", SENHA);
  ASSERT_TRUE(nova);
  agora = inicio + std::chrono::seconds(SESSAO_SEGUNDOS);
  EXPECT_FALSE(contas.usuario(*velha)) << "14 days after sign-in the session is over";
  EXPECT_TRUE(contas.usuario(*nova));
  agora = inicio;  // a clock that went back does not bring it back
  EXPECT_FALSE(contas.usuario(*velha));
}

// Failed sign-ins are counted per e-mail and address pair (10 in 5 minutes)
// and per address alone (100); at a limit the next attempt is refused before
// the password is looked at, until the window passes. A success clears its
// pair's count, not its address's.
TEST(Contas, TentativasFalhasSaoContidas) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com"), entrada("bia@x.com")}));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);
  auto inicio = std::chrono::system_clock::now();
  auto agora = inicio;
  contas.usar_relogio([&] { return agora; });
  auto entrar = [&](const std::string& email, const std::string& senha, const std::string& cliente) {
    try {
      return contas.entrar(email, senha, cliente) ? std::string("ok") : std::string("errada");
    } catch (const MuitasTentativas& e) {
      EXPECT_STREQ(e.what(),
                   "Muitas tentativas de entrada sem sucesso. Aguarde alguns minutos e tente de "
                   "novo.");
      return std::string("retida");
    }
  };
  const std::string escritorio = "10.0.0.1";

  // Nine failures, then a success, clear Ana's count: ten more are allowed.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(entrar("ana@x.com", "errada-1", escritorio), "errada");
  EXPECT_EQ(entrar("ANA@x.com", SENHA, escritorio), "ok");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(entrar("ana@x.com", "errada-1", escritorio), "errada");

  struct Caso {
    const char* quem;
    const char* email;
    std::string cliente;
    const char* esperado;
  };
  const Caso casos[] = {
      {"the pair is held back, even with the password", " Ana@X.com", escritorio, "retida"},
      {"a colleague behind the same address is not", "bia@x.com", escritorio, "ok"},
      {"Ana from elsewhere is not", "ana@x.com", "10.0.0.2", "ok"},
      {"nor is an attempt with no address known", "ana@x.com", "", "ok"},
  };
  for (const auto& c : casos) EXPECT_EQ(entrar(c.email, SENHA, c.cliente), c.esperado) << c.quem;

  // The address alone is held back only at its much higher ceiling: 100
  // failures in the window, whatever e-mails they name (20 e-mails, five
  // failures each, none of them at its pair's limit).
  const std::string outro = "10.9.9.9";
  for (std::size_t i = 0; i < LIMITE_FALHAS_ENDERECO; ++i)
    EXPECT_EQ(entrar("ninguem" + std::to_string(i % 20) + "@x.com", "x", outro), "errada") << i;
  EXPECT_EQ(entrar("bia@x.com", SENHA, outro), "retida") << "the ceiling holds for every e-mail";
  EXPECT_EQ(entrar("bia@x.com", SENHA, "10.9.9.8"), "ok");

  // Once the oldest failures leave the window, both go again.
  agora = inicio + JANELA_FALHAS;
  EXPECT_EQ(entrar("ana@x.com", SENHA, escritorio), "ok");
  EXPECT_EQ(entrar("bia@x.com", SENHA, outro), "ok");
}

// Guesses that arrive at once each take their place before their password is
// hashed: of 40 wrong passwords for one pair sent together, exactly the limit
// are checked and answered wrong, the rest held back; another address still
// signs in with the right password.
TEST(Contas, TentativasAoMesmoTempoReservamOLugar) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com")}));
  Contas contas(arquivo, nullptr, RODADAS_TESTE);
  std::atomic<int> erradas{0}, retidas{0};
  std::atomic<bool> largar{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i)
    threads.emplace_back([&] {
      while (!largar) std::this_thread::yield();
      try {
        if (!contas.entrar("ana@x.com", "errada-123", "203.0.113.7")) ++erradas;
      } catch (const MuitasTentativas&) {
        ++retidas;
      }
    });
  largar = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(erradas.load(), static_cast<int>(LIMITE_FALHAS));
  EXPECT_EQ(retidas.load(), 40 - static_cast<int>(LIMITE_FALHAS));
  EXPECT_THROW(contas.entrar("ana@x.com", SENHA, "203.0.113.7"), MuitasTentativas);
  EXPECT_TRUE(contas.entrar("ana@x.com", SENHA, "198.51.100.4"));
}

// Processor time of a thread's clock; -1 once the thread is gone.
static double segundos_do_relogio(clockid_t relogio) {
  timespec t{};
  if (clock_gettime(relogio, &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Hashing a password happens outside the accounts lock: a session check made
// while a sign-in is deriving answers before that derivation ends. Told by
// the sign-in thread's processor time (not by wall time, which a loaded
// machine stretches): when the check returns, the derivation is far from done.
TEST(Contas, ConsultaConcorrenteNaoEsperaPelaDerivacao) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com", "usuario", RODADAS)}));
  Contas contas(arquivo, nullptr, RODADAS);
  auto token = contas.entrar("ana@x.com", SENHA);
  ASSERT_TRUE(token);

  for (const std::string email : {"ana@x.com", "ninguem@x.com"}) {
    SCOPED_TRACE(email);
    std::atomic<bool> terminou{false};
    double total = 0;
    std::thread entrada_errada([&] {
      EXPECT_FALSE(contas.entrar(email, "errada-123"));
      total = segundos_do_relogio(CLOCK_THREAD_CPUTIME_ID);
      terminou = true;
    });
    clockid_t relogio{};
    ASSERT_EQ(pthread_getcpuclockid(entrada_errada.native_handle(), &relogio), 0);
    // Past 10 ms of processor time the sign-in is deriving: everything before
    // the derivation takes microseconds.
    while (!terminou && segundos_do_relogio(relogio) < 0.010)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(contas.usuario(*token));
    double no_retorno = terminou ? -1 : segundos_do_relogio(relogio);
    entrada_errada.join();
    ASSERT_GT(no_retorno, 0) << "the check waited for the whole sign-in";
    EXPECT_LT(no_retorno, total * 0.5) << no_retorno << " s of " << total << " s";
  }
}

// Processor time of one call on this thread.
static double segundos_cpu(const std::function<void()>& f) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  f();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// An e-mail without an account costs the same derivation as a wrong
// password, so the time of a refusal does not tell which e-mails exist.
TEST(Contas, EmailDesconhecidoCustaOMesmoQueSenhaErrada) {
  apoio::PastaTemporaria pasta;
  auto arquivo = pasta / "usuarios.json";
  escrever_usuarios(arquivo, Json::array({entrada("ana@x.com", "usuario", RODADAS)}));
  Contas contas(arquivo, nullptr, RODADAS);
  contas.entrar("primeira@x.com", "x");  // whatever is drawn once is drawn here
  double conhecido = segundos_cpu([&] { EXPECT_FALSE(contas.entrar("ana@x.com", "errada-123")); });
  double desconhecido =
      segundos_cpu([&] { EXPECT_FALSE(contas.entrar("ninguem@x.com", "errada-123")); });
  EXPECT_GT(desconhecido, conhecido * 0.5) << conhecido << " s vs " << desconhecido << " s";
  EXPECT_LT(desconhecido, conhecido * 2.0) << conhecido << " s vs " << desconhecido << " s";
}

// ------------------------------------------------ new passwords, accounts

TEST(SenhaNova, Regras) {
  EXPECT_EQ(quantas_senhas_comuns(), SENHAS_COMUNS);
  const char* const CURTA = "A senha precisa ter pelo menos 8 caracteres.";
  const char* const COMUM = "Essa senha está entre as mais usadas; escolha outra.";
  const char* const NOME = "A senha não pode conter o nome do e-mail.";
  const char* const ESPACOS = "A senha não pode ser só de espaços.";
  const char* const CONTROLE = "A senha não pode ter caracteres de controle.";
  struct Caso {
    std::string senha;
    const char* email;
    const char* mensagem;  // nullptr: accepted
  } casos[] = {
      {"12345678", "ana.souza@x.com", COMUM},
      {"password", "ana.souza@x.com", COMUM},
      {"PassWord", "ana.souza@x.com", COMUM},  // compared in lower case
      {"qwertyuiop", "ana.souza@x.com", COMUM},
      {"iloveyou", "ana.souza@x.com", COMUM},
      {"pic's", "ana.souza@x.com", CURTA},      // length comes first
      {"1234567", "ana.souza@x.com", CURTA},
      {"ana.souza-2026", "ana.souza@x.com", NOME},
      {"XX-Ana.Souza!!", "ana.souza@x.com", NOME},  // in any letter case
      {"bia-da-equipe", "bia@x.com", NOME},         // a name of three characters counts
      {"jojo-vendas-7", "jo@x.com", nullptr},       // a shorter one does not
      {"ana-2026-vendas", "ana.souza@x.com", nullptr},  // a piece of the name is no name
      {"V3ndas-RS-serra", "ana.souza@x.com", nullptr},
      {"çãõéíúáê", "ana.souza@x.com", nullptr},
      {"        ", "ana.souza@x.com", ESPACOS},
      {"\t\t\t\t\u00a0\u00a0\u3000\u3000", "ana.souza@x.com", ESPACOS},  // every kind of white space
      {"  vendas rs 26  ", "ana.souza@x.com", nullptr},             // spaces among the rest are fine
      {std::string("vendas\0rs26", 11), "ana.souza@x.com", CONTROLE},
      {"vendas\nrs26", "ana.souza@x.com", CONTROLE},
      {"vendas\trs26", "ana.souza@x.com", CONTROLE},
      {"vendas\x7Frs26", "ana.souza@x.com", CONTROLE},
      {"vendas\u0085rs26", "ana.souza@x.com", CONTROLE},  // C1, even in UTF-8
  };
  for (const auto& c : casos) {
    try {
      conferir_senha_nova(c.senha, c.email);
      EXPECT_EQ(c.mensagem, nullptr) << c.senha << " aceita";
    } catch (const EntradaInvalida& e) {
      ASSERT_NE(c.mensagem, nullptr) << c.senha << ": " << e.what();
      EXPECT_STREQ(e.what(), c.mensagem) << c.senha;
    }
  }
  // The ends of the list: the most used of all and the 10000th.
  EXPECT_TRUE(senha_comum("123456"));
  EXPECT_TRUE(senha_comum("qqqqqq1"));
  EXPECT_FALSE(senha_comum("senha123"));  // past the 10000th
}

namespace {

// A users file of an administrator and two sellers, written by hand, and
// the store over it.
struct Equipe {
  apoio::PastaTemporaria pasta;
  std::filesystem::path arquivo = pasta / "usuarios.json";
  std::unique_ptr<Contas> contas;
  Equipe() {
    escrever_usuarios(arquivo, Json::array({entrada("gestao@x.com", "admin"), entrada("ana@x.com"),
                                            entrada("bia@x.com")}));
    abrir();
  }
  // A new store over the same files: the server restarted.
  void abrir() {
    contas.reset();
    contas = std::make_unique<Contas>(arquivo, nullptr, RODADAS_TESTE);
  }
  std::filesystem::path sessoes() const { return pasta / "sessoes.json"; }
  Json usuarios() const { return Json::parse(apoio::ler(arquivo))["usuarios"]; }
};

std::string mensagem_de(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Sessions are kept as the SHA-256 of their tokens, owner-only, and a new
// store over the same folder (a restart) knows them; a signed-out one and
// one past its 14 days do not come back.
TEST(Contas, SessoesSobrevivemAoReinicio) {
  Equipe e;
  auto ana = e.contas->entrar("ana@x.com", SENHA);
  auto bia = e.contas->entrar("bia@x.com", SENHA);
  auto saiu = e.contas->entrar("bia@x.com", SENHA);
  ASSERT_TRUE(ana && bia && saiu);
  e.contas->sair(*saiu);

  std::string texto = apoio::ler(e.sessoes());
  for (const auto& t : {*ana, *bia, *saiu}) EXPECT_EQ(texto.find(t), std::string::npos);
  EXPECT_NE(texto.find("\"" + hash_token(*ana) + "\""), std::string::npos);
  EXPECT_EQ(texto.find(hash_token(*saiu)), std::string::npos);
  EXPECT_EQ(hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(std::filesystem::status(e.sessoes()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(apoio::temporarios_em(e.pasta.caminho()), std::vector<std::string>{});

  e.abrir();
  ASSERT_TRUE(e.contas->usuario(*ana));
  EXPECT_EQ(e.contas->usuario(*ana)->email, "ana@x.com");
  EXPECT_TRUE(e.contas->usuario(*bia));
  EXPECT_FALSE(e.contas->usuario(*saiu));

  // A session written 14 days ago is over when the store starts.
  Json velho = Json::parse(apoio::ler(e.sessoes()));
  auto agora = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  for (auto& s : velho["sessoes"])
    if (s["email"] == "bia@x.com") s["criada"] = agora - SESSAO_SEGUNDOS;
  apoio::escrever(e.sessoes(), json_arquivo(velho));
  e.abrir();
  EXPECT_TRUE(e.contas->usuario(*ana));
  EXPECT_FALSE(e.contas->usuario(*bia));

  // An unreadable sessions file signs everyone out and is replaced whole.
  apoio::escrever(e.sessoes(), "{quebrado");
  std::ostringstream avisos;
  e.contas.reset();
  e.contas = std::make_unique<Contas>(e.arquivo, &avisos, RODADAS_TESTE);
  EXPECT_NE(avisos.str().find("sessões"), std::string::npos) << avisos.str();
  EXPECT_FALSE(e.contas->usuario(*ana));
  auto nova = e.contas->entrar("ana@x.com", SENHA);
  ASSERT_TRUE(nova);
  EXPECT_EQ(Json::parse(apoio::ler(e.sessoes()))["sessoes"].size(), 1u);
}

// Closing an access ends its sessions at once, refuses its sign-in (only to
// the right password) and survives a restart; opening it again does not
// bring the old sessions back. Entries never changed keep their form, and
// a closed and reopened one is as it was.
TEST(Contas, DesativarEReativar) {
  Equipe e;
  const Json antes = e.usuarios();
  auto ana1 = e.contas->entrar("ana@x.com", SENHA);
  auto ana2 = e.contas->entrar("ana@x.com", SENHA);
  auto bia = e.contas->entrar("bia@x.com", SENHA);
  ASSERT_TRUE(ana1 && ana2 && bia);

  e.contas->desativar("gestao@x.com", " ANA@x.com");
  EXPECT_FALSE(e.contas->usuario(*ana1));
  EXPECT_FALSE(e.contas->usuario(*ana2));
  EXPECT_TRUE(e.contas->sessao_desativada(*ana1));
  EXPECT_TRUE(e.contas->usuario(*bia));
  EXPECT_FALSE(e.contas->sessao_desativada(*bia));
  EXPECT_FALSE(e.contas->sessao_desativada("inventado"));
  EXPECT_EQ(mensagem_de([&] { e.contas->entrar("ana@x.com", SENHA); }), "Acesso desativado.");
  EXPECT_FALSE(e.contas->entrar("ana@x.com", "errada-123")) << "a wrong password learns nothing";
  Json depois = e.usuarios();
  EXPECT_EQ(depois[0], antes[0]);
  EXPECT_EQ(depois[2], antes[2]);
  EXPECT_EQ(depois[1]["desativado"], true);
  EXPECT_EQ(e.contas->listar()[1].visao(), Json::parse(R"({"email": "ana@x.com", "admin": false, "desativado": true})"));

  e.abrir();  // restarted: still closed, still told why
  EXPECT_FALSE(e.contas->usuario(*ana1));
  EXPECT_TRUE(e.contas->sessao_desativada(*ana1));
  EXPECT_TRUE(e.contas->usuario(*bia));

  e.contas->reativar("ana@x.com");
  EXPECT_EQ(e.usuarios(), antes);
  EXPECT_FALSE(e.contas->usuario(*ana1)) << "old sessions stay ended";
  auto de_novo = e.contas->entrar("ana@x.com", SENHA);
  ASSERT_TRUE(de_novo);
  EXPECT_TRUE(e.contas->usuario(*de_novo));

  EXPECT_EQ(mensagem_de([&] { e.contas->desativar("gestao@x.com", "ninguem@x.com"); }),
            "Acesso nao encontrado.");
  EXPECT_EQ(mensagem_de([&] { e.contas->desativar("gestao@x.com", "gestao@x.com"); }),
            "Você não pode desativar o próprio acesso.");

  // New members come after the existing ones, whose entries stay as written.
  e.contas->criar("caio@x.com", "V3ndas-RS-serra");
  Json com_novo = e.usuarios();
  ASSERT_EQ(com_novo.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(com_novo[i], antes[i]);
  EXPECT_EQ(com_novo[3]["email"], "caio@x.com");
}

// The gestão role is given and taken, never from the last active
// administrator (a closed administrator does not count).
TEST(Contas, UltimoAdministrador) {
  Equipe e;
  const char* const ULTIMA = "A equipe precisa de pelo menos um acesso de gestão ativo.";
  EXPECT_EQ(mensagem_de([&] { e.contas->definir_admin("gestao@x.com", false); }), ULTIMA);
  EXPECT_TRUE(e.contas->definir_admin("ana@x.com", true).admin);
  EXPECT_TRUE(e.contas->definir_admin("ana@x.com", true).admin);  // twice is once
  EXPECT_EQ(e.usuarios()[1]["papel"], "admin");

  // Ana closed: the gestão is the only active administrator again.
  e.contas->desativar("gestao@x.com", "ana@x.com");
  EXPECT_EQ(mensagem_de([&] { e.contas->definir_admin("gestao@x.com", false); }), ULTIMA);
  EXPECT_EQ(mensagem_de([&] { e.contas->desativar("ana@x.com", "gestao@x.com"); }), ULTIMA);
  EXPECT_FALSE(e.contas->definir_admin("ana@x.com", false).admin);  // a closed one may lose it
  e.contas->reativar("ana@x.com");
  e.contas->definir_admin("ana@x.com", true);
  EXPECT_FALSE(e.contas->definir_admin("gestao@x.com", false).admin);
  EXPECT_EQ(mensagem_de([&] { e.contas->definir_admin("ana@x.com", false); }), ULTIMA);
  EXPECT_EQ(mensagem_de([&] { e.contas->definir_admin("ninguem@x.com", true); }),
            "Acesso nao encontrado.");
}

// A reset gives a temporary password, once; the old password and the
// account's sessions end; the person signs in with it, flagged to change it,
// and the change clears the flag and ends the person's other sessions.
TEST(Contas, RedefinirETrocarASenha) {
  Equipe e;
  auto antiga = e.contas->entrar("ana@x.com", SENHA);
  ASSERT_TRUE(antiga);
  std::string provisoria = e.contas->redefinir("ana@x.com");
  EXPECT_EQ(provisoria.size(), 14u);
  EXPECT_NE(provisoria, e.contas->redefinir("bia@x.com"));
  EXPECT_EQ(apoio::ler(e.arquivo).find(provisoria), std::string::npos);
  EXPECT_FALSE(e.contas->usuario(*antiga));
  EXPECT_FALSE(e.contas->sessao_desativada(*antiga));
  EXPECT_FALSE(e.contas->entrar("ana@x.com", SENHA));

  auto t1 = e.contas->entrar("ana@x.com", provisoria, "10.0.0.1");
  auto t2 = e.contas->entrar("ana@x.com", provisoria, "10.0.0.1");
  ASSERT_TRUE(t1 && t2);
  EXPECT_TRUE(e.contas->usuario(*t1)->trocar_senha);
  EXPECT_EQ(e.contas->usuario(*t1)->visao(),
            Json::parse(R"({"email": "ana@x.com", "admin": false, "trocar_senha": true})"));

  struct Recusa {
    const char* atual;
    const char* nova;
    const char* mensagem;
  } recusas[] = {
      {"", "12345678", "Essa senha está entre as mais usadas; escolha outra."},
      {"", "ana-vendas-9", "A senha não pode conter o nome do e-mail."},
      {"", "curta", "A senha precisa ter pelo menos 8 caracteres."},
      {"errada-123", "V3ndas-RS-serra", "A senha atual não confere."},
      {nullptr, nullptr, "A nova senha precisa ser diferente da atual."},
  };
  for (const auto& r : recusas) {
    std::string atual = r.atual ? (*r.atual ? r.atual : provisoria) : provisoria;
    std::string nova = r.nova ? r.nova : provisoria;
    EXPECT_EQ(mensagem_de([&] { e.contas->trocar_senha(*t1, atual, nova, "10.0.0.1"); }), r.mensagem);
  }
  EXPECT_TRUE(e.contas->usuario(*t1)->trocar_senha);

  e.contas->trocar_senha(*t1, provisoria, "V3ndas-RS-serra", "10.0.0.1");
  EXPECT_FALSE(e.contas->usuario(*t1)->trocar_senha);
  EXPECT_FALSE(e.usuarios()[1].contains("trocar_senha"));
  EXPECT_FALSE(e.contas->usuario(*t2)) << "the other sessions end";
  EXPECT_FALSE(e.contas->entrar("ana@x.com", provisoria));
  EXPECT_TRUE(e.contas->entrar("ana@x.com", "V3ndas-RS-serra"));
}

// A wrong current password counts as a failed sign-in of its pair: a session
// left open does not let anyone guess the password.
TEST(Contas, TrocaDeSenhaRespeitaOLimite) {
  Equipe e;
  auto t = e.contas->entrar("ana@x.com", SENHA, "10.0.0.1");
  ASSERT_TRUE(t);
  for (std::size_t i = 0; i < LIMITE_FALHAS; ++i)
    EXPECT_EQ(mensagem_de([&] { e.contas->trocar_senha(*t, "errada-123", "V3ndas-RS-serra", "10.0.0.1"); }),
              "A senha atual não confere.") << i;
  EXPECT_THROW(e.contas->trocar_senha(*t, SENHA, "V3ndas-RS-serra", "10.0.0.1"), MuitasTentativas);
  EXPECT_THROW(e.contas->entrar("ana@x.com", SENHA, "10.0.0.1"), MuitasTentativas);
  EXPECT_TRUE(e.contas->usuario(*t));
}
