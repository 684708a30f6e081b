// bench-downloads: the first search on a fresh machine, and the warm cache,
// each measured side by side in one session:
//
//  1. Cold run of the default search (RS, limit 50) with an empty cache over
//     the loopback mirror slowed like a distant public one (20 MB/s per
//     connection, 100 ms to the first byte), with --downloads 1 and 4, next to
//     `curl` fetching the same files one after another and to the ideal,
//     bytes needed / (4 x 20 MB/s). Peak memory of the runs.
//  2. A 300 MB file dropped at 60%, against the same file undisturbed, with
//     one connection and with four.
//  3. Warm cache: the whole run against `igzip -d` of the same members, on
//     bench-rodada's register (UF AC) and on a register where, as in the real
//     one, company and partner files are nearly all the bytes read (its
//     Estabelecimentos0, read last and only when the others fall short,
//     holds six shares of the establishments, so each file read holds few of
//     them).
//
// Registers are generated under --pasta when missing (once; several minutes).
// Each figure is the best of --repeticoes, the sides taken in turns; the load
// of the machine is printed with them.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "apoio/espelho.h"
#include "comum.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/download/downloads.h"

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

namespace {

constexpr double TAXA = 20e6;  // bytes per second and connection
constexpr auto PRIMEIRO_BYTE = std::chrono::milliseconds(100);

struct Melhor {
  double segundos = 1e300;
  long pico_kb = 0;
  void somar(const bench::Medida& m) {
    segundos = std::min(segundos, m.segundos);
    pico_kb = std::max(pico_kb, m.pico_kb);
  }
};

// The "Bytes dos arquivos usados" of a run's report.
std::uint64_t bytes_do_relatorio(const fs::path& relatorio) {
  std::ifstream in(relatorio);
  const std::string chave = "- Bytes dos arquivos usados: ";
  for (std::string l; std::getline(in, l);)
    if (l.rfind(chave, 0) == 0) return std::stoull(l.substr(chave.size()));
  throw std::runtime_error("relatorio sem bytes: " + relatorio.string());
}

void fria(const fs::path& pasta, int repeticoes) {
  const fs::path registro = pasta / "registro", trabalho = pasta / "fria";
  bench::garantir_registro(registro, {"--escala", "bench"});
  apoio::Espelho espelho(registro);
  espelho.ritmo(TAXA, PRIMEIRO_BYTE);
  const fs::path bin = bench::pasta_bin();
  const fs::path cache = trabalho / "cache", saida = trabalho / "saida";

  auto rodada = [&](int n, const fs::path& log) {
    fs::remove_all(cache);
    espelho.zerar();
    auto m = bench::rodar({(bin / "quorvi-prospeccao").string(), "--base", espelho.base(),
                           "--cache", cache.string(), "--saida", saida.string(), "--downloads",
                           std::to_string(n)},
                          log);
    if (m.status != 0 && m.status != 2)
      throw std::runtime_error("a rodada fria falhou (status " + std::to_string(m.status) + ")");
    return m;
  };

  Melhor um, quatro, sequencial;
  std::uint64_t necessarios = 0, baixados4 = 0;
  std::vector<std::string> arquivos;
  bool iguais = true;
  fs::create_directories(trabalho);
  for (int i = 0; i < repeticoes; ++i) {
    um.somar(rodada(1, trabalho / "rodada1.txt"));
    necessarios = bytes_do_relatorio(saida / "relatorio.md");
    arquivos = espelho.ordem();
    std::uint64_t antes = espelho.bytes_enviados();
    quatro.somar(rodada(4, trabalho / "rodada4.txt"));
    baixados4 = espelho.bytes_enviados() - antes;
    iguais = iguais && bench::texto(trabalho / "rodada1.txt") == bench::texto(trabalho / "rodada4.txt") &&
             bytes_do_relatorio(saida / "relatorio.md") == necessarios;
    // The same files, one after another, by curl.
    std::vector<std::string> curl = {"curl", "-s", "-f"};
    for (const auto& n : arquivos) curl.push_back(prospeccao::download::fonte_arquivo(espelho.base(), "2026-09-14", n));
    auto m = bench::rodar(curl);
    bench::exigir(m, "curl");
    sequencial.somar(m);
  }
  fs::remove_all(cache);
  double ideal = static_cast<double>(necessarios) / (4 * TAXA);
  std::printf("\n== 1. Rodada fria da pesquisa padrao (RS, 50) pelo espelho local: %.0f MB/s por "
              "conexao, %lld ms ate o primeiro byte ==\n",
              TAXA / 1e6, static_cast<long long>(PRIMEIRO_BYTE.count()));
  std::printf("arquivos lidos: %zu, %.1f MB necessarios; N = 4 baixou %.1f MB (a frente e nao "
              "usados: %.1f MB)\n",
              arquivos.size(), necessarios / 1e6, baixados4 / 1e6,
              (static_cast<double>(baixados4) - static_cast<double>(necessarios)) / 1e6);
  std::printf("N = 1: %.2f s | N = 4: %.2f s | curl um depois do outro: %.2f s | ideal (bytes / "
              "(4 x 20 MB/s)): %.2f s\n",
              um.segundos, quatro.segundos, sequencial.segundos, ideal);
  std::printf("razao N4/N1: %.3fx (meta <= 0.35x)\n", quatro.segundos / um.segundos);
  std::printf("razao N4/ideal: %.3fx (meta <= 1.15x)\n", quatro.segundos / ideal);
  std::printf("razao N1/curl: %.3fx\n", um.segundos / sequencial.segundos);
  std::printf("pico de memoria: N = 1 %.1f MB, N = 4 %.1f MB (meta < 100 MB)\n", um.pico_kb / 1024.0,
              quatro.pico_kb / 1024.0);
  std::printf("linhas impressas e bytes do relatorio iguais em N = 1 e N = 4: %s\n",
              iguais ? "sim" : "NAO");
}

// Random bytes, made once.
void arquivo_grande(const fs::path& p, std::uint64_t tamanho) {
  if (fs::exists(p) && fs::file_size(p) == tamanho) return;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 r(14);
  std::vector<std::uint64_t> bloco(1 << 17);
  for (std::uint64_t feito = 0; feito < tamanho;) {
    for (auto& x : bloco) x = r();
    std::uint64_t n = std::min<std::uint64_t>(tamanho - feito, bloco.size() * 8);
    out.write(reinterpret_cast<const char*>(bloco.data()), static_cast<std::streamsize>(n));
    feito += n;
  }
}

void corte(const fs::path& pasta, int repeticoes) {
  const std::uint64_t tamanho = 300000000;
  const fs::path remoto = pasta / "corte" / "remoto", cache = pasta / "corte" / "cache";
  arquivo_grande(remoto / "Estabelecimentos1.zip", tamanho);
  apoio::Espelho espelho(remoto);
  espelho.ritmo(TAXA, PRIMEIRO_BYTE);
  const prospeccao::download::ArquivoRemoto arquivo{
      "Estabelecimentos1.zip", espelho.base() + "/2026-09-14/Estabelecimentos1.zip", true};
  auto baixar = [&](std::size_t conexoes, bool cortar) {
    fs::remove_all(cache);
    if (cortar) espelho.cortar_em(arquivo.nome, tamanho * 6 / 10);
    auto inicio = Relogio::now();
    {
      prospeccao::download::Downloads d(cache, conexoes);
      if (d.obter(arquivo) != tamanho) throw std::runtime_error("tamanho errado");
    }
    return std::chrono::duration<double>(Relogio::now() - inicio).count();
  };
  std::printf("\n== 2. Arquivo de 300 MB cortado em 60%% (mesmo espelho) ==\n");
  for (std::size_t n : {std::size_t{1}, std::size_t{4}}) {
    double inteiro = 1e300, cortado = 1e300;
    for (int i = 0; i < repeticoes; ++i) {
      inteiro = std::min(inteiro, baixar(n, false));
      cortado = std::min(cortado, baixar(n, true));
    }
    // The 2 s wait after a failure stays as it always was; it is shown apart.
    std::printf("N = %zu: inteiro %.2f s | cortado e retomado %.2f s | razao %.3fx (meta <= 1.10x) "
                "| sem a espera fixa de 2 s: %.3fx\n",
                n, inteiro, cortado, cortado / inteiro, (cortado - 2.0) / inteiro);
  }
  fs::remove_all(cache);
}

void quente(const fs::path& pasta, int repeticoes) {
  struct Caso {
    const char* titulo;
    fs::path registro;
    std::vector<std::string> gerar;
    const char* uf;
  };
  std::printf("\n== 3. Cache quente contra igzip -d dos mesmos membros ==\n");
  for (const Caso& c :
       {Caso{"cadastro do bench-rodada (UF AC)",
             pasta / "registro", {"--escala", "bench"}, "AC"},
        Caso{"cadastro com Estabelecimentos0 seis vezes maior (RS)",
             pasta / "registro-empresas", {"-n", "1500000", "--fator-arquivo0", "6"}, "RS"}}) {
    bench::garantir_registro(c.registro, c.gerar);
    bench::Quente q = bench::medir_quente(c.registro, pasta / ("quente-" + c.registro.filename().string()),
                                          c.uf, 50, repeticoes);
    std::printf("%s\n", c.titulo);
    std::printf("  arquivos lidos: %zu (%.1f MB em ZIP, %.0f%% deles de empresas e socios)\n",
                q.arquivos, q.bytes / 1e6, 100.0 * q.bytes_empresas_socios / q.bytes);
    std::printf("  rodada: %.2f s (processador %.2f s) | soma igzip -d: %.2f s | soma unzip -p: %.2f s\n",
                q.rodada, q.processador, q.igzip, q.unzip);
    std::printf("  razao rodada/igzip: %.3fx (meta <= 1.0x) | rodada/unzip: %.3fx | pico %.1f MB\n",
                q.rodada / q.igzip, q.rodada / q.unzip, q.pico_kb / 1024.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string pasta = "/tmp/quorvi-bench";
  int repeticoes = 3;
  std::vector<std::string> partes = {"fria", "corte", "quente"};
  CLI::App app{"Rodada fria com downloads à frente, retomada após corte e cache quente"};
  app.add_option("--pasta", pasta, "Pasta dos cadastros gerados e do trabalho")->capture_default_str();
  app.add_option("--repeticoes", repeticoes, "Medidas de cada lado; vale a menor")->capture_default_str();
  app.add_option("--partes", partes, "Quais medições: fria, corte, quente")
      ->check(CLI::IsMember({"fria", "corte", "quente"}))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  try {
    std::printf("carga no inicio (uptime): %s; %u processadores\n", bench::carga().c_str(),
                std::thread::hardware_concurrency());
    for (const auto& p : partes) {
      if (p == "fria") fria(pasta, repeticoes);
      if (p == "corte") corte(pasta, repeticoes);
      if (p == "quente") quente(pasta, repeticoes);
      std::fflush(stdout);
    }
    std::printf("\ncarga no fim (uptime): %s\n", bench::carga().c_str());
  } catch (const std::exception& e) {
    std::cerr << "bench-downloads: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
