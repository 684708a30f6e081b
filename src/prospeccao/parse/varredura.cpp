#include "prospeccao/parse/varredura.h"

#include "prospeccao/comum/texto.h"
#include "prospeccao/parse/leitor.h"

namespace prospeccao::parse {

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
  PreFiltroEstabelecimento(std::string_view uf, const layout::MapaAtividades& cnaes)
      : alvo_(maiusculas(uf)), cnaes_(cnaes) {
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
      if (!cnaes_.contem(std::string_view(digitos, n))) return false;
    }
    return true;
  }

 private:
  std::string alvo_;
  bool alvo_ascii_ = true;
  const layout::MapaAtividades& cnaes_;
};

// The cleaned base cell from the raw bytes when it is plain ASCII.
bool base_rapida(const RegistroBruto& r, std::string& base) {
  std::string_view v;
  if (!celula_rapida(r, 0, v)) return false;
  base.assign(v);
  return true;
}

}  // namespace

ResultadoEstabelecimentos varrer_estabelecimentos(const std::filesystem::path& caminho,
                                                  std::string_view uf,
                                                  const layout::MapaAtividades& cnaes,
                                                  std::size_t teto,
                                                  std::unordered_set<std::string>& vistos) {
  ResultadoEstabelecimentos resultado;
  LeitorZip leitor(caminho);
  PreFiltroEstabelecimento prefiltro(uf, cnaes);
  RegistroBruto bruto;
  Campos registro;
  while (leitor.proximo_bruto(bruto)) {
    ++resultado.linhas;
    if (!prefiltro.pode_passar(bruto)) continue;
    interno::decodificar(bruto, registro);
    auto candidato = estabelecimento_candidato(registro, uf, cnaes);
    if (!candidato) continue;
    if (!vistos.insert(candidato->cnpj).second) continue;  // first wins, across files
    resultado.candidatos.push_back(std::move(*candidato));
    if (resultado.candidatos.size() >= teto) break;
  }
  leitor.fechar();
  return resultado;
}

ResultadoEmpresas varrer_empresas(const std::filesystem::path& caminho, const ConjuntoBases& bases,
                                  const ConjuntoPortes& portes) {
  ResultadoEmpresas resultado;
  LeitorZip leitor(caminho);
  RegistroBruto bruto;
  Campos registro;
  std::string base;
  while (leitor.proximo_bruto(bruto)) {
    ++resultado.linhas;
    bool decodificado = false;
    if (!base_rapida(bruto, base)) {
      interno::decodificar(bruto, registro);
      decodificado = true;
      base = celula(registro, layout::empresa::cnpj_basico);
    }
    if (!bases.count(base) || resultado.vistas.count(base)) continue;
    // The first record of a base decides for it, taken or not.
    resultado.vistas.insert(base);
    if (!decodificado) interno::decodificar(bruto, registro);
    if (auto empresa = empresa_aceita(registro, bases, portes))
      resultado.empresas.emplace(base, std::move(*empresa));
    if (resultado.vistas.size() == bases.size()) break;
  }
  leitor.fechar();
  return resultado;
}

ResultadoSocios varrer_socios(const std::filesystem::path& caminho, const ConjuntoBases& bases) {
  ResultadoSocios resultado;
  LeitorZip leitor(caminho);
  RegistroBruto bruto;
  Campos registro;
  std::string base;
  while (leitor.proximo_bruto(bruto)) {
    ++resultado.linhas;
    // Records of bases not wanted, or already given a partner, change nothing.
    if (base_rapida(bruto, base) && (!bases.count(base) || resultado.socios.count(base)))
      continue;
    interno::decodificar(bruto, registro);
    auto socio = socio_admin(registro, bases);
    if (!socio) continue;
    std::string chave = socio->cnpj_basico;
    resultado.socios.emplace(std::move(chave), std::move(*socio));  // the first one wins
    if (resultado.socios.size() == bases.size()) break;
  }
  leitor.fechar();
  return resultado;
}

}  // namespace prospeccao::parse
