// What the benchmarks share: running a program as a child and measuring it,
// generating a sample register when a folder has none, and the warm-cache
// comparison of a whole run against plain decompression of the same files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct Medida {
  int status = -1;
  double segundos = 0;
  double processador = 0;  // user + system time of the child
  long pico_kb = 0;        // peak resident set of the child
};

// Runs a program with stdout sent to `saida` (or /dev/null) and stderr kept;
// measures wall time, processor time and the child's peak memory.
Medida rodar(const std::vector<std::string>& argv, const fs::path& saida = "/dev/null");
// Throws when the program did not end with status 0.
void exigir(const Medida& m, const std::string& o_que);

fs::path pasta_bin();
std::string texto(const fs::path& p);
// The register files a run read, from its "baixando {arquivo}" lines.
std::vector<std::string> arquivos_lidos(const fs::path& saida_rodada);
// Runs gerar-registro (same bin folder) with `opcoes` into `pasta` unless it
// already holds Cnaes.zip.
void garantir_registro(const fs::path& pasta, const std::vector<std::string>& opcoes);
// The system's load averages, as uptime shows them.
std::string carga();

// A whole run from a warm cache (hard links to the register's files), timed
// against the sum of `igzip -d` over gzip copies of the members it read and
// the sum of `unzip -p` over the same ZIP files; each side the best of
// `repeticoes`, taken in turns.
struct Quente {
  std::string linhas;  // what the run printed
  std::size_t arquivos = 0;
  std::uintmax_t bytes = 0;  // ZIP bytes of the files read
  std::uintmax_t bytes_empresas_socios = 0;  // ... of them, company and partner files
  double rodada = 0, igzip = 0, unzip = 0, processador = 0;
  long pico_kb = 0;
};
Quente medir_quente(const fs::path& registro, const fs::path& trabalho, const std::string& uf,
                    long long limite, int repeticoes);

}  // namespace bench
