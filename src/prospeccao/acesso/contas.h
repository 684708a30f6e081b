// Accounts of hosted mode: users in "usuarios.json" with salted
// PBKDF2-HMAC-SHA256 password hashes ("pbkdf2$<salt hex>$<digest hex>",
// 200000 rounds), sessions in memory only (token -> e-mail), and the session
// cookie text.
//
// One mutex guards the users file, the session table and the count of failed
// sign-ins; it is held for each read-modify-write but never while a password
// is hashed, so a flood of sign-ins does not hold up signed-in requests, and
// never with another lock. Passwords are never stored, logged or answered,
// only their hashes. The users file is owner-only (0600).
// A users file that exists but cannot be read or parsed is never overwritten:
// it reads as no users and creating an access is refused.
//
// Sign-in costs one derivation whether or not the e-mail has an account, so
// its time does not tell which e-mails exist. Failed sign-ins are counted per
// e-mail and client address pair (LIMITE_FALHAS within JANELA_FALHAS) and per
// address alone at a much higher ceiling (LIMITE_FALHAS_ENDERECO): one
// person's mistakes do not lock out colleagues behind the same office
// address, and nobody elsewhere can lock an account out. Past either limit
// attempts are refused (MuitasTentativas) without looking at the password.
// Every attempt takes its place in both counts before its password is
// hashed and gives it back only when the password was right, so however many
// guesses arrive at once, no more than the limit are hashed. A success clears
// its pair's count. Sessions end after SESSAO_SEGUNDOS, as the cookie does.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/json.h"

namespace prospeccao::acesso {

inline constexpr int RODADAS = 200000;
inline constexpr std::string_view COOKIE = "quorvi_sessao";
inline constexpr long SESSAO_SEGUNDOS = 1209600;
inline constexpr std::size_t LIMITE_FALHAS = 10;
inline constexpr std::size_t LIMITE_FALHAS_ENDERECO = 100;
inline constexpr std::chrono::seconds JANELA_FALHAS{300};

// The whole normalised e-mail matches ^[^@\s]+@[^@\s]+\.[^@\s]+$.
bool email_valido(std::string_view email);
std::string normalizar_email(std::string_view email);
// A new random 16-byte salt when `sal` is empty.
std::string hash_senha(std::string_view senha, std::string_view sal = {});
// Raw PBKDF2-HMAC-SHA256 of `senha` with the raw bytes `sal`, `rodadas`
// iterations and `tamanho` output bytes (hash_senha uses RODADAS and 32).
std::string pbkdf2_sha256(std::string_view senha, std::string_view sal, int rodadas,
                          std::size_t tamanho);
bool confere_senha(std::string_view senha, std::string_view armazenado);
std::string cookie_sessao(std::string_view token, bool seguro, bool apagar = false);
// 32 random bytes in URL-safe base64 without padding (43 characters).
std::string novo_token();

struct Usuario {
  std::string email;
  bool admin = false;
  Json visao() const;  // {"email", "admin"}
};

class Contas {
 public:
  using Instante = std::chrono::steady_clock::time_point;

  // Runs garantir_admin; `avisos` receives start-up warnings (stderr). A
  // users file readable by others is made owner-only.
  explicit Contas(std::filesystem::path caminho, std::ostream* avisos = nullptr);

  Json ler() const;                 // caller holds the lock
  void gravar(const Json& conteudo) const;  // caller holds the lock
  void garantir_admin(std::ostream* avisos = nullptr);

  // `cliente` is the caller's address ("" counts no address). Throws
  // MuitasTentativas while the pair or the address is held back.
  std::optional<std::string> entrar(std::string_view email, std::string_view senha,
                                    std::string_view cliente = {});
  void sair(const std::string& token);
  std::optional<Usuario> usuario(const std::string& token);
  std::vector<Usuario> listar();
  // Throws EntradaInvalida with the message shown to the user.
  Usuario criar(std::string_view email, std::string_view senha);

  // Test hook: the clock of session ages and failure windows (tests move it).
  void usar_relogio(std::function<Instante()> relogio);

 private:
  struct Sessao {
    std::string email;
    Instante criada;
  };
  // The failures of one key (a pair or an address) within the window, oldest
  // first, and the attempts of that key whose password is being checked now.
  struct Tentativas {
    std::deque<Instante> falhas;
    std::size_t em_curso = 0;
  };
  using Contagem = std::map<std::string, Tentativas, std::less<>>;

  Instante agora() const;
  // Under the lock: takes a place for one attempt of `chave`, or false when
  // its failures and attempts in progress have reached `limite`.
  bool reservar(Contagem& contagem, const std::string& chave, std::size_t limite, Instante t);
  // Under the lock: gives the place back, kept as a failure at `t` when
  // `falhou`.
  void devolver(Contagem& contagem, const std::string& chave, std::size_t limite, bool falhou,
                Instante t);

  std::filesystem::path caminho_;
  mutable std::mutex trava_;
  std::map<std::string, Sessao> sessoes_;
  Contagem falhas_par_, falhas_endereco_;
  std::function<Instante()> relogio_;
};

}  // namespace prospeccao::acesso
