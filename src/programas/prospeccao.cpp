/*
 * Turns a command line into one rodada::executar call. main_prospeccao checks the environment's
 * settings, fills an ArgumentosRodada with defaults and lets CLI11 overwrite them. Some options
 * are parsed as text first and converted only once the whole line has been accepted; OpcoesAlvo
 * does this for the targeting options, with declarar before the parse and preencher after it.
 * Problems found up to that point give status 2 before any search starts, while an exception
 * during the run gives 1.
 */
#include "programas/prospeccao.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "programas/ajustes_iniciais.h"
#include "prospeccao/cadastro/alvo.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/download/downloads.h"
#include "prospeccao/download/fonte.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/rodada/rodada.h"

namespace prospeccao::programas {

using download::MAXIMO_DOWNLOADS;
using rodada::ArgumentosRodada;
namespace fs = std::filesystem;

namespace {

// A CLI11 check from a reader of the value: "" when it reads, else the words.
template <typename Ler>
CLI::Validator conferir(Ler ler, const char* tipo, const char* problema) {
  // CLI11 takes an empty string as success and any other as the error to show. The value read here
  // is thrown away and the text stays as typed, so whoever uses the option must read it again with
  // the same reader.
  return CLI::Validator(
      [ler, problema](std::string& texto) {
        return ler(texto) ? std::string() : std::string(problema) + ": " + texto;
      },
      tipo);
}

// The targeting options: each documented by --help, each absent by default,
// so a command without them runs the same search as before they existed.
struct OpcoesAlvo {
  // Texts as typed; an empty text or list means the option was not given.
  std::vector<std::string> municipios, naturezas, simples, pular, excluir;
  std::string abertura_desde, abertura_ate, capital_min, capital_max;
  bool com_telefone = false, com_email = false, cnae_secundaria = false;

  // CLI11 keeps references to these fields, so the object must stay in place until the parse is
  // over. The lists ask for TakeAll because main_prospeccao sets TakeLast as the default for its
  // options, which would keep only the last of several repeated values.
  void declarar(CLI::App& app) {
    auto todas = CLI::MultiOptionPolicy::TakeAll;
    app.add_option("--municipio", municipios,
                   "Código do município no cadastro (tabela Municipios.zip, ex.: 8801); repita para vários")
        ->multi_option_policy(todas)
        ->check(conferir(cadastro::codigo_municipio, "CODIGO", "município inválido"));
    app.add_option("--abertura-desde", abertura_desde,
                   "Só estabelecimentos com início de atividade nesta data ou depois (AAAA-MM-DD)")
        ->check(conferir(cadastro::data_iso, "AAAA-MM-DD", "data inválida"));
    app.add_option("--abertura-ate", abertura_ate,
                   "Só estabelecimentos com início de atividade nesta data ou antes (AAAA-MM-DD)")
        ->check(conferir(cadastro::data_iso, "AAAA-MM-DD", "data inválida"));
    app.add_flag("--com-telefone", com_telefone, "Só estabelecimentos com telefone");
    app.add_flag("--com-email", com_email, "Só estabelecimentos com e-mail");
    app.add_option("--capital-min", capital_min, "Capital social mínimo, em reais (ex.: 100000 ou 1500,50)")
        ->check(conferir(cadastro::centavos_reais, "REAIS", "valor inválido"));
    app.add_option("--capital-max", capital_max, "Capital social máximo, em reais")
        ->check(conferir(cadastro::centavos_reais, "REAIS", "valor inválido"));
    app.add_option("--natureza", naturezas,
                   "Natureza jurídica (ex.: 2062 limitada, 2135 empresário individual); repita para várias")
        ->multi_option_policy(todas)
        ->check(conferir(cadastro::codigo_natureza, "CODIGO", "natureza inválida"));
    app.add_option("--simples", simples,
                   "Regime: mei, simples (Simples sem MEI) ou nenhum; repita para vários (lê Simples.zip)")
        ->multi_option_policy(todas)
        ->check(CLI::IsMember({std::string(cadastro::REGIME_MEI), std::string(cadastro::REGIME_SIMPLES),
                               std::string(cadastro::REGIME_NENHUM)}));
    app.add_flag("--cnae-secundaria", cnae_secundaria,
                 "Aceita também estabelecimentos com uma atividade pedida como secundária");
    app.add_option("--pular", pular,
                   "Pasta de arquivos de revisão (ou de pesquisas): pula as empresas já revisadas; repita para várias")
        ->multi_option_policy(todas);
    app.add_option("--excluir", excluir,
                   "Lista de CNPJs a não prospectar (CSV com coluna cnpj, ou um CNPJ por linha); repita para várias")
        ->multi_option_policy(todas);
  }

  // The filters of the options already checked one by one; the words of a
  // range that ends before it begins.
  std::string preencher(ArgumentosRodada& args) const {
    // Must run after a successful parse: the readers' results are dereferenced untested, relying
    // on the checks set in declarar. When a range is refused, the filters are left partly filled,
    // so the caller must not go on with `args`.
    cadastro::FiltrosPesquisa& f = args.filtros;
    for (const auto& m : municipios) f.municipios.insert(*cadastro::codigo_municipio(m));
    if (!abertura_desde.empty()) f.abertura_desde = *cadastro::data_iso(abertura_desde);
    if (!abertura_ate.empty()) f.abertura_ate = *cadastro::data_iso(abertura_ate);
    // Both ends must be present: an absent end is empty text, which sorts before any date, so
    // "2024-05-10" with no end date would otherwise be refused. Equal dates pass and select that
    // single day.
    if (!f.abertura_desde.empty() && !f.abertura_ate.empty() && f.abertura_desde > f.abertura_ate)
      return "--abertura-desde depois de --abertura-ate";
    f.com_telefone = com_telefone;
    f.com_email = com_email;
    if (!capital_min.empty()) f.capital_min = cadastro::centavos_reais(capital_min);
    if (!capital_max.empty()) f.capital_max = cadastro::centavos_reais(capital_max);
    // Tests presence first, then the amounts, so a given minimum of 0 still counts as given.
    // 100000 with a maximum of 50000 is refused; two equal amounts pass.
    if (f.capital_min && f.capital_max && *f.capital_min > *f.capital_max)
      return "--capital-min maior que --capital-max";
    for (const auto& n : naturezas) f.naturezas.insert(*cadastro::codigo_natureza(n));
    // Needs no second reading: IsMember has let through only the three regime words.
    f.simples.insert(simples.begin(), simples.end());
    f.cnae_secundaria = cnae_secundaria;
    args.pular.assign(pular.begin(), pular.end());
    args.excluir.assign(excluir.begin(), excluir.end());
    return {};
  }
};

}  // namespace

int main_prospeccao(int argc, char** argv) {
  sistema::preparar_processo();
  // Comes before the parse, so a bad setting ends the command with 2 even when only --help was
  // asked for.
  if (auto fim = conferir_ajustes()) return *fim;
  ArgumentosRodada args;
  // Defaults go in before the options are declared, because capture_default_str copies the value
  // at that moment for --help.
  args.base = download::espelho();
  args.cache = raiz_instalacao() / "data" / "cache";
  args.saida = raiz_instalacao() / "data";

  CLI::App app{"Prova de prospecção Quorvi Pessoval no RS", "quorvi-prospeccao"};
  // An option given twice takes its last value, as commands usually do.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The parser works on UTF-8 text copies of the two folders; they become paths again after the
  // parse.
  std::string cache = sistema::texto_utf8(args.cache), saida = sistema::texto_utf8(args.saida);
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
  // The option is kept so that its count can later tell a month named by the user from the
  // default, even when both hold the same text.
  auto* competencia = app.add_option("--competencia", args.competencia,
                                     "Pasta da extração no espelho (num compartilhamento, o mês mais "
                                     "recente quando omitida)")
                          ->capture_default_str();
  app.add_option("--base", args.base, "Endereço base do espelho")->capture_default_str();
  app.add_option("--cache", cache, "Pasta do cache de downloads")->capture_default_str();
  app.add_option("--saida", saida, "Pasta dos arquivos de resultado")->capture_default_str();
  app.add_flag("--um-shard", args.um_shard, "Para no primeiro arquivo de estabelecimentos");
  app.add_option("--downloads", args.downloads,
                 "Arquivos baixados ao mesmo tempo, à frente da leitura (1 a 8)")
      ->check(CLI::Range(std::size_t{1}, MAXIMO_DOWNLOADS))
      ->capture_default_str();
  OpcoesAlvo alvo;
  alvo.declarar(app);
  std::string comparar;
  app.add_option("--comparar", comparar,
                 "Pasta de uma pesquisa anterior (das mesmas opções): grava o que mudou em "
                 "diferencas.json e leva as revisões dela");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // This handler must come first, as CallForHelp is itself a ParseError: app.exit prints the
    // help and gives 0, where the next handler would report an error and give 2.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << '\n' << app.help() << std::flush;
    return 2;
  }
  args.cache = sistema::caminho_utf8(cache);
  args.saida = sistema::caminho_utf8(saida);
  // Has a value here: the check on --limite refused any text that does not read, and the default
  // was made from a number.
  args.limite = *inteiro_decimal(limite);
  if (std::string problema = alvo.preencher(args); !problema.empty()) {
    std::cerr << problema << '\n' << app.help() << std::flush;
    return 2;
  }

  if (!comparar.empty()) {
    // The earlier search is read, never written: a refresh into its own
    // folder would replace the files it is compared with.
    std::error_code ec1, ec2;
    // Compares resolved paths, so "data/x" and "data/../data/x" count as the same folder, and the
    // output folder need not exist yet.
    if (fs::weakly_canonical(comparar, ec1) == fs::weakly_canonical(args.saida, ec2)) {
      std::cerr << "--comparar e --saida são a mesma pasta\n" << app.help() << std::flush;
      return 2;
    }
    rodada::Comparacao c;
    c.pasta = comparar;
    c.origem = fs::absolute(comparar, ec1).lexically_normal().filename().string();
    // A trailing slash leaves the file name empty: for "pesquisas/abc/" the parent is
    // "pesquisas/abc", whose last part gives "abc".
    if (c.origem.empty()) c.origem = fs::absolute(comparar, ec1).lexically_normal().parent_path().filename().string();
    c.por = "local";
    // Built from the two fields just set, so it must follow them.
    c.transportar = revisoes::transporte(c.origem, c.por);
    args.comparar = std::move(c);
  }

  download::Ambiente amb = download::ambiente_padrao();
  // The panel is set only when stderr is a terminal, which keeps it out of redirected logs.
  if (sistema::erro_no_terminal()) amb.painel = &std::cerr;
  try {
    // A share's folders are months, none of them the mirrors' default day:
    // the newest month is read unless one is named.
    if (competencia->count() == 0 && download::compartilhamento(args.base)) {
      // Inside the try, so a listing that throws ends with status 1. The first entry is taken as
      // the newest month; an empty list leaves the default in place.
      auto meses = download::Fonte(args.base).competencias();
      if (!meses.empty()) args.competencia = meses.front();
    }
    return rodada::executar(args, std::cout, amb);
  } catch (const std::exception& e) {
    // Pushes out the buffered results first, so the error comes after them when both streams share
    // one destination.
    std::cout.flush();
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

}  // namespace prospeccao::programas
