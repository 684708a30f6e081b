// Raw deflate (a zip member's data, no header) inflated piece by piece, with
// the CRC-32 of what came out: ISA-L's igzip where the system has it
// (inflar_posix.cpp), zlib on Windows (inflar_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace prospeccao {

class InflarBruto {
 public:
  InflarBruto();
  ~InflarBruto();
  InflarBruto(const InflarBruto&) = delete;
  InflarBruto& operator=(const InflarBruto&) = delete;

  // The next compressed bytes; the earlier ones were all taken (sobra() 0).
  // They stay the caller's and must live until taken.
  void entrada(const std::uint8_t* dados, std::uint32_t n);
  std::uint32_t sobra() const;
  // Inflates into `saida` (advanced, `livre` lowered by what was written).
  // 1: the last block ended; 0: more input or room is needed; negative: the
  // data is not valid deflate (the library's code).
  int inflar(std::uint8_t*& saida, std::uint32_t& livre);
  // CRC-32 of everything inflated so far.
  std::uint32_t crc() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

// CRC-32 (as zip and gzip use it) of `n` more bytes after `crc`.
std::uint32_t crc32_continuar(std::uint32_t crc, const void* dados, std::size_t n);

}  // namespace prospeccao
