// Accounts of hosted mode: users in "usuarios.json" with salted
// PBKDF2-HMAC-SHA256 password hashes ("pbkdf2$<salt hex>$<digest hex>",
// 200000 rounds), sessions in memory only (token -> e-mail), and the session
// cookie text.
//
// One mutex guards the users file and the session table; it is held for the
// whole read-modify-write of each operation and never with another lock.
// Passwords are never stored, logged or answered, only their hashes.
// A users file that exists but cannot be read or parsed is never overwritten:
// it reads as no users and creating an access is refused.
#pragma once

#include <cstddef>
#include <filesystem>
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
  // Runs garantir_admin; `avisos` receives start-up warnings (stderr).
  explicit Contas(std::filesystem::path caminho, std::ostream* avisos = nullptr);

  Json ler() const;                 // caller holds the lock
  void gravar(const Json& conteudo) const;  // caller holds the lock
  void garantir_admin(std::ostream* avisos = nullptr);

  std::optional<std::string> entrar(std::string_view email, std::string_view senha);
  void sair(const std::string& token);
  std::optional<Usuario> usuario(const std::string& token);
  std::vector<Usuario> listar();
  // Throws EntradaInvalida with the message shown to the user.
  Usuario criar(std::string_view email, std::string_view senha);

 private:
  bool arquivo_quebrado() const;  // exists but cannot be read or parsed

  std::filesystem::path caminho_;
  mutable std::mutex trava_;
  std::map<std::string, std::string> sessoes_;
};

}  // namespace prospeccao::acesso
