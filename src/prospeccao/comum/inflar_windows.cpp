// inflar.h over zlib.
#include "prospeccao/comum/inflar.h"

#include <zlib.h>

#include <new>

namespace prospeccao {

struct InflarBruto::Estado {
  z_stream z{};
  std::uint32_t crc = 0;
  bool fim = false;
};

InflarBruto::InflarBruto() : e_(std::make_unique<Estado>()) {
  // Negative window bits make zlib expect raw deflate, without header or trailer, so it keeps no
  // checksum of the output; that is why Estado carries its own crc.
  if (inflateInit2(&e_->z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}
InflarBruto::~InflarBruto() { inflateEnd(&e_->z); }

void InflarBruto::entrada(const std::uint8_t* dados, std::uint32_t n) {
  e_->z.next_in = const_cast<Bytef*>(dados);
  e_->z.avail_in = n;
}

std::uint32_t InflarBruto::sobra() const { return e_->z.avail_in; }

int InflarBruto::inflar(std::uint8_t*& saida, std::uint32_t& livre) {
  // Once the stream has ended, further calls answer 1 and leave saida and livre as they were.
  if (e_->fim) return 1;
  z_stream& z = e_->z;
  z.next_out = saida;
  z.avail_out = livre;
  int rc = inflate(&z, Z_NO_FLUSH);
  // The count has to be taken while livre and saida still hold their old values: with livre 100
  // and avail_out 30, the 70 bytes from saida onward enter the CRC.
  std::uint32_t escritos = livre - z.avail_out;
  e_->crc = static_cast<std::uint32_t>(crc32(e_->crc, saida, escritos));
  saida = z.next_out;
  livre = z.avail_out;
  if (rc == Z_STREAM_END) {
    e_->fim = true;
    return 1;
  }
  if (rc == Z_OK || rc == Z_BUF_ERROR) return 0;  // Z_BUF_ERROR: no progress possible yet
  // Z_NEED_DICT is positive, so it is turned into -1 to keep it from looking like the end of the
  // data.
  return rc < 0 ? rc : -1;
}

std::uint32_t InflarBruto::crc() const { return e_->crc; }

std::uint32_t crc32_continuar(std::uint32_t crc, const void* dados, std::size_t n) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, static_cast<const Bytef*>(dados), static_cast<z_size_t>(n)));
}

}  // namespace prospeccao
