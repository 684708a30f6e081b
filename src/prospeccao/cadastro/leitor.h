// The record reader under abrir_csv_zip and the scans: a ZIP member inflated
// as a stream and split into records without copying fields.
//
// Inflation (ISA-L for deflate members, a plain copy for stored ones, libzip
// for any other method) runs on a thread of its own and hands filled blocks to
// the reader's thread through a small bounded queue, so that inflating and
// splitting overlap. Each block keeps a free area before its data: the
// unfinished tail of a record is copied there, in front of the next block, so
// records are always contiguous in memory. A record larger than that area
// goes to a growing side buffer, up to LIMITE_REGISTRO bytes.
//
// A member read to its end has its CRC-32 and its size checked against the
// central directory; a mismatch, or deflate data that cannot be inflated, is
// a FalhaES naming the member and the archive.
//
// Records come out "raw": the byte span of each field (quotes included) in
// the member's Latin-1 text, valid until the next record is asked for. The
// scans judge the few cells they need from those spans and decode a whole
// record only when it can be taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/cadastro/varredura.h"

namespace prospeccao::cadastro::interno {

struct OpcoesLeitura {
  std::size_t tamanho_bloco = std::size_t{1} << 20;  // inflated bytes per block
  std::size_t margem = std::size_t{64} << 10;        // room for a record's tail
  std::size_t blocos = 4;                            // blocks in flight
  bool paralelo = true;  // inflate on a thread of its own
};

inline constexpr std::size_t LIMITE_REGISTRO = std::size_t{16} << 20;

// One field as it stands in the member: [ini, fim) runs from its first byte
// to the byte before the delimiter or line break. `simples` means either an
// unquoted field holding no quote, or "..." with no quote inside; anything
// else goes through the full dialect when decoded.
struct CampoBruto {
  const char* ini;
  const char* fim;
  bool simples;
};

// The fields of one record. The storage only grows, so splitting a record
// costs no allocation once the longest record has been seen.
struct RegistroBruto {
  std::vector<CampoBruto> armazenamento = std::vector<CampoBruto>(64);
  std::size_t n = 0;
  std::size_t size() const { return n; }
  const CampoBruto& operator[](std::size_t i) const { return armazenamento[i]; }
};

// The value of a raw field, Latin-1 decoded to UTF-8, replacing `saida`.
void decodificar(const CampoBruto& campo, std::string& saida);
// The whole record decoded into `campos` (its strings are reused).
void decodificar(const RegistroBruto& registro, Campos& campos);

// The cell of position `posicao` cleaned as by `celula`, when that can be
// told from the raw bytes alone: the field is simple and pure ASCII. Gives
// false when the record must be decoded to judge the cell; "" for a position
// beyond the record.
bool celula_rapida(const RegistroBruto& registro, std::size_t posicao, std::string_view& valor);

// Splits one record starting at `p` in [p, fim). Gives false when the record
// may continue past `fim` (only when `final` is false); otherwise fills
// `registro` and sets `proximo` past its line break. `p` must be below `fim`
// when `final` is true.
bool dividir_registro(const char* p, const char* fim, bool final, RegistroBruto& registro,
                      const char*& proximo);

// Where the record starting at `p` ends, past its line break, by the same
// dialect as dividir_registro but without splitting it; nullptr when the
// record may continue past `fim` (only when `final` is false). Sixty-four
// bytes are judged at a time while every quote in them sits where a quoted
// field opens or closes; a record with a quote anywhere else goes through
// the field-by-field reading.
const char* fim_do_registro(const char* p, const char* fim, bool final);

class LeitorZip final : public FonteRegistros {
 public:
  LeitorZip(const std::filesystem::path& caminho, const OpcoesLeitura& opcoes = {});
  ~LeitorZip() override;
  LeitorZip(const LeitorZip&) = delete;
  LeitorZip& operator=(const LeitorZip&) = delete;

  // The next record as raw spans; false at the end of the member (after its
  // CRC and size were checked).
  bool proximo_bruto(RegistroBruto& registro);
  // The next record's bytes [ini, fim), its line break included, unsplit
  // (dividir_registro over them with `final` true splits it); valid until
  // the next record is asked for. For scans that skip most records.
  bool proximo_inteiro(const char*& ini, const char*& fim);
  bool proximo(Campos& campos) override;
  std::uint64_t bytes_lidos() const override;
  void fechar() override;

  struct Estado;

 private:
  template <typename Achar>
  bool avancar(Achar&& achar);
  std::unique_ptr<Estado> estado_;
  RegistroBruto bruto_;
};

}  // namespace prospeccao::cadastro::interno
