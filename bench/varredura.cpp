// bench-varredura: speed and memory of the establishments scan against the
// floor set by the fastest inflaters.
//
// It generates (or reuses) Estabelecimentos1.zip of the sample register with
// gerar-registro, makes a gzip copy of its member with igzip, then measures in
// the same run, each the best of a few rounds:
//   - varrer_estabelecimentos over the whole file (UF "RS", the security
//     activities, no cap that could stop it early), in a child process whose
//     peak resident memory is read with wait4;
//   - `unzip -p FILE > /dev/null`;
//   - `igzip -d -c FILE.gz > /dev/null`;
//   - the bare record reader, with and without its inflating thread.
// and prints MB/s of uncompressed data, the ratios, and the processor time
// of each (which a busy machine inflates less than the wall time).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <unordered_set>

#include "prospeccao/cadastro/layout.h"
#include "prospeccao/cadastro/leitor.h"
#include "prospeccao/cadastro/varredura.h"

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

namespace {

std::string aspas(const fs::path& p) { return "'" + p.string() + "'"; }

int sistema(const std::string& comando) {
  int rc = std::system(comando.c_str());
  if (rc != 0) std::cerr << "falhou (" << rc << "): " << comando << "\n";
  return rc;
}

double segundos_comando(const std::string& comando) {
  auto t0 = Relogio::now();
  if (sistema(comando) != 0) std::exit(1);
  return std::chrono::duration<double>(Relogio::now() - t0).count();
}

double cpu(const struct rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall time and processor time (user + system, the shell's children
// included) of a shell command.
struct Tempo {
  double parede = 1e9, processador = 1e9;
};
Tempo medir_comando(const std::string& comando) {
  auto t0 = Relogio::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", comando.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage uso {};
  wait4(pid, &status, 0, &uso);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "falhou: " << comando << "\n";
    std::exit(1);
  }
  return {std::chrono::duration<double>(Relogio::now() - t0).count(), cpu(uso)};
}

std::uint64_t tamanho_membro(const fs::path& zip) {
  int erro = 0;
  zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &erro);
  if (z == nullptr) return 0;
  zip_stat_t st;
  std::uint64_t t = zip_stat_index(z, 0, 0, &st) == 0 ? st.size : 0;
  zip_discard(z);
  return t;
}

struct Medida {
  double segundos = 0, processador = 0;
  long pico_kb = 0;
  std::uint64_t linhas = 0, candidatos = 0;
};

// Runs `corpo` in a child process; gives its wall time (measured inside the
// child), its result counters and its peak resident memory.
template <typename F>
Medida em_filho(F corpo) {
  int canos[2];
  if (pipe(canos) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(canos[0]);
    Medida m;
    try {
      auto t0 = Relogio::now();
      corpo(m);
      m.segundos = std::chrono::duration<double>(Relogio::now() - t0).count();
    } catch (const std::exception& e) {
      std::cerr << "falha: " << e.what() << "\n";
      _exit(1);
    }
    if (write(canos[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(1);
    _exit(0);
  }
  close(canos[1]);
  Medida m;
  ssize_t lidos = read(canos[0], &m, sizeof m);
  close(canos[0]);
  int status = 0;
  struct rusage uso {};
  wait4(pid, &status, 0, &uso);
  if (lidos != static_cast<ssize_t>(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "o processo de medida falhou\n";
    std::exit(1);
  }
  m.pico_kb = uso.ru_maxrss;
  m.processador = cpu(uso);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path pasta = fs::temp_directory_path() / "quorvi-bench";
  std::uint64_t por_arquivo = 3000000;
  int rodadas = 3;
  CLI::App app{"Mede a varredura de um arquivo de estabelecimentos contra unzip -p e igzip -d"};
  app.add_option("--pasta", pasta, "Pasta da amostra (reusada quando já existe)")
      ->capture_default_str();
  app.add_option("--estabelecimentos", por_arquivo,
                 "Estabelecimentos do arquivo gerado (3000000 dão ~630 MB descomprimidos)")
      ->capture_default_str();
  app.add_option("--rodadas", rodadas, "Rodadas de cada medida (vale a melhor)")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path zip = pasta / "Estabelecimentos1.zip";
  const fs::path gz = pasta / "Estabelecimentos1.gz";
  const fs::path marca = pasta / ("gerado-" + std::to_string(por_arquivo));

  if (!fs::exists(marca) || !fs::exists(zip)) {
    fs::create_directories(pasta);
    fs::remove(gz);
    std::cout << "gerando " << zip << " ..." << std::endl;
    double s = segundos_comando(aspas(bin / "gerar-registro") + " --saida " + aspas(pasta) +
                                " --so-estabelecimentos --arquivo 1 -n " +
                                std::to_string(por_arquivo));
    std::cout << "  gerado em " << s << " s" << std::endl;
    std::FILE* f = std::fopen(marca.c_str(), "w");
    if (f) std::fclose(f);
  }
  if (!fs::exists(gz)) {
    std::cout << "gerando cópia gzip com igzip ..." << std::endl;
    fs::path tmp = gz;
    tmp += ".tmp";
    segundos_comando("unzip -p " + aspas(zip) + " | igzip -c > " + aspas(tmp));
    fs::rename(tmp, gz);
  }

  const double mb = static_cast<double>(tamanho_membro(zip)) / 1e6;
  std::cout << "arquivo: " << zip.string() << " (" << fs::file_size(zip) / 1000000
            << " MB zip, " << static_cast<long>(mb) << " MB descomprimidos)\n";

  Tempo unzip, igzip;
  Medida varredura{1e9}, leitor_par{1e9}, leitor_seq{1e9};
  for (int r = 0; r < rodadas; ++r) {
    Tempo u = medir_comando("unzip -p " + aspas(zip) + " > /dev/null");
    Tempo g = medir_comando("igzip -d -c " + aspas(gz) + " > /dev/null");
    unzip = {std::min(unzip.parede, u.parede), std::min(unzip.processador, u.processador)};
    igzip = {std::min(igzip.parede, g.parede), std::min(igzip.processador, g.processador)};
    Medida m = em_filho([&](Medida& m) {
      std::unordered_set<std::string> vistos;
      auto res = prospeccao::cadastro::varrer_estabelecimentos(
          zip, "RS", prospeccao::layout::CNAES_SEGURANCA,
          std::numeric_limits<std::size_t>::max(), vistos);
      m.linhas = res.linhas;
      m.candidatos = res.candidatos.size();
    });
    if (m.segundos < varredura.segundos) varredura = m;
    for (bool paralelo : {true, false}) {
      Medida l = em_filho([&](Medida& m) {
        prospeccao::cadastro::interno::OpcoesLeitura op;
        op.paralelo = paralelo;
        prospeccao::cadastro::interno::LeitorZip leitor(zip, op);
        prospeccao::cadastro::interno::RegistroBruto reg;
        while (leitor.proximo_bruto(reg)) ++m.linhas;
      });
      Medida& alvo = paralelo ? leitor_par : leitor_seq;
      if (l.segundos < alvo.segundos) alvo = l;
    }
  }
  const double t_unzip = unzip.parede, t_igzip = igzip.parede;

  std::printf("\n%-42s %8s %8s %9s %8s %8s\n", "medida (melhor de rodadas)", "s", "MB/s",
              "x igzip", "x unzip", "cpu s");
  auto linha = [&](const char* nome, double s, double c) {
    std::printf("%-42s %8.3f %8.0f %9.2f %8.2f %8.3f\n", nome, s, mb / s, s / t_igzip,
                s / t_unzip, c);
  };
  linha("igzip -d -c FILE.gz > /dev/null", t_igzip, igzip.processador);
  linha("unzip -p FILE > /dev/null", t_unzip, unzip.processador);
  linha("varrer_estabelecimentos (RS, seguranca)", varredura.segundos, varredura.processador);
  linha("leitor de registros, inflar em thread", leitor_par.segundos, leitor_par.processador);
  linha("leitor de registros, tudo numa thread", leitor_seq.segundos, leitor_seq.processador);
  std::printf("\nvarredura: %llu linhas, %llu candidatos, pico de memoria %.1f MB\n",
              static_cast<unsigned long long>(varredura.linhas),
              static_cast<unsigned long long>(varredura.candidatos),
              static_cast<double>(varredura.pico_kb) / 1024.0);
  std::printf("razao varredura / igzip -d: %.2f em tempo de parede (meta <= 1.5), %.2f em "
              "tempo de processador\n",
              varredura.segundos / t_igzip, varredura.processador / igzip.processador);
  double carga[3] = {0, 0, 0};
  if (getloadavg(carga, 3) > 0)
    std::printf("carga da maquina durante a medida: %.1f (com 2 nucleos, tempos de parede "
                "inflados)\n", carga[0]);
  return 0;
}
