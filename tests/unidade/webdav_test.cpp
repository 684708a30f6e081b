// A file share as a register source: share links, multistatus answers as
// different servers write them, hostile answers, and the requests a source
// makes to a small fake server (root fallback, redirects, foreign hrefs).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/rede.h"
#include "apoio/respostas.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/download/competencias.h"
#include "prospeccao/download/fonte.h"
#include "prospeccao/download/webdav.h"

using namespace prospeccao::download;

namespace {

TEST(Webdav, LinksDeCompartilhamento) {
  struct Caso {
    const char* link;
    const char* origem;
    const char* pasta;
    const char* token;
  };
  for (const Caso& c : std::vector<Caso>{
           {"https://arquivos.receitafederal.gov.br/index.php/s/YggdBLfdninEJX9",
            "https://arquivos.receitafederal.gov.br", "", "YggdBLfdninEJX9"},
           {"https://Nuvem.Exemplo/s/abc123/", "https://nuvem.exemplo", "", "abc123"},
           {"http://127.0.0.1:8080/index.php/s/T0k-en_9?dir=/", "http://127.0.0.1:8080", "", "T0k-en_9"},
           {"https://h.exemplo/nuvem/index.php/s/XYZ", "https://h.exemplo", "/nuvem", "XYZ"},
       }) {
    auto s = compartilhamento(c.link);
    ASSERT_TRUE(s) << c.link;
    EXPECT_EQ(s->origem, c.origem) << c.link;
    EXPECT_EQ(s->pasta, c.pasta) << c.link;
    EXPECT_EQ(s->token, c.token) << c.link;
  }
  auto s = compartilhamento("https://h.exemplo/nuvem/index.php/s/XYZ");
  EXPECT_EQ(s->raiz_webdav(), "https://h.exemplo/nuvem/public.php/webdav/");
  EXPECT_EQ(s->raiz_dav(), "https://h.exemplo/nuvem/public.php/dav/files/XYZ/");

  // Plain mirrors and anything that is not a share link.
  for (const char* nao : {"https://espelho-cnpj.dadosabertos.org/arquivos", "file:///tmp/espelho",
                          "https://h.exemplo/s/", "https://h.exemplo/s/a/b", "ftp://h.exemplo/s/T",
                          "https://usuario@h.exemplo/s/T", "https://h.exemplo/s/T%2F..", "s/T", ""})
    EXPECT_FALSE(compartilhamento(nao)) << nao;
}

// Nextcloud: "d:" with its own namespaces, hrefs as absolute paths, names
// percent-encoded, the folder itself first.
const char* NEXTCLOUD = R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns" xmlns:oc="http://owncloud.org/ns" xmlns:nc="http://nextcloud.org/ns">
 <d:response><d:href>/public.php/webdav/2026-11/</d:href>
  <d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype><d:getetag>"pasta"</d:getetag></d:prop>
  <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/public.php/webdav/2026-11/Estabelecimentos0.zip</d:href>
  <d:propstat><d:prop><d:resourcetype/><d:getcontentlength>2147483650</d:getcontentlength>
   <d:getlastmodified>Sat, 14 Nov 2026 10:00:00 GMT</d:getlastmodified><d:getetag>"a1b2c3"</d:getetag></d:prop>
  <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/public.php/webdav/2026-11/Leia%20me%C3%A9.txt</d:href>
  <d:propstat><d:prop><d:getcontentlength>12</d:getcontentlength><oc:size>12</oc:size></d:prop>
  <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
 <d:response><d:href>/public.php/webdav/2026-11/regime/</d:href>
  <d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>
  <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
</d:multistatus>)";

// Apache's mod_dav: "D:" and "lp1:" for the same namespace, declared where
// used, absolute URLs, the properties it lacks in a 404 propstat.
const char* APACHE = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>http://127.0.0.1:8080/public.php/webdav/</D:href>
<D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:">
<D:href>http://127.0.0.1:8080/public.php/webdav/2026-10/</D:href>
<D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><lp1:getcontentlength>999</lp1:getcontentlength></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:">
<D:href>HTTP://127.0.0.1:8080/public.php/webdav/Cnaes.zip</D:href>
<D:propstat><D:prop><lp1:resourcetype/><lp1:getcontentlength>321</lp1:getcontentlength><lp1:getetag>"141-5f0"</lp1:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
</D:response>
<D:response><D:href>2026-09/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>https://127.0.0.1:8080/public.php/webdav/2026-08/</D:href></D:response>
<D:response><D:href>http://outro.exemplo/public.php/webdav/2026-07/</D:href></D:response>
<D:response><D:href>//outro.exemplo/public.php/webdav/2026-06/</D:href></D:response>
<D:response><D:href>/public.php/webdav/../2026-05/</D:href></D:response>
<x:response xmlns:x="urn:outro"><x:href>/public.php/webdav/2026-04/</x:href></x:response>
</D:multistatus>)";

TEST(Webdav, MultistatusDeServidoresDiferentes) {
  auto nc = ler_multistatus(NEXTCLOUD, "https://arquivos.exemplo/public.php/webdav/2026-11/");
  ASSERT_EQ(nc.size(), 3u);
  EXPECT_EQ(nc[0].nome, "Estabelecimentos0.zip");
  EXPECT_FALSE(nc[0].pasta);
  EXPECT_EQ(nc[0].tamanho, 2147483650u);
  EXPECT_EQ(nc[0].etag, "\"a1b2c3\"");
  EXPECT_EQ(nc[1].nome, "Leia me\xC3\xA9.txt");
  EXPECT_EQ(nc[1].tamanho, 12u);
  EXPECT_EQ(nc[1].etag, "");
  EXPECT_EQ(nc[2].nome, "regime");
  EXPECT_TRUE(nc[2].pasta);

  // Only the same scheme and host, only entries directly in the folder, and
  // only the DAV: namespace, whatever its prefix.
  auto ap = ler_multistatus(APACHE, "http://127.0.0.1:8080/public.php/webdav/");
  ASSERT_EQ(ap.size(), 3u);
  EXPECT_EQ(ap[0].nome, "2026-10");
  EXPECT_TRUE(ap[0].pasta);
  EXPECT_FALSE(ap[0].tamanho) << "a property of a 404 propstat is absent";
  EXPECT_EQ(ap[1].nome, "Cnaes.zip");
  EXPECT_EQ(ap[1].tamanho, 321u);
  EXPECT_EQ(ap[1].etag, "\"141-5f0\"");
  EXPECT_EQ(ap[2].nome, "2026-09");
}

TEST(Webdav, RespostasHostisRecusadas) {
  const std::string risos =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE d:multistatus [\n<!ENTITY a \"rararararararararara\">\n"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
      "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&c;</d:href></d:response></d:multistatus>";
  const std::string externa =
      "<?xml version=\"1.0\"?><!DOCTYPE x SYSTEM \"file:///etc/passwd\">"
      "<d:multistatus xmlns:d=\"DAV:\"/>";
  std::string fundo = "<d:multistatus xmlns:d=\"DAV:\">";
  for (int i = 0; i < 40; ++i) fundo += "<d:x>";
  for (int i = 0; i < 40; ++i) fundo += "</d:x>";
  fundo += "</d:multistatus>";
  std::string enorme = "<d:multistatus xmlns:d=\"DAV:\">";
  while (enorme.size() <= LIMITE_XML) enorme += "<d:response><d:href>/a/</d:href></d:response>\n";
  enorme += "</d:multistatus>";
  for (const std::string& hostil : {risos, externa, fundo, enorme, std::string("<d:multistatus xmlns:d=\"DAV:\">"),
                                    std::string("<html><body>login</body></html>"), std::string("")}) {
    std::string m = apoio::mensagem_de([&] { ler_multistatus(hostil, "https://h.exemplo/public.php/webdav/"); });
    EXPECT_EQ(m.rfind("resposta WebDAV invalida", 0), 0u) << m << " / " << hostil.substr(0, 80);
  }
}

TEST(Webdav, SegmentosCodificados) {
  EXPECT_EQ(codificar_segmento("2026-11"), "2026-11");
  EXPECT_EQ(codificar_segmento("Estabelecimentos 0.zip"), "Estabelecimentos%200.zip");
  EXPECT_EQ(codificar_segmento("a/b?c#\xC3\xA9"), "a%2Fb%3Fc%23%C3%A9");
}

// A small share: answers by request path, records what it was asked.
class FalsoCompartilhamento {
 public:
  struct Pedido {
    std::string metodo, alvo, autorizacao, profundidade;
  };
  struct Resposta {
    int status = 207;
    std::string corpo, extra;  // extra: headers, each ending in "\r\n"
  };

  FalsoCompartilhamento()
      : escuta_([this](int s) { atender(s); }) {}

  std::string origem() const { return "http://127.0.0.1:" + std::to_string(escuta_.porta()); }
  void responder(const std::string& alvo, Resposta r) {
    std::lock_guard l(m_);
    respostas_[alvo] = std::move(r);
  }
  std::vector<Pedido> pedidos() const {
    std::lock_guard l(m_);
    return pedidos_;
  }

 private:
  void atender(int s) {
    std::string cabeca, resto;
    if (!apoio::rede::ler_cabeca(s, cabeca, resto)) return;
    Pedido p;
    p.metodo = cabeca.substr(0, cabeca.find(' '));
    std::size_t a = cabeca.find(' ') + 1;
    p.alvo = cabeca.substr(a, cabeca.find(' ', a) - a);
    p.autorizacao = apoio::rede::cabecalho(cabeca, "Authorization");
    p.profundidade = apoio::rede::cabecalho(cabeca, "Depth");
    // The PROPFIND body, read before answering.
    std::size_t corpo = std::stoul("0" + apoio::rede::cabecalho(cabeca, "Content-Length"));
    char b[4096];
    while (resto.size() < corpo) {
      long n = ::recv(s, b, sizeof b, 0);
      if (n <= 0) break;
      resto.append(b, static_cast<std::size_t>(n));
    }
    Resposta r{404, "", ""};
    {
      std::lock_guard l(m_);
      pedidos_.push_back(p);
      auto it = respostas_.find(p.alvo);
      if (it != respostas_.end()) r = it->second;
    }
    apoio::rede::enviar_tudo(s, "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                                    std::to_string(r.corpo.size()) + "\r\n" + r.extra +
                                    "Connection: close\r\n\r\n" + r.corpo);
  }

  mutable std::mutex m_;
  std::map<std::string, Resposta> respostas_;
  std::vector<Pedido> pedidos_;
  apoio::rede::Escuta escuta_;
};

std::string multistatus(const std::string& pasta, const std::vector<std::string>& hrefs) {
  std::string x = "<a:multistatus xmlns:a=\"DAV:\"><a:response><a:href>" + pasta +
                  "</a:href><a:propstat><a:prop><a:resourcetype><a:collection/></a:resourcetype>"
                  "</a:prop><a:status>HTTP/1.1 200 OK</a:status></a:propstat></a:response>";
  for (const auto& h : hrefs) {
    bool dir = h.back() == '/';
    x += "<a:response><a:href>" + h + "</a:href><a:propstat><a:prop>" +
         (dir ? "<a:resourcetype><a:collection/></a:resourcetype>"
              : "<a:getcontentlength>7</a:getcontentlength><a:getetag>\"e1\"</a:getetag>") +
         "</a:prop><a:status>HTTP/1.1 200 OK</a:status></a:propstat></a:response>";
  }
  return x + "</a:multistatus>";
}

TEST(Webdav, RaizAutenticadaMesesEArquivos) {
  FalsoCompartilhamento f;
  f.responder("/public.php/webdav/",
              {207, multistatus("/public.php/webdav/", {"/public.php/webdav/2026-10/",
                                                        "/public.php/webdav/2026-11/",
                                                        "/public.php/webdav/2026-09-14/",
                                                        "/public.php/webdav/outros/",
                                                        "/public.php/webdav/2027-01.zip"}),
               ""});
  f.responder("/public.php/webdav/2026-11/",
              {207, multistatus("/public.php/webdav/2026-11/", {"/public.php/webdav/2026-11/Cnaes.zip"}), ""});
  const std::string link = f.origem() + "/index.php/s/TOK3n";
  EXPECT_EQ(listar_competencias(link), (std::vector<std::string>{"2026-11", "2026-10", "2026-09-14"}));

  Fonte fonte(link);
  fonte.preparar("2026-11");
  EXPECT_EQ(fonte.faltando({"Cnaes.zip", "Simples.zip"}), std::vector<std::string>{"Simples.zip"});
  ArquivoRemoto r = fonte.remoto("2026-11", "Cnaes.zip", false);
  EXPECT_EQ(r.url, f.origem() + "/public.php/webdav/2026-11/Cnaes.zip");
  EXPECT_EQ(r.tamanho, 7u);
  EXPECT_EQ(r.etag, "\"e1\"");
  EXPECT_TRUE(r.mesmo_servidor);
  // base64("TOK3n:")
  EXPECT_EQ(r.cabecalhos, (prospeccao::http::ListaCabecalhos{{"Authorization", "Basic VE9LM246"}}));
  EXPECT_EQ(fonte.base_publica(), f.origem() + "/public.php/webdav");
  EXPECT_EQ(fonte.publica("2026-11", "Cnaes.zip").find("TOK3n"), std::string::npos);

  for (const auto& p : f.pedidos()) {
    EXPECT_EQ(p.metodo, "PROPFIND");
    EXPECT_EQ(p.profundidade, "1");
    EXPECT_EQ(p.autorizacao, "Basic VE9LM246");
  }
  // A month the share lacks is said so, to the log and, in Portuguese, to a person.
  EXPECT_EQ(apoio::mensagem_de([&] { Fonte(link).preparar("2026-12"); }), "a fonte nao tem o mes 2026-12");
  try {
    Fonte(link).preparar("2026-12");
  } catch (const prospeccao::FalhaES& e) {
    EXPECT_EQ(e.mensagem(), "A fonte do cadastro não tem o mês 2026-12; escolha outro mês.");
  }
}

TEST(Webdav, RaizSemAutenticacaoQuandoARecusam) {
  FalsoCompartilhamento f;
  f.responder("/public.php/webdav/", {401, "", "WWW-Authenticate: Basic realm=\"x\"\r\n"});
  f.responder("/public.php/dav/files/TOK/",
              {207, multistatus("/public.php/dav/files/TOK/", {"2026-11/"}), ""});
  f.responder("/public.php/dav/files/TOK/2026-11/",
              {207, multistatus("/public.php/dav/files/TOK/2026-11/", {"Socios0.zip"}), ""});
  Fonte fonte(f.origem() + "/s/TOK");
  EXPECT_EQ(fonte.competencias(), std::vector<std::string>{"2026-11"});
  fonte.preparar("2026-11");
  ArquivoRemoto r = fonte.remoto("2026-11", "Socios0.zip", true);
  EXPECT_EQ(r.url, f.origem() + "/public.php/dav/files/TOK/2026-11/Socios0.zip");
  EXPECT_TRUE(r.cabecalhos.empty());
  // What reports name holds no token, whichever root answered.
  EXPECT_EQ(fonte.publica("2026-11", "Socios0.zip"), f.origem() + "/public.php/webdav/2026-11/Socios0.zip");
  auto p = f.pedidos();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[1].autorizacao, "") << "the open root is asked without the token";
}

TEST(Webdav, RedirecionamentoSoNoMesmoServidor) {
  FalsoCompartilhamento f, outro;
  f.responder("/public.php/webdav/", {301, "", "Location: /nuvem/public.php/webdav/\r\n"});
  f.responder("/nuvem/public.php/webdav/",
              {207, multistatus("/nuvem/public.php/webdav/", {"/nuvem/public.php/webdav/2026-11/"}), ""});
  EXPECT_EQ(Fonte(f.origem() + "/s/T").competencias(), std::vector<std::string>{"2026-11"});

  f.responder("/public.php/webdav/", {302, "", "Location: " + outro.origem() + "/public.php/webdav/\r\n"});
  outro.responder("/public.php/webdav/", {207, multistatus("/public.php/webdav/", {"2026-11/"}), ""});
  FonteWebdav w(*compartilhamento(f.origem() + "/s/T"));
  std::string m = apoio::mensagem_de([&] { w.competencias(); });
  EXPECT_NE(m.find("outro servidor"), std::string::npos) << m;
  EXPECT_TRUE(outro.pedidos().empty()) << "the other host is never contacted";
  EXPECT_EQ(m.find('T' + std::string(":")), std::string::npos);
}

}  // namespace

namespace {

TEST(Webdav, RespostaHostilDoServidorNaoListaNada) {
  FalsoCompartilhamento f;
  const std::string link = f.origem() + "/s/T";
  std::string risos = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                      "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&b;</d:href></d:response></d:multistatus>";
  f.responder("/public.php/webdav/", {207, risos, ""});
  f.responder("/public.php/webdav/2026-11/", {207, risos, ""});
  EXPECT_TRUE(listar_competencias(link).empty());
  std::string m = apoio::mensagem_de([&] { Fonte(link).preparar("2026-11"); });
  EXPECT_EQ(m, "resposta WebDAV invalida: declaracao de tipo de documento");
  try {
    Fonte(link).preparar("2026-11");
  } catch (const prospeccao::FalhaES& e) {
    EXPECT_EQ(e.mensagem(),
              "O compartilhamento do cadastro não respondeu com uma listagem válida; confira o endereço da fonte.");
  }

  // Too long: cut off while it arrives, whatever it holds.
  f.responder("/public.php/webdav/2026-11/", {207, std::string(LIMITE_XML + 1, ' '), ""});
  m = apoio::mensagem_de([&] { Fonte(link).preparar("2026-11"); });
  EXPECT_NE(m.find("maior que 4194304 bytes"), std::string::npos) << m;
}

}  // namespace
