#include "prospeccao/comum/gzip.h"
#include "prospeccao/comum/cripto.h"

#include <zlib.h>

#include <stdexcept>

namespace prospeccao {

namespace {

// Level 6 (zlib's default): the queue's JSON shrinks to a few percent of its
// size, and a block of it takes a few milliseconds.
constexpr int NIVEL = 6;
constexpr std::string_view CABECA_GZIP("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
// An empty final block of fixed codes: BFINAL, BTYPE 01, end-of-block.
constexpr std::string_view BLOCO_FINAL("\x03\x00", 2);

void quatro_bytes(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

class Deflate {
 public:
  Deflate() {
    if (deflateInit2(&z_, NIVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~Deflate() { deflateEnd(&z_); }
  Deflate(const Deflate&) = delete;
  Deflate& operator=(const Deflate&) = delete;

  // Compresses `bytes` into `saida`; with `fim`, flushes to a byte boundary.
  void passar(std::string_view bytes, bool fim, std::string& saida) {
    // deflateBound fits a whole input; a piece of the block's input fits in
    // the same bound taken for it alone.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    const int modo = fim ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    do {
      std::size_t antes = saida.size();
      std::size_t folga = deflateBound(&z_, z_.avail_in) + 64;
      saida.resize(antes + folga);
      z_.next_out = reinterpret_cast<Bytef*>(saida.data() + antes);
      z_.avail_out = static_cast<uInt>(folga);
      int r = deflate(&z_, modo);
      if (r != Z_OK && r != Z_BUF_ERROR) throw std::runtime_error("deflate falhou");
      saida.resize(antes + folga - z_.avail_out);
    } while (z_.avail_in > 0 || (fim && z_.avail_out == 0));
  }

 private:
  z_stream z_{};
};

// The first 16 bytes of the SHA-256 of what was passed.
class Resumo {
 public:
  void passar(std::string_view b) { sha_.passar(b); }
  std::array<unsigned char, 16> fim() {
    auto md = sha_.fim();
    std::array<unsigned char, 16> r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = md[i];
    return r;
  }

 private:
  cripto::Sha256 sha_;
};
}  // namespace

BlocoGzip comprimir_bloco(const std::vector<std::string_view>& pedacos) {
  BlocoGzip b;
  Deflate d;
  Resumo r;
  b.crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  for (std::size_t i = 0; i < pedacos.size(); ++i) {
    std::string_view p = pedacos[i];
    b.crc = static_cast<std::uint32_t>(crc32_z(b.crc, reinterpret_cast<const Bytef*>(p.data()), p.size()));
    b.tamanho += p.size();
    r.passar(p);
    d.passar(p, i + 1 == pedacos.size(), b.deflate);
  }
  if (pedacos.empty()) d.passar({}, true, b.deflate);
  b.resumo = r.fim();
  b.deflate.shrink_to_fit();
  return b;
}

BlocoGzip comprimir_bloco(std::string_view bytes) {
  return comprimir_bloco(std::vector<std::string_view>{bytes});
}

std::string gzip(std::string_view bytes) {
  BlocoGzip b = comprimir_bloco(bytes);
  CorpoGzip corpo({&b});
  std::string s;
  s.reserve(corpo.tamanho());
  for (std::size_t i = 0; i < corpo.quantas(); ++i) s += corpo.parte(i);
  return s;
}

CorpoGzip::CorpoGzip(std::vector<const BlocoGzip*> blocos, std::vector<std::shared_ptr<const void>> donos)
    : blocos_(std::move(blocos)), donos_(std::move(donos)) {
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  std::uint64_t total = 0;
  tamanho_ = CABECA_GZIP.size();
  for (const BlocoGzip* b : blocos_) {
    crc = static_cast<std::uint32_t>(crc32_combine(crc, b->crc, static_cast<z_off_t>(b->tamanho)));
    total += b->tamanho;
    tamanho_ += b->deflate.size();
  }
  fim_ = BLOCO_FINAL;
  quatro_bytes(fim_, crc);
  quatro_bytes(fim_, static_cast<std::uint32_t>(total & 0xffffffffu));
  tamanho_ += fim_.size();
}

std::string_view CorpoGzip::parte(std::size_t i) const {
  if (i == 0) return CABECA_GZIP;
  if (i == blocos_.size() + 1) return fim_;
  return blocos_[i - 1]->deflate;
}

std::shared_ptr<const std::string> CacheGzip::obter(const std::array<unsigned char, 16>& resumo,
                                                   std::string_view bytes) {
  {
    Guarda l(trava_);
    for (auto it = entradas_.begin(); it != entradas_.end(); ++it) {
      if (it->resumo != resumo) continue;
      entradas_.splice(entradas_.begin(), entradas_, it);
      return it->gzip;
    }
  }
  // Compressed outside the lock: two requests for the same new body may
  // both compress it; the first one kept is the one that stays.
  auto g = std::make_shared<const std::string>(gzip(bytes));
  Guarda l(trava_);
  for (const auto& e : entradas_)
    if (e.resumo == resumo) return e.gzip;
  entradas_.push_front({resumo, g});
  bytes_ += g->size();
  while (bytes_ > BYTES && entradas_.size() > 1) {
    bytes_ -= entradas_.back().gzip->size();
    entradas_.pop_back();
  }
  return g;
}

std::array<unsigned char, 16> resumo_de(std::string_view bytes) {
  Resumo r;
  r.passar(bytes);
  return r.fim();
}

std::array<unsigned char, 16> resumo_de(const std::vector<const BlocoGzip*>& blocos) {
  Resumo r;
  for (const BlocoGzip* b : blocos)
    r.passar(std::string_view(reinterpret_cast<const char*>(b->resumo.data()), b->resumo.size()));
  return r.fim();
}

std::string etiqueta(const std::array<unsigned char, 16>& resumo, bool comprimida) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string s = "\"";
  for (unsigned char c : resumo) {
    s += HEX[c >> 4];
    s += HEX[c & 15];
  }
  if (comprimida) s += "-gzip";
  s += '"';
  return s;
}

}  // namespace prospeccao
