// The server under two attacks, measured side by side in one session on
// loopback:
//   - package uploads: the server's peak memory (VmHWM) for one upload and
//     for 8 at once (each retried after its Retry-After when refused 503),
//     next to the package's size;
//   - slow clients: 256 connections from one address that send part of a
//     request line and then nothing; the service to another address (answers
//     200 and their time) with and without them.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "apoio/apoio.h"
#include "apoio/pacote.h"

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

// Scans the process's status file for the kernel's high-water mark of resident memory. std::stod
// skips the padding and stops at the unit, so "VmHWM:  204800 kB" gives 204800 / 1024 = 200.0. A
// process that is gone yields 0, which the std::max in enviar ignores.
double pico_mb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) / 1024.0;
  return 0;
}
// Same parse on the memory resident now, which can fall again, unlike the peak. main prints it
// before the first upload as the baseline.
double atual_mb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::stod(l.substr(6)) / 1024.0;
  return 0;
}
// Writing 5 to clear_refs makes Linux set VmHWM back to the present resident size, not to zero.
// Memory the server still holds from an earlier upload therefore counts in the next peak.
void zerar_pico(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// A package close to the 20 MiB limit: a stored member of random bytes and
// deflated records that unpack to about 60 MB.
std::string pacote_grande(unsigned semente) {
  std::vector<apoio::MembroZip> m = {
      {"meta.json", R"({"nome": "Carga )" + std::to_string(semente) + R"(", "uf": "RS", "limite": 50, "cnaes": ["8011101"]})"},
      {"seguranca-rs.csv", "cnpj,razao_social\r\n11222333000181,Vigilancia Sul\r\n"}};
  // State of a xorshift generator, so the same semente gives the same bytes on each run. A zero
  // state would stay zero for good; the + 1 keeps semente 0 away from that.
  std::uint64_t x = semente * 2654435761u + 1;
  std::string aleatorio(16 * 1024 * 1024, '\0');
  for (auto& c : aleatorio) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  // Random bytes do not compress, so this member travels at its full 16 MiB. The records below are
  // runs of a single letter and shrink to very little: 400 x 150 KiB adds 58.6 MiB only once
  // unpacked.
  m.push_back({"relatorio.md", aleatorio, false});
  for (int i = 0; i < 400; ++i) {
    char nome[48];
    std::snprintf(nome, sizeof nome, "zondra/%014d.json", i);
    m.push_back({nome, std::string(150 * 1024, static_cast<char>('a' + i % 26))});
  }
  return apoio::zip_em_memoria(m);
}

struct Envios {
  double pico = 0;
  int recusas = 0;
  std::map<int, int> finais;
  double segundos = 0;
};

// Sends each package from its own thread while vigia samples the server's peak, and returns once
// each one has a final answer other than 503. The peak is reset first, so calls must not overlap
// on the same pid.
Envios enviar(unsigned short porta, int pid, const std::vector<std::string>& pacotes) {
  Envios e;
  // Guards e, which the senders and vigia write at the same time. It is held only for the update,
  // never across a request or a sleep, or the uploads would stop being simultaneous.
  std::mutex trava;
  zerar_pico(pid);
  std::atomic<bool> fim{false};
  std::thread vigia([&] {
    while (!fim) {
      double p = pico_mb(pid);
      {
        std::lock_guard<std::mutex> l(trava);
        e.pico = std::max(e.pico, p);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto inicio = Relogio::now();
  std::vector<std::thread> t;
  // The init capture binds to the vector's element itself, which outlives the threads because they
  // are joined below; no package is copied, however large.
  for (const auto& pacote : pacotes)
    t.emplace_back([&, &pacote = pacote] {
      for (;;) {
        auto r = apoio::pedir(porta, "POST", "/api/pesquisas/importar", pacote);
        if (r.status == 503) {
          {
            std::lock_guard<std::mutex> l(trava);
            ++e.recusas;
          }
          // A missing header counts as 1 s, and text that is not a number becomes 0 in atoi and is
          // raised to 1, so a refused sender never retries in a tight loop.
          int espera = std::atoi(r.cabecalho("Retry-After").value_or("1").c_str());
          std::this_thread::sleep_for(std::chrono::seconds(std::max(1, espera)));
          continue;
        }
        std::lock_guard<std::mutex> l(trava);
        ++e.finais[r.status];
        return;
      }
    });
  for (auto& x : t) x.join();
  // Taken before vigia is stopped, so its last 20 ms sleep is not counted. The waits after a 503
  // are.
  e.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  fim = true;
  vigia.join();
  // A last reading catches a peak reached after vigia's final sample; with all threads joined it
  // needs no lock.
  e.pico = std::max(e.pico, pico_mb(pid));
  return e;
}

struct Servico {
  int ok = 0, outros = 0;
  double mediana_ms = 0, pior_ms = 0;
};

Servico servir_outro(unsigned short porta, int n) {
  Servico s;
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto inicio = Relogio::now();
    auto r = apoio::pedir(porta, "GET", "/api/modo", {}, {}, true, "127.0.0.3");
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count());
    (r.status == 200 ? s.ok : s.outros)++;
  }
  std::sort(ms.begin(), ms.end());
  // For an even n this is the upper of the two middle values: with 50 samples, index 25.
  s.mediana_ms = ms[ms.size() / 2];
  s.pior_ms = ms.back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int paralelos = 8;
  std::string tela = (apoio::pasta_bin() / "quorvi-tela").string();
  CLI::App app{"Mede o servidor sob ataque: memoria com envios simultaneos e clientes lentos"};
  app.add_option("--envios", paralelos, "Envios de pacote ao mesmo tempo")->capture_default_str();
  app.add_option("--tela", tela, "Servidor medido (outro build, para comparar)")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  apoio::PastaTemporaria pasta;
  const unsigned short porta = apoio::porta_livre();
  apoio::Processo servidor(tela, apoio::argumentos_tela(porta, pasta.caminho(), pasta.caminho()),
                           {{"QUORVI_LOCAL", "1"}});
  // Nothing may be sent before this line appears, as the server is not known to be listening until
  // then.
  if (!servidor.esperar_saida("tela em http://")) {
    std::fprintf(stderr, "o servidor nao subiu: %s\n", servidor.erros().c_str());
    return 1;
  }
  std::vector<std::string> pacotes;
  for (int i = 0; i < paralelos; ++i) pacotes.push_back(pacote_grande(static_cast<unsigned>(i + 1)));
  const double mb_pacote = static_cast<double>(pacotes[0].size()) / (1024 * 1024);

  std::printf("servidor: %s\n== envios de pacote (%.1f MB cada, ~80 MB descompactados)\n", tela.c_str(), mb_pacote);
  std::printf("servidor parado: %.1f MB\n", atual_mb(servidor.pid()));
  // The single upload goes first: the reset keeps what the server still holds, so after the
  // parallel round this figure could start from a higher level.
  Envios um = enviar(porta, servidor.pid(), {pacotes[0]});
  Envios varios = enviar(porta, servidor.pid(), pacotes);
  // Lists the final answers in ascending status order, as in "7x200 1x413 ".
  auto finais = [](const Envios& e) {
    std::string s;
    for (auto [status, n] : e.finais) s += std::to_string(n) + "x" + std::to_string(status) + " ";
    return s;
  };
  std::printf("%-22s %10s %10s %12s %s\n", "", "pico MB", "segundos", "503 (volta)", "respostas");
  std::printf("%-22s %10.1f %10.1f %12d %s\n", "1 envio", um.pico, um.segundos, um.recusas, finais(um).c_str());
  std::printf("%-22s %10.1f %10.1f %12d %s\n", (std::to_string(paralelos) + " ao mesmo tempo").c_str(), varios.pico,
              varios.segundos, varios.recusas, finais(varios).c_str());
  std::printf("pico com %d / pico com 1: %.2f; pico com %d / bytes dos %d pacotes: %.2f\n", paralelos,
              varios.pico / um.pico, paralelos, paralelos, varios.pico / (mb_pacote * paralelos));

  std::printf("\n== clientes lentos: 256 conexoes de 127.0.0.2 paradas no meio da linha de pedido\n");
  Servico antes = servir_outro(porta, 50);
  std::vector<int> presas;
  for (int i = 0; i < 256; ++i) {
    int s = apoio::conectar(porta, "127.0.0.2");
    // The 11 bytes carry no line end, so the request line stays incomplete. MSG_NOSIGNAL turns a
    // send on a connection the server has closed into an error instead of a SIGPIPE that would end
    // the benchmark.
    if (s >= 0) ::send(s, "GET /api/mo", 11, MSG_NOSIGNAL);
    presas.push_back(s);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Servico durante = servir_outro(porta, 50);
  // Closed only after the second measurement, because the open sockets are the load being
  // measured. Failed connections were stored as negative values and are skipped.
  for (int s : presas)
    if (s >= 0) ::close(s);
  std::printf("%-22s %8s %8s %12s %10s\n", "127.0.0.3", "200", "outros", "mediana ms", "pior ms");
  std::printf("%-22s %8d %8d %12.2f %10.2f\n", "sem ataque", antes.ok, antes.outros, antes.mediana_ms, antes.pior_ms);
  std::printf("%-22s %8d %8d %12.2f %10.2f\n", "com 256 lentas", durante.ok, durante.outros, durante.mediana_ms,
              durante.pior_ms);
  return 0;
}
