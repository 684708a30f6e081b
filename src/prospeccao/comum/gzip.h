// gzip bodies for answers (RFC 1952), made of blocks compressed on their own
// so that a large answer that changes in one place is compressed again only
// there.
//
// Each block is a raw deflate stream ended by a sync flush (byte-aligned, not
// final) and references nothing outside itself, so blocks compressed at
// different times join into one valid deflate stream in any order. A body is
// the gzip header, the blocks in order, an empty final block and the trailer
// (the CRC-32 of the whole, joined from the blocks' own, and the length).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/partes.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao {

// One block: its deflate bytes, and the CRC-32, length and digest of the
// bytes it holds.
struct BlocoGzip {
  std::string deflate;
  std::uint32_t crc = 0;
  std::size_t tamanho = 0;
  std::array<unsigned char, 16> resumo{};  // first half of the SHA-256 of the bytes
};

BlocoGzip comprimir_bloco(std::string_view bytes);
// The same for bytes given in pieces (one block of their concatenation).
BlocoGzip comprimir_bloco(const std::vector<std::string_view>& pedacos);

// A whole gzip body of `bytes`.
std::string gzip(std::string_view bytes);

// A gzip body of blocks, sent as pieces (partes.h): header, each block's
// deflate bytes, the final block and the trailer. The blocks must outlive it.
class CorpoGzip : public Partes {
 public:
  // `donos` keep alive what the blocks belong to, for as long as the body.
  explicit CorpoGzip(std::vector<const BlocoGzip*> blocos,
                     std::vector<std::shared_ptr<const void>> donos = {});
  std::size_t quantas() const override { return blocos_.size() + 2; }
  std::string_view parte(std::size_t i) const override;
  std::size_t tamanho() const override { return tamanho_; }

 private:
  std::vector<const BlocoGzip*> blocos_;
  std::vector<std::shared_ptr<const void>> donos_;
  std::string fim_;  // final block and trailer
  std::size_t tamanho_ = 0;
};

// One shared text as pieces, kept alive with them.
class TextoCompartilhado : public Partes {
 public:
  explicit TextoCompartilhado(std::shared_ptr<const std::string> texto) : texto_(std::move(texto)) {}
  std::size_t quantas() const override { return 1; }
  std::string_view parte(std::size_t) const override { return *texto_; }
  std::size_t tamanho() const override { return texto_->size(); }

 private:
  std::shared_ptr<const std::string> texto_;
};

// The gzip bodies of the answers last sent, by the digest of what they hold,
// so an answer asked again unchanged is not compressed again. Holds at most
// CacheGzip::BYTES of compressed bytes; the least recently used go first.
class CacheGzip {
 public:
  static constexpr std::size_t BYTES = 32u << 20;
  // The gzip body of `bytes`, whose digest is `resumo`.
  std::shared_ptr<const std::string> obter(const std::array<unsigned char, 16>& resumo,
                                           std::string_view bytes);

 private:
  struct Entrada {
    std::array<unsigned char, 16> resumo;
    std::shared_ptr<const std::string> gzip;
  };
  Trava trava_;
  std::list<Entrada> entradas_ GUARDED_BY(trava_);  // most recent first
  std::size_t bytes_ GUARDED_BY(trava_) = 0;
};

// An entity tag (with its double quotes) for content with digest `resumo`;
// the gzip form of the same content has a tag of its own, as a different
// representation must.
std::string etiqueta(const std::array<unsigned char, 16>& resumo, bool comprimida);
// The digest of bytes, as BlocoGzip keeps it.
std::array<unsigned char, 16> resumo_de(std::string_view bytes);
// A digest of the bytes of several blocks together, from their own digests
// (the same blocks of the same bytes give the same digest).
std::array<unsigned char, 16> resumo_de(const std::vector<const BlocoGzip*>& blocos);

}  // namespace prospeccao
