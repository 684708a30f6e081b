#include "prospeccao/cadastro/varredura.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "prospeccao/comum/texto.h"
#include "prospeccao/cadastro/leitor.h"

namespace prospeccao::cadastro {

using interno::celula_rapida;
using interno::LeitorZip;
using interno::RegistroBruto;

namespace est = layout::estabelecimento;

std::unique_ptr<FonteRegistros> abrir_csv_zip(const std::filesystem::path& caminho) {
  return std::make_unique<LeitorZip>(caminho);
}

layout::TabelaCodigos carregar_tabela(const std::filesystem::path& caminho) {
  layout::TabelaCodigos tabela;
  LeitorZip leitor(caminho);
  Campos registro;
  while (leitor.proximo(registro)) {
    if (registro.size() < 2) continue;
    tabela.insert_or_assign(celula(registro, 0), celula(registro, 1));  // the last one wins
  }
  return tabela;
}

namespace {

// Answers from the raw bytes whether an establishment record can still pass
// the filter: false only when one of its tests surely fails. Cells that are
// not plain ASCII are left to the full filter.
class PreFiltroEstabelecimento {
 public:
  PreFiltroEstabelecimento(std::string_view uf, const layout::MapaAtividades& cnaes,
                           bool com_secundaria = false)
      : alvo_(maiusculas(uf)), cnaes_(cnaes), com_secundaria_(com_secundaria) {
    for (unsigned char c : alvo_)
      if (c >= 0x80) alvo_ascii_ = false;
  }

  bool pode_passar(const RegistroBruto& r) const {
    std::string_view v;
    if (celula_rapida(r, est::uf, v)) {
      // An ASCII cell upper-cases to ASCII, so it never equals a target that
      // is not ASCII.
      if (!alvo_ascii_ || v.size() != alvo_.size()) return false;
      for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != alvo_[i]) return false;
      }
    }
    if (celula_rapida(r, est::matriz_filial, v) && v != layout::MATRIZ) return false;
    if (celula_rapida(r, est::situacao, v) && v != layout::SITUACAO_ATIVA) return false;
    if (celula_rapida(r, est::cnae, v)) {
      char digitos[32];
      std::size_t n = 0;
      for (char c : v) {
        if (c < '0' || c > '9') continue;
        if (n == sizeof digitos) return true;  // odd cell: let the filter judge
        digitos[n++] = c;
      }
      if (!cnaes_.contem(std::string_view(digitos, n)) && !secundaria_pode_passar(r)) return false;
    }
    return true;
  }

 private:
  // Only asked when the main activity is not wanted.
  bool secundaria_pode_passar(const RegistroBruto& r) const {
    if (!com_secundaria_) return false;
    std::string_view v;
    if (!celula_rapida(r, est::cnae_secundaria, v)) return true;  // let the filter judge
    return secundaria_pedida(v, cnaes_);
  }

  std::string alvo_;
  bool alvo_ascii_ = true;
  const layout::MapaAtividades& cnaes_;
  bool com_secundaria_ = false;
};

// The wanted bases of a companies or partners scan, looked up from a
// record's raw first field before the record is split. Bases of eight
// characters from 0-9 and A-Z (every base of the register, numeric or, since
// 2026, alphanumeric) sit in an open-addressing table of integers; any other
// text is looked up as text. Each base has a slot, for the scan's own marks.
class BasesProcuradas {
 public:
  static constexpr std::size_t NENHUMA = static_cast<std::size_t>(-1);

  explicit BasesProcuradas(const ConjuntoBases& bases) {
    std::size_t capacidade = 16;
    while (capacidade < 2 * bases.size()) capacidade *= 2;
    bits_ = 0;
    while ((std::size_t{1} << bits_) < capacidade) ++bits_;
    chaves_.assign(capacidade, VAZIA);
    slots_.assign(capacidade, 0);
    for (const std::string& b : bases) {
      std::uint64_t n;
      std::size_t slot = textos_.size();
      textos_.push_back(b);
      if (b.size() == 8 && chave(b.data(), n))
        inserir(n, static_cast<std::uint32_t>(slot));
      else
        outras_.emplace(b, slot);
    }
  }

  std::size_t size() const { return textos_.size(); }
  const std::string& base(std::size_t slot) const { return textos_[slot]; }

  // From the raw bytes of a record ([ini, fim), line break included), when
  // its first field is eight characters from 0-9 and A-Z, quoted or not: the
  // slot, or NENHUMA. False when the field must be decoded to tell.
  bool achar_rapido(const char* ini, const char* fim, std::size_t& slot) const {
    const char* d = ini;
    if (fim - ini >= 10 && *ini == '"') {
      if (ini[9] != '"') return false;
      d = ini + 1;
    }
    const char* depois = d == ini ? ini + 8 : ini + 10;
    if (fim - ini < depois - ini) return false;
    if (depois != fim && *depois != ';' && *depois != '\n' && *depois != '\r') return false;
    std::uint64_t n;
    if (!chave(d, n)) return false;
    slot = achar(n);
    return true;
  }

  // The slot of a cleaned cell, or NENHUMA.
  std::size_t achar(const std::string& limpo) const {
    std::uint64_t n;
    if (limpo.size() == 8 && chave(limpo.data(), n)) return achar(n);
    auto it = outras_.find(limpo);
    return it == outras_.end() ? NENHUMA : it->second;
  }

 private:
  static constexpr std::uint64_t VAZIA = ~std::uint64_t{0};
  // Alphanumeric keys start here: 36^8 < 2^42, and numeric keys stay below
  // 10^8, so the two kinds never meet.
  static constexpr std::uint64_t ALFANUMERICA = std::uint64_t{1} << 42;

  // Eight characters as a key: a numeric base is its decimal value (the
  // common case, tried first); one with letters A-Z is ALFANUMERICA plus its
  // value in base 36. False for any other character.
  static bool chave(const char* p, std::uint64_t& n) {
    std::uint32_t decimal = 0;
    int i = 0;
    for (; i < 8; ++i) {
      unsigned d = static_cast<unsigned char>(p[i]) - '0';
      if (d > 9) break;
      decimal = decimal * 10 + d;
    }
    if (i == 8) {
      n = decimal;
      return true;
    }
    std::uint64_t v = 0;
    for (i = 0; i < 8; ++i) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      unsigned d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'A' && c <= 'Z')
        d = 10u + (c - 'A');
      else
        return false;
      v = v * 36 + d;
    }
    n = ALFANUMERICA + v;
    return true;
  }
  std::size_t posicao(std::uint64_t n) const {
    return static_cast<std::size_t>((n * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void inserir(std::uint64_t n, std::uint32_t slot) {
    std::size_t i = posicao(n);
    while (chaves_[i] != VAZIA) i = (i + 1) & (chaves_.size() - 1);
    chaves_[i] = n;
    slots_[i] = slot;
  }
  std::size_t achar(std::uint64_t n) const {
    for (std::size_t i = posicao(n);; i = (i + 1) & (chaves_.size() - 1)) {
      if (chaves_[i] == n) return slots_[i];
      if (chaves_[i] == VAZIA) return NENHUMA;
    }
  }

  unsigned bits_ = 4;
  std::vector<std::uint64_t> chaves_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::string> textos_;
  std::unordered_map<std::string, std::size_t> outras_;
};

// Whether the record's company base is one a refresh watches: from the raw
// cell when it is plain, else from the decoded record (left in `registro`).
bool base_observada(const BasesProcuradas& observadas, const RegistroBruto& bruto,
                    Campos& registro) {
  std::string_view v;
  if (interno::celula_rapida(bruto, est::cnpj_basico, v))
    return observadas.achar(std::string(v)) != BasesProcuradas::NENHUMA;
  interno::decodificar(bruto, registro);
  return observadas.achar(celula(registro, est::cnpj_basico)) != BasesProcuradas::NENHUMA;
}

layout::Observado observado(const Campos& registro, bool no_alvo) {
  layout::Observado o;
  o.cnpj = cnpj_completo(celula(registro, est::cnpj_basico), celula(registro, est::cnpj_ordem),
                         celula(registro, est::cnpj_dv));
  o.matriz_filial = celula(registro, est::matriz_filial);
  o.situacao = celula(registro, est::situacao);
  o.data_situacao = celula(registro, est::data_situacao);
  o.uf = maiusculas(celula(registro, est::uf));
  o.municipio_codigo = celula(registro, est::municipio);
  o.cnae = so_digitos(celula(registro, est::cnae));
  o.no_alvo = no_alvo;
  return o;
}

// The whole record of the raw bytes [ini, fim) into `registro`.
void decodificar_registro(const char* ini, const char* fim, RegistroBruto& bruto,
                          Campos& registro) {
  const char* proximo = nullptr;
  interno::dividir_registro(ini, fim, true, bruto, proximo);
  interno::decodificar(bruto, registro);
}

}  // namespace

namespace {

// The establishments scan, record by record: `observar(observado, linha)` for
// every record of a watched base, `tomar(candidato, linha)` for every
// candidate that passes the search's filters (repeats included: the caller
// decides), which answers whether the scan goes on. `linha` counts the
// records read, this one included. Gives the records read.
template <class Observar, class Tomar>
std::uint64_t ler_estabelecimentos(LeitorZip& leitor, std::string_view uf,
                                   const layout::MapaAtividades& cnaes,
                                   const AlvoEstabelecimentos& alvo, const std::atomic<bool>* parar,
                                   Observar&& observar, Tomar&& tomar) {
  const bool secundaria = alvo.filtros && alvo.filtros->cnae_secundaria;
  PreFiltroEstabelecimento prefiltro(uf, cnaes, secundaria);
  std::optional<BasesProcuradas> observadas;
  if (alvo.observadas && !alvo.observadas->empty()) observadas.emplace(*alvo.observadas);
  RegistroBruto bruto;
  Campos registro;
  std::uint64_t linhas = 0;
  while (leitor.proximo_bruto(bruto)) {
    ++linhas;
    // A scan nobody waits for any more: checked now and then, its result
    // is thrown away.
    if (parar && (linhas & 0xFFF) == 0 && parar->load(std::memory_order_relaxed)) break;
    if (observadas && base_observada(*observadas, bruto, registro)) {
      interno::decodificar(bruto, registro);
      auto candidato = estabelecimento_candidato(registro, uf, cnaes, secundaria);
      bool no_alvo = candidato && (!alvo.filtros || estabelecimento_no_alvo(*candidato, *alvo.filtros));
      observar(observado(registro, no_alvo), linhas);
    } else if (!prefiltro.pode_passar(bruto)) {
      continue;
    }
    interno::decodificar(bruto, registro);
    auto candidato = estabelecimento_candidato(registro, uf, cnaes, secundaria);
    if (!candidato) continue;
    if (alvo.filtros && !estabelecimento_no_alvo(*candidato, *alvo.filtros)) continue;
    if (!tomar(std::move(*candidato), linhas)) break;
  }
  return linhas;
}

}  // namespace

ResultadoEstabelecimentos varrer_estabelecimentos(const std::filesystem::path& caminho,
                                                  std::string_view uf,
                                                  const layout::MapaAtividades& cnaes,
                                                  std::size_t teto,
                                                  std::unordered_set<std::string>& vistos,
                                                  const AlvoEstabelecimentos& alvo) {
  ResultadoEstabelecimentos resultado;
  LeitorZip leitor(caminho);
  resultado.linhas = ler_estabelecimentos(
      leitor, uf, cnaes, alvo, nullptr,
      [&](layout::Observado&& o, std::uint64_t) { resultado.observados.push_back(std::move(o)); },
      [&](layout::Candidato&& candidato, std::uint64_t) {
        if (!vistos.insert(candidato.cnpj).second) return true;  // first wins, across files
        // Counted once per establishment, after the repeats are gone.
        if (alvo.excluidas && alvo.excluidas->count(candidato.cnpj_basico)) {
          ++resultado.pulados_excluidas;
          return true;
        }
        if (alvo.revisadas && alvo.revisadas->count(candidato.cnpj_basico)) {
          ++resultado.pulados_revisadas;
          return true;
        }
        resultado.candidatos.push_back(std::move(candidato));
        return resultado.candidatos.size() < teto;
      });
  leitor.fechar();
  return resultado;
}

LeituraAdiantada ler_estabelecimentos_adiante(const std::filesystem::path& caminho,
                                              std::string_view uf,
                                              const layout::MapaAtividades& cnaes,
                                              std::size_t teto, const AlvoEstabelecimentos& alvo,
                                              const std::atomic<bool>& parar) {
  LeituraAdiantada lida;
  LeitorZip leitor(caminho);
  std::unordered_set<std::string> deste_arquivo;
  std::size_t tomados = 0;
  bool no_teto = false;
  lida.linhas = ler_estabelecimentos(
      leitor, uf, cnaes, alvo, &parar,
      [&](layout::Observado&& o, std::uint64_t linha) {
        lida.observados.push_back({linha, std::move(o)});
      },
      [&](layout::Candidato&& candidato, std::uint64_t linha) {
        if (!deste_arquivo.insert(candidato.cnpj).second) return true;
        LeituraAdiantada::Achado a{linha, LeituraAdiantada::tomado, std::move(candidato)};
        if (alvo.excluidas && alvo.excluidas->count(a.candidato.cnpj_basico))
          a.destino = LeituraAdiantada::excluida;
        else if (alvo.revisadas && alvo.revisadas->count(a.candidato.cnpj_basico))
          a.destino = LeituraAdiantada::revisada;
        else
          ++tomados;
        lida.achados.push_back(std::move(a));
        no_teto = tomados >= teto;
        return !no_teto;
      });
  lida.inteira = !no_teto && !parar.load();
  leitor.fechar();
  return lida;
}

std::optional<ResultadoEstabelecimentos> concluir_adiantada(LeituraAdiantada&& lida,
                                                            std::size_t teto,
                                                            std::unordered_set<std::string>& vistos) {
  // Where the scan in order would have stopped: at the candidate that fills
  // the cap, counting only those not taken from an earlier file.
  std::size_t tomados = 0, fim = lida.achados.size();
  bool parou_no_teto = false;
  for (std::size_t i = 0; i < lida.achados.size(); ++i) {
    const auto& a = lida.achados[i];
    if (a.destino != LeituraAdiantada::tomado || vistos.count(a.candidato.cnpj)) continue;
    if (++tomados >= teto) {
      fim = i + 1;
      parou_no_teto = true;
      break;
    }
  }
  // Stopped at its own cap with some candidates of earlier files in it: the
  // scan in order reads on from there.
  if (!parou_no_teto && !lida.inteira) return std::nullopt;
  ResultadoEstabelecimentos r;
  r.linhas = parou_no_teto ? lida.achados[fim - 1].linha : lida.linhas;
  for (std::size_t i = 0; i < fim; ++i) {
    auto& a = lida.achados[i];
    if (!vistos.insert(a.candidato.cnpj).second) continue;
    if (a.destino == LeituraAdiantada::excluida)
      ++r.pulados_excluidas;
    else if (a.destino == LeituraAdiantada::revisada)
      ++r.pulados_revisadas;
    else
      r.candidatos.push_back(std::move(a.candidato));
  }
  for (auto& [linha, o] : lida.observados)
    if (linha <= r.linhas) r.observados.push_back(std::move(o));
  return r;
}

// Companies and partners: most records are of bases nobody wants, so a
// record is split only once its first field names a wanted base.
ResultadoEmpresas varrer_empresas(const std::filesystem::path& caminho, const ConjuntoBases& bases,
                                  const ConjuntoPortes& portes, const FiltrosPesquisa* filtros) {
  ResultadoEmpresas resultado;
  LeitorZip leitor(caminho);
  BasesProcuradas procuradas(bases);
  std::vector<char> vista(procuradas.size(), 0);
  std::size_t vistas = 0;
  RegistroBruto bruto;
  Campos registro;
  const char *ini, *fim;
  while (leitor.proximo_inteiro(ini, fim)) {
    ++resultado.linhas;
    std::size_t slot;
    bool decodificado = false;
    if (!procuradas.achar_rapido(ini, fim, slot)) {
      decodificar_registro(ini, fim, bruto, registro);
      decodificado = true;
      slot = procuradas.achar(celula(registro, layout::empresa::cnpj_basico));
    }
    if (slot == BasesProcuradas::NENHUMA || vista[slot]) continue;
    // The first record of a base decides for it, taken or not.
    vista[slot] = 1;
    ++vistas;
    const std::string& base = procuradas.base(slot);
    resultado.vistas.insert(base);
    if (!decodificado) decodificar_registro(ini, fim, bruto, registro);
    if (auto empresa = empresa_aceita(registro, bases, portes)) {
      if (!filtros || empresa_no_alvo(registro, *filtros))
        resultado.empresas.emplace(base, std::move(*empresa));
      else
        ++resultado.fora_do_alvo;
    }
    if (vistas == procuradas.size()) break;
  }
  leitor.fechar();
  return resultado;
}

ResultadoSocios varrer_socios(const std::filesystem::path& caminho, const ConjuntoBases& bases) {
  ResultadoSocios resultado;
  LeitorZip leitor(caminho);
  BasesProcuradas procuradas(bases);
  std::vector<char> com_socio(procuradas.size(), 0);
  std::size_t achados = 0;
  RegistroBruto bruto;
  Campos registro;
  const char *ini, *fim;
  while (leitor.proximo_inteiro(ini, fim)) {
    ++resultado.linhas;
    // Records of bases not wanted, or already given a partner, change nothing.
    std::size_t slot;
    bool rapido = procuradas.achar_rapido(ini, fim, slot);
    if (rapido && (slot == BasesProcuradas::NENHUMA || com_socio[slot])) continue;
    decodificar_registro(ini, fim, bruto, registro);
    auto socio = socio_admin(registro, bases);
    if (!socio) continue;
    if (!rapido) slot = procuradas.achar(socio->cnpj_basico);
    if (slot == BasesProcuradas::NENHUMA || com_socio[slot]) continue;  // the first one wins
    com_socio[slot] = 1;
    ++achados;
    std::string chave = socio->cnpj_basico;
    resultado.socios.emplace(std::move(chave), std::move(*socio));
    if (achados == procuradas.size()) break;
  }
  leitor.fechar();
  return resultado;
}

// One record per base, like the companies table: split only once its first
// field names a wanted base.
ResultadoSimples varrer_simples(const std::filesystem::path& caminho, const ConjuntoBases& bases) {
  ResultadoSimples resultado;
  LeitorZip leitor(caminho);
  BasesProcuradas procuradas(bases);
  std::vector<char> vista(procuradas.size(), 0);
  std::size_t vistas = 0;
  RegistroBruto bruto;
  Campos registro;
  const char *ini, *fim;
  while (leitor.proximo_inteiro(ini, fim)) {
    ++resultado.linhas;
    std::size_t slot;
    bool decodificado = false;
    if (!procuradas.achar_rapido(ini, fim, slot)) {
      decodificar_registro(ini, fim, bruto, registro);
      decodificado = true;
      slot = procuradas.achar(celula(registro, layout::simples::cnpj_basico));
    }
    if (slot == BasesProcuradas::NENHUMA || vista[slot]) continue;
    vista[slot] = 1;
    ++vistas;
    if (!decodificado) decodificar_registro(ini, fim, bruto, registro);
    resultado.regimes.emplace(procuradas.base(slot), regime_simples(registro));
    if (vistas == procuradas.size()) break;
  }
  leitor.fechar();
  return resultado;
}

}  // namespace prospeccao::cadastro
