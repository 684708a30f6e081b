// bench-rodada: one whole prospecting run (the real quorvi-prospeccao) over a
// generated register from a warm cache, compared with plain decompression of
// the same files measured in the same session:
//   - the sum of `igzip -d` over gzip copies of the register files the run read;
//   - the sum of `unzip -p` over those ZIP files.
// Prints the run's time as a ratio to each, and the run's peak memory.
//
// The register is made by gerar-registro (same bin folder) when the folder
// has no Cnaes.zip yet. The cache is a folder of hard links to the register
// files, so every file is found in the cache and nothing is fetched.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "comum.h"

int main(int argc, char** argv) {
  std::string registro = "/tmp/quorvi-bench/registro";
  std::string trabalho = "/tmp/quorvi-bench/trabalho";
  std::string uf = "AC";
  long long limite = 50;
  int repeticoes = 3;
  CLI::App app{"Mede uma rodada inteira contra igzip -d e unzip -p sobre os mesmos arquivos"};
  app.add_option("--registro", registro, "Pasta do cadastro gerado (gerado se faltar)")
      ->capture_default_str();
  app.add_option("--trabalho", trabalho, "Pasta do cache, da saída e das cópias gzip")
      ->capture_default_str();
  app.add_option("--uf", uf, "UF da rodada (uma UF pequena faz os 400 candidatos pedirem vários arquivos)")
      ->capture_default_str();
  app.add_option("--limite", limite, "Limite da rodada")->capture_default_str();
  app.add_option("--repeticoes", repeticoes, "Medidas de cada lado; vale a menor")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  try {
    bench::garantir_registro(registro, {"--escala", "bench"});
    bench::Quente q = bench::medir_quente(registro, trabalho, uf, limite, repeticoes);
    std::cout << q.linhas;
    std::printf("arquivos lidos: %zu (%.1f MB em ZIP)\n", q.arquivos, q.bytes / 1e6);
    std::printf("rodada: %.2f s | soma igzip -d: %.2f s | soma unzip -p: %.2f s\n", q.rodada,
                q.igzip, q.unzip);
    std::printf("razao rodada/igzip: %.2fx (meta <= 1.0x)\n", q.rodada / q.igzip);
    std::printf("razao rodada/unzip: %.2fx\n", q.rodada / q.unzip);
    if (limite <= 50)
      std::printf("pico de memoria da rodada: %.1f MB (meta < 100 MB)\n", q.pico_kb / 1024.0);
    else  // the table of results is held whole before it is written: it grows with the limit
      std::printf("pico de memoria da rodada: %.1f MB para %lld empresas (a meta de 100 MB e da rodada "
                  "padrao, de 50)\n", q.pico_kb / 1024.0, limite);
    std::printf("carga (uptime): %s\n", bench::carga().c_str());
  } catch (const std::exception& e) {
    std::cerr << "bench-rodada: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
