// The ZIP reader on raw bytes: the archive is handed over as a file (an
// in-memory one, so nothing touches the disk) and its first file member is
// read to the end, once inflated on a thread of its own and once with tiny
// blocks on the caller's thread. Damaged archives must fail with the program's own
// failure (never a crash), and both readings must agree record for record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/cadastro/leitor.h"

using namespace prospeccao;
using namespace prospeccao::cadastro;
using namespace prospeccao::cadastro::interno;

namespace {

struct Leitura {
  std::vector<Campos> registros;
  bool falhou = false;
};

Leitura ler(const std::string& caminho, const OpcoesLeitura& opcoes) {
  Leitura l;
  try {
    LeitorZip leitor(caminho, opcoes);
    Campos campos;
    // A bomb inflates a few KiB into MiB of records; enough is enough.
    while (l.registros.size() < 20000 && leitor.proximo(campos)) l.registros.push_back(campos);
  } catch (const FalhaES&) {
    l.falhou = true;
  }
  return l;
}

bool prefixo(const std::vector<Campos>& a, const std::vector<Campos>& b) {
  if (a.size() > b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  static const int fd = ::memfd_create("fuzz-zip", 0);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, dados, n, 0) != static_cast<ssize_t>(n)) std::abort();
  const std::string caminho = "/proc/self/fd/" + std::to_string(fd);

  std::uint32_t soma = static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) soma = soma * 31 + dados[i];
  OpcoesLeitura miuda;
  miuda.tamanho_bloco = 1 + soma % 61;
  miuda.margem = 1 + (soma >> 8) % 13;
  miuda.blocos = 1 + (soma >> 16) % 3;
  miuda.paralelo = false;

  // The program's own layout (inflating on a thread of its own, a margin
  // for records' tails) with smaller blocks, so an input costs less.
  OpcoesLeitura normal_op;
  normal_op.tamanho_bloco = std::size_t{64} << 10;
  Leitura normal = ler(caminho, normal_op);
  Leitura pequena = ler(caminho, miuda);
  if (normal.registros.size() >= 20000 || pequena.registros.size() >= 20000) return 0;
  if (normal.falhou != pequena.falhou) std::abort();
  if (!normal.falhou && normal.registros != pequena.registros) std::abort();
  if (normal.falhou && !prefixo(normal.registros, pequena.registros) &&
      !prefixo(pequena.registros, normal.registros))
    std::abort();
  return 0;
}
