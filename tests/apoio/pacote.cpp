/*
 * Builds ZIP archives in memory with libzip, alters their headers byte by byte, and reads archives
 * back into plain records. The two patching functions share one scan of the central directory,
 * which gives them the offsets of both headers of a member. They work on the finished bytes, so
 * they come after the archive is built.
 */
#include "apoio/pacote.h"

#include <zip.h>

#include <cstring>
#include <stdexcept>

namespace apoio {

namespace {

// ZIP numbers are little-endian. The cast to unsigned char keeps bytes of 0x80 and above from
// being sign-extended into the higher bits. The caller must ensure that i + 3 is inside the
// string.
std::uint32_t le32(const std::string& z, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(z[i])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(z[i + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(z[i + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(z[i + 3])) << 24;
}
std::uint16_t le16(const std::string& z, std::size_t i) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(z[i]) |
                                    static_cast<unsigned char>(z[i + 1]) << 8);
}
void grava32(std::string& z, std::size_t i, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) z[i + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// Calls `f(central, local)` with the offsets of the central-directory entry
// and the local header of every member named `nome`.
template <typename F>
void para_cada(const std::string& z, const std::string& nome, F f) {
  // Tries each offset for the central-directory signature. An entry has 46 fixed bytes, then the
  // name; the name length sits at offset 28 and the local header's position at 42. The bound on i
  // keeps those fixed fields inside the string.
  for (std::size_t i = 0; i + 46 <= z.size(); ++i) {
    if (le32(z, i) != 0x02014b50) continue;
    std::size_t n = le16(z, i + 28);
    if (i + 46 + n > z.size()) continue;
    if (z.compare(i + 46, n, nome) == 0) f(i, static_cast<std::size_t>(le32(z, i + 42)));
  }
}

}  // namespace

std::string zip_em_memoria(const std::vector<MembroZip>& membros) {
  zip_error_t erro;
  zip_error_init(&erro);
  zip_source_t* fonte = zip_source_buffer_create(nullptr, 0, 0, &erro);
  zip_t* z = zip_open_from_source(fonte, ZIP_TRUNCATE, &erro);
  if (!z) throw std::runtime_error("zip_open_from_source falhou");
  // zip_close releases the archive's reference to the source; this extra one keeps the written
  // bytes readable afterwards.
  zip_source_keep(fonte);
  for (const auto& m : membros) {
    // libzip adds the final slash of a directory itself, so "a/" is passed as "a".
    if (!m.nome.empty() && m.nome.back() == '/') {
      if (zip_dir_add(z, m.nome.substr(0, m.nome.size() - 1).c_str(), ZIP_FL_ENC_RAW) < 0)
        throw std::runtime_error("zip_dir_add falhou: " + m.nome);
      continue;
    }
    // libzip does not copy this buffer and reads it only in zip_close, so the members must stay
    // alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(z, m.conteudo.data(), m.conteudo.size(), 0);
    zip_int64_t i = zip_file_add(z, m.nome.c_str(), s, ZIP_FL_ENC_RAW);
    if (i < 0) throw std::runtime_error("zip_file_add falhou: " + m.nome);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                             m.comprimido ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close falhou");
  zip_source_open(fonte);
  std::string bytes;
  char bloco[65536];
  zip_int64_t n;
  while ((n = zip_source_read(fonte, bloco, sizeof bloco)) > 0) bytes.append(bloco, static_cast<std::size_t>(n));
  zip_source_close(fonte);
  zip_source_free(fonte);
  zip_error_fini(&erro);
  return bytes;
}

// The uncompressed size is at offset 24 of the central entry and at offset 22 of the local header.
void declarar_tamanho(std::string& zip, const std::string& nome, std::uint32_t tamanho) {
  para_cada(zip, nome, [&](std::size_t central, std::size_t local) {
    grava32(zip, central + 24, tamanho);
    grava32(zip, local + 22, tamanho);
  });
}

void renomear(std::string& zip, const std::string& de, const std::string& para) {
  // An equal length keeps the recorded name lengths and all later offsets valid after the
  // overwrite.
  if (de.size() != para.size()) throw std::invalid_argument("nomes de tamanhos diferentes");
  para_cada(zip, de, [&](std::size_t central, std::size_t local) {
    zip.replace(central + 46, para.size(), para);
    zip.replace(local + 30, para.size(), para);
  });
}

std::vector<MembroLido> ler_zip(const std::string& zip) {
  zip_error_t erro;
  zip_error_init(&erro);
  zip_source_t* fonte = zip_source_buffer_create(zip.data(), zip.size(), 0, &erro);
  zip_t* z = zip_open_from_source(fonte, ZIP_RDONLY, &erro);
  zip_error_fini(&erro);
  if (!z) throw std::runtime_error("nao e um zip");
  std::vector<MembroLido> r;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    MembroLido m;
    m.nome = st.name;
    m.metodo = st.comp_method;
    // A member that cannot be opened is still listed, with empty contents.
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    char bloco[65536];
    zip_int64_t n;
    while (f && (n = zip_fread(f, bloco, sizeof bloco)) > 0) m.conteudo.append(bloco, static_cast<std::size_t>(n));
    if (f) zip_fclose(f);
    r.push_back(std::move(m));
  }
  // Closes the archive without writing and releases its source; the names were already copied into
  // the result.
  zip_discard(z);
  return r;
}

}  // namespace apoio
