#include "programas/prospeccao.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "programas/ajustes_iniciais.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/download/downloads.h"
#include "prospeccao/rodada/rodada.h"

namespace prospeccao::programas {

using download::MAXIMO_DOWNLOADS;
using rodada::ArgumentosRodada;

int main_prospeccao(int argc, char** argv) {
  if (auto fim = conferir_ajustes()) return *fim;
  ArgumentosRodada args;
  args.base = download::espelho();
  args.cache = raiz_instalacao() / "data" / "cache";
  args.saida = raiz_instalacao() / "data";

  CLI::App app{"Prova de prospecção Quorvi Pessoval no RS", "quorvi-prospeccao"};
  // An option given twice takes its last value, as commands usually do.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string cache = args.cache.string(), saida = args.saida.string();
  std::string limite = std::to_string(args.limite);
  // The limit is a plain decimal integer: "010" is ten, and "0x10" is no
  // number (the parser's own integers would read them as octal and hex).
  app.add_option("--limite", limite, "Máximo de empresas no resultado")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& texto) {
            return inteiro_decimal(texto) ? std::string() : "não é um número inteiro: " + texto;
          },
          "INT"));
  app.add_option("--uf", args.uf, "UF dos estabelecimentos")->capture_default_str();
  app.add_option("--produto", args.produto, "Produto prospectado")->capture_default_str();
  app.add_option("--competencia", args.competencia, "Pasta da extração no espelho")
      ->capture_default_str();
  app.add_option("--base", args.base, "Endereço base do espelho")->capture_default_str();
  app.add_option("--cache", cache, "Pasta do cache de downloads")->capture_default_str();
  app.add_option("--saida", saida, "Pasta dos arquivos de resultado")->capture_default_str();
  app.add_flag("--um-shard", args.um_shard, "Para no primeiro arquivo de estabelecimentos");
  app.add_option("--downloads", args.downloads,
                 "Arquivos baixados ao mesmo tempo, à frente da leitura (1 a 8)")
      ->check(CLI::Range(std::size_t{1}, MAXIMO_DOWNLOADS))
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << '\n' << app.help() << std::flush;
    return 2;
  }
  args.cache = cache;
  args.saida = saida;
  args.limite = *inteiro_decimal(limite);

  download::Ambiente amb = download::ambiente_padrao();
  if (::isatty(STDERR_FILENO)) amb.painel = &std::cerr;
  try {
    return rodada::executar(args, std::cout, amb);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

}  // namespace prospeccao::programas
