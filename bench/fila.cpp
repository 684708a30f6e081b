// bench-fila: the server's request costs under load, next to nginx serving
// the same answer bytes, both on loopback and measured by wrk in one session:
//   - GET /api/empresas for queues of 50, 300 and 3,000 companies (nginx
//     serves the answer the server gave, saved to a file);
//   - POST /api/revisao with distinct CNPJs (nginx answers {"ok": true});
//   - GET /api/modo (nginx answers {"local": true});
//   - the server's peak memory in each phase, and under 400 simultaneous
//     queue reads (with the default connection limit and with room for all).
// Both sides close the connection after each answer (the server speaks
// HTTP/1.0; nginx runs with keepalive_timeout 0), so each request pays the
// same connect and close.
//
// After the review phase every CNPJ of the queue must be in the reviews file
// (wrk's threads walk the queue in turns and all answers were 200), and a
// check of its own sends reviews from 16 threads, each owning its CNPJs, and
// compares the file with the last acknowledged note of every CNPJ.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rodada/exportar.h"

namespace fs = std::filesystem;
using namespace prospeccao;

namespace {

// Builds a library of made-up searches on disk, starts the server and nginx, and runs the same wrk
// script against each in turn, printing one table row per pair. medir is the core: it runs wrk,
// reads the RESULTADO line that the Lua scripts print at the end, and charges the CPU time used to
// the requests. The phases share one server process, so their order matters: each opens the queue
// it needs and resets the memory peak before its load. Failures throw to the catch in main and
// exit with 1, while a missed target only changes the printed text.
const std::vector<int> TAMANHOS = {50, 300, 3000};

// Used both as the folder name and as the id in the index, so the two must come from here. main
// asks for sizes 50, 300 and 3000 by number, so dropping one from TAMANHOS breaks it.
std::string id_da_fila(int n) { return "fila-" + std::to_string(n) + "-rs-20260101000000"; }
// Always 14 digits and distinct for each i in these queues: i = 0 gives 10000000000191, i = 2999
// gives 10000002999191. The same i gives the same CNPJ in every queue.
std::string cnpj_de(int i) { return std::to_string(10000000000000LL + 1000LL * i + 191); }

// A company with every field filled, as a long real run writes them.
Registro empresa(int i) {
  // The number goes into the names, phone and e-mail so that rows differ; 1000 + i % 9000 keeps
  // the phone's last part at four digits.
  const std::string n = std::to_string(i);
  return {{"cnpj", cnpj_de(i)},
          {"razao_social", "EMPRESA DE VIGILÂNCIA E SEGURANÇA PATRIMONIAL SUL " + n + " LTDA"},
          {"nome_fantasia", "GUARDIÃO SUL SEGURANÇA " + n},
          {"cnae", "8011101"},
          {"cnae_descricao", "Atividades de vigilância e segurança privada"},
          {"situacao", "ATIVA"},
          {"data_situacao", "2005-11-03"},
          {"data_inicio", "1998-04-17"},
          {"capital_social", "150000.00"},
          {"porte", "DEMAIS"},
          {"uf", "RS"},
          {"municipio", "PORTO ALEGRE"},
          {"endereco", "AVENIDA IPIRANGA, 6681, SALA 301, PARTENON, 90619-900"},
          {"telefone", "(51) 3333-" + std::to_string(1000 + i % 9000)},
          {"email", "contato" + n + "@guardiaosul.com.br"},
          {"socio_nome", "MARIA APARECIDA DA SILVA SOUZA"},
          {"socio_qualificacao", "Sócio-Administrador"},
          {"aderencia", "alta"},
          {"aderencia_motivo",
           "Vigilância patrimonial com equipe própria em escala 12x36; controle de ponto e "
           "de postos é o dia a dia da operação"},
          {"produto", "Quorvi Pessoval"}};
}

exportar::Fontes fontes() {
  exportar::Fontes f;
  // Set first, because the three sources below copy it.
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  const std::string base = "https://espelho-cnpj.dadosabertos.org/arquivos/2026-09-14/";
  f.estabelecimento = {base + "Estabelecimentos*.zip", f.coletado_em, "alta", "cadastro publico"};
  f.empresa = {base + "Empresas*.zip", f.coletado_em, "alta", "cadastro publico"};
  f.socio = {base + "Socios*.zip", f.coletado_em, "media", "cadastro publico"};
  return f;
}

// A library with one search per queue size.
void preparar_biblioteca(const fs::path& raiz) {
  Json pesquisas = Json::array();
  for (int n : TAMANHOS) {
    std::vector<Registro> linhas;
    for (int i = 0; i < n; ++i) linhas.push_back(exportar::linha_csv(empresa(i), fontes()));
    exportar::gravar_csv(raiz / id_da_fila(n) / "seguranca-rs.csv", linhas);
    pesquisas.push_back({{"id", id_da_fila(n)},
                         {"nome", "Fila de " + std::to_string(n)},
                         {"uf", "RS"},
                         {"limite", n},
                         {"cnaes", {"8011101"}},
                         {"portes", {"03", "05"}},
                         {"empresas", n},
                         {"situacao", "pronta"},
                         {"criado_em", "2026-01-01T00:00:00+00:00"}});
  }
  // The index starts with the queue of 50 open. main calls this function before it starts the
  // server, so the library is complete by then.
  apoio::escrever(raiz / "indice.json", json_arquivo(Json{{"aberta", id_da_fila(50)}, {"pesquisas", pesquisas}}));
}

// CPU time (user and system) of a process and its children alive, in ms.
double cpu_ms(int pid) {
  double total = 0;
  std::vector<int> pids = {pid};
  // The list grows while it is walked, since children are appended below and visited in turn. An
  // index is used because push_back may invalidate iterators. This is how the work of nginx's
  // workers is counted from the pid of its master.
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::ifstream st("/proc/" + std::to_string(pids[i]) + "/stat");
    std::string linha;
    std::getline(st, linha);
    // The command name stands in parentheses and may itself hold spaces or a ")", so fields are
    // counted from the last one.
    auto fecha = linha.rfind(')');
    // The stat file of a process that has ended reads as an empty line; it adds nothing.
    if (fecha == std::string::npos) continue;
    std::istringstream in(linha.substr(fecha + 2));
    std::vector<std::string> campos;
    for (std::string c; in >> c;) campos.push_back(c);
    // After the name, campos[0] is the state, field 3 of the stat line, so 11 and 12 are fields 14
    // and 15: user and system time in clock ticks. At 100 ticks a second, 30 + 20 ticks give 500
    // ms.
    if (campos.size() > 12) total += (std::stod(campos[11]) + std::stod(campos[12])) * 1000.0 / ::sysconf(_SC_CLK_TCK);
    std::ifstream filhos("/proc/" + std::to_string(pids[i]) + "/task/" + std::to_string(pids[i]) + "/children");
    for (int f; filhos >> f;) pids.push_back(f);
  }
  return total;
}

// One wrk run. pedidos includes the answers counted in nao_2xx, while por_segundo leaves them out.
struct Carga {
  double por_segundo = 0;  // 2xx answers per second
  double p99_ms = 0;
  double cpu_ms = 0;       // CPU of the measured process per answer
  long long pedidos = 0, nao_2xx = 0, erros_socket = 0;
  std::vector<long long> por_thread;  // requests made by each wrk thread
};

// Appended to both request scripts. setup runs once per thread before the load and numbers the
// threads from 0, since #threads is read before the insert; done runs once at the end. The order
// of the numbers in the RESULTADO line must match the reads in medir, with the durations in
// microseconds and the per-thread counts last.
const char* LUA_FIM = R"(
local threads = {}
setup = function(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end
done = function(summary, latency, requests)
  local e = summary.errors
  local contagens = ""
  for _, t in ipairs(threads) do contagens = contagens .. " " .. tostring(t:get("feitos") or 0) end
  io.write(string.format("RESULTADO %d %d %d %d %d%s\n", summary.requests, summary.duration,
    latency:percentile(99), e.status, e.connect + e.read + e.write + e.timeout, contagens))
end
)";

// feitos has to stay a global, because done reads it from outside the thread with t:get. It counts
// requests made, not answers received, so it can run ahead of the answers.
const char* LUA_GET = R"(
feitos = 0
request = function()
  feitos = feitos + 1
  return wrk.format("GET", wrk.path, {["Connection"] = "close"})
end
)";

// Each wrk thread walks the queue's CNPJs in turns with the others.
const char* LUA_REVISAO = R"(
local cnpjs = {}
feitos = 0
init = function(args)
  for linha in io.lines(args[1]) do table.insert(cnpjs, linha) end
  nthreads = tonumber(args[2])
end
request = function()
  local i = (id + feitos * nthreads) % #cnpjs + 1
  feitos = feitos + 1
  local corpo = '{"cnpj": "' .. cnpjs[i] .. '", "status": "apta", "nota": "wrk ' .. id .. '-' .. feitos .. '"}'
  return wrk.format("POST", "/api/revisao", {["Connection"] = "close", ["Content-Type"] = "application/json"}, corpo)
end
)";

// Runs one load and returns its figures. pid is the process whose CPU is charged, and it must be
// the one listening on porta. Throws when wrk fails or prints no RESULTADO line.
Carga medir(int pid, const fs::path& scripts, const std::string& roteiro, unsigned short porta,
            const std::string& caminho, int conexoes, int segundos, int threads,
            const std::vector<std::string>& args_lua = {}) {
  // Taken right before and right after wrk, so CPU spent in earlier phases is subtracted out.
  const double cpu_antes = cpu_ms(pid);
  std::vector<std::string> args = {"-t" + std::to_string(threads), "-c" + std::to_string(conexoes),
                                   "-d" + std::to_string(segundos) + "s", "--timeout", "30s", "-s",
                                   (scripts / roteiro).string(),
                                   "http://127.0.0.1:" + std::to_string(porta) + caminho};
  if (!args_lua.empty()) {
    // wrk hands what follows "--" to the script's init, where the first value arrives as args[1]
    // and the second as args[2].
    args.push_back("--");
    args.insert(args.end(), args_lua.begin(), args_lua.end());
  }
  auto r = apoio::executar("/usr/bin/wrk", args, {}, std::chrono::seconds(segundos + 120));
  const double cpu = cpu_ms(pid) - cpu_antes;
  auto pos = r.saida.find("RESULTADO ");
  if (r.status != 0 || pos == std::string::npos)
    throw std::runtime_error("wrk falhou (" + std::to_string(r.status) + "): " + r.saida + r.erros);
  // wrk prints its own report as well, so reading starts just past the mark; 10 is the length of
  // "RESULTADO " with its space.
  std::istringstream in(r.saida.substr(pos + 10));
  long long pedidos, duracao_us, p99_us, status, socket;
  in >> pedidos >> duracao_us >> p99_us >> status >> socket;
  Carga c;
  c.pedidos = pedidos;
  c.nao_2xx = status;
  c.erros_socket = socket;
  // Uses the duration wrk measured, not the one asked for: 50,000 requests with 100 refused in
  // 5,000,000 us give 49,900 / 5 = 9,980 a second.
  c.por_segundo = (pedidos - status) / (duracao_us / 1e6);
  c.p99_ms = p99_us / 1000.0;
  // Divides by all requests, refused ones too, and gives 0 for a run without requests: 2,000 ms
  // over 50,000 requests is 0.04 ms each.
  c.cpu_ms = pedidos ? cpu / pedidos : 0;
  // The rest of the line holds one count per thread, so the read runs until no number is left.
  for (long long v; in >> v;) c.por_thread.push_back(v);
  return c;
}

// Peak resident memory of a process since the last reset, in MB.
double pico_mb(int pid) {
  // Reads this pid alone, without its children, unlike cpu_ms; a process that is gone gives 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) / 1024.0;
  return 0;
}
// Call it before the load of a phase, or pico_mb may still report the peak of an earlier one.
void zerar_pico(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Tries up to 200 times with 25 ms between, so about 5 seconds of waiting before it gives up. It
// is used for nginx, while the server is awaited by its printed line.
bool esperar_porta(unsigned short porta) {
  for (int i = 0; i < 200; ++i) {
    int s = apoio::conectar(porta);
    if (s >= 0) {
      ::close(s);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

std::string conf_nginx(const fs::path& d, unsigned short porta) {
  // default_type applies to the queue files only because their location empties the types table;
  // otherwise the .json extension could choose the type.
  const std::string json = "default_type \"application/json; charset=utf-8\"; add_header Cache-Control no-store;";
  // With "daemon off" nginx stays in the foreground, so the pid held by main is the master and its
  // workers are its children, as cpu_ms needs. The temporary folders, log and pid file lie under
  // d, so the system's own folders are not needed for them.
  return "daemon off;\nworker_processes 2;\npid " + (d / "nginx.pid").string() +
         ";\nerror_log " + (d / "erro.log").string() +
         " warn;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  keepalive_timeout 0;\n"
         "  client_body_temp_path " + (d / "t1").string() + ";\n  proxy_temp_path " + (d / "t2").string() +
         ";\n  fastcgi_temp_path " + (d / "t3").string() + ";\n  uwsgi_temp_path " + (d / "t4").string() +
         ";\n  scgi_temp_path " + (d / "t5").string() + ";\n  server {\n    listen 127.0.0.1:" +
         std::to_string(porta) + ";\n    root " + (d / "raiz").string() + ";\n" +
         "    location = /api/modo { " + json + " return 200 '{\"local\": true}'; }\n" +
         "    location = /api/revisao { " + json + " return 200 '{\"ok\": true}'; }\n" +
         "    location /fila/ { types { } " + json + " }\n  }\n}\n";
}

// s is the server and n is nginx; the ratio is s over n, so 0.50x means half of nginx's rate. The
// peak is the server's alone.
void linha_tabela(const std::string& o_que, std::size_t bytes, const Carga& s, const Carga& n,
                  double pico) {
  std::printf("%-26s %9zu | %8.0f %8.2f %7.3f | %8.0f %8.2f %7.3f | %6.2fx | %7.1f\n", o_que.c_str(), bytes,
              s.por_segundo, s.p99_ms, s.cpu_ms, n.por_segundo, n.p99_ms, n.cpu_ms,
              s.por_segundo / n.por_segundo, pico);
}

// An empty string means a run without errors; main tests for that before printing.
std::string carga_ok(const Carga& c) {
  return c.erros_socket || c.nao_2xx ? " (" + std::to_string(c.nao_2xx) + " nao-2xx, " +
                                           std::to_string(c.erros_socket) + " erros de socket)"
                                     : "";
}

std::string meta(bool ok) { return ok ? "ok" : "NAO ATINGIDA"; }

// Reviews from `threads` threads, each owning the CNPJs i = t (mod threads)
// and sending one at a time; gives the last acknowledged note per CNPJ.
std::map<std::string, std::string> revisoes_conferidas(unsigned short porta, int empresas, int threads,
                                                       int segundos, long long& enviadas) {
  // One map per thread, each written only by its owner, so no lock is needed; they are read after
  // the joins.
  std::vector<std::map<std::string, std::string>> ultimas(threads);
  std::atomic<long long> total{0};
  auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      for (long long k = 0; std::chrono::steady_clock::now() < fim; ++k) {
        // Steps through the thread's own share. With 3000 companies and 16 threads a share has
        // 187: t = 3 and k = 188 give 3 + 16 * 1 = 19. empresas must not be below threads, or the
        // remainder would divide by zero.
        int i = t + threads * static_cast<int>(k % (empresas / threads));
        const std::string nota = "conferencia " + std::to_string(t) + "-" + std::to_string(k);
        // The thread waits for the answer before its next review, and no other thread here uses
        // this CNPJ, so its reviews cannot overtake one another.
        auto r = apoio::pedir(porta, "POST", "/api/revisao",
                              json_linha(Json{{"cnpj", cnpj_de(i)}, {"status", "revisar"}, {"nota", nota}}));
        ++total;
        // Only a 200 counts as acknowledged; other answers still add to the total sent.
        if (r.status == 200) ultimas[t][cnpj_de(i)] = nota;
      }
    });
  }
  for (auto& th : ts) th.join();
  enviadas = total;
  std::map<std::string, std::string> todas;
  // insert keeps the first value of a repeated key, which loses nothing here because the shares do
  // not overlap.
  for (auto& m : ultimas) todas.insert(m.begin(), m.end());
  return todas;
}

}  // namespace

int main(int argc, char** argv) {
  int segundos = 5, conexoes = 16, threads_wrk = 2;
  std::string pasta = "/tmp/quorvi-bench/fila";
  CLI::App app{"Mede o servidor sob carga (wrk) ao lado do nginx servindo os mesmos bytes"};
  app.add_option("--segundos", segundos, "Duração de cada medida")->capture_default_str();
  app.add_option("--conexoes", conexoes, "Conexões simultâneas do wrk")->capture_default_str();
  app.add_option("--threads", threads_wrk, "Threads do wrk")->capture_default_str();
  app.add_option("--pasta", pasta, "Pasta de trabalho (apagada e refeita)")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  try {
    const fs::path trab = pasta;
    // Clears what an earlier run left, so that old reviews or logs do not enter the figures.
    fs::remove_all(trab);
    const fs::path bib = trab / "pesquisas", nginx = trab / "nginx", scripts = trab / "lua";
    preparar_biblioteca(bib);
    for (auto s : {"t1", "t2", "t3", "t4", "t5", "raiz/fila"}) fs::create_directories(nginx / s);
    apoio::escrever(scripts / "get.lua", std::string(LUA_GET) + LUA_FIM);
    apoio::escrever(scripts / "revisao.lua", std::string(LUA_REVISAO) + LUA_FIM);
    {
      // The block closes the file, and so flushes it, before wrk reads it. The CNPJs are those of
      // the queue of 3000.
      std::ofstream lista(scripts / "cnpjs-3000.txt");
      for (int i = 0; i < 3000; ++i) lista << cnpj_de(i) << "\n";
    }
    // nginx's workers may run as another user: everything they serve is readable.
    for (fs::path p = nginx; p != p.root_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    const unsigned short porta = apoio::porta_livre(), porta_nginx = apoio::porta_livre();
    apoio::escrever(nginx / "nginx.conf", conf_nginx(nginx, porta_nginx));
    // wrk is one address: the cap per address is the whole limit here.
    apoio::Processo servidor(apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta, trab, trab),
                             {{"QUORVI_LOCAL", "1"}, {"QUORVI_CONEXOES_POR_ENDERECO", "256"}});
    if (!servidor.esperar_saida("tela em http://")) throw std::runtime_error("o servidor nao subiu: " + servidor.erros());
    // -e gives nginx a log for errors that occur before it has read error_log from the
    // configuration.
    apoio::Processo ng("/usr/sbin/nginx", {"-p", nginx.string(), "-e", (nginx / "erro.log").string(), "-c",
                                           (nginx / "nginx.conf").string()});
    if (!esperar_porta(porta_nginx)) throw std::runtime_error("o nginx nao subiu: " + ng.erros());

    std::printf("servidor: quorvi-tela (porta %u) | nginx 2 workers (porta %u) | wrk -t%d -c%d -d%ds\n",
                porta, porta_nginx, threads_wrk, conexoes, segundos);
    std::printf("%-26s %9s | %8s %8s %7s | %8s %8s %7s | %7s | %7s\n", "pedido", "bytes", "srv req/s",
                "p99 ms", "cpu ms", "ngx req/s", "p99 ms", "cpu ms", "razao", "pico MB");

    std::map<int, Carga> filas, filas_nginx;
    for (int n : TAMANHOS) {
      // GET /api/empresas carries no id, so the queue has to be opened first; a failed opening
      // would measure another queue under this label.
      auto aberta = apoio::pedir(porta, "POST", "/api/pesquisas/abrir", json_linha(Json{{"id", id_da_fila(n)}}));
      if (aberta.status != 200) throw std::runtime_error("abrir: " + aberta.corpo);
      auto r = apoio::pedir(porta, "GET", "/api/empresas");
      if (r.status != 200) throw std::runtime_error("GET /api/empresas: " + std::to_string(r.status));
      apoio::escrever(nginx / "raiz" / "fila" / (std::to_string(n) + ".json"), r.corpo);
      // The permission loop above ran before this file existed, so it needs its own read
      // permission.
      fs::permissions(nginx / "raiz" / "fila" / (std::to_string(n) + ".json"), fs::perms::others_read,
                      fs::perm_options::add);
      // Compares whole bodies before any load, so the two sides of the row are known to send the
      // same content.
      auto conferencia = apoio::pedir(porta_nginx, "GET", "/fila/" + std::to_string(n) + ".json");
      if (conferencia.corpo != r.corpo) throw std::runtime_error("o nginx nao serve os mesmos bytes");
      zerar_pico(servidor.pid());
      Carga s = medir(servidor.pid(), scripts, "get.lua", porta, "/api/empresas", conexoes, segundos, threads_wrk);
      // Read before nginx's run and before the next reset, so it belongs to this queue size.
      double pico = pico_mb(servidor.pid());
      Carga g = medir(ng.pid(), scripts, "get.lua", porta_nginx, "/fila/" + std::to_string(n) + ".json", conexoes,
                      segundos, threads_wrk);
      filas[n] = s;
      filas_nginx[n] = g;
      linha_tabela("GET /api/empresas (" + std::to_string(n) + ")", r.corpo.size(), s, g, pico);
      if (!carga_ok(s).empty()) std::printf("  servidor%s\n", carga_ok(s).c_str());
    }

    // Reviews on the 3,000-company queue, from an empty reviews file.
    apoio::pedir(porta, "POST", "/api/pesquisas/abrir", json_linha(Json{{"id", id_da_fila(3000)}}));
    const fs::path revisao = bib / id_da_fila(3000) / "revisao.json";
    // Starts the count from nothing, so the CNPJs counted below come from the wrk run.
    fs::remove(revisao);
    zerar_pico(servidor.pid());
    Carga rs = medir(servidor.pid(), scripts, "revisao.lua", porta, "/api/revisao", conexoes, segundos, threads_wrk,
                     {(scripts / "cnpjs-3000.txt").string(), std::to_string(threads_wrk)});
    double pico_rev = pico_mb(servidor.pid());
    // nginx returns a fixed answer and stores nothing, so this row compares storing a review with
    // the bare request.
    Carga rg = medir(ng.pid(), scripts, "revisao.lua", porta_nginx, "/api/revisao", conexoes, segundos, threads_wrk,
                     {(scripts / "cnpjs-3000.txt").string(), std::to_string(threads_wrk)});
    linha_tabela("POST /api/revisao (3000)", std::string("{\"ok\": true}").size(), rs, rg, pico_rev);
    if (!carga_ok(rs).empty()) std::printf("  servidor%s\n", carga_ok(rs).c_str());
    // Each wrk thread walks its own share of the queue (3000 is a multiple
    // of the thread count); all but its last few requests were answered 200,
    // so at least this many distinct CNPJs must be in the file.
    auto gravadas = ler_json_utf8(apoio::ler(revisao));
    long long minimo = 0;
    // Takes off the requests a thread may still have in flight, conexoes / threads_wrk, and one
    // more. With 16 connections and 2 threads, 1,000 made count as 991; 5,000 are capped at the
    // share of 1,500.
    for (long long feitos : rs.por_thread)
      minimo += std::clamp<long long>(feitos - conexoes / threads_wrk - 1, 0, 3000 / threads_wrk);
    // The minimum holds only if no request failed and the shares are even: with 7 threads, 3000 %
    // 7 is 4, the walks overlap and the check is dropped.
    const bool wrk_conferivel = rs.nao_2xx == 0 && rs.erros_socket == 0 && 3000 % threads_wrk == 0;
    // The file is one object keyed by CNPJ, so its size is the number of distinct ones; a file
    // that does not parse counts as 0.
    const long long no_arquivo = gravadas && gravadas->is_object() ? static_cast<long long>(gravadas->size()) : 0;

    zerar_pico(servidor.pid());
    Carga ms = medir(servidor.pid(), scripts, "get.lua", porta, "/api/modo", conexoes, segundos, threads_wrk);
    double pico_modo = pico_mb(servidor.pid());
    Carga mg = medir(ng.pid(), scripts, "get.lua", porta_nginx, "/api/modo", conexoes, segundos, threads_wrk);
    linha_tabela("GET /api/modo", std::string("{\"local\": true}").size(), ms, mg, pico_modo);

    // Reviews checked one by one against the file.
    long long enviadas = 0;
    auto ultimas = revisoes_conferidas(porta, 3000, 16, segundos, enviadas);
    // Read again after all threads have ended, since the copy above predates these reviews.
    gravadas = ler_json_utf8(apoio::ler(revisao));
    // If the file cannot be parsed, every acknowledged CNPJ counts as missing.
    long long faltando = 0;
    for (const auto& [cnpj, nota] : ultimas)
      if (!gravadas || !gravadas->contains(cnpj) || (*gravadas)[cnpj]["nota"] != nota) ++faltando;

    // 400 simultaneous queue reads: with the default limit (the ones over it
    // get 503), and with room for all of them.
    apoio::pedir(porta, "POST", "/api/pesquisas/abrir", json_linha(Json{{"id", id_da_fila(300)}}));
    zerar_pico(servidor.pid());
    Carga c400 = medir(servidor.pid(), scripts, "get.lua", porta, "/api/empresas", 400, segundos, threads_wrk);
    double pico_400 = pico_mb(servidor.pid());
    const unsigned short porta_folga = apoio::porta_livre();
    // Works on the same library folder while the first server still runs. No queue is opened
    // through it before its first load, so that run relies on the 300 opened above through the
    // first server.
    apoio::Processo folga(apoio::pasta_bin() / "quorvi-tela", apoio::argumentos_tela(porta_folga, trab, trab),
                          {{"QUORVI_LOCAL", "1"}, {"QUORVI_CONEXOES", "1000"},
                           {"QUORVI_CONEXOES_POR_ENDERECO", "1000"}});
    if (!folga.esperar_saida("tela em http://")) throw std::runtime_error("o segundo servidor nao subiu");
    Carga f400 = medir(folga.pid(), scripts, "get.lua", porta_folga, "/api/empresas", 400, segundos, threads_wrk);
    // No reset came before this run, so the figure includes the start of the process, as its
    // printed label says.
    double pico_folga = pico_mb(folga.pid());
    apoio::pedir(porta_folga, "POST", "/api/pesquisas/abrir", json_linha(Json{{"id", id_da_fila(3000)}}));
    // Without this reset the next figure could still be the peak of the 300 run.
    zerar_pico(folga.pid());
    // 400 answers of 14 MB each take a while: a longer run, for the memory.
    Carga f3000 = medir(folga.pid(), scripts, "get.lua", porta_folga, "/api/empresas", 400,
                        std::max(segundos, 15), threads_wrk);
    double pico_folga_3000 = pico_mb(folga.pid());

    std::printf("\n400 leituras simultaneas da fila de 300, limite padrao: %.0f req/s 2xx, %lld respostas 503, "
                "p99 %.2f ms, pico %.1f MB\n", c400.por_segundo, c400.nao_2xx, c400.p99_ms, pico_400);
    std::printf("400 leituras simultaneas da fila de 300, QUORVI_CONEXOES=1000: %.0f req/s, %lld nao-2xx, "
                "p99 %.2f ms, pico %.1f MB (desde a partida)\n", f400.por_segundo, f400.nao_2xx, f400.p99_ms,
                pico_folga);
    std::printf("400 leituras simultaneas da fila de 3000, QUORVI_CONEXOES=1000: %lld respostas completas, "
                "%lld nao-2xx, pico %.1f MB\n", f3000.pedidos, f3000.nao_2xx, pico_folga_3000);
    std::printf("pico de memoria do servidor desde a partida: %.1f MB\n", pico_mb(servidor.pid()));
    std::printf("revisoes do wrk no arquivo: %lld CNPJs distintos (minimo confirmado pelo wrk: %lld%s)\n",
                no_arquivo, minimo, wrk_conferivel ? "" : "; o wrk teve erros, sem conferencia");
    std::printf("conferencia: %lld revisoes de 16 threads (%.0f/s), %zu CNPJs, %lld sem a ultima nota "
                "confirmada no arquivo\n", enviadas, enviadas / static_cast<double>(segundos), ultimas.size(),
                faltando);

    // Server over nginx: 6,000 against 10,000 a second gives 0.60 and meets the target.
    const double razao300 = filas[300].por_segundo / filas_nginx[300].por_segundo;
    std::printf("\nmetas:\n");
    std::printf("  fila de 300: %.2fx as req/s do nginx (meta >= 0.5x): %s\n", razao300,
                meta(razao300 >= 0.5).c_str());
    std::printf("  fila de 300: p99 %.2f ms com %d conexoes (meta < 20 ms): %s\n", filas[300].p99_ms, conexoes,
                meta(filas[300].p99_ms < 20).c_str());
    // Speed alone is not enough: each acknowledged note must be in the file, wrk's run must be fit
    // for checking, and the file must reach the minimum.
    std::printf("  revisoes: %.0f/s (meta >= 1000) e todas as confirmadas no arquivo: %s\n", rs.por_segundo,
                meta(rs.por_segundo >= 1000 && faltando == 0 && wrk_conferivel && no_arquivo >= minimo).c_str());
    // The queue is ten times longer, so 10x is the cost growing in step with its length: 0.5 ms
    // against 4 ms gives 8x. The rate ratio is turned round, so that it too rises with the cost.
    double custo = filas[3000].cpu_ms / filas[300].cpu_ms;
    std::printf("  custo por pedido (cpu do servidor), fila de 3000 / fila de 300: %.2fx (meta <= 10x): %s; "
                "em req/s: %.2fx\n", custo, meta(custo <= 10).c_str(),
                filas[300].por_segundo / filas[3000].por_segundo);
    // Both limits are judged on the queue of 300; the peak with 3000 is printed above but has no
    // target.
    std::printf("  pico com 400 leituras simultaneas: %.1f MB / %.1f MB (meta < 200 MB): %s\n", pico_400,
                pico_folga, meta(pico_400 < 200 && pico_folga < 200).c_str());
  } catch (const std::exception& e) {
    std::cerr << "bench-fila: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
