// The upload client of the platform exchange.
#include "prospeccao/plataforma/envio.h"

#include <iostream>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/plataforma/pacote.h"

namespace prospeccao::plataforma {

namespace {

const char* const SEM_CONTATO = "Não foi possível falar com a plataforma: ";

bool caractere_de_esquema(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// One request to the platform. A platform that cannot be reached is a
// platform failure with the transport's description of the cause, in
// Portuguese; the library's own words go to the error output. An address
// curl cannot use at all is the caller's bad address.
http::Resposta pedir(const std::string& url, const std::string& corpo, const http::Opcoes& opcoes) {
  try {
    return http::requisitar("POST", url, corpo, opcoes);
  } catch (const EntradaInvalida&) {
    throw EntradaInvalida("endereco invalido");
  } catch (const FalhaES& e) {
    std::cerr << "plataforma " << url << ": " << e.what() << std::endl;
    throw FalhaPlataforma(SEM_CONTATO + e.mensagem());
  }
}

bool sucesso(long status) { return status >= 200 && status <= 299; }

// `tempo` bounds the whole exchange, not only each wait for data: a
// platform that sends a byte now and then would otherwise hold the call
// (and a job, or the person at the publish dialog) for ever.
http::Opcoes opcoes_base(std::chrono::seconds tempo) {
  http::Opcoes o;
  o.tempo_limite = tempo;
  o.tempo_total = tempo;
  o.seguir_redirecionamentos = false;
  return o;
}

}  // namespace

std::string endereco_plataforma(const std::string& texto) {
  std::string endereco = aparar(texto);
  while (!endereco.empty() && endereco.back() == '/') endereco.pop_back();
  // scheme ":" "//" host [":" port] [path...]; only the scheme and the
  // presence of a host are judged here.
  std::string_view t = endereco;
  auto dois_pontos = t.find(':');
  if (dois_pontos == std::string_view::npos || dois_pontos == 0) throw EntradaInvalida("endereco invalido");
  std::string_view esquema = t.substr(0, dois_pontos);
  for (char c : esquema)
    if (!caractere_de_esquema(c)) throw EntradaInvalida("endereco invalido");
  std::string e = minusculas_ascii(esquema);
  if (e != "http" && e != "https") throw EntradaInvalida("endereco invalido");
  std::string_view resto = t.substr(dois_pontos + 1);
  if (!comeca_com(resto, "//")) throw EntradaInvalida("endereco invalido");
  resto.remove_prefix(2);
  if (resto.substr(0, resto.find_first_of("/?#")).empty()) throw EntradaInvalida("endereco invalido");
  return endereco;
}

std::string _erro_http(const http::Resposta& resposta) {
  if (resposta.status == 401) return "E-mail ou senha da plataforma incorretos.";
  auto corpo = ler_json_utf8(resposta.corpo);
  std::string erro = corpo ? texto_membro(membro(*corpo, "erro")) : std::string();
  return erro.empty() ? "A plataforma não recebeu a pesquisa." : erro;
}

Json _publicar(const std::string& endereco, const std::string& pacote, http::Opcoes opcoes,
               const std::vector<std::pair<std::string, std::string>>& extras) {
  opcoes.cabecalhos.clear();
  opcoes.cabecalhos.emplace_back("Content-Type", "application/zip");
  for (const auto& h : extras) opcoes.cabecalhos.push_back(h);
  // curl would otherwise ask the server to confirm a large body first and
  // wait for an answer the HTTP/1.0 platform never gives.
  opcoes.cabecalhos.emplace_back("Expect", "");
  http::Resposta r = pedir(endereco + "/api/pesquisas/importar", pacote, opcoes);
  if (!sucesso(r.status)) throw FalhaPlataforma(_erro_http(r));
  auto resposta = ler_json_utf8(r.corpo);
  if (!resposta || !resposta->is_object())
    throw EntradaInvalida("a plataforma respondeu algo que não é uma pesquisa recebida");
  return std::move(*resposta);
}

Json enviar(const fs::path& pasta, const Json& meta, const std::string& endereco,
            const std::string& email, const std::string& senha, Prazos prazos) {
  std::string base = endereco_plataforma(endereco);
  std::string pacote = compactar(pasta, meta);
  http::Cookies jarra;
  http::Opcoes opcoes = opcoes_base(prazos.entrada);
  opcoes.cookies = &jarra;
  opcoes.cabecalhos = {{"Content-Type", "application/json"}};
  Json credenciais = Json::object();
  credenciais["email"] = email;
  credenciais["senha"] = senha;
  http::Resposta entrada = pedir(base + "/api/login", json_linha(credenciais), opcoes);
  if (!sucesso(entrada.status)) throw FalhaPlataforma(_erro_http(entrada));
  opcoes.tempo_limite = opcoes.tempo_total = prazos.envio;
  return _publicar(base, pacote, opcoes, {});
}

Json enviar_token(const fs::path& pasta, const Json& meta, const std::string& endereco,
                  const std::string& token, Prazos prazos) {
  std::string base = endereco_plataforma(endereco);
  std::string pacote = compactar(pasta, meta);
  // The token goes into a header line: one with control characters could
  // add lines of its own to the request. The platform issues only visible
  // ASCII tokens, so such a token is refused as the platform would refuse it.
  for (char c : token)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      throw FalhaPlataforma("E-mail ou senha da plataforma incorretos.");
  return _publicar(base, pacote, opcoes_base(prazos.envio), {{"Authorization", "Bearer " + token}});
}

}  // namespace prospeccao::plataforma
