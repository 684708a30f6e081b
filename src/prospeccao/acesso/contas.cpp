#include "prospeccao/acesso/contas.h"
#include "prospeccao/acesso/senhas.h"
#include "prospeccao/comum/ajustes.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/cripto.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::acesso {
namespace {

constexpr std::size_t BYTES_SAL = 16;
constexpr std::size_t BYTES_DIGESTO = 32;
constexpr std::size_t BYTES_TOKEN = 32;
// Temporary passwords: letters and digits that are not read one for another.
constexpr std::string_view ALFABETO_PROVISORIA = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t TAMANHO_PROVISORIA = 14;

const char* const ARQUIVO_ILEGIVEL =
    "O arquivo de acessos está ilegível; corrija-o antes de criar acessos.";
const char* const NAO_ENCONTRADO = "Acesso nao encontrado.";
const char* const ULTIMA_GESTAO = "A equipe precisa de pelo menos um acesso de gestão ativo.";
const char* const RETIDA =
    "Muitas tentativas de entrada sem sucesso. Aguarde alguns minutos e tente de novo.";
// Keys of each failure count kept at most; beyond it the oldest go first, so
// a flood of made-up e-mails cannot grow the table without bound.
constexpr std::size_t CHAVES_MAXIMAS = 10000;

// The key of an e-mail and address pair; the length in front keeps any
// e-mail text from reading as another pair.
std::string chave_par(const std::string& email, std::string_view cliente) {
  return std::to_string(email.size()) + ":" + email + std::string(cliente);
}

std::string para_hex(std::string_view bytes) {
  static const char DIGITOS[] = "0123456789abcdef";
  std::string saida;
  saida.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    saida += DIGITOS[c >> 4];
    saida += DIGITOS[c & 0x0F];
  }
  return saida;
}

// Nothing when the text is not an even run of hexadecimal digits.
std::optional<std::string> de_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string saida;
  saida.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int alto = valor_hex(hex[i]), baixo = valor_hex(hex[i + 1]);
    if (alto < 0 || baixo < 0) return std::nullopt;
    saida += static_cast<char>(alto * 16 + baixo);
  }
  return saida;
}

// True for the white space of the e-mail rule (the Unicode set) and for "@".
bool separador_email(char32_t cp) { return cp == U'@' || espaco_unicode(cp); }

// A character an address may hold outside its "@": in the name part the
// letters, digits, dots and signs of RFC 5322's atext, in the domain letters,
// digits, hyphens and dots; on both sides any character beyond ASCII other
// than a control (addresses in other scripts, "joão@exemplo.com").
bool caractere_email(char32_t cp, bool no_nome) {
  if (cp >= 0x80) return cp > 0x9F;
  if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '.' ||
      cp == '-')
    return true;
  return no_nome && std::string_view("!#$%&'*+/=?^_`{|}~").find(static_cast<char>(cp)) != std::string_view::npos;
}

// The users file as read, and whether it exists without being usable. A file
// whose state cannot even be asked counts as present: it must not be
// replaced by a rewrite that would lose the accounts it may hold.
struct Leitura {
  Json conteudo;
  bool quebrado = false;
};

Json vazio() { return Json{{"usuarios", Json::array()}}; }

Leitura carregar(const fs::path& caminho) {
  std::error_code ec;
  bool existe = fs::exists(caminho, ec);
  if (ec) return {vazio(), true};
  if (!existe) return {vazio(), false};
  auto bytes = ler_arquivo(caminho);
  if (!bytes) return {vazio(), true};
  auto valor = ler_json_utf8(*bytes);
  if (!valor || !valor->is_object()) return {vazio(), true};
  auto it = valor->find("usuarios");
  if (it == valor->end() || !it->is_array()) return {vazio(), true};
  return {std::move(*valor), false};
}

// The "email" of an entry, or nothing for entries that do not hold one (hand
// edits, other values in the array).
const std::string* email_de(const Json& entrada) {
  if (!entrada.is_object()) return nullptr;
  auto it = entrada.find("email");
  if (it == entrada.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

const Json* achar(const Json& conteudo, const std::string& email) {
  for (const auto& entrada : conteudo["usuarios"]) {
    const std::string* e = email_de(entrada);
    if (e && *e == email) return &entrada;
  }
  return nullptr;
}

bool marcada(const Json& entrada, const char* chave) {
  auto it = entrada.find(chave);
  return it != entrada.end() && it->is_boolean() && it->get<bool>();
}

bool admin_de(const Json& entrada) {
  auto it = entrada.find("papel");
  return it != entrada.end() && it->is_string() && it->get<std::string>() == "admin";
}

Usuario usuario_de(const Json& entrada) {
  Usuario u;
  u.email = *email_de(entrada);
  u.admin = admin_de(entrada);
  u.desativado = marcada(entrada, "desativado");
  u.trocar_senha = marcada(entrada, "trocar_senha");
  return u;
}

// The entry of `email` for a change, or NaoEncontrado.
Json& entrada_de(Json& conteudo, const std::string& email) {
  for (auto& entrada : conteudo["usuarios"]) {
    const std::string* e = email_de(entrada);
    if (e && *e == email) return entrada;
  }
  throw NaoEncontrado(NAO_ENCONTRADO);
}

// Administrators whose access is open.
std::size_t gestores_ativos(const Json& conteudo) {
  std::size_t n = 0;
  for (const auto& entrada : conteudo["usuarios"])
    if (email_de(entrada) && admin_de(entrada) && !marcada(entrada, "desativado")) ++n;
  return n;
}

// A flag key is written only while it holds, so entries keep their form.
void marcar(Json& entrada, const char* chave, bool valor) {
  if (valor) entrada[chave] = true;
  else entrada.erase(chave);
}

std::string sha256_hex(std::string_view texto) {
  cripto::Sha256 h;
  h.passar(texto);
  const auto digesto = h.fim();
  return para_hex(std::string_view(reinterpret_cast<const char*>(digesto.data()), digesto.size()));
}

std::string senha_provisoria() {
  // Each byte picks a letter; bytes past the last whole multiple of the
  // alphabet's size are drawn again, so every letter is equally likely.
  const std::size_t n = ALFABETO_PROVISORIA.size();
  const unsigned limite = 256 - 256 % n;
  std::string senha;
  while (senha.size() < TAMANHO_PROVISORIA) {
    for (unsigned char c : cripto::bytes_aleatorios(TAMANHO_PROVISORIA)) {
      if (c >= limite || senha.size() == TAMANHO_PROVISORIA) continue;
      senha += ALFABETO_PROVISORIA[c % n];
    }
  }
  return senha;
}

long long segundos_epoca(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void avisar(std::ostream* avisos, std::string_view texto) {
  if (avisos) *avisos << texto << std::endl;
}

std::string ambiente(const char* nome) {
  return ajustes::texto(nome).value_or("");
}

}  // namespace

bool email_valido(std::string_view email) {
  // ^[^@\s]+@[^@\s]+\.[^@\s]+$ over the whole text: one "@", no white space,
  // something before the "@", and a dot after it with something on each side;
  // and the usual address form within that: at most EMAIL_MAXIMO characters,
  // a name part of at most NOME_EMAIL_MAXIMO made of letters, digits, dots
  // (not at its ends, never two in a row) and the signs mail allows there,
  // and a domain of letters, digits, hyphens and dots. No quotes, brackets,
  // control characters or spaces anywhere.
  if (!utf8_valido(email) || contar_pontos(email) > EMAIL_MAXIMO) return false;
  std::size_t arroba = std::string_view::npos;
  for (std::size_t i = 0; i < email.size();) {
    char32_t cp;
    std::size_t n = proximo_ponto(email, i, cp);
    if (separador_email(cp)) {
      if (cp != U'@' || arroba != std::string_view::npos) return false;
      arroba = i;
    } else if (!caractere_email(cp, arroba == std::string_view::npos)) {
      return false;
    }
    i += n;
  }
  if (arroba == std::string_view::npos || arroba == 0) return false;
  std::string_view nome = email.substr(0, arroba);
  if (contar_pontos(nome) > NOME_EMAIL_MAXIMO || nome.front() == '.' || nome.back() == '.' ||
      nome.find("..") != std::string_view::npos)
    return false;
  std::string_view dominio = email.substr(arroba + 1);
  if (dominio.size() < 3) return false;
  // A dot that is neither the first nor the last byte of the domain.
  return dominio.substr(1, dominio.size() - 2).find('.') != std::string_view::npos;
}

std::string normalizar_email(std::string_view email) { return minusculas(aparar(email)); }

std::string pbkdf2_sha256(std::string_view senha, std::string_view sal, int rodadas,
                          std::size_t tamanho) {
  return cripto::pbkdf2_sha256(senha, sal, rodadas, tamanho);
}

std::string hash_senha(std::string_view senha, std::string_view sal, int rodadas) {
  std::string sal_hex = sal.empty() ? para_hex(cripto::bytes_aleatorios(BYTES_SAL)) : std::string(sal);
  auto sal_bytes = de_hex(sal_hex);
  if (!sal_bytes) throw std::invalid_argument("sal invalido");
  return "pbkdf2$" + sal_hex + "$" +
         para_hex(pbkdf2_sha256(senha, *sal_bytes, rodadas, BYTES_DIGESTO));
}

bool confere_senha(std::string_view senha, std::string_view armazenado, int rodadas) {
  std::size_t p1 = armazenado.find('$');
  if (p1 == std::string_view::npos) return false;
  std::size_t p2 = armazenado.find('$', p1 + 1);
  if (p2 == std::string_view::npos) return false;
  if (armazenado.find('$', p2 + 1) != std::string_view::npos) return false;
  if (armazenado.substr(0, p1) != "pbkdf2") return false;
  std::string_view sal = armazenado.substr(p1 + 1, p2 - p1 - 1);
  // An empty salt would draw a fresh one, and a salt that is not hex cannot
  // be decoded: neither can ever verify.
  if (sal.empty() || !de_hex(sal)) return false;
  std::string calculado = hash_senha(senha, sal, rodadas);
  return cripto::iguais_em_tempo_constante(calculado, armazenado);
}

std::string novo_token() {
  std::string bytes = cripto::bytes_aleatorios(BYTES_TOKEN);
  std::string base64 = cripto::base64(bytes);
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  for (char& c : base64) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return base64;
}

std::string cookie_sessao(std::string_view token, bool seguro, bool apagar) {
  std::string c(COOKIE);
  c += '=';
  if (!apagar) c += token;
  c += "; HttpOnly; Path=/; SameSite=Lax; Max-Age=";
  c += apagar ? "0" : std::to_string(SESSAO_SEGUNDOS);
  if (seguro) c += "; Secure";
  return c;
}

Json Usuario::visao() const {
  Json v{{"email", email}, {"admin", admin}};
  if (desativado) v["desativado"] = true;
  if (trocar_senha) v["trocar_senha"] = true;
  return v;
}

std::string hash_token(std::string_view token) { return sha256_hex(token); }

namespace {

// A hash of nothing anyone types, drawn once: an unknown e-mail is checked
// against it so that its sign-in costs the same derivation as a known one.
// (A test's store with fewer rounds draws its own at each use.)
std::string hash_ficticio(int rodadas) {
  auto novo = [rodadas] { return hash_senha(para_hex(cripto::bytes_aleatorios(BYTES_SAL)), {}, rodadas); };
  if (rodadas != RODADAS) return novo();
  static const std::string h = novo();
  return h;
}

// Files written before accounts were kept owner-only are made so now.
void so_dono(const fs::path& caminho) {
  std::error_code ec;
  auto perms = fs::status(caminho, ec).permissions();
  if (ec || !fs::is_regular_file(caminho, ec)) return;
  if ((perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
    fs::permissions(caminho, fs::perms::owner_read | fs::perms::owner_write, ec);
}

}  // namespace

Contas::Contas(fs::path caminho, std::ostream* avisos, int rodadas)
    : caminho_(std::move(caminho)),
      caminho_sessoes_(caminho_.parent_path() / "sessoes.json"),
      rodadas_(rodadas) {
  so_dono(caminho_);
  so_dono(caminho_sessoes_);
  garantir_admin(avisos);
  carregar_sessoes(avisos);
}

void Contas::carregar_sessoes(std::ostream* avisos) {
  Guarda trava(trava_);
  std::error_code ec;
  if (!fs::exists(caminho_sessoes_, ec)) return;
  auto bytes = ler_arquivo(caminho_sessoes_);
  std::optional<Json> valor = bytes ? ler_json_utf8(*bytes) : std::nullopt;
  const Json* lista = nullptr;
  if (valor && valor->is_object()) {
    auto it = valor->find("sessoes");
    if (it != valor->end() && it->is_array()) lista = &*it;
  }
  if (!lista) {
    // Sessions are not worth keeping a broken file for: everyone signs in
    // again, and the next change writes a whole one.
    avisar(avisos, "aviso: o arquivo de sessões " + caminho_sessoes_.string() +
                       " está ilegível; todos precisarão entrar de novo.");
    return;
  }
  for (const auto& s : *lista) {
    if (!s.is_object()) continue;
    auto hash = s.find("hash"), email = s.find("email"), criada = s.find("criada");
    if (hash == s.end() || !hash->is_string() || hash->get<std::string>().size() != 64 ||
        email == s.end() || !email->is_string() || criada == s.end() ||
        !criada->is_number_integer())
      continue;
    Sessao sessao{email->get<std::string>(),
                  Instante(std::chrono::seconds(criada->get<long long>())), marcada(s, "desativada")};
    sessoes_.emplace(hash->get<std::string>(), std::move(sessao));
  }
  podar_sessoes(agora());
}

void Contas::gravar_sessoes() {
  Json lista = Json::array();
  for (const auto& [hash, sessao] : sessoes_) {
    Json s{{"hash", hash}, {"email", sessao.email}, {"criada", segundos_epoca(sessao.criada)}};
    if (sessao.desativada) s["desativada"] = true;
    lista.push_back(std::move(s));
  }
  gravar_atomico(caminho_sessoes_, json_arquivo(Json{{"sessoes", std::move(lista)}}), true);
}

void Contas::podar_sessoes(Instante t) {
  for (auto it = sessoes_.begin(); it != sessoes_.end();)
    it = t - it->second.criada >= std::chrono::seconds(SESSAO_SEGUNDOS) ? sessoes_.erase(it)
                                                                        : std::next(it);
}

void Contas::encerrar_sessoes(const std::string& email, bool marcar_fim, const std::string& exceto) {
  bool mudou = false;
  for (auto it = sessoes_.begin(); it != sessoes_.end();) {
    if (it->second.email != email || it->first == exceto) {
      ++it;
    } else if (marcar_fim) {
      mudou = mudou || !it->second.desativada;
      it->second.desativada = true;
      ++it;
    } else {
      it = sessoes_.erase(it);
      mudou = true;
    }
  }
  if (mudou) gravar_sessoes();
}

void Contas::usar_relogio(std::function<Instante()> relogio) {
  Guarda trava(trava_);
  relogio_ = std::move(relogio);
}

Contas::Instante Contas::agora() const {
  return relogio_ ? relogio_() : std::chrono::system_clock::now();
}

bool Contas::reservar(Contagem& contagem, const std::string& chave, std::size_t limite,
                      Instante t) {
  auto podar = [&](Tentativas& k) {
    while (!k.falhas.empty() && t - k.falhas.front() >= JANELA_FALHAS) k.falhas.pop_front();
  };
  auto it = contagem.find(chave);
  if (it == contagem.end()) {
    if (contagem.size() >= CHAVES_MAXIMAS) {
      // Keys with nothing left in the window go first; only then, if it is
      // still full, the idle one whose latest failure is oldest.
      for (auto i = contagem.begin(); i != contagem.end();) {
        podar(i->second);
        i = i->second.falhas.empty() && i->second.em_curso == 0 ? contagem.erase(i) : std::next(i);
      }
      auto velha = contagem.end();
      for (auto i = contagem.begin(); contagem.size() >= CHAVES_MAXIMAS && i != contagem.end(); ++i)
        if (i->second.em_curso == 0 &&
            (velha == contagem.end() || i->second.falhas.back() < velha->second.falhas.back()))
          velha = i;
      if (velha != contagem.end()) contagem.erase(velha);
    }
    it = contagem.emplace(chave, Tentativas{}).first;
  }
  Tentativas& k = it->second;
  podar(k);
  if (k.falhas.size() + k.em_curso >= limite) return false;
  ++k.em_curso;
  return true;
}

void Contas::devolver(Contagem& contagem, const std::string& chave, std::size_t limite,
                      bool falhou, Instante t) {
  auto it = contagem.find(chave);
  if (it == contagem.end()) return;
  Tentativas& k = it->second;
  if (k.em_curso > 0) --k.em_curso;
  if (falhou) {
    k.falhas.push_back(t);
    while (k.falhas.size() > limite) k.falhas.pop_front();
  }
  if (k.falhas.empty() && k.em_curso == 0) contagem.erase(it);
}

void Contas::gravar(const Json& conteudo) const {
  gravar_atomico(caminho_, json_arquivo(conteudo), true);
}


void Contas::garantir_admin(std::ostream* avisos) {
  Guarda trava(trava_);
  Leitura leitura = carregar(caminho_);
  if (leitura.quebrado) {
    avisar(avisos, "aviso: o arquivo de acessos " + caminho_.string() +
                       " está ilegível; ninguém pode entrar e ele não será alterado até ser "
                       "corrigido.");
    return;
  }
  if (!leitura.conteudo["usuarios"].empty()) return;

  // The first administrator comes only from complete, valid settings. The
  // password itself is never echoed, whatever goes wrong.
  std::string email = normalizar_email(ambiente("QUORVI_ADMIN_EMAIL"));
  std::string senha = ambiente("QUORVI_ADMIN_SENHA");
  if (email.empty() || senha.empty()) {
    avisar(avisos,
           "aviso: nenhum acesso cadastrado; defina QUORVI_ADMIN_EMAIL e QUORVI_ADMIN_SENHA "
           "para criar o primeiro acesso de gestão.");
    return;
  }
  if (!email_valido(email)) {
    avisar(avisos, "aviso: QUORVI_ADMIN_EMAIL não é um e-mail válido; o primeiro acesso de "
                   "gestão não foi criado.");
    return;
  }
  if (contar_pontos(senha) < SENHA_MINIMA) {
    avisar(avisos, "aviso: QUORVI_ADMIN_SENHA precisa ter pelo menos 8 caracteres; o primeiro "
                   "acesso de gestão não foi criado.");
    return;
  }
  leitura.conteudo["usuarios"].push_back(
      Json{{"email", email}, {"senha", hash_senha(senha, {}, rodadas_)}, {"papel", "admin"}});
  gravar(leitura.conteudo);
}

std::optional<std::string> Contas::entrar(std::string_view email, std::string_view senha,
                                          std::string_view cliente) {
  const std::string normalizado = normalizar_email(email);
  const std::string par = chave_par(normalizado, cliente);
  const std::string endereco(cliente);
  const std::string ficticio = hash_ficticio(rodadas_);  // drawn before the first answer of any kind
  // Gives back the places this attempt took, as a failure or not.
  auto devolver_lugares = [&](bool falhou, Instante t) REQUIRES(trava_) {
    devolver(falhas_par_, par, LIMITE_FALHAS, falhou, t);
    if (!endereco.empty()) devolver(falhas_endereco_, endereco, LIMITE_FALHAS_ENDERECO, falhou, t);
  };
  std::optional<std::string> armazenado;
  bool desativado = false;
  {
    Guarda trava(trava_);
    Instante t = agora();
    if (!reservar(falhas_par_, par, LIMITE_FALHAS, t)) throw MuitasTentativas(RETIDA);
    if (!endereco.empty() && !reservar(falhas_endereco_, endereco, LIMITE_FALHAS_ENDERECO, t)) {
      devolver(falhas_par_, par, LIMITE_FALHAS, false, t);
      throw MuitasTentativas(RETIDA);
    }
    try {
      Json conteudo = carregar(caminho_).conteudo;
      if (const Json* entrada = achar(conteudo, normalizado)) {
        auto it = entrada->find("senha");
        if (it != entrada->end() && it->is_string()) armazenado = it->get<std::string>();
        desativado = marcada(*entrada, "desativado");
      }
    } catch (...) {
      devolver_lugares(false, t);
      throw;
    }
  }
  // The derivation runs without the lock; an unknown e-mail pays for one too.
  bool confere = false;
  try {
    confere = confere_senha(senha, armazenado ? *armazenado : ficticio, rodadas_) && armazenado.has_value();
  } catch (...) {
    Guarda trava(trava_);
    devolver_lugares(false, agora());
    throw;
  }

  Guarda trava(trava_);
  Instante t = agora();
  devolver_lugares(!confere, t);
  if (!confere) return std::nullopt;
  // Right at last: this person's earlier mistakes from this address no longer
  // count. The address's own count stays, so signing in to one known account
  // does not wash away guesses at others.
  if (auto it = falhas_par_.find(par); it != falhas_par_.end()) {
    it->second.falhas.clear();
    if (it->second.em_curso == 0) falhas_par_.erase(it);
  }
  // Only the right password learns that the access was closed.
  if (desativado) throw AcessoNegado(ACESSO_DESATIVADO);
  // Sessions past their age are dropped here too, so the table stays small.
  podar_sessoes(t);
  std::string token = novo_token();
  std::string hash = sha256_hex(token);
  sessoes_[hash] = Sessao{normalizado, t};
  try {
    gravar_sessoes();
  } catch (...) {
    // A session the disk does not hold would not survive a restart: none is
    // made, and the failure is answered.
    sessoes_.erase(hash);
    throw;
  }
  return token;
}

void Contas::sair(const std::string& token) {
  if (token.empty()) return;
  std::string hash = sha256_hex(token);
  Guarda trava(trava_);
  if (sessoes_.erase(hash)) gravar_sessoes();
}

std::optional<Usuario> Contas::usuario(const std::string& token) {
  if (token.empty()) return std::nullopt;
  const std::string hash = sha256_hex(token);
  std::optional<Json> entrada;
  {
    Guarda trava(trava_);
    auto sessao = sessoes_.find(hash);
    if (sessao == sessoes_.end() || sessao->second.desativada) return std::nullopt;
    // The server ends a session when the browser drops its cookie.
    // The file drops it at its next rewrite, and a restart does not read it.
    if (agora() - sessao->second.criada >= std::chrono::seconds(SESSAO_SEGUNDOS)) {
      sessoes_.erase(sessao);
      return std::nullopt;
    }
    Json conteudo = carregar(caminho_).conteudo;
    if (const Json* e = achar(conteudo, sessao->second.email)) entrada = *e;
  }
  if (!entrada) return std::nullopt;
  Usuario u = usuario_de(*entrada);
  if (u.desativado) return std::nullopt;
  return u;
}

bool Contas::sessao_desativada(const std::string& token) {
  if (token.empty()) return false;
  const std::string hash = sha256_hex(token);
  Guarda trava(trava_);
  auto sessao = sessoes_.find(hash);
  return sessao != sessoes_.end() && sessao->second.desativada &&
         agora() - sessao->second.criada < std::chrono::seconds(SESSAO_SEGUNDOS);
}

std::vector<Usuario> Contas::listar() {
  Guarda trava(trava_);
  Json conteudo = carregar(caminho_).conteudo;
  std::vector<Usuario> usuarios;
  for (const auto& entrada : conteudo["usuarios"])
    if (email_de(entrada)) usuarios.push_back(usuario_de(entrada));
  return usuarios;
}

Usuario Contas::criar(std::string_view email, std::string_view senha) {
  std::string normalizado = normalizar_email(email);
  if (!email_valido(normalizado)) throw EntradaInvalida("Informe um e-mail válido.");
  conferir_senha_nova(senha, normalizado);

  // Hashed before the lock is taken, as in sign-in.
  std::string hash = hash_senha(senha, {}, rodadas_);
  Guarda trava(trava_);
  Leitura leitura = carregar(caminho_);
  // Rewriting an unreadable file would lose every account it holds.
  if (leitura.quebrado) throw EntradaInvalida(ARQUIVO_ILEGIVEL);
  for (const auto& entrada : leitura.conteudo["usuarios"]) {
    const std::string* e = email_de(entrada);
    if (e && normalizar_email(*e) == normalizado) throw EntradaInvalida("Esse e-mail já tem acesso.");
  }
  leitura.conteudo["usuarios"].push_back(
      Json{{"email", normalizado}, {"senha", std::move(hash)}, {"papel", "usuario"}});
  gravar(leitura.conteudo);
  return Usuario{normalizado, false};
}

}  // namespace prospeccao::acesso

namespace prospeccao::acesso {

void Contas::desativar(const std::string& quem, std::string_view email) {
  const std::string alvo = normalizar_email(email);
  Guarda trava(trava_);
  Leitura leitura = carregar(caminho_);
  if (leitura.quebrado) throw EntradaInvalida(ARQUIVO_ILEGIVEL);
  Json& entrada = entrada_de(leitura.conteudo, alvo);
  if (alvo == quem) throw EntradaInvalida("Você não pode desativar o próprio acesso.");
  if (!marcada(entrada, "desativado")) {
    if (admin_de(entrada) && gestores_ativos(leitura.conteudo) <= 1)
      throw EntradaInvalida(ULTIMA_GESTAO);
    marcar(entrada, "desativado", true);
    gravar(leitura.conteudo);
  }
  // Also when the file already said so: a session the table still holds ends.
  encerrar_sessoes(alvo, true);
}

void Contas::reativar(std::string_view email) {
  const std::string alvo = normalizar_email(email);
  Guarda trava(trava_);
  Leitura leitura = carregar(caminho_);
  if (leitura.quebrado) throw EntradaInvalida(ARQUIVO_ILEGIVEL);
  Json& entrada = entrada_de(leitura.conteudo, alvo);
  if (!marcada(entrada, "desativado")) return;
  marcar(entrada, "desativado", false);
  gravar(leitura.conteudo);
}

std::string Contas::redefinir(std::string_view email) {
  const std::string alvo = normalizar_email(email);
  const std::string provisoria = senha_provisoria();
  std::string hash = hash_senha(provisoria, {}, rodadas_);  // before the lock, as in sign-in
  Guarda trava(trava_);
  Leitura leitura = carregar(caminho_);
  if (leitura.quebrado) throw EntradaInvalida(ARQUIVO_ILEGIVEL);
  Json& entrada = entrada_de(leitura.conteudo, alvo);
  entrada["senha"] = std::move(hash);
  marcar(entrada, "trocar_senha", true);
  gravar(leitura.conteudo);
  // Whoever held the old password is signed out with it.
  encerrar_sessoes(alvo, false);
  return provisoria;
}

Usuario Contas::definir_admin(std::string_view email, bool admin) {
  const std::string alvo = normalizar_email(email);
  Guarda trava(trava_);
  Leitura leitura = carregar(caminho_);
  if (leitura.quebrado) throw EntradaInvalida(ARQUIVO_ILEGIVEL);
  Json& entrada = entrada_de(leitura.conteudo, alvo);
  if (admin_de(entrada) != admin) {
    if (!admin && !marcada(entrada, "desativado") && gestores_ativos(leitura.conteudo) <= 1)
      throw EntradaInvalida(ULTIMA_GESTAO);
    entrada["papel"] = admin ? "admin" : "usuario";
    gravar(leitura.conteudo);
  }
  return usuario_de(entrada);
}

void Contas::trocar_senha(const std::string& token, std::string_view atual, std::string_view nova,
                          std::string_view cliente) {
  const std::string hash_sessao = sha256_hex(token);
  std::string email;
  std::string armazenado;
  {
    Guarda trava(trava_);
    auto sessao = sessoes_.find(hash_sessao);
    if (sessao == sessoes_.end() || sessao->second.desativada)
      throw AcessoNegado("Entre para continuar.");
    email = sessao->second.email;
    Json conteudo = carregar(caminho_).conteudo;
    const Json* entrada = achar(conteudo, email);
    if (!entrada) throw NaoEncontrado(NAO_ENCONTRADO);
    auto it = entrada->find("senha");
    if (it != entrada->end() && it->is_string()) armazenado = it->get<std::string>();
  }
  conferir_senha_nova(nova, email);
  if (nova == atual) throw EntradaInvalida("A nova senha precisa ser diferente da atual.");

  // The current password is checked as a sign-in is: within the pair's
  // limit, so a session left open does not let anyone guess it.
  const std::string par = chave_par(email, cliente);
  {
    Guarda trava(trava_);
    if (!reservar(falhas_par_, par, LIMITE_FALHAS, agora())) throw MuitasTentativas(RETIDA);
  }
  bool confere = false;
  try {
    confere = !armazenado.empty() && confere_senha(atual, armazenado, rodadas_);
  } catch (...) {
    Guarda trava(trava_);
    devolver(falhas_par_, par, LIMITE_FALHAS, false, agora());
    throw;
  }
  {
    Guarda trava(trava_);
    devolver(falhas_par_, par, LIMITE_FALHAS, !confere, agora());
  }
  if (!confere) throw EntradaInvalida("A senha atual não confere.");

  std::string hash = hash_senha(nova, {}, rodadas_);
  Guarda trava(trava_);
  Leitura leitura = carregar(caminho_);
  if (leitura.quebrado) throw EntradaInvalida(ARQUIVO_ILEGIVEL);
  Json& entrada = entrada_de(leitura.conteudo, email);
  auto it = entrada.find("senha");
  // Changed by someone else (a reset) while this one was being checked.
  if (it == entrada.end() || !it->is_string() || it->get<std::string>() != armazenado)
    throw EntradaInvalida("A senha foi alterada enquanto isso; entre de novo.");
  entrada["senha"] = std::move(hash);
  marcar(entrada, "trocar_senha", false);
  gravar(leitura.conteudo);
  encerrar_sessoes(email, false, hash_sessao);
}

}  // namespace prospeccao::acesso
