/*
 * Holds the constant tables the register filters compare against, with small lookups over them.
 * MapaAtividades pairs a vector, which keeps insertion order, with a hash index from code to
 * position; entries go in through inserir, which fills both so that they stay in step. Codes are
 * compared as text, so leading zeros count.
 */
#include "prospeccao/cadastro/layout.h"

namespace prospeccao::layout {

const std::set<std::string, std::less<>> QUALIFICACOES_ADMIN = {
    "05", "08", "10", "16", "28", "49", "50", "54", "70", "71", "72", "73", "74", "75"};

const std::set<std::string, std::less<>> PORTE_ACEITO = {"03", "05"};

const std::vector<std::pair<std::string, std::string>> PORTE_ROTULO = {
    {"00", "Não informado"},
    {"01", "Microempresa"},
    {"03", "Empresa de pequeno porte"},
    {"05", "Demais"},
};

const std::string* rotulo_porte(std::string_view codigo) {
  // The binding must be a reference, since the address returned has to point into PORTE_ROTULO and
  // not at a loop copy.
  for (const auto& [c, r] : PORTE_ROTULO)
    if (c == codigo) return &r;
  return nullptr;
}

MapaAtividades::MapaAtividades(std::initializer_list<std::pair<std::string, std::string>> itens) {
  for (const auto& [c, d] : itens) inserir(c, d);
}

void MapaAtividades::inserir(std::string codigo, std::string descricao) {
  if (indice_.count(codigo)) return;
  // The size before the append is the new entry's position. The index copies the code first,
  // because the next line moves it away.
  indice_.emplace(codigo, itens_.size());
  itens_.emplace_back(std::move(codigo), std::move(descricao));
}

const std::string* MapaAtividades::achar(std::string_view codigo) const {
  auto it = indice_.find(std::string(codigo));
  // The pointer leads into itens_, so a later inserir may invalidate it.
  return it == indice_.end() ? nullptr : &itens_[it->second].second;
}

const MapaAtividades CNAES_SEGURANCA = {
    {"8011101", "Atividades de vigilância e segurança privada"},
    {"8012900", "Atividades de transporte de valores"},
    {"8020001", "Monitoramento de sistemas de segurança"},
    {"8020002", "Outras atividades de serviços de segurança"},
};

// A fixed list of head offices used to measure the recall of one extraction.
// The sample register generator plants these same bases, so a run over it
// finds them when they fall in the files it reads.
const std::array<EntradaOuro, 10> AMOSTRA_OURO = {{
    {"11222333000181", "Vigilância Pampa"},
    {"22333444000172", "Guarda Sul Segurança"},
    {"33444555000163", "Transvalores Gaúcha"},
    {"44555666000154", "Monitora RS"},
    {"55666777000145", "Escolta Serra"},
    {"66777888000136", "Patrulha Litoral"},
    {"77888999000127", "Sentinela Missões"},
    {"88999000000118", "Vigia Fronteira"},
    {"99000111000109", "Alarme Campanha"},
    {"10111222000190", "Proteção Metropolitana"},
}};

}  // namespace prospeccao::layout
