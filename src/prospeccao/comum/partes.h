// A body given in pieces, taken in order by the connection that sends it.
// Large answers made of shared pieces (the review queue) are sent without
// ever being copied into one text.
#pragma once

#include <cstddef>
#include <string_view>

namespace prospeccao {

class Partes {
 public:
  virtual ~Partes() = default;
  virtual std::size_t quantas() const = 0;
  virtual std::string_view parte(std::size_t i) const = 0;
  virtual std::size_t tamanho() const = 0;  // bytes of all the pieces
};

}  // namespace prospeccao
