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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Medida {
  int status = -1;
  double segundos = 0;
  long pico_kb = 0;  // peak resident set of the child
};

// Runs a program with stdout sent to `saida` (or /dev/null) and stderr kept;
// measures wall time and the child's peak memory.
Medida rodar(const std::vector<std::string>& argv, const fs::path& saida = "/dev/null",
             const fs::path& entrada = "/dev/null") {
  auto inicio = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork falhou");
  if (pid == 0) {
    int fi = ::open(entrada.c_str(), O_RDONLY);
    int fo = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fi < 0 || fo < 0) ::_exit(126);
    ::dup2(fi, 0);
    ::dup2(fo, 1);
    std::vector<char*> av;
    std::vector<std::string> copia = argv;
    for (auto& a : copia) av.push_back(a.data());
    av.push_back(nullptr);
    ::execvp(av[0], av.data());
    ::_exit(127);
  }
  int st = 0;
  rusage uso{};
  ::wait4(pid, &st, 0, &uso);
  Medida m;
  m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  m.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  m.pico_kb = uso.ru_maxrss;
  return m;
}

void exigir(const Medida& m, const std::string& o_que) {
  if (m.status != 0) throw std::runtime_error(o_que + " terminou com status " + std::to_string(m.status));
}

fs::path pasta_bin() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The register files the run read, from its "baixando {arquivo}" lines.
std::vector<std::string> arquivos_lidos(const fs::path& saida_rodada) {
  std::vector<std::string> r;
  std::ifstream in(saida_rodada);
  const std::string prefixo = "baixando ";
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefixo, 0) == 0) r.push_back(l.substr(prefixo.size()));
  return r;
}

std::string texto(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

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
    const fs::path bin = pasta_bin();
    const fs::path reg = registro, trab = trabalho;
    if (!fs::exists(reg / "Cnaes.zip")) {
      std::cout << "gerando cadastro em " << reg << " (escala bench)..." << std::endl;
      fs::create_directories(reg);
      exigir(rodar({(bin / "gerar-registro").string(), "--escala", "bench", "--saida",
                    reg.string()}),
             "gerar-registro");
    }

    // A warm cache: every register file already there, under its own name.
    const fs::path cache = trab / "cache", saida = trab / "saida", gz = trab / "gz";
    fs::create_directories(cache);
    fs::create_directories(gz);
    for (const auto& e : fs::directory_iterator(reg)) {
      fs::path destino = cache / e.path().filename();
      if (fs::exists(destino)) continue;
      std::error_code ec;
      fs::create_hard_link(e.path(), destino, ec);
      if (ec) fs::copy_file(e.path(), destino);
    }

    const std::vector<std::string> comando = {
        (bin / "quorvi-prospeccao").string(), "--limite", std::to_string(limite), "--uf", uf,
        "--base", "file://" + reg.string(), "--cache", cache.string(), "--saida", saida.string()};
    const fs::path log = trab / "rodada.txt";
    // One untimed run warms the page cache and tells which files are read.
    Medida aquecimento = rodar(comando, log);
    if (aquecimento.status != 0 && aquecimento.status != 2)
      throw std::runtime_error("a rodada falhou (status " + std::to_string(aquecimento.status) + ")");
    std::vector<std::string> lidos = arquivos_lidos(log);
    std::cout << texto(log);

    // gzip copies of the same members, made once.
    for (const auto& n : lidos) {
      fs::path copia = gz / (n + ".gz");
      if (fs::exists(copia)) continue;
      fs::path membro = gz / (n + ".raw");
      exigir(rodar({"unzip", "-p", (cache / n).string()}, membro), "unzip");
      exigir(rodar({"igzip", "-1", "-c", membro.string()}, copia), "igzip");
      fs::remove(membro);
    }

    double melhor_rodada = 1e300, melhor_igzip = 1e300, melhor_unzip = 1e300;
    long pico_kb = 0;
    for (int i = 0; i < repeticoes; ++i) {
      Medida m = rodar(comando, log);
      if (m.status != 0 && m.status != 2) throw std::runtime_error("a rodada falhou");
      melhor_rodada = std::min(melhor_rodada, m.segundos);
      pico_kb = std::max(pico_kb, m.pico_kb);
      double s_igzip = 0, s_unzip = 0;
      for (const auto& n : lidos) {
        Medida a = rodar({"igzip", "-d", "-c", (gz / (n + ".gz")).string()});
        exigir(a, "igzip -d");
        s_igzip += a.segundos;
        Medida b = rodar({"unzip", "-p", (cache / n).string()});
        exigir(b, "unzip -p");
        s_unzip += b.segundos;
      }
      melhor_igzip = std::min(melhor_igzip, s_igzip);
      melhor_unzip = std::min(melhor_unzip, s_unzip);
    }

    std::uintmax_t bytes = 0;
    for (const auto& n : lidos) bytes += fs::file_size(cache / n);
    std::printf("arquivos lidos: %zu (%.1f MB em ZIP)\n", lidos.size(), bytes / 1e6);
    std::printf("rodada: %.2f s | soma igzip -d: %.2f s | soma unzip -p: %.2f s\n", melhor_rodada,
                melhor_igzip, melhor_unzip);
    std::printf("razao rodada/igzip: %.2fx (meta <= 1.5x)\n", melhor_rodada / melhor_igzip);
    std::printf("razao rodada/unzip: %.2fx\n", melhor_rodada / melhor_unzip);
    std::printf("pico de memoria da rodada: %.1f MB (meta < 100 MB)\n", pico_kb / 1024.0);
  } catch (const std::exception& e) {
    std::cerr << "bench-rodada: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
