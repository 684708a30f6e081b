// Exclusion list uploads against a server on loopback: the server's peak
// memory (VmHWM) for one list of about 18.6 MB, for 4 and for N (30 by
// default) sent at once (each retried after its Retry-After when refused 503), what it still
// holds afterwards, and the size of the library's "exclusoes" folder after
// the same list is sent 45 times. Each figure is printed beside the list's
// size; with --antes, a second server (another build) is measured the same
// way in the same run, and the ratios of the two are printed.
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

namespace {

namespace fs = std::filesystem;

// Uploads one large CSV to a running server in growing bursts and reads the server's memory from
// /proc meanwhile. main builds the list once and calls medir for each server binary. medir starts
// that server on a fresh folder and calls enviar for each burst, which resets the kernel's peak,
// uploads from parallel threads and returns the peak with the answers. The kernel keeps one peak
// per process, so the bursts must run one after another.
double campo_mb(int pid, const char* nome) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // Lines look like "VmHWM:   20480 kB": the name is cut off, stod skips the blanks and stops at
  // the unit, and 20480 / 1024 gives 20 MB.
  for (std::string l; std::getline(in, l);)
    if (l.rfind(nome, 0) == 0) return std::stod(l.substr(std::string(nome).size())) / 1024.0;
  return 0;
}
// On Linux, writing 5 to clear_refs sets VmHWM back to the current resident size, so a later
// reading does not show an earlier burst.
void zerar_pico(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// About 18.6 MB: a header and 750,000 punctuated CNPJs, one a line, of
// 730,000 companies (some listed by two establishments).
std::string lista_grande() {
  std::string s = "Cliente;CNPJ\r\n";
  char linha[64];
  for (int i = 0; i < 750'000; ++i) {
    // From i = 730,000 on the remainder starts again at 0 and the base repeats with branch 0002: i
    // = 0 gives 10.000.000/0001-00, i = 730,000 gives 10.000.000/0002-00. The largest base is
    // 15,109,993, so it keeps its eight digits.
    long long base = 10'000'000 + (i % 730'000) * 7;
    std::snprintf(linha, sizeof linha, "C%d;%02lld.%03lld.%03lld/%04d-%02d\r\n", i % 1000, base / 1000000,
                  (base / 1000) % 1000, base % 1000, 1 + i / 730'000, i % 100);
    s += linha;
  }
  return s;
}

// Result of one burst: pico is in MB, recusas counts each 503, repeats by the same thread
// included, and finais maps a final status to the number of uploads that ended with it.
struct Envios {
  double pico = 0;
  int recusas = 0;
  std::map<int, int> finais;
};

Envios enviar(unsigned short porta, int pid, const std::string& lista, int quantos, bool mesmo_nome) {
  Envios e;
  std::mutex trava;
  zerar_pico(pid);
  std::atomic<bool> fim{false};
  std::thread vigia([&] {
    while (!fim) {
      double p = campo_mb(pid, "VmHWM:");
      {
        std::lock_guard<std::mutex> l(trava);
        e.pico = std::max(e.pico, p);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::thread> t;
  for (int i = 0; i < quantos; ++i)
    t.emplace_back([&, i] {
      std::string alvo = "/api/exclusoes?nome=" + (mesmo_nome ? std::string("Clientes") : "Lista" + std::to_string(i));
      for (;;) {
        auto r = apoio::pedir(porta, "POST", alvo, lista);
        if (r.status == 503) {
          {
            std::lock_guard<std::mutex> l(trava);
            ++e.recusas;
          }
          int espera = std::atoi(r.cabecalho("Retry-After").value_or("1").c_str());
          // Waits at least one second, also when the header is 0 or not a number (atoi gives 0),
          // so refused senders do not retry in a tight loop.
          std::this_thread::sleep_for(std::chrono::seconds(std::max(1, espera)));
          continue;
        }
        std::lock_guard<std::mutex> l(trava);
        ++e.finais[r.status];
        return;
      }
    });
  for (auto& x : t) x.join();
  // Set only once the senders are joined, so the watcher covers the whole burst; without it the
  // join below would not return.
  fim = true;
  vigia.join();
  // Both sides are joined, so e needs no lock here; this reading catches a rise since the
  // watcher's last sample.
  e.pico = std::max(e.pico, campo_mb(pid, "VmHWM:"));
  return e;
}

std::uintmax_t bytes_em(const fs::path& pasta) {
  std::uintmax_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(pasta, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// trinta holds the burst of --muitos uploads, whatever that number is; parado and depois are
// resident sizes, um, quatro and trinta are peaks.
struct Medidas {
  double parado = 0, um = 0, quatro = 0, trinta = 0, depois = 0, pasta_mb = 0;
  std::string respostas;
};

Medidas medir(const std::string& tela, const std::string& lista, int em_serie, int muitos) {
  apoio::PastaTemporaria pasta;
  const unsigned short porta = apoio::porta_livre();
  apoio::Processo servidor(tela, apoio::argumentos_tela(porta, pasta.caminho(), pasta.caminho()),
                           {{"QUORVI_LOCAL", "1"}, {"QUORVI_CONEXOES_POR_ENDERECO", "256"}});
  if (!servidor.esperar_saida("tela em http://"))
    throw std::runtime_error("o servidor nao subiu: " + servidor.erros());
  Medidas m;
  m.parado = campo_mb(servidor.pid(), "VmRSS:");
  auto respostas = [](const Envios& e) {
    std::string s;
    for (auto [status, n] : e.finais) s += std::to_string(n) + "x" + std::to_string(status) + " ";
    return s + "(" + std::to_string(e.recusas) + " vezes 503)";
  };
  Envios um = enviar(porta, servidor.pid(), lista, 1, false);
  Envios quatro = enviar(porta, servidor.pid(), lista, 4, false);
  Envios trinta = enviar(porta, servidor.pid(), lista, muitos, true);
  m.um = um.pico;
  m.quatro = quatro.pico;
  m.trinta = trinta.pico;
  // Read before the serial uploads, so it shows what the three bursts left in memory.
  m.depois = campo_mb(servidor.pid(), "VmRSS:");
  for (int i = 0; i < em_serie; ++i) enviar(porta, servidor.pid(), lista, 1, true);
  m.pasta_mb = static_cast<double>(bytes_em(pasta / "pesquisas" / "exclusoes")) / (1024 * 1024);
  m.respostas = "1: " + respostas(um) + "; 4: " + respostas(quatro) + "; " + std::to_string(muitos) + ": " + respostas(trinta);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tela = (apoio::pasta_bin() / "quorvi-tela").string();
  std::string antes;
  int em_serie = 45;
  int muitos = 30;
  CLI::App app{"Mede a memoria do servidor ao receber listas de exclusao grandes"};
  app.add_option("--tela", tela, "Servidor medido")->capture_default_str();
  app.add_option("--antes", antes, "Outro servidor (outro build), medido ao lado para comparar");
  app.add_option("--em-serie", em_serie, "Envios da mesma lista, um depois do outro, antes de medir a pasta")
      ->capture_default_str();
  app.add_option("--muitos", muitos, "Envios da mesma lista ao mesmo tempo na terceira medida")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  const std::string lista = lista_grande();
  const double mb = static_cast<double>(lista.size()) / (1000 * 1000);
  std::printf("lista: %.1f MB, 750.000 CNPJs de 730.000 empresas\n", mb);
  std::vector<std::pair<std::string, Medidas>> medidos;
  // antes must go in first: the ratios at the end take index 0 as antes and index 1 as tela.
  if (!antes.empty()) medidos.emplace_back(antes, medir(antes, lista, em_serie, muitos));
  medidos.emplace_back(tela, medir(tela, lista, em_serie, muitos));
  std::printf("%-10s %8s %8s %8s %8s %8s %12s\n", "MB", "parado", "1 envio", "4 juntos", "N juntos", "depois",
              "pasta");
  for (const auto& [nome, m] : medidos) {
    std::printf("%-10s %8.1f %8.1f %8.1f %8.1f %8.1f %12.1f  %s\n", fs::path(nome).parent_path().filename().c_str(),
                m.parado, m.um, m.quatro, m.trinta, m.depois, m.pasta_mb, nome.c_str());
    std::printf("%-10s pico de 1 / tamanho da lista: %.2f; pico de N / pico de 1: %.2f; %s\n", "", m.um / mb,
                m.trinta / m.um, m.respostas.c_str());
  }
  if (medidos.size() == 2) {
    const Medidas &a = medidos[0].second, &d = medidos[1].second;
    // A ratio above 1 means tela used less: 200 MB against 50 MB prints 4.0x.
    std::printf("antes / agora: pico de 1 %.1fx, de 4 %.1fx, de N %.1fx, memoria depois %.1fx, pasta %.1fx\n",
                a.um / d.um, a.quatro / d.quatro, a.trinta / d.trinta, a.depois / d.depois, a.pasta_mb / d.pasta_mb);
  }
  return 0;
}
