// cripto.h over Windows' CNG (bcrypt.dll) and crypt32 (base64).
#include "prospeccao/comum/cripto.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <new>
#include <stdexcept>

namespace prospeccao::cripto {

namespace {

// NTSTATUS is a signed 32-bit value: success and informational codes are zero or above, while
// warnings and errors have the top bit set, so 0xC000000D reads as negative and fails.
bool cng_ok(NTSTATUS s) { return s >= 0; }

// An algorithm provider opened for one use and closed with it.
struct Provedor {
  BCRYPT_ALG_HANDLE h = nullptr;
  Provedor(LPCWSTR algoritmo, ULONG flags) {
    // A throw here means the destructor never runs, so no unopened handle gets closed.
    if (!cng_ok(::BCryptOpenAlgorithmProvider(&h, algoritmo, nullptr, flags)))
      throw std::runtime_error("CNG indisponivel");
  }
  ~Provedor() { ::BCryptCloseAlgorithmProvider(h, 0); }
  // A copy would close the same handle twice.
  Provedor(const Provedor&) = delete;
  Provedor& operator=(const Provedor&) = delete;
};

}  // namespace

std::string bytes_aleatorios(std::size_t n) {
  std::string saida(n, '\0');
  // CNG accepts the null algorithm handle only together with the system-preferred flag.
  if (!cng_ok(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(saida.data()),
                                static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("fonte aleatoria indisponivel");
  return saida;
}

std::string pbkdf2_sha256(std::string_view senha, std::string_view sal, int rodadas,
                          std::size_t tamanho) {
  // The derivation uses the provider as a keyed HMAC, so it must be opened with the HMAC flag.
  Provedor p(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  std::string saida(tamanho, '\0');
  if (!cng_ok(::BCryptDeriveKeyPBKDF2(
          p.h, reinterpret_cast<PUCHAR>(const_cast<char*>(senha.data())),
          static_cast<ULONG>(senha.size()), reinterpret_cast<PUCHAR>(const_cast<char*>(sal.data())),
          static_cast<ULONG>(sal.size()), static_cast<ULONGLONG>(rodadas),
          reinterpret_cast<PUCHAR>(saida.data()), static_cast<ULONG>(tamanho), 0)))
    throw std::runtime_error("falha ao derivar a senha");
  return saida;
}

bool iguais_em_tempo_constante(std::string_view a, std::string_view b) {
  // Different lengths answer at once, so timing can tell the length but not where the contents
  // differ.
  if (a.size() != b.size()) return false;
  // Every byte is looked at; the volatile keeps the compiler from stopping
  // at the first difference.
  volatile unsigned char dif = 0;
  // XOR is 0 only for equal bytes, and OR keeps any bit once set: 0x41 against 0x43 leaves 0x02 in
  // `dif` to the end.
  for (std::size_t i = 0; i < a.size(); ++i)
    dif = dif | static_cast<unsigned char>(a[i] ^ b[i]);
  return dif == 0;
}

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD n = 0;
  auto dados = reinterpret_cast<const BYTE*>(bytes.data());
  // With no output buffer the call only reports the size, terminator included; the second call
  // sets `n` without it. Three bytes give 5, then 4, hence the resize below.
  if (!::CryptBinaryToStringA(dados, static_cast<DWORD>(bytes.size()), flags, nullptr, &n))
    throw std::runtime_error("base64 falhou");
  std::string saida(n, '\0');
  if (!::CryptBinaryToStringA(dados, static_cast<DWORD>(bytes.size()), flags, saida.data(), &n))
    throw std::runtime_error("base64 falhou");
  saida.resize(n);
  while (!saida.empty() && saida.back() == '\0') saida.pop_back();
  return saida;
}

// The destructor body destroys the hash before the member `provedor` closes the algorithm it was
// made from.
struct Sha256::Estado {
  Provedor provedor{BCRYPT_SHA256_ALGORITHM, 0};
  BCRYPT_HASH_HANDLE h = nullptr;
  ~Estado() {
    if (h) ::BCryptDestroyHash(h);
  }
};

Sha256::Sha256() : e_(std::make_unique<Estado>()) {
  if (!cng_ok(::BCryptCreateHash(e_->provedor.h, &e_->h, nullptr, 0, nullptr, 0, 0)))
    throw std::bad_alloc();
}
Sha256::~Sha256() = default;

void Sha256::passar(std::string_view b) {
  ::BCryptHashData(e_->h, reinterpret_cast<PUCHAR>(const_cast<char*>(b.data())),
                   static_cast<ULONG>(b.size()), 0);
}

// The handle was not created reusable, so neither passar nor another fim may follow on the same
// object.
std::array<unsigned char, 32> Sha256::fim() {
  std::array<unsigned char, 32> r{};
  ::BCryptFinishHash(e_->h, r.data(), static_cast<ULONG>(r.size()), 0);
  return r;
}

}  // namespace prospeccao::cripto
