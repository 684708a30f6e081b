// The package receiver on raw bytes, as POST /api/pesquisas/importar hands
// them over: the package is written to the receipt's folder, checked and
// unpacked there, and one that passes is stored as a new search of a fresh
// library. A refused package leaves no folder at all (the receipt's own
// goes with it); a stored one is listed once, with its result table in place.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/comum/falhas.h"

using namespace prospeccao;
using namespace prospeccao::biblioteca;
namespace fs = std::filesystem;

namespace {

fs::path* base_ = nullptr;

[[noreturn]] void morrer(const std::string& motivo) {
  std::fprintf(stderr, "fuzz_pacote: %s\n", motivo.c_str());
  std::abort();
}

// Search folders in a library root (its cache folder aside).
int pastas(const fs::path& raiz) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(raiz, ec))
    if (e.is_directory() && e.path().filename() != "cache") ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the machine has it: stored searches are written often.
  std::string modelo = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                       std::string("/quorvi-fuzz-pacote-XXXXXX");
  if (!::mkdtemp(modelo.data())) morrer("sem pasta temporaria");
  base_ = new fs::path(modelo);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(*base_, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  std::string_view bytes(reinterpret_cast<const char*>(dados), n);
  const fs::path raiz = *base_ / "biblioteca";
  std::error_code ec;
  fs::remove_all(raiz, ec);
  try {
    Json resumo = receber_pacote(bytes, raiz);
    const Json& lista = resumo["pesquisas"];
    if (!lista.is_array() || lista.size() != 1) morrer("pacote guardado sem uma entrada");
    std::string id = lista[0]["id"].get<std::string>();
    if (!fs::is_regular_file(raiz / id / ARQUIVO)) morrer("pacote guardado sem tabela");
    if (pastas(raiz) != 1) morrer("pastas a mais");
  } catch (const EntradaInvalida&) {
    if (pastas(raiz) != 0) morrer("pacote recusado deixou pasta");
  }
  return 0;
}
