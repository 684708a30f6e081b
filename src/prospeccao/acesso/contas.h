// Accounts of hosted mode: users in "usuarios.json" with salted
// PBKDF2-HMAC-SHA256 password hashes ("pbkdf2$<salt hex>$<digest hex>",
// 200000 rounds), sessions in "sessoes.json" beside it, and the session
// cookie text.
//
// Users file: {"usuarios": [{"email", "senha", "papel"}, ...]}, entries in
// the order they were made. An entry may carry "desativado": true (the
// gestão closed the access: no sign-in, no session) and "trocar_senha": true
// (a temporary password the gestão set, to be changed at the next sign-in);
// each key is there only while it holds, so entries that never met either
// keep their form.
//
// Sessions file: {"sessoes": [{"hash", "email", "criada"}, ...]}: the
// SHA-256 of each token in hexadecimal (the token itself is never stored),
// the e-mail and the sign-in time in seconds since the epoch. A session
// ended because its account was closed stays, marked "desativada": true,
// only to tell its browser why, and never identifies anyone again. Every
// change is written through a temporary sibling renamed over the file, so a
// restart keeps every session but those that ended; both files are
// owner-only (0600). Sessions end SESSAO_SEGUNDOS after sign-in, as the
// cookie does, on sign-out, and at once when their account is closed or its
// password reset. An unreadable sessions file counts as no sessions.
//
// One mutex guards both files, the session table and the count of failed
// sign-ins; it is held for each read-modify-write but never while a password
// is hashed, so a flood of sign-ins does not hold up signed-in requests, and
// never with another lock. Passwords are never stored, logged or answered,
// only their hashes; a temporary password is answered once, to the gestão.
// A users file that exists but cannot be read or parsed is never
// overwritten: it reads as no users and every change is refused.
//
// Sign-in costs one derivation whether or not the e-mail has an account, so
// its time does not tell which e-mails exist; a closed account answers
// AcessoNegado only to its right password. Failed sign-ins are counted per
// e-mail and client address pair (LIMITE_FALHAS within JANELA_FALHAS) and per
// address alone at a much higher ceiling (LIMITE_FALHAS_ENDERECO): one
// person's mistakes do not lock out colleagues behind the same office
// address, and nobody elsewhere can lock an account out. Past either limit
// attempts are refused (MuitasTentativas) without looking at the password.
// Every attempt takes its place in both counts before its password is
// hashed and gives it back only when the password was right, so however many
// guesses arrive at once, no more than the limit are hashed. A success clears
// its pair's count. A wrong current password at a password change counts as
// a failed sign-in of its pair.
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
#include "prospeccao/comum/travas.h"

namespace prospeccao::acesso {

inline constexpr int RODADAS = 200000;
inline constexpr std::string_view COOKIE = "quorvi_sessao";
inline constexpr long SESSAO_SEGUNDOS = 1209600;
inline constexpr std::size_t LIMITE_FALHAS = 10;
inline constexpr std::size_t LIMITE_FALHAS_ENDERECO = 100;
inline constexpr std::chrono::seconds JANELA_FALHAS{300};
// What a browser is told when its session cannot go on.
inline constexpr const char* ACESSO_DESATIVADO = "Acesso desativado.";
inline constexpr const char* TROQUE_A_SENHA = "Troque a senha para continuar.";

// The whole normalised e-mail matches ^[^@\s]+@[^@\s]+\.[^@\s]+$ and has
// the usual address form: at most EMAIL_MAXIMO characters, a name part of at
// most NOME_EMAIL_MAXIMO of letters, digits, dots (not at its ends, not two
// in a row) and !#$%&'*+/=?^_`{|}~-, a domain of letters, digits, "-" and
// ".". Letters beyond ASCII count as letters; quotes, brackets and control
// characters make no address.
inline constexpr std::size_t EMAIL_MAXIMO = 254;
inline constexpr std::size_t NOME_EMAIL_MAXIMO = 64;
bool email_valido(std::string_view email);
std::string normalizar_email(std::string_view email);
// A new random 16-byte salt when `sal` is empty. `rodadas` is the number of
// iterations; the stored text does not carry it, so a hash verifies only
// with the count it was made with.
std::string hash_senha(std::string_view senha, std::string_view sal = {}, int rodadas = RODADAS);
// Raw PBKDF2-HMAC-SHA256 of `senha` with the raw bytes `sal`, `rodadas`
// iterations and `tamanho` output bytes (hash_senha uses RODADAS and 32).
std::string pbkdf2_sha256(std::string_view senha, std::string_view sal, int rodadas,
                          std::size_t tamanho);
bool confere_senha(std::string_view senha, std::string_view armazenado, int rodadas = RODADAS);
std::string cookie_sessao(std::string_view token, bool seguro, bool apagar = false);
// 32 random bytes in URL-safe base64 without padding (43 characters).
std::string novo_token();
// The SHA-256 of a session token in lower-case hexadecimal: how a session is
// known in the table and on disk.
std::string hash_token(std::string_view token);

struct Usuario {
  std::string email;
  bool admin = false;
  bool desativado = false;
  bool trocar_senha = false;
  // {"email", "admin"}, then "desativado": true and "trocar_senha": true
  // only when they hold.
  Json visao() const;
};

class Contas {
 public:
  using Instante = std::chrono::system_clock::time_point;

  // Runs garantir_admin and reads the sessions kept on disk; `avisos`
  // receives start-up warnings (stderr). Files readable by others are made
  // owner-only.
  // `rodadas` is for tests alone, which build stores whose hashes cost less
  // to derive; the programs always use RODADAS.
  explicit Contas(std::filesystem::path caminho, std::ostream* avisos = nullptr,
                  int rodadas = RODADAS);

  void garantir_admin(std::ostream* avisos = nullptr);

  // `cliente` is the caller's address ("" counts no address). Throws
  // MuitasTentativas while the pair or the address is held back, and
  // AcessoNegado "Acesso desativado." for the right password of a closed
  // account.
  std::optional<std::string> entrar(std::string_view email, std::string_view senha,
                                    std::string_view cliente = {});
  void sair(const std::string& token);
  // Nobody for a closed account, an ended session or a user no longer in the
  // file.
  std::optional<Usuario> usuario(const std::string& token);
  // Whether the token's session was ended because its account was closed.
  bool sessao_desativada(const std::string& token);
  std::vector<Usuario> listar();
  // Throws EntradaInvalida with the message shown to the user; the password
  // meets the rules of senhas.h.
  Usuario criar(std::string_view email, std::string_view senha);

  // The gestão's changes to the account of `email`; `quem` is the
  // administrator asking. NaoEncontrado "Acesso nao encontrado." for an
  // e-mail without an account, EntradaInvalida for a refusal.
  // desativar: closes the access and ends its sessions at once (never one's
  // own, never the last active administrator); reativar opens it again (its
  // old sessions stay ended); redefinir sets a new temporary password,
  // answered once, that must be changed at the next sign-in, and ends the
  // account's sessions; definir_admin gives or takes the gestão role (never
  // from the last active administrator).
  void desativar(const std::string& quem, std::string_view email);
  void reativar(std::string_view email);
  std::string redefinir(std::string_view email);
  Usuario definir_admin(std::string_view email, bool admin);
  // The signed-in person changes their own password: `atual` must verify
  // (a wrong one counts as a failed sign-in of the pair, and the pair's
  // limit holds), `nova` must meet the rules of senhas.h and differ from
  // it. Clears "trocar_senha" and ends the person's other sessions.
  void trocar_senha(const std::string& token, std::string_view atual, std::string_view nova,
                    std::string_view cliente = {});

  // Test hook: the clock of session ages and failure windows (tests move it).
  void usar_relogio(std::function<Instante()> relogio);

 private:
  struct Sessao {
    std::string email;
    Instante criada;
    bool desativada = false;  // ended by the closing of its account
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
  bool reservar(Contagem& contagem, const std::string& chave, std::size_t limite, Instante t)
      REQUIRES(trava_);
  // Under the lock: gives the place back, kept as a failure at `t` when
  // `falhou`.
  void devolver(Contagem& contagem, const std::string& chave, std::size_t limite, bool falhou,
                Instante t) REQUIRES(trava_);

  // Under the lock: the users file rewritten whole with `conteudo`.
  void gravar(const Json& conteudo) const REQUIRES(trava_);
  // Under the lock: the sessions file rewritten from the table.
  void gravar_sessoes() REQUIRES(trava_);
  // Under the lock: drops the sessions past their age.
  void podar_sessoes(Instante t) REQUIRES(trava_);
  // Under the lock: the sessions of `email` are ended; kept marked when
  // `marcar` (its account was closed), else dropped; `exceto` (a token
  // hash) stays. Writes the sessions file when anything changed.
  void encerrar_sessoes(const std::string& email, bool marcar, const std::string& exceto = {})
      REQUIRES(trava_);
  void carregar_sessoes(std::ostream* avisos);

  std::filesystem::path caminho_;
  std::filesystem::path caminho_sessoes_;
  int rodadas_;
  mutable Trava trava_;  // the accounts mutex
  // SHA-256 of the token (hex) -> session
  std::map<std::string, Sessao> sessoes_ GUARDED_BY(trava_);
  Contagem falhas_par_ GUARDED_BY(trava_), falhas_endereco_ GUARDED_BY(trava_);
  std::function<Instante()> relogio_;
};

}  // namespace prospeccao::acesso
