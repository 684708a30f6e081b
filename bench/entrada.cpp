// bench-entrada: sign-in against the real hosted server (quorvi-tela, by
// default the one beside this program; --tela names another, such as an
// older build, to compare). Measured side by side in one session:
//   - the latency of a signed-in request (GET /api/sessao) alone, and while
//     8 threads keep sending sign-ins with wrong passwords;
//   - the time of a refused sign-in for an e-mail that has an account and for
//     one that has none.
// The flood signs in to accounts that exist (made through POST /api/usuarios
// first), with wrong passwords, each attempt from another client address
// (X-Forwarded-For from a loopback peer, as behind a local proxy) and no
// account tried more than 9 times, so the limit on failed sign-ins does not
// cut the flood short: every attempt costs a derivation, on any server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "prospeccao/comum/http.h"

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;
using namespace prospeccao;

namespace {

// These reach the server through its environment and are then used by main to sign in, so both
// uses must share the same constants.
constexpr const char* EMAIL = "gestao@bench.com.br";
constexpr const char* SENHA = "senha-do-bench-1";

// Binding with port 0 lets the kernel choose a free port, and getsockname reads back which one.
// The socket is closed so the server can bind that port itself.
unsigned short porta_livre() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The hosted server on its own folders, until destruction.
class Servidor {
 public:
  // Starts the server as a child and returns only once it answers, so whoever holds a Servidor can
  // send requests at once.
  Servidor(const fs::path& tela, const fs::path& pasta, unsigned short porta) : porta_(porta) {
    fs::create_directories(pasta / "web");
    std::fflush(stdout);  // the child must not write our buffered lines again
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork falhou");
    // The child drops any QUORVI_LOCAL inherited from the shell, so the caller's environment
    // cannot change the mode measured. Its stdout is discarded so it does not mix with the
    // results, while stderr stays visible.
    if (pid_ == 0) {
      ::unsetenv("QUORVI_LOCAL");
      ::setenv("QUORVI_ADMIN_EMAIL", EMAIL, 1);
      ::setenv("QUORVI_ADMIN_SENHA", SENHA, 1);
      std::freopen("/dev/null", "w", stdout);
      std::vector<std::string> a = {tela.string(), "--host", "127.0.0.1", "--porta",
                                    std::to_string(porta), "--web", (pasta / "web").string(),
                                    "--csv", (pasta / "nao-existe.csv").string(), "--revisao",
                                    (pasta / "revisao.json").string(), "--pesquisas",
                                    (pasta / "pesquisas").string(), "--cache",
                                    (pasta / "cache").string()};
      std::vector<char*> av;
      for (auto& s : a) av.push_back(s.data());
      av.push_back(nullptr);
      ::execv(av[0], av.data());
      ::_exit(127);
    }
    // Polls every 50 ms for up to 30 s. Until the server listens, requests throw; those exceptions
    // only mean "not yet" and are swallowed.
    auto limite = Relogio::now() + std::chrono::seconds(30);
    while (Relogio::now() < limite) {
      try {
        if (pedir("GET", "/api/modo").status == 200) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("o servidor nao subiu");
  }
  // Waits for the process to end, not just for the signal to be sent, so the server no longer
  // writes to its folders when main removes them.
  ~Servidor() {
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }

  // Called from many threads at once: it reads only porta_ and builds its own options on each
  // call. Keep it free of shared state, or the flood would need a lock that distorts the
  // latencies.
  http::Resposta pedir(const std::string& metodo, const std::string& alvo,
                       const std::string& corpo = {},
                       std::vector<std::pair<std::string, std::string>> cabecalhos = {}) const {
    http::Opcoes o;
    o.cabecalhos = std::move(cabecalhos);
    o.tempo_limite = std::chrono::seconds(60);
    return http::requisitar(metodo, "http://127.0.0.1:" + std::to_string(porta_) + alvo, corpo, o);
  }

 private:
  unsigned short porta_;
  pid_t pid_ = -1;
};

double ms_desde(Relogio::time_point t) {
  return std::chrono::duration<double, std::milli>(Relogio::now() - t).count();
}

// All zeros when there were no samples, which is why main tests a median before dividing by it.
struct Resumo {
  double mediana = 0, p99 = 0, pior = 0;
  std::size_t n = 0;
};
// Takes its own copy because it sorts.
Resumo resumir(std::vector<double> v) {
  Resumo r;
  if (v.empty()) return r;
  std::sort(v.begin(), v.end());
  r.n = v.size();
  r.mediana = v[v.size() / 2];
  // The index is n * 99 / 100, capped at the last element. With 200 samples it is 198, the second
  // worst; with 100 or fewer it is the last one, so p99 equals the worst.
  r.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  r.pior = v.back();
  return r;
}

void mostrar(const char* o_que, const Resumo& r) {
  std::printf("%s: mediana %.1f ms, p99 %.1f ms, pior %.1f ms (%zu pedidos)\n", o_que, r.mediana,
              r.p99, r.pior, r.n);
}

std::string cliente(int a, int b) {
  return "10." + std::to_string(a % 256) + "." + std::to_string((b / 256) % 256) + "." +
         std::to_string(b % 256);
}

// The values go into the JSON unescaped, so they must hold no quotes or backslashes.
std::string corpo_entrada(const std::string& email, const std::string& senha) {
  return "{\"email\": \"" + email + "\", \"senha\": \"" + senha + "\"}";
}

// The one-minute average, or 0 when the system gives none.
double carga() {
  double c[1] = {0};
  return getloadavg(c, 1) > 0 ? c[0] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tela = (fs::read_symlink("/proc/self/exe").parent_path() / "quorvi-tela").string();
  double segundos = 5;
  int threads = 8, amostras = 9;
  CLI::App app{"Mede a entrada: pedidos com sessao durante uma enxurrada de entradas erradas, e "
               "o tempo de entrada para e-mail conhecido e desconhecido"};
  app.add_option("--tela", tela, "Servidor a medir")->capture_default_str();
  app.add_option("--segundos", segundos, "Duracao de cada medida de latencia")->capture_default_str();
  app.add_option("--threads", threads, "Threads da enxurrada")->capture_default_str();
  app.add_option("--amostras", amostras, "Entradas medidas de cada tipo")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char modelo[] = "/tmp/quorvi-bench-entrada-XXXXXX";
  if (!::mkdtemp(modelo)) return 1;
  const fs::path pasta = modelo;
  int status = 0;
  try {
    std::printf("servidor: %s\ncarga da maquina no inicio: %.1f (2 nucleos)\n", tela.c_str(), carga());
    Servidor s(tela, pasta, porta_livre());
    auto entrada = s.pedir("POST", "/api/login", corpo_entrada(EMAIL, SENHA),
                           {{"Content-Type", "application/json"}, {"X-Forwarded-For", "10.255.0.1"}});
    std::string cookie;
    // Keeps only the name and value, dropping the attributes: "s=abc; Path=/" becomes "s=abc".
    // Both spellings are accepted because the names are compared exactly.
    for (const auto& [k, v] : entrada.cabecalhos)
      if (k == "Set-Cookie" || k == "set-cookie") cookie = v.substr(0, v.find(';'));
    if (entrada.status != 200 || cookie.empty()) throw std::runtime_error("a gestao nao entrou");

    // Accounts for the flood; a server that refuses more attempts than that
    // would end the measurement with a figure that means nothing.
    const int contas = 32;
    // Each account must really be created, or the flood would aim at unknown e-mails. The
    // manager's cookie authorises the calls.
    for (int i = 0; i < contas; ++i) {
      auto r = s.pedir("POST", "/api/usuarios",
                       corpo_entrada("alvo" + std::to_string(i) + "@bench.com.br", "senha-certa-123"),
                       {{"Content-Type", "application/json"}, {"Cookie", cookie}});
      if (r.status != 201) throw std::runtime_error("acesso nao criado: " + r.corpo);
    }

    // Sends requests one at a time until the time is up, so the number of samples depends on the
    // latency itself. Any answer but 200 aborts the benchmark, since a refused request would give
    // a misleading time.
    auto medir_sessao = [&] {
      std::vector<double> v;
      auto fim = Relogio::now() + std::chrono::duration<double>(segundos);
      while (Relogio::now() < fim) {
        auto t = Relogio::now();
        auto r = s.pedir("GET", "/api/sessao", {}, {{"Cookie", cookie}});
        if (r.status != 200) throw std::runtime_error("sessao perdida: " + std::to_string(r.status));
        v.push_back(ms_desde(t));
      }
      return resumir(v);
    };

    // The baseline has to come before the flood starts.
    Resumo sozinho = medir_sessao();
    std::atomic<bool> parar{false};
    std::atomic<long> recusadas{0}, retidas{0}, proxima{0};
    std::vector<std::thread> enxurrada;
    for (int t = 0; t < threads; ++t)
      enxurrada.emplace_back([&, t] {
        for (int k = 0; !parar; ++k) {
          // One counter shared by all threads hands out the attempts. n % 32 picks the account, so
          // alvo0 gets n = 0, 32, ... 256, exactly nine attempts, and n = 288 ends the thread. k
          // counts within the thread and gives each attempt its own address.
          long n = proxima++;
          if (n >= 9L * contas) break;  // each account stays under the limit
          try {
            auto r = s.pedir("POST", "/api/login",
                             corpo_entrada("alvo" + std::to_string(n % contas) + "@bench.com.br",
                                           "errada-123"),
                             {{"Content-Type", "application/json"},
                              {"X-Forwarded-For", cliente(t, k)}});
            // Sorts the answers into those that were checked and refused, and those held back by
            // the limit. A request that throws has used up its number and is counted in neither;
            // letting the exception leave the thread would end the program.
            if (r.status == 401) ++recusadas;
            if (r.status == 429) ++retidas;
          } catch (const std::exception&) {
          }
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood is under way
    Resumo durante = medir_sessao();
    parar = true;
    // Joined before the next part, so the refused sign-ins are timed without the flood's load and
    // the counters are final when printed.
    for (auto& t : enxurrada) t.join();

    std::vector<double> conhecido, desconhecido;
    // The two kinds alternate within each turn, so a drift in the machine's load touches both
    // alike. The known e-mail is the same each time and collects all the failures, nine by
    // default, while each unknown one is new.
    for (int i = 0; i < amostras; ++i) {
      auto t = Relogio::now();
      s.pedir("POST", "/api/login", corpo_entrada(EMAIL, "errada-123"),
              {{"Content-Type", "application/json"}, {"X-Forwarded-For", cliente(200, i)}});
      conhecido.push_back(ms_desde(t));
      t = Relogio::now();
      s.pedir("POST", "/api/login", corpo_entrada("ninguem-" + std::to_string(i) + "@bench.com.br", "errada-123"),
              {{"Content-Type", "application/json"}, {"X-Forwarded-For", cliente(201, i)}});
      desconhecido.push_back(ms_desde(t));
    }
    Resumo rc = resumir(conhecido), rd = resumir(desconhecido);

    mostrar("pedido com sessao, sozinho", sozinho);
    mostrar(("pedido com sessao, durante enxurrada de " + std::to_string(threads) + " threads").c_str(),
            durante);
    std::printf("  entradas erradas respondidas durante a medida: %ld (429: %ld)\n",
                recusadas.load(), retidas.load());
    // Once the 288 attempts are handed out the threads stop, so part of the second measurement may
    // have run without load and its ratio would look too good. Shorten --segundos if this appears.
    if (proxima >= 9L * contas)
      std::printf("  aviso: as contas da enxurrada se esgotaram antes do fim da medida\n");
    // With medians of 2 ms alone and 6 ms under the flood this prints 3.0.
    std::printf("  razao das medianas durante/sozinho: %.1f\n",
                sozinho.mediana > 0 ? durante.mediana / sozinho.mediana : 0.0);
    mostrar("entrada recusada, e-mail com acesso", rc);
    mostrar("entrada recusada, e-mail sem acesso", rd);
    // Near 1 means both refusals take equally long. Medians of 100 ms with an account and 5 ms
    // without would print 0.05, a gap that tells a caller which e-mails exist.
    std::printf("  razao das medianas sem/com acesso: %.2f\n",
                rc.mediana > 0 ? rd.mediana / rc.mediana : 0.0);
    std::printf("carga da maquina no fim: %.1f\n", carga());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "erro: %s\n", e.what());
    // Recorded instead of returned, so the temporary folder is removed on failure too. By then the
    // server has been stopped, as s belongs to the try block.
    status = 1;
  }
  // With an error code remove_all does not throw, so a failed clean-up leaves the exit status as
  // it was.
  std::error_code ec;
  fs::remove_all(pasta, ec);
  return status;
}
