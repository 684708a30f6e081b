/*
 * Runs programs as child processes and turns their exit state and resource usage into figures the
 * benchmarks can compare. rodar is the base: garantir_registro uses it to generate missing data,
 * and medir_quente uses it for the search and for the decompressors it is compared with. The
 * output a run leaves in its log is read back to learn which files to decompress. Failures surface
 * as std::runtime_error or filesystem exceptions, and nothing is shared between calls except the
 * files on disk.
 */
#include "comum.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace bench {

// Forks, redirects the child's input and output, and replaces it with argv[0], looked up in PATH.
// The wall time spans from before the fork to the child's end, so it includes process start-up.
Medida rodar(const std::vector<std::string>& argv, const fs::path& saida) {
  auto inicio = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork falhou");
  if (pid == 0) {
    int fi = ::open("/dev/null", O_RDONLY);
    int fo = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Failures in the child can only be told through the exit status: 126 when a redirection
    // fails, 127 when the program cannot be executed. _exit keeps the child from flushing the
    // parent's buffered output a second time.
    if (fi < 0 || fo < 0) ::_exit(126);
    ::dup2(fi, 0);
    ::dup2(fo, 1);
    std::vector<char*> av;
    // execvp wants writable char pointers, so they point into this copy. It is complete before the
    // pointers are taken and must not change afterwards.
    std::vector<std::string> copia = argv;
    for (auto& a : copia) av.push_back(a.data());
    av.push_back(nullptr);
    ::execvp(av[0], av.data());
    ::_exit(127);
  }
  int st = 0;
  // wait4 reports the usage of this child alone, where getrusage would add up all the children
  // waited for so far.
  rusage uso{};
  ::wait4(pid, &st, 0, &uso);
  Medida m;
  m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  // A child ended by a signal gets the shell's convention: SIGKILL, 9, becomes 137.
  m.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  m.processador = static_cast<double>(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) +
                  static_cast<double>(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
  m.pico_kb = uso.ru_maxrss;
  return m;
}

void exigir(const Medida& m, const std::string& o_que) {
  if (m.status != 0)
    throw std::runtime_error(o_que + " terminou com status " + std::to_string(m.status));
}

// Follows the running executable, so sibling programs are found whatever the current directory is.
fs::path pasta_bin() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string texto(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> arquivos_lidos(const fs::path& saida_rodada) {
  std::vector<std::string> r;
  std::ifstream in(saida_rodada);
  const std::string prefixo = "baixando ";
  // Keeps the order and any repeats; "baixando Cnaes.zip" yields "Cnaes.zip".
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefixo, 0) == 0) r.push_back(l.substr(prefixo.size()));
  return r;
}

void garantir_registro(const fs::path& pasta, const std::vector<std::string>& opcoes) {
  // Cnaes.zip alone decides: when it is there, opcoes are ignored, so another scale needs another
  // folder.
  if (fs::exists(pasta / "Cnaes.zip")) return;
  std::vector<std::string> comando = {(pasta_bin() / "gerar-registro").string(), "--saida",
                                      pasta.string()};
  comando.insert(comando.end(), opcoes.begin(), opcoes.end());
  std::cout << "gerando cadastro em " << pasta << " (";
  for (const auto& o : opcoes) std::cout << o << (&o == &opcoes.back() ? "" : " ");
  std::cout << ")..." << std::endl;
  fs::create_directories(pasta);
  exigir(rodar(comando), "gerar-registro");
}

std::string carga() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f, %.2f, %.2f", a, b, c);
  return buf;
}

// Files already in trabalho are reused by name, both in the cache and among the gzip copies, so
// one trabalho must serve one register only.
Quente medir_quente(const fs::path& registro, const fs::path& trabalho, const std::string& uf,
                    long long limite, int repeticoes) {
  const fs::path bin = pasta_bin();
  // A warm cache: every register file already there, under its own name, in
  // the folder of the competence the run reads.
  const fs::path raiz_cache = trabalho / "cache", saida = trabalho / "saida", gz = trabalho / "gz";
  const fs::path cache = raiz_cache / "2026-09-14";
  fs::create_directories(cache);
  fs::create_directories(gz);
  for (const auto& e : fs::directory_iterator(registro)) {
    fs::path destino = cache / e.path().filename();
    if (fs::exists(destino)) continue;
    std::error_code ec;
    fs::create_hard_link(e.path(), destino, ec);
    // Hard links fail across file systems; the copy costs time and space but gives the same cache.
    if (ec) fs::copy_file(e.path(), destino);
  }

  const std::vector<std::string> comando = {
      (bin / "quorvi-prospeccao").string(), "--limite", std::to_string(limite), "--uf", uf,
      "--base", "file://" + registro.string(), "--cache", raiz_cache.string(), "--saida", saida.string()};
  const fs::path log = trabalho / "rodada.txt";
  // One untimed run warms the page cache and tells which files are read.
  Medida aquecimento = rodar(comando, log);
  if (aquecimento.status != 0 && aquecimento.status != 2)
    throw std::runtime_error("a rodada falhou (status " + std::to_string(aquecimento.status) + ")");
  Quente q;
  // Must be read now, since each timed run below truncates the same log.
  q.linhas = texto(log);
  std::vector<std::string> lidos = arquivos_lidos(log);

  // gzip copies of the same members, made once.
  for (const auto& n : lidos) {
    fs::path copia = gz / (n + ".gz");
    if (fs::exists(copia)) continue;
    fs::path membro = gz / (n + ".raw");
    exigir(rodar({"unzip", "-p", (cache / n).string()}, membro), "unzip");
    exigir(rodar({"igzip", "-1", "-c", membro.string()}, copia), "igzip");
    fs::remove(membro);
  }

  // Starts above any real time so that the first measurement wins the minimum. Each minimum is
  // kept on its own, so rodada and processador may come from different turns.
  q.rodada = q.igzip = q.unzip = q.processador = 1e300;
  for (int i = 0; i < repeticoes; ++i) {
    Medida m = rodar(comando, log);
    if (m.status != 0 && m.status != 2) throw std::runtime_error("a rodada falhou");
    q.rodada = std::min(q.rodada, m.segundos);
    q.processador = std::min(q.processador, m.processador);
    q.pico_kb = std::max(q.pico_kb, m.pico_kb);
    // Summed over a whole turn before the minimum is taken: turns of 3.0 s and 2.8 s give 2.8, not
    // a mix of each file's best.
    double s_igzip = 0, s_unzip = 0;
    for (const auto& n : lidos) {
      Medida a = rodar({"igzip", "-d", "-c", (gz / (n + ".gz")).string()});
      exigir(a, "igzip -d");
      s_igzip += a.segundos;
      Medida b = rodar({"unzip", "-p", (cache / n).string()});
      exigir(b, "unzip -p");
      s_unzip += b.segundos;
    }
    q.igzip = std::min(q.igzip, s_igzip);
    q.unzip = std::min(q.unzip, s_unzip);
  }
  q.arquivos = lidos.size();
  for (const auto& n : lidos) {
    auto b = fs::file_size(cache / n);
    q.bytes += b;
    if (n.rfind("Empresas", 0) == 0 || n.rfind("Socios", 0) == 0) q.bytes_empresas_socios += b;
  }
  return q;
}

}  // namespace bench
