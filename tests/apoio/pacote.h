// ZIP archives built in memory for the package tests: any member names
// (backslashes, directory members, names the receiver must refuse), stored or
// deflated members, and two patches no honest writer makes: a lying
// uncompressed size and a duplicated name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace apoio {

struct MembroZip {
  std::string nome;  // a name ending in "/" is written as a directory member
  std::string conteudo;
  bool comprimido = true;  // deflate; stored otherwise
};

std::string zip_em_memoria(const std::vector<MembroZip>& membros);

// Sets the uncompressed size recorded for every member named `nome` (local
// header and central directory) to `tamanho`; the data stays as it is.
void declarar_tamanho(std::string& zip, const std::string& nome, std::uint32_t tamanho);
// Renames every member named `de` to `para` (same length) in place, so that
// an archive can hold one name twice.
void renomear(std::string& zip, const std::string& de, const std::string& para);

struct MembroLido {
  std::string nome;
  int metodo = -1;  // ZIP compression method
  std::string conteudo;
};
// The members in central-directory order, contents inflated.
std::vector<MembroLido> ler_zip(const std::string& zip);

}  // namespace apoio
