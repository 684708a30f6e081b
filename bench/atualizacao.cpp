// bench-atualizacao: what a refresh costs next to a plain run of the same
// parameters. Both are the real quorvi-prospeccao over a generated register
// from a warm cache (hard links to the register's files): the plain run, and
// the same run with --comparar on an earlier output folder whose every
// company has a review, so the refresh reads the earlier result and reviews,
// watches its companies during the establishments scan, writes the diff and
// carries every review with its history line. Each side is the best of
// `repeticoes`, taken in turns. The target is a refresh at most 1.1x the
// plain run: no extra pass over the register.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "comum.h"

namespace {

namespace fs = std::filesystem;

// Every company of the earlier result reviewed "apta" with a note: the most
// a refresh can carry.
void revisar_tudo(const fs::path& pasta) {
  std::ifstream csv(pasta / "seguranca-rs.csv");
  std::string linha;
  std::getline(csv, linha);  // header: the CNPJ is the first column
  std::ostringstream json;
  json << "{\n";
  bool primeiro = true;
  while (std::getline(csv, linha)) {
    std::string cnpj = linha.substr(0, linha.find(','));
    if (cnpj.empty()) continue;
    json << (primeiro ? "" : ",\n") << "  \"" << cnpj
         << "\": {\"status\": \"apta\", \"nota\": \"ligar no mês que vem\", "
            "\"atualizado_em\": \"2026-10-01T10:00:00+00:00\"}";
    primeiro = false;
  }
  json << "\n}\n";
  std::ofstream(pasta / "revisao.json") << json.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string registro;
  std::string escala = "bench";
  std::string trabalho = "/tmp/quorvi-bench/atualizacao";
  std::string uf = "AC";
  long long limite = 50;
  int repeticoes = 3;
  CLI::App app{"Mede uma atualização (--comparar) ao lado de uma rodada simples dos mesmos parâmetros"};
  app.add_option("--registro", registro,
                 "Pasta do cadastro gerado (gerado se faltar; padrão /tmp/quorvi-bench/registro, o de "
                 "bench-rodada, ou registro-ESCALA com outra escala)");
  app.add_option("--escala", escala, "Escala do gerar-registro quando o cadastro falta")
      ->check(CLI::IsMember({"pequena", "media", "bench", "grande"}))
      ->capture_default_str();
  app.add_option("--trabalho", trabalho, "Pasta do cache e das saídas")->capture_default_str();
  app.add_option("--uf", uf, "UF das rodadas")->capture_default_str();
  app.add_option("--limite", limite, "Limite das rodadas")->capture_default_str();
  app.add_option("--repeticoes", repeticoes, "Medidas de cada lado; vale a menor")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  if (registro.empty())
    registro = escala == "bench" ? "/tmp/quorvi-bench/registro" : "/tmp/quorvi-bench/registro-" + escala;

  try {
    bench::garantir_registro(registro, {"--escala", escala});
    const fs::path bin = bench::pasta_bin();
    const fs::path base = trabalho, cache = base / "cache";
    // Warm: the register's files in the folder of the competence read.
    fs::create_directories(cache / "2026-09-14");
    for (const auto& e : fs::directory_iterator(registro)) {
      fs::path destino = cache / "2026-09-14" / e.path().filename();
      if (fs::exists(destino)) continue;
      std::error_code ec;
      fs::create_hard_link(e.path(), destino, ec);
      if (ec) fs::copy_file(e.path(), destino);
    }
    auto comando = [&](const fs::path& saida) {
      return std::vector<std::string>{(bin / "quorvi-prospeccao").string(), "--limite",
                                      std::to_string(limite), "--uf", uf, "--base",
                                      "file://" + registro, "--cache", cache.string(), "--saida",
                                      saida.string()};
    };
    auto aceitar = [](const bench::Medida& m, const char* o_que) {
      if (m.status != 0 && m.status != 2)
        throw std::runtime_error(std::string(o_que) + " falhou (status " + std::to_string(m.status) + ")");
    };

    // The earlier search, reviewed whole; it also warms the page cache.
    const fs::path anterior = base / "anterior";
    aceitar(bench::rodar(comando(anterior)), "a rodada anterior");
    revisar_tudo(anterior);

    auto simples = comando(base / "simples");
    auto atualizacao = comando(base / "atualizada");
    atualizacao.push_back("--comparar");
    atualizacao.push_back(anterior.string());
    const fs::path log = base / "atualizacao.txt";
    double t_simples = 1e300, t_atualizacao = 1e300;
    for (int i = 0; i < repeticoes; ++i) {
      bench::Medida a = bench::rodar(simples);
      aceitar(a, "a rodada simples");
      t_simples = std::min(t_simples, a.segundos);
      // The history file grows with each refresh into the same folder.
      fs::remove(base / "atualizada" / "historico.jsonl");
      fs::remove(base / "atualizada" / "revisao.json");
      bench::Medida b = bench::rodar(atualizacao, log);
      aceitar(b, "a atualização");
      t_atualizacao = std::min(t_atualizacao, b.segundos);
    }
    std::cout << bench::texto(log);
    std::printf("rodada simples: %.2f s | atualização (--comparar): %.2f s\n", t_simples, t_atualizacao);
    std::printf("razao atualizacao/simples: %.2fx (meta <= 1.1x)\n", t_atualizacao / t_simples);
    std::printf("carga (uptime): %s\n", bench::carga().c_str());
  } catch (const std::exception& e) {
    std::cerr << "bench-atualizacao: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
