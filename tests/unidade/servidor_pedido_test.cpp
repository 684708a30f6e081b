// Pedido over a fake connection: routing order, gate, origin test, answers,
// body reader, header and query values, static files — without sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "apoio/apoio.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/rotas/pedido.h"
#include "prospeccao/rotas/servidor.h"
#include "prospeccao/rotas/tabela.h"

namespace prospeccao::rotas {
namespace {

struct ConexaoFalsa : Conexao {
  std::string corpo_pedido;
  // Counts the bytes asked for, added before the length check in ler_corpo, so even a read that
  // fails leaves a trace. Zero therefore proves that the body was never requested.
  std::size_t lido = 0;
  int escritas = 0;
  int status = 0;
  Cabecalhos cabecalhos;
  std::string corpo;

  std::string ler_corpo(std::size_t n) override {
    lido += n;
    // Asking for more than is held behaves like a peer that closes early. A shorter read returns
    // the start of the body and does not advance, so a second read would return the same bytes
    // again.
    if (n > corpo_pedido.size()) throw CorpoIncompleto("fim antes do corpo");
    return corpo_pedido.substr(0, n);
  }
  void escrever(int s, const Cabecalhos& h, std::string_view c) override {
    ++escritas;
    status = s;
    cabecalhos = h;
    // The view is copied because the tests look at the body after the call that owned its bytes
    // has ended.
    corpo = std::string(c);
  }
  // Names stay in the order written, with repeats, so comparing this list checks order and
  // completeness at once.
  std::vector<std::string> nomes() const {
    std::vector<std::string> r;
    for (const auto& [k, v] : cabecalhos) r.push_back(k);
    return r;
  }
  // Matches the exact case and returns the first hit. The marker for a missing header keeps it
  // distinct from one sent with an empty value.
  std::string valor(const std::string& nome) const {
    for (const auto& [k, v] : cabecalhos)
      if (k == nome) return v;
    return "<ausente>";
  }
};

// Owns the connection by value, so the answer can still be examined once atender has destroyed the
// Pedido that wrote to it.
struct Atendido {
  ConexaoFalsa con;
};

// Sends one request through the whole routing, unlike the tests that call atender_com with a
// handler of their own. It adds no headers: a test that sends a body must pass its Content-Length
// itself.
Atendido atender(Estado& e, const std::string& metodo, const std::string& alvo, Cabecalhos h = {},
                 const std::string& corpo = {}) {
  Atendido r;
  r.con.corpo_pedido = corpo;
  Pedido p(e, r.con, Requisicao{metodo, alvo, std::move(h), "127.0.0.1:5555"});
  p.atender();
  return r;
}

const std::string TEXTO = "text/plain; charset=utf-8";
const std::string JSON_TIPO = "application/json; charset=utf-8";

// The platform origin must match exactly, so even a trailing slash is refused. Loopback origins
// are parsed instead: http only, host in any case, an optional numeric port and an optional final
// slash.
TEST(OrigemAgente, AceitaPlataformaELoopbackHttp) {
  struct Caso {
    std::string origem;
    bool aceita;
  };
  const Caso casos[] = {
      {QUORVI_ORIGEM_PLATAFORMA, true},
      {"http://localhost:5173", true},
      {"http://127.0.0.1:3000", true},
      {"http://localhost", true},
      {"HTTP://LocalHost:8080", true},
      {"http://127.0.0.1:8765/", true},
      {"", false},
      {"null", false},
      {"https://localhost:5173", false},
      {"https://127.0.0.1", false},
      {"http://localhost.evil.com", false},
      {"http://evil.com", false},
      {"http://localhost@evil.com", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://localhost:abc", false},
      {"http://localhost:99999", false},
      {"localhost:5173", false},
      {"ftp://localhost", false},
      {std::string(QUORVI_ORIGEM_PLATAFORMA) + "/", false},
      {std::string(QUORVI_ORIGEM_PLATAFORMA) + ".evil.com", false},
  };
  for (const auto& c : casos) EXPECT_EQ(origem_agente(c.origem), c.aceita) << c.origem;
}

// Plus becomes a space and each valid percent pair becomes one byte; the bytes are then read as
// UTF-8, so %C3%A7 gives one letter. Incomplete or non-hexadecimal escapes stay as written, and
// bytes that are not UTF-8 become the replacement character.
TEST(DecodificarUrl, MaisPercentEUtf8) {
  EXPECT_EQ(decodificar_url("a+b%20c"), "a b c");
  EXPECT_EQ(decodificar_url("seguran%C3%A7a"), "segurança");
  EXPECT_EQ(decodificar_url("%2B%26%3D"), "+&=");
  EXPECT_EQ(decodificar_url("100%"), "100%");
  EXPECT_EQ(decodificar_url("%zz%4"), "%zz%4");
  // The literal is split so that the hex escape ends at BD; joined, the letter a would be taken as
  // one more hex digit.
  EXPECT_EQ(decodificar_url("%e7a"), "\xEF\xBF\xBD" "a");  // lone Latin-1 byte
  EXPECT_EQ(decodificar_url(""), "");
}

// When a name repeats, the first value wins, for query values and headers alike. A parameter that
// is empty, has no equals sign or is absent gives the same empty string, so callers cannot tell
// these apart. Header names match in any case.
TEST(Pedido, CaminhoConsultaECabecalhos) {
  Estado e;
  ConexaoFalsa c;
  Pedido p(e, c,
           Requisicao{"GET", "/api/empresas?x=1&cnpj=12%2E3&x=2&vazio=&q=a+b&sem&q=c",
                      {{"Content-Type", "a/b"}, {"X-Dup", "primeiro"}, {"x-dup", "segundo"}},
                      "c"});
  EXPECT_EQ(p.caminho(), "/api/empresas");
  EXPECT_EQ(p.consulta("x"), "1");
  EXPECT_EQ(p.consulta("cnpj"), "12.3");
  EXPECT_EQ(p.consulta("q"), "a b");
  EXPECT_EQ(p.consulta("vazio"), "");
  EXPECT_EQ(p.consulta("sem"), "");
  EXPECT_EQ(p.consulta("nada"), "");
  EXPECT_EQ(p.cabecalho("content-type"), "a/b");
  EXPECT_EQ(p.cabecalho("X-DUP"), "primeiro");
  EXPECT_EQ(p.cabecalho("Origin"), "");
}

TEST(Pedido, EnviarEscreveCabecalhosNaOrdem) {
  Estado e;
  // Local mode together with an accepted loopback Origin is what brings the cross-origin headers
  // into this answer.
  e.local = true;
  ConexaoFalsa c;
  Pedido p(e, c, Requisicao{"GET", "/x", {{"Origin", "http://127.0.0.1:3000"}}, "c"});
  // atender_com runs the given handler in place of a routed one, so the test controls the type,
  // cookie and download name directly.
  p.atender_com(
      [&] { return p.enviar(200, "olá", "text/csv; charset=utf-8", "quorvi_sessao=abc; HttpOnly", "aptas.csv"); });
  EXPECT_EQ(c.nomes(), (std::vector<std::string>{
                           "Content-Type", "Content-Length", "Cache-Control",
                           "Access-Control-Allow-Origin", "Vary",
                           "Access-Control-Allow-Private-Network", "Access-Control-Allow-Headers",
                           "Access-Control-Allow-Methods", "Content-Disposition", "Set-Cookie"}));
  // "olá" has three characters, but its last letter takes two bytes in UTF-8, which makes 4.
  EXPECT_EQ(c.valor("Content-Length"), "4");  // bytes, not characters
  EXPECT_EQ(c.valor("Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(c.valor("Content-Disposition"), "attachment; filename=\"aptas.csv\"");
  EXPECT_EQ(c.valor("Set-Cookie"), "quorvi_sessao=abc; HttpOnly");
  EXPECT_EQ(c.escritas, 1);
}

TEST(Pedido, ErroJsonEscapaForaDeAscii) {
  Estado e;
  ConexaoFalsa c;
  Pedido p(e, c, Requisicao{"GET", "/", {}, "c"});
  p.atender_com([&] { return p.erro(400, "Não"); });
  // The letter U+00E3 leaves as a six-character escape, so the body is plain ASCII. The comparison
  // is exact, including the space after the colon.
  EXPECT_EQ(c.corpo, "{\"erro\": \"N\\u00e3o\"}");
  EXPECT_EQ(c.valor("Content-Type"), JSON_TIPO);
}

// The body reader through a direct call: the length rules and what is read.
TEST(Pedido, CorpoLimitesDeTamanho) {
  // An optional separates a request without Content-Length from one whose value is empty; both are
  // refused.
  struct Caso {
    std::optional<std::string> tamanho;
    bool aceito;
  };
  // The limit is inclusive: 8192 passes and 8193 does not. Surrounding spaces and a plus sign are
  // tolerated, while exponent notation and a number too large for 64 bits are refused like any
  // other text.
  const Caso casos[] = {
      {std::nullopt, false}, {"abc", false}, {"0", false},    {"-5", false},
      {"8193", false},       {"", false},    {"1e3", false},  {"99999999999999999999999", false},
      {"8192", true},        {" 8192 ", true}, {"+8192", true},
  };
  for (const auto& caso : casos) {
    Estado e;
    ConexaoFalsa c;
    // The fake body is always 8192 bytes, so a refused case cannot be explained by missing data,
    // except 8193, where the zero count of bytes read shows that the limit stopped it first.
    c.corpo_pedido = std::string(8192, ' ');
    Cabecalhos h;
    if (caso.tamanho) h.emplace_back("Content-Length", *caso.tamanho);
    Pedido p(e, c, Requisicao{"POST", "/api/revisao", h, "c"});
    SCOPED_TRACE(caso.tamanho.value_or("<ausente>"));
    // The handler answers with the size it received, so a body of "8192" proves that the whole
    // text reached it.
    p.atender_com([&] { return p.texto(200, std::to_string(p.corpo(8192).size())); });
    if (caso.aceito) {
      EXPECT_EQ(c.status, 200);
      EXPECT_EQ(c.corpo, "8192");
    } else {
      EXPECT_EQ(c.lido, 0u);  // the body is never read
      EXPECT_EQ(c.status, 400);
      EXPECT_EQ(c.corpo, "{\"erro\": \"corpo invalido\"}");
    }
  }
}

TEST(Pedido, JsonRecusaNaoUtf8NaoJsonENaoObjeto) {
  // The lone byte E7 is not valid UTF-8. The array, string and number are valid JSON but not
  // objects, and the last case has a second value after a complete object.
  const std::string casos[] = {"{\"a\": \"\xE7\"}", "{nao json", "[1, 2]", "\"texto\"", "12",
                               "{} {}"};
  for (const auto& corpo : casos) {
    Estado e;
    ConexaoFalsa c;
    c.corpo_pedido = corpo;
    Pedido p(e, c,
             Requisicao{"POST", "/x", {{"Content-Length", std::to_string(corpo.size())}}, "c"});
    p.atender_com([&] { return p.json(200, p.json_do_corpo()); });
    EXPECT_EQ(c.status, 400);
    EXPECT_EQ(c.corpo, "{\"erro\": \"json invalido\"}") << corpo;
  }
  Estado e;
  ConexaoFalsa c;
  std::string corpo = "{\"nota\": \"ação\"}";
  // 8192 bytes exactly: padded with spaces, still one JSON object.
  corpo += std::string(8192 - corpo.size(), ' ');
  c.corpo_pedido = corpo;
  Pedido p(e, c, Requisicao{"POST", "/x", {{"Content-Length", "8192"}}, "c"});
  // Called outside atender_com, so a refusal would surface here as an exception instead of a 400
  // answer.
  EXPECT_EQ(p.json_do_corpo()["nota"], "ação");
}

// Failure kinds thrown by a handler become fixed statuses; the server's own
// failures a 500 with a sentence for the person, their paths kept to the
// error output; anything else a 500 {"erro": "erro interno"}; one answer is
// written in every case.
TEST(Pedido, FalhasViramStatus) {
  struct Caso {
    // The lambdas below state their return type although they only throw; without it they would
    // return void and could not be stored in this function type.
    std::function<Resposta()> lancar;
    int status;
    std::string corpo;
  };
  // The system error code picks the sentence: ENOSPC and EFBIG share the full-disk one, EACCES has
  // its own, and a failure without a code gets the general one. FalhaInterna carries two texts,
  // the first for the answer and the second for the error output. Throwing an int shows that
  // values outside the standard exceptions are caught too.
  const Caso casos[] = {
      {[]() -> Resposta { throw EntradaInvalida("cnpj invalido"); }, 400, "{\"erro\": \"cnpj invalido\"}"},
      {[]() -> Resposta { throw Ocupado("pesquisa em andamento"); }, 409, "{\"erro\": \"pesquisa em andamento\"}"},
      {[]() -> Resposta { throw FalhaPlataforma("N\u00e3o"); }, 502, "{\"erro\": \"N\\u00e3o\"}"},
      {[]() -> Resposta { throw NaoAberta("nenhuma pesquisa aberta"); }, 404,
       "{\"erro\": \"nenhuma pesquisa aberta\"}"},
      {[]() -> Resposta { throw MuitasTentativas("Aguarde"); }, 429, "{\"erro\": \"Aguarde\"}"},
      {[]() -> Resposta { throw FalhaES("nao foi possivel gravar /segredo/revisao.json: No space left", ENOSPC); },
       500, "{\"erro\": \"O disco do servidor est\\u00e1 cheio; nada foi gravado.\"}"},
      {[]() -> Resposta { throw FalhaES("nao foi possivel gravar /segredo/x: File too large", EFBIG); }, 500,
       "{\"erro\": \"O disco do servidor est\\u00e1 cheio; nada foi gravado.\"}"},
      {[]() -> Resposta { throw FalhaES("nao foi possivel gravar /segredo/x: Permission denied", EACCES); }, 500,
       "{\"erro\": \"O servidor n\\u00e3o tem permiss\\u00e3o de acesso aos seus arquivos; nada foi gravado.\"}"},
      {[]() -> Resposta { throw FalhaES("Couldn't open file /segredo/x"); }, 500,
       "{\"erro\": \"O servidor n\\u00e3o conseguiu ler, gravar ou baixar o que precisava. Tente de novo em instantes.\"}"},
      {[]() -> Resposta { throw FalhaInterna("csv ilegivel", "csv ilegivel: /segredo/seguranca-rs.csv"); }, 500,
       "{\"erro\": \"csv ilegivel\"}"},
      {[]() -> Resposta { throw 42; }, 500, "{\"erro\": \"erro interno\"}"},
  };
  for (const auto& caso : casos) {
    Estado e;
    ConexaoFalsa c;
    Pedido p(e, c, Requisicao{"GET", "/x", {}, "127.0.0.1:4242"});
    // Capture starts just before the call and ends right after it, so the text belongs to this
    // case alone.
    testing::internal::CaptureStderr();
    p.atender_com(caso.lancar);
    const std::string erros = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.status, caso.status);
    EXPECT_EQ(c.corpo, caso.corpo);
    EXPECT_EQ(c.escritas, 1);
    // Where it failed is for the server's operator alone.
    if (caso.status == 500 && c.corpo.find("erro interno") == std::string::npos) {
      // Applies to the FalhaES and FalhaInterna cases, whose messages hold a path. The log must
      // have that path and the peer's address; the answer must not have the path. The thrown int
      // is left out because it carries none.
      EXPECT_EQ(c.corpo.find("/segredo"), std::string::npos) << c.corpo;
      EXPECT_NE(erros.find("127.0.0.1:4242"), std::string::npos) << erros;
      EXPECT_NE(erros.find("/segredo"), std::string::npos) << erros;
    }
  }
}

// Reviews recorded at once by many request threads over one reviews file:
// TRAVA makes each read-change-write whole, so none is lost.
TEST(FilaPedido, RevisoesConcorrentesNaoSePerdem) {
  apoio::PastaTemporaria pasta;
  // Four threads with six reviews each make 24 reviews in total.
  constexpr int THREADS = 4, POR_THREAD = 6;
  std::string csv = "cnpj\r\n";
  // Writes one line for each CNPJ reviewed below, from 11111111000100 to 11111111000123.
  for (int i = 0; i < THREADS * POR_THREAD; ++i) csv += std::to_string(11111111000100 + i) + "\r\n";
  apoio::escrever(pasta / "seguranca-rs.csv", csv);
  // A single Estado is shared by all the threads, while each call to atender builds its own Pedido
  // and connection, so the state and its files are the only things they compete for.
  Estado e;
  e.local = true;
  e.csv_path = pasta / "seguranca-rs.csv";
  e.revisao_path = pasta / "revisao.json";

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < POR_THREAD; ++k) {
        // The index t * 6 + k never repeats across threads: thread 2 at step 3 uses 15, that is
        // 11111111000115. Overlapping numbers would merge entries and hide a lost review.
        std::string corpo = "{\"cnpj\": \"" + std::to_string(11111111000100 + t * POR_THREAD + k) +
                            "\", \"status\": \"apta\", \"nota\": \"t" + std::to_string(t) + "\"}";
        auto r = atender(e, "POST", "/api/revisao",
                         {{"Content-Length", std::to_string(corpo.size())}}, corpo);
        EXPECT_EQ(r.con.status, 200) << r.con.corpo;
      }
    });
  // All threads must finish before the file is read, or the count could be taken halfway.
  for (auto& t : threads) t.join();
  Json revisoes = Json::parse(apoio::ler(pasta / "revisao.json"));
  // If two requests had read the same old file, the later write would drop the earlier review and
  // leave fewer than 24 entries.
  EXPECT_EQ(revisoes.size(), static_cast<std::size_t>(THREADS * POR_THREAD));
}

// Upload tokens issued and checked at once by many request threads: the
// table's own lock keeps every issue (with its purge of expired tokens) and
// every lookup whole.
TEST(TokensDeEnvio, EmissoesEConsultasConcorrentes) {
  Estado e;
  e.local = true;  // the gate lets every request reach the token check
  // The clock stands still at 1000, so no token expires during the test and the final count can be
  // exact. It is atomic because request threads read it at the same time.
  std::atomic<double> agora{1000};
  // Set before any thread starts, so the clock function itself is never replaced while in use.
  e.tokens.usar_relogio([&] { return agora.load(); });
  constexpr int THREADS = 4, POR_THREAD = 8;
  // Guards only this test's own list. It is taken after the answer has come back, so it does not
  // put the requests themselves in sequence.
  std::mutex guardados_trava;
  std::vector<std::string> guardados;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < POR_THREAD; ++k) {
        // Even threads issue and odd ones look up: two issuing threads with eight rounds each give
        // 16 tokens, mixed with 16 lookups.
        if (t % 2 == 0) {
          auto r = atender(e, "POST", "/api/pesquisas/autorizar");
          // Inside a thread's lambda a failed ASSERT only leaves that lambda; the other threads go
          // on and are still joined.
          ASSERT_EQ(r.con.status, 200) << r.con.corpo;
          std::lock_guard<std::mutex> l(guardados_trava);
          guardados.push_back(Json::parse(r.con.corpo)["token"]);
        } else {
          std::string token;
          {
            std::lock_guard<std::mutex> l(guardados_trava);
            // Before the first token is issued this stays empty and the header holds just "Bearer
            // ", which is a lookup that finds nothing.
            if (!guardados.empty()) token = guardados.back();
          }
          // The import is reached (no library here) whatever the token says.
          auto r = atender(e, "POST", "/api/pesquisas/importar",
                           {{"Authorization", "Bearer " + token}, {"Content-Length", "1"}}, "x");
          EXPECT_EQ(r.con.status, 404) << r.con.corpo;
        }
      }
    });
  for (auto& t : threads) t.join();
  const auto tokens = e.tokens.vigentes();
  // Equal sizes show that the table holds no more and no fewer than were handed out; the loop then
  // looks for each one by value.
  EXPECT_EQ(tokens.size(), guardados.size());
  for (const auto& token : guardados) EXPECT_EQ(tokens.count(token), 1u) << token;
}

// Routing without a user (no accounts store: nobody is ever signed in).
TEST(Rotas, TabelaPorModo) {
  apoio::PastaTemporaria web;
  apoio::escrever(web / "index.html", "<p>inicio</p>");
  apoio::escrever(web / "login.html", "<p>entrar</p>");
  apoio::escrever(web / "estilos.css", "p{}");
  apoio::escrever(web / "tela.js", "1;");
  apoio::escrever(web / "js" / "fila-2.js", "2;");
  apoio::escrever(web / "js" / "entrada.js", "4;");
  // This file really exists, so the 404 for paths climbing out of js shows that they are refused,
  // not merely that nothing was found.
  apoio::escrever(web / "segredo.js", "3;");
  apoio::escrever(web / "downloads" / "Quorvi-SDR-linux", "ELF");
  // An empty origem means that no Origin header is sent, which is different from sending an empty
  // one.
  struct Caso {
    bool local;
    std::string metodo, alvo, origem;
    int status;
    std::string tipo_ou_local;  // Content-Type, or Location for 302
    std::string corpo;
  };
  const std::string nao_json = "{\"erro\": \"nao encontrado\"}";
  const std::string entre = "{\"erro\": \"Entre para continuar.\"}";
  // The type of a 404 tells the stage. Plain text means that no route or file matched; the JSON
  // "nao encontrado" means that the Origin or the mode ruled the request out first. In hosted mode
  // without a user, unknown API paths get 401 just like known ones, and pages redirect to the
  // sign-in page, except for the public files. A final slash makes a different path, so
  // "/js/entrada.js/" is no longer public.
  const Caso casos[] = {
      // local mode
      {true, "GET", "/api/modo", "", 200, JSON_TIPO, "{\"local\": true}"},
      {true, "GET", "/", "", 200, "text/html; charset=utf-8", "<p>inicio</p>"},
      {true, "GET", "/index.html", "", 200, "text/html; charset=utf-8", "<p>inicio</p>"},
      {true, "GET", "/estilos.css?v=2", "", 200, "text/css; charset=utf-8", "p{}"},
      {true, "GET", "/tela.js", "", 200, "text/javascript; charset=utf-8", "1;"},
      {true, "GET", "/js/fila-2.js?v=1", "", 200, "text/javascript; charset=utf-8", "2;"},
      {true, "GET", "/js/nada.js", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/js/../segredo.js", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/js/%2e%2e/segredo.js", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/js/Fila-2.js", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/js/.js", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/js/fila-2.jsx", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/index.html/", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/api%2Fmodo", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/api/modo/", "", 404, TEXTO, "nao encontrado"},
      {true, "GET", "/api/agente", "", 200, JSON_TIPO,
       R"({"ok": true, "job": {"rodando": false, "id": "", "erro": "", "log": [], "plataforma_id": ""}})"},
      {true, "POST", "/api/nada", "", 404, TEXTO, "nao encontrado"},
      {true, "POST", "/api/publicar", "", 404, JSON_TIPO, "{\"erro\": \"biblioteca ausente\"}"},
      {true, "GET", "/api/modo", "https://localhost:5173", 404, JSON_TIPO, nao_json},
      {true, "POST", "/api/revisao", "null", 404, JSON_TIPO, nao_json},
      {true, "OPTIONS", "/qualquer", "http://evil.com", 404, JSON_TIPO, nao_json},
      {true, "GET", "/favicon.ico", "http://evil.com", 404, JSON_TIPO, nao_json},
      {true, "GET", "/api/modo", "http://localhost:5173", 200, JSON_TIPO, "{\"local\": true}"},
      // hosted mode, nobody signed in
      {false, "GET", "/api/modo", "http://evil.com", 200, JSON_TIPO, "{\"local\": false}"},
      {false, "GET", "/login.html", "", 200, "text/html; charset=utf-8", "<p>entrar</p>"},
      {false, "GET", "/estilos.css", "", 200, "text/css; charset=utf-8", "p{}"},
      {false, "GET", "/", "", 302, "/login.html", ""},
      {false, "GET", "/tela.js", "", 302, "/login.html", ""},
      {false, "GET", "/js/fila-2.js", "", 302, "/login.html", ""},
      // the sign-in page's own modules are public; the others are not
      {false, "GET", "/js/entrada.js", "", 200, "text/javascript; charset=utf-8", "4;"},
      {false, "GET", "/js/entrada.js/", "", 302, "/login.html", ""},
      {false, "GET", "/nada", "", 302, "/login.html", ""},
      {false, "GET", "/api/empresas", "", 401, JSON_TIPO, entre},
      {false, "GET", "/api/nada", "", 401, JSON_TIPO, entre},
      {false, "POST", "/api/revisao", "", 401, JSON_TIPO, entre},
      {false, "POST", "/api/pesquisas/importar", "", 401, JSON_TIPO, entre},
      {false, "GET", "/api/agente", "", 404, JSON_TIPO, nao_json},
      {false, "POST", "/api/agente/pesquisar", "", 404, JSON_TIPO, nao_json},
      {false, "POST", "/api/publicar", "", 401, JSON_TIPO, entre},
      {false, "POST", "/api/pesquisas/autorizar", "", 401, JSON_TIPO, entre},
      {false, "OPTIONS", "/api/modo", "http://localhost:5173", 404, TEXTO, "nao encontrado"},
      {false, "GET", "/downloads/Quorvi-SDR-linux", "", 200, "application/octet-stream", "ELF"},
      {false, "GET", "/downloads/Quorvi-SDR-mac", "", 404, TEXTO,
       "O programa ainda não está disponível."},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE((caso.local ? "local " : "hospedado ") + caso.metodo + " " + caso.alvo + " " +
                 caso.origem);
    // A fresh state for each row keeps one request from influencing the next.
    Estado e;
    e.local = caso.local;
    e.web = web.caminho();
    Cabecalhos h;
    if (!caso.origem.empty()) h.emplace_back("Origin", caso.origem);
    auto r = atender(e, caso.metodo, caso.alvo, h);
    // Checked first and fatally, because the remaining fields mean nothing unless exactly one
    // answer was written.
    ASSERT_EQ(r.con.escritas, 1);
    EXPECT_EQ(r.con.status, caso.status);
    if (caso.status == 302) {
      // A redirect carries neither a type nor a length, only these two headers.
      EXPECT_EQ(r.con.nomes(), (std::vector<std::string>{"Location", "Cache-Control"}));
      EXPECT_EQ(r.con.valor("Location"), caso.tipo_ou_local);
    } else {
      EXPECT_EQ(r.con.valor("Content-Type"), caso.tipo_ou_local);
      // Static files, too, are sent as not to be stored.
      EXPECT_EQ(r.con.valor("Cache-Control"), "no-store");
    }
    EXPECT_EQ(r.con.corpo, caso.corpo);
  }
}

// Local mode serves only requests addressed to a loopback name or to the
// address it was started on, whatever the method or path; a page served under
// another name that resolves here (DNS rebinding) gets nothing.
TEST(Rotas, HostDoModoLocal) {
  struct Caso {
    // No Host header at all is accepted, whereas an empty one is refused.
    std::optional<std::string> host;
    bool aceito;
  };
  const Caso casos[] = {
      {"127.0.0.1:8765", true},  {"127.0.0.1", true},        {"localhost", true},
      {"LocalHost:1", true},     {"[::1]:8765", true},       {"[::1]", true},
      {"192.168.0.10:8765", true}, {std::nullopt, true},     {"evil.com", false},
      {"evil.com:8765", false},  {"127.0.0.1.evil.com", false}, {"localhost.evil.com:8765", false},
      {"[::2]:8765", false},     {"192.168.0.11", false},    {"", false},
  };
  for (const auto& caso : casos) {
    for (const std::string& metodo : {"GET", "POST", "OPTIONS", "PUT"}) {
      SCOPED_TRACE(metodo + " Host " + caso.host.value_or("(ausente)"));
      Estado e;
      e.local = true;
      e.host = "192.168.0.10";
      Cabecalhos h;
      if (caso.host) h.emplace_back("Host", *caso.host);
      // POST goes to a path without a route, so an accepted request reaches the ordinary 404 and
      // needs no body.
      auto r = atender(e, metodo, metodo == "POST" ? "/api/nada" : "/api/modo", h);
      ASSERT_EQ(r.con.escritas, 1);
      if (caso.aceito) {
        // Acceptance can only be stated as "not 403", since the status depends on the method: GET
        // gives 200, the unknown POST 404 and PUT 501.
        EXPECT_NE(r.con.status, 403);
      } else {
        EXPECT_EQ(r.con.status, 403);
        EXPECT_EQ(r.con.corpo, "{\"erro\": \"host nao permitido\"}");
      }
    }
  }
  // The platform has its own names: hosted mode does not look at Host.
  Estado hospedado;
  // This state never sets local, so the test relies on hosted mode being the default.
  hospedado.host = "0.0.0.0";
  EXPECT_EQ(atender(hospedado, "GET", "/api/modo", {{"Host", "app.exemplo.com"}}).con.status, 200);
}

TEST(Rotas, FaviconPreflightENaoSuportado) {
  for (bool local : {true, false}) {
    Estado e;
    e.local = local;
    auto r = atender(e, "GET", "/favicon.ico");
    EXPECT_EQ(r.con.status, 204);
    // The icon's answer has no headers at all, not even Cache-Control, and needs no user in hosted
    // mode.
    EXPECT_TRUE(r.con.cabecalhos.empty());
    EXPECT_EQ(r.con.corpo, "");
    for (std::string m : {"HEAD", "PUT", "DELETE", "PATCH"}) {
      auto n = atender(e, m, "/");
      // The method is judged before sign-in: a GET of the same path in hosted mode would be
      // redirected to the sign-in page.
      EXPECT_EQ(n.con.status, 501) << m;
    }
  }
  Estado e;
  e.local = true;
  auto r = atender(e, "OPTIONS", "/api/revisao", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(r.con.status, 204);
  // A preflight answer has no type or Cache-Control; the cross-origin headers come before the zero
  // length.
  EXPECT_EQ(r.con.nomes(), (std::vector<std::string>{
                               "Access-Control-Allow-Origin", "Vary",
                               "Access-Control-Allow-Private-Network",
                               "Access-Control-Allow-Headers", "Access-Control-Allow-Methods",
                               "Content-Length"}));
  EXPECT_EQ(r.con.valor("Content-Length"), "0");
  // Without an Origin the request is still answered, but no cross-origin permission is given.
  auto sem = atender(e, "OPTIONS", "/api/revisao");
  EXPECT_EQ(sem.con.status, 204);
  EXPECT_EQ(sem.con.nomes(), (std::vector<std::string>{"Content-Length"}));
}

// Links are followed and the result must still lie inside the web folder
// (downloads: inside its "downloads" folder).
TEST(Rotas, ArquivosConfinadosAPastaWeb) {
  apoio::PastaTemporaria raiz;
  // Lies beside the web folder, not in it, so a link to it leads outside.
  apoio::escrever(raiz / "segredo.txt", "segredo");
  apoio::escrever(raiz / "web" / "estilos.css", "ok");
  fs::create_directories(raiz / "web" / "downloads");
  // The link has a name that is normally served, so only its target can cause the 404.
  fs::create_symlink(raiz / "segredo.txt", raiz / "web" / "tela.js");
  fs::create_symlink(raiz / "web" / "estilos.css", raiz / "web" / "index.html");
  // The target is inside the web folder but outside downloads, which is enough to refuse it under
  // the narrower rule.
  fs::create_symlink(raiz / "web" / "estilos.css", raiz / "web" / "downloads" / "Quorvi-SDR-mac");
  fs::create_directories(raiz / "web" / "login.html");  // not a regular file
  fs::create_directories(raiz / "web" / "js");
  fs::create_symlink(raiz / "segredo.txt", raiz / "web" / "js" / "fora.js");
  Estado e;
  e.local = true;
  e.web = raiz / "web";
  EXPECT_EQ(atender(e, "GET", "/tela.js").con.status, 404);
  EXPECT_EQ(atender(e, "GET", "/login.html").con.status, 404);
  EXPECT_EQ(atender(e, "GET", "/js/fora.js").con.status, 404);
  auto dentro = atender(e, "GET", "/");
  EXPECT_EQ(dentro.con.status, 200);  // a link that stays inside is fine
  // The text is that of estilos.css, which shows that the link was followed.
  EXPECT_EQ(dentro.con.corpo, "ok");
  auto mac = atender(e, "GET", "/downloads/Quorvi-SDR-mac");
  EXPECT_EQ(mac.con.status, 404);
  EXPECT_EQ(mac.con.corpo, "O programa ainda não está disponível.");
  // A web folder that does not exist gives an ordinary 404, not a server failure.
  e.web = raiz / "nao-existe";
  EXPECT_EQ(atender(e, "GET", "/estilos.css").con.status, 404);
}

}  // namespace
}  // namespace prospeccao::rotas

namespace prospeccao::rotas {
namespace {

// The table is put together from the groups' parts: a method and path given
// twice would leave one handler unreachable, whichever part came first.
TEST(TabelaDeRotas, CadaMetodoECaminhoNomeiaUmaRota) {
  // The set keeps views, not copies, so the routes' texts must outlive the loop over the parts.
  std::set<std::pair<std::string_view, std::string_view>> vistas;
  std::size_t total = 0;
  for (auto parte : {rotas_fila(), rotas_mesa(), rotas_biblioteca(), rotas_cnaes(), rotas_enriquecimento(),
                     rotas_plataforma(), rotas_acesso()}) {
    for (const Rota& r : parte) {
      ++total;
      // insert reports false for a pair already present, and the message then names the repeated
      // route.
      EXPECT_TRUE(vistas.insert({r.metodo, r.caminho}).second) << r.metodo << " " << r.caminho;
      EXPECT_TRUE(r.metodo == "GET" || r.metodo == "POST") << r.caminho;
      // The lookup must lead back to this very route, with the same handler and the same gate; a
      // wrong gate could open or close a path without changing its handler.
      const Rota* achada = achar_rota(r.metodo, r.caminho);
      // Fatal, because the next lines dereference the result.
      ASSERT_NE(achada, nullptr) << r.caminho;
      EXPECT_EQ(achada->manipulador, r.manipulador) << r.caminho;
      EXPECT_EQ(achada->portao, r.portao) << r.caminho;
    }
  }
  EXPECT_EQ(vistas.size(), total);
  EXPECT_EQ(achar_rota("GET", "/api/empresas/"), nullptr);  // exact paths only
  // The path exists for GET, so this shows that the method is part of the match.
  EXPECT_EQ(achar_rota("PUT", "/api/empresas"), nullptr);
}

}  // namespace
}  // namespace prospeccao::rotas
