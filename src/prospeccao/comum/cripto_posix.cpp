// cripto.h over OpenSSL's libcrypto.
#include "prospeccao/comum/cripto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <new>
#include <stdexcept>

namespace prospeccao::cripto {

std::string bytes_aleatorios(std::size_t n) {
  std::string saida(n, '\0');
  // RAND_bytes reports success only as 1; any other result throws, so the zero-filled buffer is
  // not returned as random.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(saida.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("fonte aleatoria indisponivel");
  return saida;
}

std::string pbkdf2_sha256(std::string_view senha, std::string_view sal, int rodadas,
                          std::size_t tamanho) {
  std::string saida(tamanho, '\0');
  // Sizes are passed along, so zero bytes inside `senha` or `sal` count. The result is raw bytes,
  // not text.
  if (PKCS5_PBKDF2_HMAC(senha.data(), static_cast<int>(senha.size()),
                        reinterpret_cast<const unsigned char*>(sal.data()),
                        static_cast<int>(sal.size()), rodadas, EVP_sha256(),
                        static_cast<int>(tamanho),
                        reinterpret_cast<unsigned char*>(saida.data())) != 1)
    throw std::runtime_error("falha ao derivar a senha");
  return saida;
}

bool iguais_em_tempo_constante(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both sides, so the sizes must match first; a mismatch
  // returns at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock ends its output with a zero byte, hence the + 1; its count leaves that byte
  // out and the resize drops it. For 32 bytes: 4 * (34 / 3) + 1 = 45, cut to 44.
  std::string saida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  saida.resize(static_cast<std::size_t>(n));
  return saida;
}

struct Sha256::Estado {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Estado() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : e_(std::make_unique<Estado>()) {
  // e_ is already built here, so a throw still frees the context.
  if (!e_->ctx || EVP_DigestInit_ex(e_->ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}
// Defaulted here, where Estado is complete, because unique_ptr must be able to delete it.
Sha256::~Sha256() = default;

void Sha256::passar(std::string_view b) { EVP_DigestUpdate(e_->ctx, b.data(), b.size()); }

// Finalises the context without starting it again, so no passar or second fim may follow.
std::array<unsigned char, 32> Sha256::fim() {
  std::array<unsigned char, 32> r{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(e_->ctx, r.data(), &n);
  return r;
}

}  // namespace prospeccao::cripto
