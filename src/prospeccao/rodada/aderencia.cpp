/*
 * Rates one company and builds the text that explains the rating. The rating rests on two tests
 * alone, the CNAE being in the activity map and the size code being in the accepted set; state,
 * registration status, product and partner only add clauses to the motive. Fields are read through
 * campo, so a missing one behaves like an empty one.
 */
#include "prospeccao/rodada/aderencia.h"

#include <vector>

namespace prospeccao::aderencia {

namespace {

const std::string& campo(const Registro& r, const std::string& nome) {
  static const std::string vazio;
  auto it = r.find(nome);
  return it == r.end() ? vazio : it->second;
}

const std::string PRODUTO_PESSOVAL = "pessoval";
const std::string MOTIVO_PESSOVAL =
    "produto Quorvi Pessoval, crédito a colaboradores, exige quadro e exclui MEI e microempresa";

}  // namespace

Avaliacao avaliar(const Registro& empresa, const std::string& produto,
                  const layout::MapaAtividades& cnaes, const cadastro::ConjuntoPortes& portes) {
  const layout::MapaAtividades& mapa = cnaes.empty() ? layout::CNAES_SEGURANCA : cnaes;
  const cadastro::ConjuntoPortes& aceitos =
      portes.empty() ? static_cast<const cadastro::ConjuntoPortes&>(layout::PORTE_ACEITO) : portes;

  const std::string& cnae = campo(empresa, "cnae");
  const std::string& porte = campo(empresa, "porte");
  const std::string* descricao_mapa = mapa.achar(cnae);

  std::vector<std::string> motivos;
  if (descricao_mapa) {
    const std::string& desc = campo(empresa, "cnae_descricao");
    motivos.push_back("CNAE " + cnae + " (" + (desc.empty() ? *descricao_mapa : desc) + ")");
  }
  if (const auto& uf = campo(empresa, "uf"); !uf.empty()) motivos.push_back("UF " + uf);
  if (const auto& s = campo(empresa, "situacao"); !s.empty()) motivos.push_back("situação " + s);
  const std::string* rotulo = layout::rotulo_porte(porte);
  // A size code without a label is shown as it stands.
  const std::string& rotulo_txt = rotulo ? *rotulo : porte;
  if (!rotulo_txt.empty()) motivos.push_back("porte " + rotulo_txt);
  // This clause is added for every company, so the motive is never empty.
  motivos.push_back(produto == PRODUTO_PESSOVAL ? MOTIVO_PESSOVAL : "produto " + produto);
  if (campo(empresa, "socio_nome").empty())
    motivos.push_back("sem sócio-administrador no trecho do QSA lido");

  Avaliacao a;
  for (std::size_t i = 0; i < motivos.size(); ++i) {
    if (i) a.aderencia_motivo += "; ";
    a.aderencia_motivo += motivos[i];
  }
  // The code is tested, not its label: with the default sizes, a mapped CNAE with porte "05" gives
  // "alta" and with "01" gives "baixa".
  a.aderencia = (descricao_mapa && aceitos.count(porte)) ? "alta" : "baixa";
  return a;
}

}  // namespace prospeccao::aderencia
