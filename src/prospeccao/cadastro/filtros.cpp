/*
 * Cleans the cells of one register line and decides whether the line yields a candidate, a company
 * or a partner. The three filters read their values through celula, so a short line gives empty
 * text instead of an access out of range, and they return nothing at the first test that fails.
 * empresa_aceita and socio_admin look the cleaned base up in the caller's set by exact text, so
 * the set must hold bases in that same form.
 */
#include "prospeccao/cadastro/filtros.h"

#include "prospeccao/comum/texto.h"
#include "prospeccao/cadastro/alvo.h"

namespace prospeccao::cadastro {

namespace est = layout::estabelecimento;
namespace emp = layout::empresa;
namespace soc = layout::socio;

std::string celula(const Campos& registro, std::size_t posicao) {
  if (posicao >= registro.size()) return {};
  std::string limpo = aparar(registro[posicao]);
  // Quotes are stripped after the white space, and only once: spaces that
  // stood inside the quotes are part of the value.
  std::size_t ini = 0, fim = limpo.size();
  while (ini < fim && limpo[ini] == '"') ++ini;
  while (fim > ini && limpo[fim - 1] == '"') --fim;
  // A cell of quotes alone, such as "", ends with ini equal to fim and gives the empty text below.
  if (ini == 0 && fim == limpo.size()) return limpo;
  return limpo.substr(ini, fim - ini);
}

std::string so_digitos(std::string_view texto) {
  std::string r;
  for (char c : texto)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

std::string data_receita(std::string_view texto) {
  std::string d = so_digitos(texto);
  // "0" and "00000000" are the register's way of giving no date: nothing to
  // show, as the opening-date filter already takes them.
  if (!d.empty() && d.find_first_not_of('0') == std::string::npos) return {};
  if (d.size() != 8) return aparar(texto);
  // The digits are taken as year, month, day: "20190305" gives "05/03/2019".
  return d.substr(6, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 4);
}

std::string cnpj_completo(std::string_view base, std::string_view ordem, std::string_view dv) {
  std::string r;
  r.reserve(base.size() + ordem.size() + dv.size());
  r.append(base).append(ordem).append(dv);
  return r;
}

std::string telefone(std::string_view ddd, std::string_view numero) {
  std::string n = so_digitos(numero);
  // An area code without a number is no telephone. The empty result is also what makes
  // estabelecimento_candidato try the second number.
  if (n.empty()) return {};
  std::string a = so_digitos(ddd);
  if (a.empty()) return n;
  return "(" + a + ") " + n;
}

std::string endereco(const Campos& registro) {
  std::string tipo = celula(registro, est::tipo_logradouro);
  std::string rua = celula(registro, est::logradouro);
  std::string primeira = tipo;
  if (!tipo.empty() && !rua.empty()) primeira += ' ';
  primeira += rua;

  // Empty parts take their comma with them: "RUA", "A", "10", no complement, "CENTRO" and
  // "90000000" give "RUA A, 10, CENTRO, 90000000".
  std::string r;
  for (const std::string& parte :
       {primeira, celula(registro, est::numero), celula(registro, est::complemento),
        celula(registro, est::bairro), celula(registro, est::cep)}) {
    if (parte.empty()) continue;
    if (!r.empty()) r += ", ";
    r += parte;
  }
  return r;
}

namespace {
// Left zero fill to two characters; longer values stay as they are.
std::string dois_digitos(std::string v) {
  while (v.size() < 2) v.insert(v.begin(), '0');
  return v;
}
}  // namespace

std::optional<layout::Candidato> estabelecimento_candidato(const Campos& registro,
                                                           std::string_view uf,
                                                           const layout::MapaAtividades& cnaes,
                                                           bool com_secundaria) {
  std::string uf_celula = maiusculas(celula(registro, est::uf));
  if (uf_celula != maiusculas(uf)) return std::nullopt;
  if (celula(registro, est::matriz_filial) != layout::MATRIZ) return std::nullopt;
  if (celula(registro, est::situacao) != layout::SITUACAO_ATIVA) return std::nullopt;
  // Punctuation is dropped so that "8011-1/01" matches a map key written "8011101".
  std::string codigo = so_digitos(celula(registro, est::cnae));
  const std::string* descricao = cnaes.achar(codigo);
  // The secondary activities are read only when the main one is not in the map and the caller
  // asked for them.
  if (descricao == nullptr &&
      !(com_secundaria && secundaria_pedida(celula(registro, est::cnae_secundaria), cnaes)))
    return std::nullopt;

  layout::Candidato c;
  c.cnpj_basico = celula(registro, est::cnpj_basico);
  c.cnpj = cnpj_completo(c.cnpj_basico, celula(registro, est::cnpj_ordem),
                         celula(registro, est::cnpj_dv));
  c.nome_fantasia = celula(registro, est::nome_fantasia);
  c.cnae = std::move(codigo);
  // The pointer leads into the map and not into codigo, so it still holds after the move above. It
  // is null when the record passed by a secondary activity, and the description then stays empty.
  if (descricao) c.cnae_descricao = *descricao;
  c.situacao = "Ativa";
  c.data_situacao = celula(registro, est::data_situacao);
  c.data_inicio = celula(registro, est::data_inicio);
  c.uf = std::move(uf_celula);
  c.municipio_codigo = celula(registro, est::municipio);
  c.endereco = endereco(registro);
  c.telefone = telefone(celula(registro, est::ddd1), celula(registro, est::telefone1));
  // The second number is used only when the first holds no digits.
  if (c.telefone.empty())
    c.telefone = telefone(celula(registro, est::ddd2), celula(registro, est::telefone2));
  c.email = minusculas(celula(registro, est::email));
  return c;
}

std::optional<layout::Empresa> empresa_aceita(const Campos& registro, const ConjuntoBases& bases,
                                              const ConjuntoPortes& portes) {
  std::string base = celula(registro, emp::cnpj_basico);
  if (!bases.count(base)) return std::nullopt;
  std::string porte = celula(registro, emp::porte);
  // "5" becomes "05" to match the code sets, but an empty size is left empty: filling it would
  // give "00", which is a code of its own in PORTE_ROTULO.
  if (!porte.empty()) porte = dois_digitos(std::move(porte));
  // Both choices are existing sets, so the reference binds without a copy at each record.
  const ConjuntoPortes& aceitos = portes.empty() ? layout::PORTE_ACEITO : portes;
  if (!aceitos.count(porte)) return std::nullopt;

  layout::Empresa e;
  e.cnpj_basico = std::move(base);
  e.razao_social = celula(registro, emp::razao_social);
  e.porte = std::move(porte);
  e.capital_social = celula(registro, emp::capital_social);
  return e;
}

std::optional<layout::Socio> socio_admin(const Campos& registro, const ConjuntoBases& bases) {
  std::string base = celula(registro, soc::cnpj_basico);
  if (!bases.count(base)) return std::nullopt;
  // An empty qualification becomes "00", which is not in QUALIFICACOES_ADMIN, so the partner is
  // refused.
  std::string qualificacao = dois_digitos(celula(registro, soc::qualificacao));
  if (!layout::QUALIFICACOES_ADMIN.count(qualificacao)) return std::nullopt;
  std::string nome = celula(registro, soc::nome);
  if (nome.empty()) return std::nullopt;

  layout::Socio s;
  s.cnpj_basico = std::move(base);
  s.nome = std::move(nome);
  s.qualificacao_codigo = std::move(qualificacao);
  s.identificador = celula(registro, soc::identificador);
  return s;
}

}  // namespace prospeccao::cadastro
