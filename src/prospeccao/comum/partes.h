// A body given in pieces, taken in order by the connection that sends it.
// Large answers made of shared pieces (the review queue) are sent without
// ever being copied into one text.
//
// A body that many requests send unchanged may also keep its bytes in a
// memory file (PartesEmArquivo): the connection then hands the file to the
// system, which sends from its own pages instead of copying the bytes out of
// the program for every answer, as a static file server does.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace prospeccao {

class Partes {
 public:
  virtual ~Partes() = default;
  virtual std::size_t quantas() const = 0;
  virtual std::string_view parte(std::size_t i) const = 0;
  virtual std::size_t tamanho() const = 0;  // bytes of all the pieces
  // A file descriptor whose bytes from offset 0 are the pieces' bytes, or -1.
  // The file belongs to the pieces and lives as long as they do.
  virtual int arquivo() const { return -1; }
};

// `partes` with their bytes also in a memory file (sistema::arquivo_em_memoria),
// made here at once. Where the system has none, or refuses one, arquivo()
// is -1 and the pieces are sent as they are.
class PartesEmArquivo : public Partes {
 public:
  explicit PartesEmArquivo(std::shared_ptr<const Partes> partes);
  ~PartesEmArquivo() override;
  PartesEmArquivo(const PartesEmArquivo&) = delete;
  PartesEmArquivo& operator=(const PartesEmArquivo&) = delete;
  std::size_t quantas() const override { return partes_->quantas(); }
  std::string_view parte(std::size_t i) const override { return partes_->parte(i); }
  std::size_t tamanho() const override { return partes_->tamanho(); }
  int arquivo() const override { return arquivo_; }

 private:
  std::shared_ptr<const Partes> partes_;
  int arquivo_ = -1;
};

}  // namespace prospeccao
