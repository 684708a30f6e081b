// The prospecting run and its command. The run reads the register in a fixed
// order (establishments, companies, partners), ends each phase as soon as it
// has what it needs, and writes its three result files only at the end, so a
// run that fails early leaves the output folder as it was.
#include "prospeccao/rodada/rodada.h"
#include "prospeccao/comum/ajustes.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <exception>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "prospeccao/rodada/aderencia.h"
#include "prospeccao/download/competencias.h"
#include "prospeccao/download/downloads.h"
#include "prospeccao/download/fonte.h"
#include "prospeccao/download/meses.h"
#include "prospeccao/rodada/previsao.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/http.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/cadastro/layout.h"
#include "prospeccao/cadastro/catalogo.h"
#include "prospeccao/cadastro/exclusoes.h"
#include "prospeccao/cadastro/filtros.h"
#include "prospeccao/cadastro/varredura.h"
#include "prospeccao/rodada/relatorio.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::rodada {

using namespace download;

namespace {

using Relogio = std::chrono::steady_clock;

// Establishments file cap on candidates, and candidates wanted per company.
constexpr std::size_t TETO_POR_ARQUIVO = 100000;
constexpr long long CANDIDATOS_POR_EMPRESA = 8;
constexpr std::size_t MINIMO_STATUS_ZERO = 30;
// The tax-regime table, read only when a search filters by regime.
const std::string ARQUIVO_SIMPLES = "Simples.zip";

const std::array<std::string, 10> TODOS_SHARDS = {"0", "1", "2", "3", "4",
                                                  "5", "6", "7", "8", "9"};

fs::path pasta_dados() { return raiz_instalacao() / "data"; }

// The "\r"-updated line on a terminal. Cleared before every progress line
// of the run so the two never mix on screen.
class Painel {
 public:
  explicit Painel(std::ostream* destino) : destino_(destino) {}
  // A run that fails leaves no progress line for its message to land on.
  ~Painel() { limpar(); }
  Painel(const Painel&) = delete;
  Painel& operator=(const Painel&) = delete;
  bool ativo() const { return destino_ != nullptr; }

  void mostrar(const std::string& texto) {
    if (!destino_) return;
    Guarda g(mutex_);
    *destino_ << ('\r' + texto + "\033[K") << std::flush;
    sujo_ = true;
  }
  void limpar() {
    if (!destino_) return;
    Guarda g(mutex_);
    if (sujo_) *destino_ << "\r\033[K" << std::flush;
    sujo_ = false;
  }

 private:
  std::ostream* destino_;
  Trava mutex_;
  bool sujo_ GUARDED_BY(mutex_) = false;
};

std::string medida(const char* nome, std::uint64_t bytes, Relogio::time_point inicio,
                   const char* verbo) {
  double s = std::chrono::duration<double>(Relogio::now() - inicio).count();
  double mb = static_cast<double>(bytes) / 1e6;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s: %.1f MB %s (%.1f MB/s)", nome, mb, verbo,
                s > 0 ? mb / s : 0.0);
  return buf;
}

// Bytes this process has read so far: while a scan runs, nearly all of them
// come from the archive being scanned.
std::uint64_t bytes_lidos_processo() { return sistema::bytes_lidos().value_or(0); }

// Shows the progress of one scan on the panel from a thread of its own while
// the scan runs on the caller's thread; stops and joins at destruction, on
// every path.
class VigiaLeitura {
 public:
  VigiaLeitura(Painel& painel, std::string nome) : painel_(painel), nome_(std::move(nome)) {
    if (!painel_.ativo()) return;
    thread_ = std::thread([this] { rodar(); });
  }
  ~VigiaLeitura() {
    if (!thread_.joinable()) return;
    {
      Guarda g(mutex_);
      parar_ = true;
    }
    cv_.notify_all();
    thread_.join();
    painel_.limpar();
  }
  VigiaLeitura(const VigiaLeitura&) = delete;
  VigiaLeitura& operator=(const VigiaLeitura&) = delete;

 private:
  void rodar() {
    auto inicio = Relogio::now();
    std::uint64_t base = bytes_lidos_processo();
    Guarda l(mutex_);
    // A fresh line every quarter of a second until told to stop; a wake for
    // nothing waits out the rest of its quarter.
    for (auto proxima = Relogio::now() + std::chrono::milliseconds(250); !parar_;) {
      if (l.esperar_ate(cv_, proxima) || parar_) continue;
      painel_.mostrar(medida(nome_.c_str(), bytes_lidos_processo() - base, inicio, "lidos"));
      proxima = Relogio::now() + std::chrono::milliseconds(250);
    }
  }
  Painel& painel_;
  std::string nome_;
  Trava mutex_;
  std::condition_variable cv_;
  bool parar_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

// The size and time of a cached file: a file fetched again after a read
// began (another ETag, another size) differs in them.
struct Identidade {
  std::uintmax_t tamanho = 0;
  fs::file_time_type hora{};
  bool operator==(const Identidade&) const = default;
};
std::optional<Identidade> identidade(const fs::path& caminho) {
  std::error_code ec1, ec2;
  Identidade i{fs::file_size(caminho, ec1), fs::last_write_time(caminho, ec2)};
  if (ec1 || ec2) return std::nullopt;
  return i;
}

// An establishments file read ahead on a thread of its own, while the run
// scans the one before it. Started only for a file already whole in the
// cache; destroying it stops the read and joins, on every path.
class LeituraAdiante {
 public:
  LeituraAdiante(fs::path caminho, Identidade antes, std::string uf,
                 const layout::MapaAtividades& mapa, std::size_t teto,
                 cadastro::AlvoEstabelecimentos alvo)
      : caminho_(std::move(caminho)), antes_(antes) {
    thread_ = std::thread([this, uf = std::move(uf), &mapa, teto, alvo] {
      try {
        lida_ = cadastro::ler_estabelecimentos_adiante(caminho_, uf, mapa, teto, alvo, parar_);
      } catch (...) {
        falha_ = std::current_exception();
      }
    });
  }
  ~LeituraAdiante() {
    parar_ = true;
    if (thread_.joinable()) thread_.join();
  }
  LeituraAdiante(const LeituraAdiante&) = delete;
  LeituraAdiante& operator=(const LeituraAdiante&) = delete;

  const fs::path& caminho() const { return caminho_; }

  // Once the run holds the file: the read, or nothing when the file in the
  // cache is no longer the one that was read. A failure of the read is
  // thrown here, where the scan in order would have met it.
  std::optional<cadastro::LeituraAdiantada> resultado() {
    thread_.join();
    if (identidade(caminho_) != antes_) return std::nullopt;
    if (falha_) std::rethrow_exception(falha_);
    return std::move(lida_);
  }

 private:
  fs::path caminho_;
  Identidade antes_;
  std::atomic<bool> parar_{false};
  cadastro::LeituraAdiantada lida_;
  std::exception_ptr falha_;
  std::thread thread_;  // last: started once the rest is in place
};

// The run's working state, dropped when the run returns.
struct Rodada {
  const ArgumentosRodada& args;
  std::ostream& saida;
  Painel painel;
  Ambiente amb;  // the caller's, with downloads reported on the panel
  Fonte fonte;
  std::string base;     // as reports name it
  fs::path raiz_cache;  // the cache of every month
  fs::path cache;       // this run's month in it
  std::optional<UsoDoMes> uso;  // held until the downloads have stopped
  fs::path pasta_saida;

  std::string coletado_em;
  std::uint64_t bytes_lidos = 0;
  layout::MapaAtividades mapa;
  cadastro::ConjuntoPortes portes;
  layout::TabelaCodigos municipios, qualificacoes;
  std::vector<layout::Candidato> candidatos;
  std::unordered_set<std::string> vistos;
  std::vector<relatorio::ArquivoLido> arquivos;
  JaLidos ja_lidos;
  Andamento andamento;
  std::unique_ptr<Downloads> downloads;
  std::unordered_map<std::string, layout::Empresa> empresas;
  cadastro::ConjuntoBases ja_vistos;
  std::vector<std::pair<layout::Candidato, layout::Empresa>> selecionados;
  std::unordered_map<std::string, layout::Socio> socios;
  std::set<std::string> trocados;  // files fetched again for a damaged copy

  // What the search's targeting left out, for the report.
  layout::TabelaCodigos atividades;  // the whole activity table, for main codes outside the map
  cadastro::ConjuntoBases excluidas, revisadas;
  std::uint64_t pulados_excluidas = 0, pulados_revisadas = 0;
  std::uint64_t fora_empresa = 0, fora_regime = 0;

  // A refresh: the earlier search, its company bases watched in the scan,
  // and what the scan saw of them.
  std::optional<Anterior> anterior;
  cadastro::ConjuntoBases observadas;
  std::unordered_map<std::string, layout::Observado> observados;

  // The establishments file after the one in hand, read ahead. Last, so that
  // it stops before what it reads from goes.
  std::unique_ptr<LeituraAdiante> adiante;

  Rodada(const ArgumentosRodada& a, std::ostream& s, const Ambiente& ambiente)
      : args(a), saida(s), painel(ambiente.painel), amb(ambiente), fonte(args.base) {
    base = fonte.base_publica();
    // The competence names a folder of the cache: only a real one is taken.
    if (!competencia_valida(args.competencia)) throw EntradaInvalida("competencia invalida");
    raiz_cache = args.cache.empty() ? pasta_dados() / "cache" : args.cache;
    trazer_cache_plano(raiz_cache);
    uso.emplace(raiz_cache, args.competencia);
    cache = pasta_do_mes(raiz_cache, args.competencia);
    pasta_saida = args.saida.empty() ? pasta_dados() : args.saida;
    andamento.bastantes = candidatos_bastantes();
    andamento.um_shard = args.um_shard;
    downloads = std::make_unique<Downloads>(cache, args.downloads, amb);
  }

  // One progress line, written in one piece and flushed at once.
  void linha(const std::string& texto) {
    painel.limpar();
    saida << (texto + '\n') << std::flush;
  }

  std::string url(const std::string& nome) const { return fonte.publica(args.competencia, nome); }

  ArquivoRemoto remoto(const std::string& nome) const {
    return fonte.remoto(args.competencia, nome, zip_grande(nome) || nome == ARQUIVO_SIMPLES);
  }

  // A source that lists its files (a share) is read first: a file the run
  // needs and the month lacks stops it now, in words, instead of after
  // hours of downloads; one it may need is named in a line.
  void arquivos_da_fonte() {
    fonte.preparar(args.competencia);
    std::vector<std::string> sempre = {"Cnaes.zip", "Municipios.zip", "Qualificacoes.zip"};
    if (!args.filtros.simples.empty()) sempre.push_back(ARQUIVO_SIMPLES);
    std::vector<std::string> talvez;
    for (const auto& shard : SHARDS) talvez.push_back("Estabelecimentos" + shard + ".zip");
    for (const char* tabela : {"Empresas", "Socios"})
      for (const auto& shard : TODOS_SHARDS) talvez.push_back(tabela + shard + ".zip");
    auto juntar = [](const std::vector<std::string>& nomes) {
      std::string r;
      for (const auto& n : nomes) r += (r.empty() ? "" : ", ") + n;
      return r;
    };
    auto faltam = fonte.faltando(sempre);
    if (!faltam.empty())
      throw FalhaES("o mês " + args.competencia + " da fonte não tem " + juntar(faltam) +
                    ": escolha outro mês ou outra fonte");
    faltam = fonte.faltando(talvez);
    if (!faltam.empty())
      linha("aviso: o mês " + args.competencia + " da fonte não tem " + juntar(faltam));
  }

  // What the run expects to read next, for the downloads ahead of the scan.
  std::vector<ArquivoRemoto> previstos() const {
    std::vector<ArquivoRemoto> r;
    for (const auto& nome : arquivos_previstos(andamento)) r.push_back(remoto(nome));
    return r;
  }
  void prever() { downloads->prever(previstos()); }

  // Fetches one file of a phase (or finds it in the cache) and counts its
  // size. A file counts as whole only when it reads as a ZIP (see trocar).
  // The tax-regime table belongs to no phase of the forecast.
  std::uint64_t obter(const std::string& nome, std::optional<Andamento::Fase> fase) {
    if (fase) ++andamento.obtidos[*fase];
    std::uint64_t tamanho = buscar(nome);
    try {
      cadastro::conferir_zip(cache / nome);
    } catch (const cadastro::ZipDanificado& e) {
      tamanho = trocar(nome, e.what());
    }
    bytes_lidos += tamanho;
    return tamanho;
  }

  std::uint64_t buscar(const std::string& nome) {
    std::function<void(std::uint64_t)> esperando;
    if (painel.ativo()) {
      auto inicio = Relogio::now();
      esperando = [this, &nome, inicio](std::uint64_t b) {
        painel.mostrar(medida(nome.c_str(), b, inicio, "baixados"));
      };
    }
    std::uint64_t tamanho = downloads->obter(remoto(nome), previstos(), esperando);
    painel.limpar();
    return tamanho;
  }

  // A file that is there but is no sound ZIP (a mirror caught in mid-sync
  // sends a cut file under a matching length; a resumed transfer may get
  // other bytes) would fail every later run without a request. It is set
  // aside as "{name}.danificado" and fetched again, once; a second bad copy
  // stops the run with words that name the file and the mirror. The copy set
  // aside goes when the new one proves sound.
  std::uint64_t trocar(const std::string& nome, const std::string& motivo) {
    if (!trocados.insert(nome).second) danificado_de_novo(nome, motivo);
    const fs::path arquivo = cache / nome;
    // Its read ahead, of the copy set aside, stops first (and is not used).
    if (adiante && adiante->caminho() == arquivo) adiante.reset();
    fs::path de_lado = arquivo;
    de_lado += ".danificado";
    if (auto ec = sistema::substituir(arquivo, de_lado))
      throw fs::filesystem_error("nao foi possivel separar", arquivo, de_lado, ec);
    linha(nome + " danificado no cache; baixando de novo");
    std::uint64_t tamanho = buscar(nome);
    try {
      cadastro::conferir_zip(arquivo);
    } catch (const cadastro::ZipDanificado& e) {
      danificado_de_novo(nome, e.what());
    }
    std::error_code ec;
    fs::remove(de_lado, ec);
    return tamanho;
  }

  // The person's sentence names the file and the mirror; the detail adds
  // what is wrong with the copy (a path of the cache among it).
  [[noreturn]] void danificado_de_novo(const std::string& nome, const std::string& motivo) const {
    std::string frase =
        http::caminho_de_arquivo(base)
            ? "O arquivo " + nome + " da cópia local do cadastro (" + url(nome) +
                  ") está danificado; copie-o de novo para a pasta da competência."
            : "O arquivo " + nome + " veio danificado do espelho " + base +
                  " duas vezes; o espelho pode estar no meio de uma atualização. Tente de novo mais tarde.";
    throw cadastro::ZipDanificado(frase, frase + " (" + motivo + ")");
  }

  // Reads a file with `ler`; a member found damaged while read (its CRC-32)
  // has the file fetched again (trocar) and read anew from the start, with
  // `recomecar` putting back what the first reading changed.
  template <typename Ler>
  auto ler_conferido(const std::string& nome, std::uint64_t& tamanho, Ler&& ler,
                     const std::function<void()>& recomecar = {}) -> decltype(ler()) {
    try {
      return ler();
    } catch (const cadastro::ZipDanificado& e) {
      std::uint64_t novo = trocar(nome, e.what());
      bytes_lidos = bytes_lidos - tamanho + novo;
      tamanho = novo;
      if (recomecar) recomecar();
    }
    try {
      return ler();
    } catch (const cadastro::ZipDanificado& e) {
      danificado_de_novo(nome, e.what());
    }
  }

  // A large file scanned: first to go when space runs short.
  void lido(const std::string& nome) {
    ja_lidos.insert(cache / nome);
    downloads->lido(cache / nome);
  }

  layout::TabelaCodigos tabela_de(const std::string& nome, std::uint64_t tamanho) {
    return ler_conferido(nome, tamanho, [&] { return cadastro::carregar_tabela(cache / nome); });
  }

  void tabelas_de_codigos() {
    std::map<std::string, std::uint64_t> tamanhos;
    for (const char* nome : {"Cnaes.zip", "Municipios.zip", "Qualificacoes.zip"})
      tamanhos[nome] = obter(nome, Andamento::tabelas);
    auto tabela = tabela_de("Cnaes.zip", tamanhos["Cnaes.zip"]);
    std::vector<std::string> codigos;
    if (args.cnaes)
      for (const auto& c : *args.cnaes) {
        std::string d = cadastro::so_digitos(c);
        if (!d.empty()) codigos.push_back(std::move(d));
      }
    mapa = codigos.empty() ? cadastro::cnaes_seguranca_com_oficial(tabela)
                           : cadastro::resolver_cnaes(tabela, codigos);
    if (args.portes)
      for (const auto& p : *args.portes) portes.insert(p);
    if (portes.empty()) portes = cadastro::ConjuntoPortes(layout::PORTE_ACEITO.begin(),
                                                       layout::PORTE_ACEITO.end());
    // A candidate taken for a secondary activity keeps its main code, which
    // the map may lack; the table still names it.
    if (args.filtros.cnae_secundaria) atividades = std::move(tabela);
    municipios = tabela_de("Municipios.zip", tamanhos["Municipios.zip"]);
    qualificacoes = tabela_de("Qualificacoes.zip", tamanhos["Qualificacoes.zip"]);
  }

  // 8 candidates for every company wanted; a limit too large to multiply
  // simply never ends the phase early.
  long long candidatos_bastantes() const {
    constexpr long long maximo = std::numeric_limits<long long>::max();
    if (args.limite > maximo / CANDIDATOS_POR_EMPRESA) return maximo;
    return CANDIDATOS_POR_EMPRESA * args.limite;
  }

  // The read ahead of the establishments file after shard `i`, when there is
  // one, another core to read it on, and it is already whole in the cache
  // (nothing is fetched for it: the downloads keep their own order).
  std::unique_ptr<LeituraAdiante> ler_adiante(std::size_t i) const {
    if (!args.ler_adiante || args.um_shard || i + 1 >= SHARDS.size() || sistema::nucleos() < 2)
      return nullptr;
    fs::path caminho = cache / ("Estabelecimentos" + SHARDS[i + 1] + ".zip");
    auto antes = identidade(caminho);
    if (!antes) return nullptr;
    return std::make_unique<LeituraAdiante>(caminho, *antes, args.uf, mapa, TETO_POR_ARQUIVO,
                                            alvo_estabelecimentos());
  }

  void estabelecimentos() {
    for (std::size_t i = 0; i < SHARDS.size(); ++i) {
      const std::string& shard = SHARDS[i];
      std::string nome = "Estabelecimentos" + shard + ".zip";
      linha("baixando " + nome);
      std::uint64_t tamanho = obter(nome, Andamento::estabelecimentos);
      std::unique_ptr<LeituraAdiante> deste = std::move(adiante);
      adiante = ler_adiante(i);
      cadastro::ResultadoEstabelecimentos r;
      {
        VigiaLeitura vigia(painel, nome);
        const auto vistos_antes = vistos;  // the scan adds to it as it goes
        r = ler_conferido(
            nome, tamanho,
            [&] {
              // The read ahead serves once: a file fetched again is scanned.
              if (auto d = std::move(deste))
                if (auto lida = d->resultado())
                  if (auto pronto = cadastro::concluir_adiantada(std::move(*lida), TETO_POR_ARQUIVO,
                                                                 vistos))
                    return std::move(*pronto);
              return cadastro::varrer_estabelecimentos(cache / nome, args.uf, mapa, TETO_POR_ARQUIVO,
                                                       vistos, alvo_estabelecimentos());
            },
            [&] { vistos = vistos_antes; });
      }
      lido(nome);
      for (auto& o : r.observados) observados.emplace(o.cnpj, std::move(o));  // first wins
      pulados_excluidas += r.pulados_excluidas;
      pulados_revisadas += r.pulados_revisadas;
      std::size_t n = r.candidatos.size();
      candidatos.insert(candidatos.end(), std::make_move_iterator(r.candidatos.begin()),
                        std::make_move_iterator(r.candidatos.end()));
      arquivos.push_back({nome, url(nome), tamanho, r.linhas, n});
      andamento.estabelecimentos_lidos++;
      andamento.candidatos = candidatos.size();
      bool fim = args.um_shard || static_cast<long long>(candidatos.size()) >= candidatos_bastantes();
      andamento.acabou[Andamento::estabelecimentos] = fim || shard == SHARDS.back();
      prever();
      linha(nome + ": " + std::to_string(r.linhas) + " linhas, " + std::to_string(n) +
            " matrizes no filtro");
      if (fim) break;
    }
    adiante.reset();  // a file the run will not read: its read stops
  }

  void empresas_aceitas() {
    cadastro::ConjuntoBases procuradas;
    for (const auto& c : candidatos) procuradas.insert(c.cnpj_basico);
    for (const auto& shard : TODOS_SHARDS) {
      if (ja_vistos.size() >= procuradas.size()) return;
      std::string nome = "Empresas" + shard + ".zip";
      linha("baixando " + nome);
      std::uint64_t tamanho = obter(nome, Andamento::empresas);
      cadastro::ConjuntoBases faltam;
      for (const auto& b : procuradas)
        if (!ja_vistos.count(b)) faltam.insert(b);
      cadastro::ResultadoEmpresas r;
      {
        VigiaLeitura vigia(painel, nome);
        r = ler_conferido(nome, tamanho, [&] {
          return cadastro::varrer_empresas(cache / nome, faltam, portes,
                                           args.filtros.de_empresa() ? &args.filtros : nullptr);
        });
      }
      lido(nome);
      fora_empresa += r.fora_do_alvo;
      std::size_t aceitas = r.empresas.size();
      for (auto& [b, e] : r.empresas) empresas.emplace(b, std::move(e));
      ja_vistos.insert(r.vistas.begin(), r.vistas.end());
      arquivos.push_back({nome, url(nome), tamanho, r.linhas, aceitas});
      andamento.acabou[Andamento::empresas] = ja_vistos.size() >= procuradas.size();
      prever();
      linha(nome + ": " + std::to_string(aceitas) + " portes aceitos, " +
            std::to_string(ja_vistos.size()) + " CNPJs localizados");
    }
  }

  cadastro::AlvoEstabelecimentos alvo_estabelecimentos() const {
    cadastro::AlvoEstabelecimentos alvo;
    if (args.filtros.de_estabelecimento()) alvo.filtros = &args.filtros;
    if (!args.excluir.empty()) alvo.excluidas = &excluidas;
    if (!args.pular.empty()) alvo.revisadas = &revisadas;
    if (anterior) alvo.observadas = &observadas;
    return alvo;
  }

  // The companies not to take again, read before anything is fetched so a
  // list that cannot be read stops the run at once.
  void empresas_a_pular() {
    if (args.pular.empty() && args.excluir.empty()) return;
    if (!args.pular.empty()) revisadas = cadastro::bases_revisadas(args.pular);
    for (const auto& arquivo : args.excluir) {
      if (arquivo.extension() == ".bases") {
        cadastro::ler_bases(arquivo, excluidas);
        continue;
      }
      auto lista = cadastro::ler_lista_exclusao(ler_arquivo_ou_falha(arquivo));
      for (auto& b : cadastro::bases_de(lista.cnpjs)) excluidas.insert(b);
    }
    linha("pulando " + std::to_string(revisadas.size()) + " empresas já revisadas e " +
          std::to_string(excluidas.size()) + " da lista de exclusão");
  }

  // Only companies of the requested regimes stay. "Simples.zip" is read for
  // the bases whose company was accepted, and its scan stops once each was met.
  void regime_tributario() {
    if (args.filtros.simples.empty()) return;
    cadastro::ConjuntoBases procuradas;
    for (const auto& c : candidatos)
      if (empresas.count(c.cnpj_basico)) procuradas.insert(c.cnpj_basico);
    if (procuradas.empty()) return;
    const std::string& nome = ARQUIVO_SIMPLES;
    linha("baixando " + nome);
    std::uint64_t tamanho = obter(nome, std::nullopt);
    cadastro::ResultadoSimples r;
    {
      VigiaLeitura vigia(painel, nome);
      r = ler_conferido(nome, tamanho, [&] { return cadastro::varrer_simples(cache / nome, procuradas); });
    }
    lido(nome);
    std::size_t no_regime = 0;
    for (const auto& base : procuradas) {
      auto it = r.regimes.find(base);
      std::string_view regime = it == r.regimes.end() ? cadastro::REGIME_NENHUM : it->second;
      if (args.filtros.simples.count(regime)) {
        ++no_regime;
      } else {
        empresas.erase(base);
        ++fora_regime;
      }
    }
    arquivos.push_back({nome, url(nome), tamanho, r.linhas, no_regime});
    linha(nome + ": " + std::to_string(r.linhas) + " linhas, " + std::to_string(no_regime) +
          " empresas no regime pedido");
  }

  // What the report states of the search's targeting: the filters, then
  // what each kind of them left out.
  std::vector<std::string> alvo_no_relatorio() const {
    std::vector<std::string> r = cadastro::descrever_filtros(args.filtros, municipios);
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    if (args.filtros.de_empresa())
      r.push_back("- Empresas fora do capital ou da natureza pedidos: " + n(fora_empresa));
    if (!args.filtros.simples.empty())
      r.push_back("- Empresas fora do regime pedido: " + n(fora_regime));
    if (!args.excluir.empty())
      r.push_back("- Estabelecimentos pulados por estarem na lista de exclusão: " +
                  n(pulados_excluidas));
    if (!args.pular.empty())
      r.push_back("- Estabelecimentos pulados por já terem sido revisados em outra pesquisa: " +
                  n(pulados_revisadas));
    return r;
  }

  // The search as the report names it. Only the command's defaults make the
  // default search; any filter, list, refresh or other activity does not.
  relatorio::PesquisaRelatada pesquisa_relatada() const {
    relatorio::PesquisaRelatada p;
    p.nome = args.nome;
    p.uf = args.uf;
    for (const auto& [codigo, descricao] : mapa.itens()) p.cnaes.push_back(codigo);
    const std::set<std::string> pedidos(p.cnaes.begin(), p.cnaes.end());
    std::set<std::string> seguranca;
    for (const auto& [codigo, descricao] : layout::CNAES_SEGURANCA.itens()) seguranca.insert(codigo);
    const bool portes_padrao = portes == layout::PORTE_ACEITO;
    p.padrao = args.uf == "RS" && pedidos == seguranca && args.produto == "Quorvi Pessoval" &&
               args.filtros.vazio() && portes_padrao && args.excluir.empty() &&
               args.pular.empty() && !args.comparar;
    return p;
  }

  void selecao() {
    for (const auto& c : candidatos) {
      auto it = empresas.find(c.cnpj_basico);
      if (it == empresas.end()) continue;
      selecionados.emplace_back(c, it->second);
      if (static_cast<long long>(selecionados.size()) >= args.limite) return;
    }
  }

  void socios_administradores() {
    cadastro::ConjuntoBases procuradas;
    for (const auto& [c, e] : selecionados) procuradas.insert(c.cnpj_basico);
    for (const auto& shard : TODOS_SHARDS) {
      if (procuradas.empty() || socios.size() >= procuradas.size()) return;
      std::string nome = "Socios" + shard + ".zip";
      linha("baixando " + nome);
      std::uint64_t tamanho = obter(nome, Andamento::socios);
      cadastro::ConjuntoBases faltam;
      for (const auto& b : procuradas)
        if (!socios.count(b)) faltam.insert(b);
      cadastro::ResultadoSocios r;
      {
        VigiaLeitura vigia(painel, nome);
        r = ler_conferido(nome, tamanho, [&] { return cadastro::varrer_socios(cache / nome, faltam); });
      }
      lido(nome);
      std::size_t achados = r.socios.size();
      for (auto& [b, s] : r.socios) socios.emplace(b, std::move(s));
      arquivos.push_back({nome, url(nome), tamanho, r.linhas, achados});
      andamento.acabou[Andamento::socios] = socios.size() >= procuradas.size();
      prever();
    }
  }

  exportar::Fontes fontes() const {
    auto prov = [&](const char* familia) {
      return exportar::Proveniencia{url(familia), coletado_em, "alta", "publico"};
    };
    return {coletado_em, prov("Estabelecimentos*.zip"), prov("Empresas*.zip"),
            prov("Socios*.zip")};
  }

  static std::string achar(const layout::TabelaCodigos& t, const std::string& codigo) {
    auto it = t.find(codigo);
    return it == t.end() ? std::string() : it->second;
  }

  std::vector<Registro> linhas_resultado() const {
    exportar::Fontes f = fontes();
    std::vector<Registro> linhas;
    linhas.reserve(selecionados.size());
    for (const auto& [c, e] : selecionados) {
      auto s = socios.find(c.cnpj_basico);
      const layout::Socio* socio = s == socios.end() ? nullptr : &s->second;
      const std::string* rotulo = layout::rotulo_porte(e.porte);
      const std::string* descricao = mapa.achar(c.cnae);
      if (!descricao) {
        auto it = atividades.find(c.cnae);
        if (it != atividades.end()) descricao = &it->second;
      }
      Registro r = {
          {"cnpj", c.cnpj},
          {"razao_social", e.razao_social},
          {"nome_fantasia", c.nome_fantasia},
          {"cnae", c.cnae},
          {"cnae_descricao", descricao ? *descricao : std::string()},
          {"situacao", "Ativa"},
          {"data_situacao", cadastro::data_receita(c.data_situacao)},
          {"data_inicio", cadastro::data_receita(c.data_inicio)},
          {"capital_social", e.capital_social},
          {"porte", rotulo ? *rotulo : e.porte},
          {"uf", c.uf},
          {"municipio", achar(municipios, c.municipio_codigo)},
          {"endereco", c.endereco},
          {"telefone", c.telefone},
          {"email", c.email},
          {"socio_nome", socio ? socio->nome : std::string()},
          {"socio_qualificacao",
           socio ? achar(qualificacoes, socio->qualificacao_codigo) : std::string()},
          {"produto", args.produto},
      };
      // The rule reads the size code, not its label.
      Registro avaliado = r;
      avaliado["porte"] = e.porte;
      auto a = aderencia::avaliar(avaliado, args.produto, mapa, portes);
      r["aderencia"] = a.aderencia;
      r["aderencia_motivo"] = a.aderencia_motivo;
      linhas.push_back(exportar::linha_csv(r, f));
    }
    return linhas;
  }

  // The earlier search of a refresh, read before anything is fetched so an
  // unreadable one stops the run at once.
  void ler_pesquisa_anterior() {
    if (!args.comparar) return;
    anterior = ler_anterior(*args.comparar);
    observadas = anterior->bases();
    linha("comparando com " + args.comparar->origem + ": " + std::to_string(anterior->ordem.size()) +
          " empresas da competência " + anterior->competencia);
  }

  // Compares the new rows with the earlier search; the diff, the carried
  // reviews and the report's section go with the result files.
  std::optional<Diferencas> comparacao(const std::vector<Registro>& linhas) const {
    if (!anterior) return std::nullopt;
    Vestigios v;
    v.observados = observados;
    for (const auto& c : candidatos) v.candidatos.insert(c.cnpj);
    cadastro::ConjuntoBases aceitas;
    for (const auto& [b, e] : empresas) aceitas.insert(b);
    v.bases_vistas = &ja_vistos;
    v.bases_aceitas = &aceitas;
    v.municipios = &municipios;
    return comparar(*anterior, linhas, v, args.comparar->origem, args.competencia);
  }

  int executar() {
    auto inicio = Relogio::now();
    coletado_em = agora_iso();
    ler_pesquisa_anterior();
    arquivos_da_fonte();
    empresas_a_pular();
    prever();
    tabelas_de_codigos();
    estabelecimentos();
    andamento.acabou[Andamento::estabelecimentos] = true;
    prever();
    empresas_aceitas();
    andamento.acabou[Andamento::empresas] = true;
    regime_tributario();
    selecao();
    andamento.acabou[Andamento::socios] = selecionados.empty();
    prever();
    socios_administradores();
    // Every file is read: downloads still running ahead stop here, before
    // space is freed for the last time.
    downloads.reset();
    std::vector<Registro> linhas = linhas_resultado();

    fs::path csv = pasta_saida / ARQUIVO_CSV;
    fs::path banco = pasta_saida / ARQUIVO_SQLITE;
    liberar_espaco(cache, csv, &ja_lidos, false, amb);
    // This month proved real: older months beyond those kept go now (never
    // one that another run holds).
    podar_meses(raiz_cache, meses_guardados());
    // The three result files describe one run: each is written beside its
    // target and all replace the previous ones only when all are whole, so a
    // full disk leaves the previous set as it was.
    std::optional<Diferencas> diferencas = comparacao(linhas);
    ArquivosJuntos resultado;
    exportar::escrever_csv(resultado.temporario(csv), linhas);
    exportar::escrever_sqlite(resultado.temporario(banco), linhas, args.competencia);
    relatorio::DadosRelatorio dados;
    dados.linhas = linhas;
    dados.arquivos = arquivos;
    dados.bytes_lidos = bytes_lidos;
    dados.segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
    dados.competencia = args.competencia;
    dados.base = base;
    dados.coletado_em = coletado_em;
    dados.ouro.assign(layout::AMOSTRA_OURO.begin(), layout::AMOSTRA_OURO.end());
    dados.alvo = alvo_no_relatorio();
    dados.pesquisa = pesquisa_relatada();
    dados.fonte = relatorio::fonte_de(base, dados.host);
    if (fonte.compartilhada()) dados.fonte = relatorio::Fonte::compartilhamento;
    if (diferencas) dados.atualizacao = linhas_relatorio(*diferencas);
    gravar_arquivo(resultado.temporario(pasta_saida / ARQUIVO_RELATORIO), relatorio::texto_relatorio(dados));
    exportar::remover_diarios(banco);
    if (diferencas) {
      gravar_arquivo(resultado.temporario(pasta_saida / std::string(ARQUIVO_DIFERENCAS)),
                     json_arquivo(json_diferencas(*diferencas)));
    }
    // The carried reviews go in with the result files, by the caller's hand.
    if (diferencas && args.comparar->transportar)
      args.comparar->transportar(resultado, pasta_saida, diferencas->transportadas);
    else
      resultado.publicar();
    if (diferencas) {
      linha(std::to_string(diferencas->novas.size()) + " novas, " +
            std::to_string(diferencas->sairam.size()) + " saíram, " +
            std::to_string(diferencas->mudaram.size()) + " mudaram, " +
            std::to_string(diferencas->transportadas.size()) + " revisões transportadas");
    }
    linha(std::to_string(linhas.size()) + " empresas em " + csv.string());
    return linhas.size() >= MINIMO_STATUS_ZERO ? 0 : 2;
  }
};

}  // namespace

std::optional<std::size_t> downloads_do_ambiente() {
  long long n = ajustes::inteiro("QUORVI_DOWNLOADS", 0);
  if (n == 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

int executar(const ArgumentosRodada& args, std::ostream& saida, const Ambiente& amb) {
  Rodada r(args, saida, amb);
  return r.executar();
}

}  // namespace prospeccao::rodada
