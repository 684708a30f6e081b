// inflar.h over ISA-L's igzip.
#include "prospeccao/comum/inflar.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace prospeccao {

struct InflarBruto::Estado {
  inflate_state st;
};

InflarBruto::InflarBruto() : e_(std::make_unique<Estado>()) {
  isal_inflate_init(&e_->st);
  // This comes after isal_inflate_init, which resets the whole state, this field included; set
  // before it, the choice would be lost.
  e_->st.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, CRC-32 of the output kept
}
InflarBruto::~InflarBruto() = default;

// igzip declares next_in without const but only reads through it, hence the cast.
void InflarBruto::entrada(const std::uint8_t* dados, std::uint32_t n) {
  e_->st.next_in = const_cast<std::uint8_t*>(dados);
  e_->st.avail_in = n;
}

std::uint32_t InflarBruto::sobra() const { return e_->st.avail_in; }

int InflarBruto::inflar(std::uint8_t*& saida, std::uint32_t& livre) {
  inflate_state& st = e_->st;
  st.next_out = saida;
  st.avail_out = livre;
  int rc = isal_inflate(&st);
  // Position and room are handed back before rc is looked at, so the caller's pair stays in step
  // even on an error. With livre 4096 and 1000 bytes written, saida moves on by 1000 and livre
  // becomes 3096.
  saida = st.next_out;
  livre = st.avail_out;
  if (rc < 0) return rc;
  return st.block_state == ISAL_BLOCK_FINISH ? 1 : 0;
}

std::uint32_t InflarBruto::crc() const { return e_->st.crc; }

std::uint32_t crc32_continuar(std::uint32_t crc, const void* dados, std::size_t n) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(dados), n);
}

}  // namespace prospeccao
