// bench-rede: the queue of 5,000 companies as a real network sees it, all
// measured in one session:
//   - bytes on the wire of GET /api/empresas gzip-compressed against plain
//     (and that both decode to the same bytes);
//   - the time of a repeat load answered 304 (If-None-Match), next to a
//     whole compressed answer and a plain one;
//   - the time of the first compressed answer (every block compressed) and
//     of the one after a review (one block compressed again), and of the
//     open queue read in turn with reviews in another search of the same
//     size (two people on two searches);
//   - requests/s of the compressed queue next to nginx serving the same
//     compressed bytes from a file (gzip_static), both on loopback, driven
//     by wrk with Accept-Encoding: gzip and one request per connection, at
//     a few numbers of connections. On a machine of 4 cores or more each
//     server has the same two cores (the size of the smallest machine the
//     program runs on; nginx with its two workers there) and wrk the others,
//     so what is measured is what a server can answer, not how fast wrk
//     reads: wrk's threads, reading 350 KB an answer, are otherwise the
//     first thing to run out of processor. On a smaller machine nothing is
//     fixed and the line says so;
//   - the server's peak memory;
//   - the desk in Chromium over a shaped link (bench/mesa-rede.mjs, run
//     from here with node), next to an earlier build when --antes-bin and
//     --antes-web name one.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/apoio.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/rodada/exportar.h"

namespace fs = std::filesystem;
using namespace prospeccao;
using Relogio = std::chrono::steady_clock;

namespace {

const std::string ID = "fila-rs-20260101000000";
// A second search of the same size, reviewed in turn with the open one (two
// people on two searches of the platform).
const std::string OUTRA = "fila-rs-20260102000000";
std::string cnpj_de(int i) { return std::to_string(10000000000000LL + 1000LL * i + 191); }

// A company with every field filled, as a long real run writes them.
Registro empresa(int i) {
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

void preparar_biblioteca(const fs::path& raiz, int n) {
  exportar::Fontes f;
  f.coletado_em = "2026-09-24T10:00:00+00:00";
  const std::string base = "https://espelho-cnpj.dadosabertos.org/arquivos/2026-09-14/";
  f.estabelecimento = {base + "Estabelecimentos*.zip", f.coletado_em, "alta", "cadastro publico"};
  f.empresa = {base + "Empresas*.zip", f.coletado_em, "alta", "cadastro publico"};
  f.socio = {base + "Socios*.zip", f.coletado_em, "media", "cadastro publico"};
  std::vector<Registro> linhas;
  for (int i = 0; i < n; ++i) linhas.push_back(exportar::linha_csv(empresa(i), f));
  exportar::gravar_csv(raiz / ID / "seguranca-rs.csv", linhas);
  exportar::gravar_csv(raiz / OUTRA / "seguranca-rs.csv", linhas);
  Json entrada = {{"id", ID}, {"nome", "Fila grande"}, {"uf", "RS"}, {"limite", n},
                  {"cnaes", {"8011101"}}, {"portes", {"03", "05"}}, {"empresas", n},
                  {"situacao", "pronta"}, {"criado_em", "2026-01-01T00:00:00+00:00"}};
  Json outra = entrada;
  outra["id"] = OUTRA;
  outra["nome"] = "Outra fila grande";
  outra["criado_em"] = "2026-01-02T00:00:00+00:00";
  apoio::escrever(raiz / "indice.json", json_arquivo(Json{{"aberta", ID}, {"pesquisas", {entrada, outra}}}));
}

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

// `vezes` requests one after the other; the time of each, in ms, sorted.
std::vector<double> tempos(unsigned short porta, const Cabecalhos& cab, int vezes, int status_esperado) {
  std::vector<double> t;
  for (int i = 0; i < vezes; ++i) {
    auto inicio = Relogio::now();
    auto r = apoio::pedir(porta, "GET", "/api/empresas", {}, cab);
    t.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count());
    if (r.status != status_esperado)
      throw std::runtime_error("GET /api/empresas: " + std::to_string(r.status) + " em vez de " +
                               std::to_string(status_esperado));
  }
  std::sort(t.begin(), t.end());
  return t;
}
double mediana(const std::vector<double>& t) { return t[t.size() / 2]; }
double p99(const std::vector<double>& t) { return t[std::min(t.size() - 1, t.size() * 99 / 100)]; }

double pico_mb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) / 1024.0;
  return 0;
}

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
  return "daemon off;\nworker_processes 2;\npid " + (d / "nginx.pid").string() + ";\nerror_log " +
         (d / "erro.log").string() +
         " warn;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  keepalive_timeout 0;\n"
         "  client_body_temp_path " + (d / "t1").string() + ";\n  proxy_temp_path " + (d / "t2").string() +
         ";\n  fastcgi_temp_path " + (d / "t3").string() + ";\n  uwsgi_temp_path " + (d / "t4").string() +
         ";\n  scgi_temp_path " + (d / "t5").string() + ";\n  server {\n    listen 127.0.0.1:" +
         std::to_string(porta) + ";\n    root " + (d / "raiz").string() + ";\n" +
         "    location /fila/ { types { } default_type \"application/json; charset=utf-8\"; gzip_static on; "
         "add_header Cache-Control no-cache; }\n  }\n}\n";
}

const char* LUA = R"(
request = function()
  return wrk.format("GET", wrk.path, {["Connection"] = "close", ["Accept-Encoding"] = "gzip"})
end
done = function(summary, latency, requests)
  io.write(string.format("RESULTADO %d %d %d %d %d\n", summary.requests, summary.duration,
    latency:percentile(99), summary.errors.status,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
)";

struct Carga {
  double por_segundo = 0, p99_ms = 0;
  long long erros = 0;
};

// Where the servers and wrk run: `servidores` and `cliente` are taskset
// lists of cores, both empty when nothing is fixed.
struct Nucleos {
  std::string servidores, cliente;
  int threads_wrk = 2;
};

Nucleos repartir_nucleos(int threads_pedidas) {
  Nucleos n;
  const int total = static_cast<int>(std::thread::hardware_concurrency());
  if (total >= 4 && fs::exists("/usr/bin/taskset")) {
    n.servidores = "0,1";
    n.cliente = "2-" + std::to_string(total - 1);
    n.threads_wrk = threads_pedidas > 0 ? threads_pedidas : std::min(8, total - 2);
  } else {
    n.threads_wrk = threads_pedidas > 0 ? threads_pedidas : 2;
  }
  return n;
}

// `programa` with its arguments, on the cores `lista` when there is one.
std::pair<fs::path, std::vector<std::string>> nos_nucleos(const std::string& lista, const fs::path& programa,
                                                          std::vector<std::string> args) {
  if (lista.empty()) return {programa, args};
  args.insert(args.begin(), {"-c", lista, programa.string()});
  return {"/usr/bin/taskset", args};
}

Carga medir(const fs::path& lua, unsigned short porta, const std::string& caminho, int conexoes,
            int segundos, const Nucleos& nucleos) {
  auto [programa, args] = nos_nucleos(
      nucleos.cliente, "/usr/bin/wrk",
      {"-t" + std::to_string(std::min(nucleos.threads_wrk, conexoes)), "-c" + std::to_string(conexoes),
       "-d" + std::to_string(segundos) + "s", "--timeout", "30s", "-s", lua.string(),
       "http://127.0.0.1:" + std::to_string(porta) + caminho});
  auto r = apoio::executar(programa, args, {}, std::chrono::seconds(segundos + 120));
  auto pos = r.saida.find("RESULTADO ");
  if (r.status != 0 || pos == std::string::npos) throw std::runtime_error("wrk falhou: " + r.saida + r.erros);
  std::istringstream in(r.saida.substr(pos + 10));
  long long pedidos, duracao_us, p99_us, status, socket;
  in >> pedidos >> duracao_us >> p99_us >> status >> socket;
  return {(pedidos - status) / (duracao_us / 1e6), p99_us / 1000.0, status + socket};
}

std::string meta(bool ok) { return ok ? "ok" : "NAO ATINGIDA"; }

}  // namespace

int main(int argc, char** argv) {
  int empresas = 5000, segundos = 5, threads_wrk = 0, vezes = 3;
  std::vector<int> conexoes = {16, 64};
  std::string pasta = "/tmp/quorvi-bench/rede", antes_bin, antes_web;
  bool sem_navegador = false;
  CLI::App app{"Mede a fila grande como uma rede de verdade a vê: gzip, 304, nginx e a mesa no Chromium"};
  app.add_option("--empresas", empresas, "Empresas da fila")->capture_default_str();
  app.add_option("--segundos", segundos, "Duração de cada medida do wrk")->capture_default_str();
  app.add_option("--conexoes", conexoes, "Conexões simultâneas do wrk (uma medida por número)")
      ->capture_default_str();
  app.add_option("--threads", threads_wrk, "Threads do wrk (0: os núcleos que sobram, até 8)")
      ->capture_default_str();
  app.add_option("--pasta", pasta, "Pasta de trabalho (apagada e refeita)")->capture_default_str();
  app.add_option("--antes-web", antes_web, "Pasta web/ de uma versão anterior, para a mesa lado a lado");
  app.add_option("--antes-bin", antes_bin,
                 "Pasta bin/ dessa versão; sem ela, este servidor pedido sem gzip (as respostas de antes)");
  app.add_option("--vezes", vezes, "Cargas da mesa no Chromium por versão (vale a mediana)")->capture_default_str();
  app.add_flag("--sem-navegador", sem_navegador, "Não mede a mesa no Chromium");
  CLI11_PARSE(app, argc, argv);

  try {
    const fs::path trab = pasta;
    fs::remove_all(trab);
    const fs::path nginx = trab / "nginx";
    preparar_biblioteca(trab / "pesquisas", empresas);
    for (auto s : {"t1", "t2", "t3", "t4", "t5", "raiz/fila"}) fs::create_directories(nginx / s);
    apoio::escrever(trab / "gzip.lua", LUA);
    for (fs::path p = nginx; p != p.root_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    const unsigned short porta = apoio::porta_livre(), porta_nginx = apoio::porta_livre();
    const Nucleos nucleos = repartir_nucleos(threads_wrk);
    auto [tela, args_tela] = nos_nucleos(nucleos.servidores, apoio::pasta_bin() / "quorvi-tela",
                                         apoio::argumentos_tela(porta, trab, trab));
    // wrk is one address standing for many clients: the limit of
    // connections per address (which keeps one client from taking every
    // place) would answer it 503 as the connections of the load turn over.
    apoio::Processo servidor(tela, args_tela,
                             {{"QUORVI_LOCAL", "1"}, {"QUORVI_CONEXOES", "1024"},
                              {"QUORVI_CONEXOES_POR_ENDERECO", "1024"}});
    if (!servidor.esperar_saida("tela em http://")) throw std::runtime_error("o servidor nao subiu: " + servidor.erros());

    // The plain answer first (the queue read into memory), then the first
    // compressed one (every block compressed), then the steady state.
    auto plano = apoio::pedir(porta, "GET", "/api/empresas");
    if (plano.status != 200) throw std::runtime_error("GET /api/empresas: " + std::to_string(plano.status));
    const Cabecalhos GZIP = {{"Accept-Encoding", "gzip, deflate, br"}};
    auto inicio = Relogio::now();
    auto comprimido = apoio::pedir(porta, "GET", "/api/empresas", {}, GZIP);
    const double primeiro_gzip = std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count();
    if (apoio::gunzip(comprimido.corpo) != plano.corpo)
      throw std::runtime_error("a fila comprimida nao volta aos bytes da plana");
    const auto tag = comprimido.cabecalho("ETag").value_or("");
    Cabecalhos condicional = GZIP;
    condicional.emplace_back("If-None-Match", tag);

    auto t_plano = tempos(porta, {}, 30, 200);
    auto t_gzip = tempos(porta, GZIP, 30, 200);
    auto t_304 = tempos(porta, condicional, 300, 304);
    // One review: the next compressed answer compresses one block again.
    auto rev = apoio::pedir(porta, "POST", "/api/revisao",
                            json_linha(Json{{"cnpj", cnpj_de(empresas / 2)}, {"status", "apta"}, {"nota", "bench"}}));
    if (rev.status != 200) throw std::runtime_error("revisao: " + rev.corpo);
    inicio = Relogio::now();
    auto depois = apoio::pedir(porta, "GET", "/api/empresas", {}, condicional);
    const double apos_revisao = std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count();
    if (depois.status != 200 || depois.cabecalho("ETag") == tag)
      throw std::runtime_error("a revisao nao mudou a etiqueta da fila");

    // Two searches in turn: a review in the other one, then the open queue.
    std::vector<double> t_turno;
    for (int i = 0; i < 10; ++i) {
      auto r = apoio::pedir(porta, "POST", "/api/revisao",
                            json_linha(Json{{"cnpj", cnpj_de(i)}, {"status", "apta"}, {"pesquisa", OUTRA}}));
      if (r.status != 200) throw std::runtime_error("revisao na outra pesquisa: " + r.corpo);
      auto t = tempos(porta, GZIP, 1, 200);
      t_turno.push_back(t[0]);
    }
    std::sort(t_turno.begin(), t_turno.end());

    // nginx with the same compressed bytes in a file.
    apoio::escrever(nginx / "raiz/fila/empresas.json", apoio::gunzip(depois.corpo));
    apoio::escrever(nginx / "raiz/fila/empresas.json.gz", depois.corpo);
    for (auto f : {"empresas.json", "empresas.json.gz"})
      fs::permissions(nginx / "raiz/fila" / f, fs::perms::others_read, fs::perm_options::add);
    apoio::escrever(nginx / "nginx.conf", conf_nginx(nginx, porta_nginx));
    auto [prog_nginx, args_nginx] =
        nos_nucleos(nucleos.servidores, "/usr/sbin/nginx",
                    {"-p", nginx.string(), "-e", (nginx / "erro.log").string(), "-c", (nginx / "nginx.conf").string()});
    apoio::Processo ng(prog_nginx, args_nginx);
    if (!esperar_porta(porta_nginx)) throw std::runtime_error("o nginx nao subiu: " + ng.erros());
    auto do_nginx = apoio::pedir(porta_nginx, "GET", "/fila/empresas.json", {}, GZIP);
    if (do_nginx.corpo != depois.corpo || do_nginx.cabecalho("Content-Encoding") != "gzip")
      throw std::runtime_error("o nginx nao serve os mesmos bytes comprimidos");
    // Each number of connections: the server, nginx, then both again in the
    // other order; the sum of each server's two runs counts, so a change of
    // the machine's load during the run weighs on both alike.
    struct Par {
      int conexoes;
      Carga servidor, nginx;
    };
    std::vector<Par> pares;
    for (int c : conexoes) {
      Par par{c, {}, {}};
      for (int volta = 0; volta < 2; ++volta) {
        Carga a, b;
        if (volta == 0) {
          a = medir(trab / "gzip.lua", porta, "/api/empresas", c, segundos, nucleos);
          b = medir(trab / "gzip.lua", porta_nginx, "/fila/empresas.json", c, segundos, nucleos);
        } else {
          b = medir(trab / "gzip.lua", porta_nginx, "/fila/empresas.json", c, segundos, nucleos);
          a = medir(trab / "gzip.lua", porta, "/api/empresas", c, segundos, nucleos);
        }
        par.servidor.por_segundo += a.por_segundo / 2;
        par.servidor.p99_ms = std::max(par.servidor.p99_ms, a.p99_ms);
        par.servidor.erros += a.erros;
        par.nginx.por_segundo += b.por_segundo / 2;
        par.nginx.p99_ms = std::max(par.nginx.p99_ms, b.p99_ms);
        par.nginx.erros += b.erros;
      }
      pares.push_back(par);
    }
    const double pico = pico_mb(servidor.pid());

    const double razao_bytes = static_cast<double>(comprimido.corpo.size()) / plano.corpo.size();
    std::printf("fila de %d empresas (GET /api/empresas), servidor e nginx no loopback\n", empresas);
    std::printf("  bytes: plana %zu, gzip %zu (razao %.3f)\n", plano.corpo.size(), comprimido.corpo.size(),
                razao_bytes);
    std::printf("  tempo de resposta (mediana / p99, ms): plana %.2f / %.2f | gzip %.2f / %.2f | 304 %.3f / %.3f\n",
                mediana(t_plano), p99(t_plano), mediana(t_gzip), p99(t_gzip), mediana(t_304), p99(t_304));
    std::printf("  primeira resposta gzip (todos os blocos comprimidos): %.1f ms; depois de uma revisao "
                "(um bloco de novo): %.1f ms\n", primeiro_gzip, apos_revisao);
    std::printf("  duas pesquisas de %d em turno (uma revisao na outra, depois a fila aberta com gzip): "
                "mediana %.1f ms, pior %.1f ms\n", empresas, mediana(t_turno), t_turno.back());
    if (nucleos.servidores.empty())
      std::printf("  carga: nada fixado (menos de 4 nucleos): wrk, servidor e nginx dividem os mesmos\n");
    else
      std::printf("  carga: servidor e nginx (2 workers) nos nucleos %s, wrk nos nucleos %s\n",
                  nucleos.servidores.c_str(), nucleos.cliente.c_str());
    double pior_razao = 1e9;
    for (const Par& par : pares) {
      const double razao = par.servidor.por_segundo / par.nginx.por_segundo;
      pior_razao = std::min(pior_razao, razao);
      std::printf("  wrk -t%d -c%d, 2 x %ds cada, gzip, uma conexao por pedido: servidor %.0f req/s (p99 %.1f ms) | "
                  "nginx gzip_static %.0f req/s (p99 %.1f ms) | razao %.2fx\n",
                  std::min(nucleos.threads_wrk, par.conexoes), par.conexoes, segundos, par.servidor.por_segundo,
                  par.servidor.p99_ms, par.nginx.por_segundo, par.nginx.p99_ms, razao);
      if (par.servidor.erros || par.nginx.erros)
        std::printf("  erros: servidor %lld, nginx %lld\n", par.servidor.erros, par.nginx.erros);
    }
    std::printf("  pico de memoria do servidor: %.1f MB\n", pico);
    std::printf("metas:\n  gzip <= 0.2x dos bytes planos: %s (%.3f)\n", meta(razao_bytes <= 0.2).c_str(), razao_bytes);
    std::printf("  304 em menos de 2 ms (mediana): %s (mediana %.3f ms, p99 %.3f ms)\n", meta(mediana(t_304) < 2).c_str(),
                mediana(t_304), p99(t_304));
    std::printf("  req/s >= as do nginx com os mesmos bytes, em cada numero de conexoes: %s (pior %.2fx)\n",
                meta(pior_razao >= 1.0).c_str(), pior_razao);
    std::fflush(stdout);
    ng.sinal(SIGTERM);
    servidor.sinal(SIGTERM);
    ng.esperar_fim();
    servidor.esperar_fim();

    if (!sem_navegador) {
      std::vector<std::string> args = {(apoio::raiz_repositorio() / "bench/mesa-rede.mjs").string(),
                                       "--bin", apoio::pasta_bin().string(), "--web",
                                       (apoio::raiz_repositorio() / "web").string(), "--empresas",
                                       std::to_string(empresas), "--vezes", std::to_string(vezes)};
      if (!antes_web.empty()) args.insert(args.end(), {"--antes-web", antes_web});
      if (!antes_bin.empty()) args.insert(args.end(), {"--antes-bin", antes_bin});
      auto r = apoio::executar("/usr/bin/node", args, {}, std::chrono::minutes(20));
      std::cout << "\n" << r.saida;
      if (r.status != 0) std::cout << "a medida da mesa falhou (" << r.status << "): " << r.erros << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "bench-rede: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
