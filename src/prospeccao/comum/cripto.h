// The cryptography the program needs, from the system's library: OpenSSL's
// libcrypto (cripto_posix.cpp) or Windows' CNG (cripto_windows.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace prospeccao::cripto {

// `n` bytes from the system's secure random source; std::runtime_error when
// it is not available.
std::string bytes_aleatorios(std::size_t n);
// PBKDF2 with HMAC-SHA-256: `tamanho` bytes derived from `senha` and `sal`.
std::string pbkdf2_sha256(std::string_view senha, std::string_view sal, int rodadas,
                          std::size_t tamanho);
// Compares two byte strings of the same size in a time that does not depend
// on where they differ.
bool iguais_em_tempo_constante(std::string_view a, std::string_view b);
// Standard base64 with padding.
std::string base64(std::string_view bytes);

// SHA-256 of bytes given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void passar(std::string_view bytes);
  std::array<unsigned char, 32> fim();

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

}  // namespace prospeccao::cripto
