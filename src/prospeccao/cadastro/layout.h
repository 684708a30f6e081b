// What the program knows about the register's tables: the column positions of
// the establishments, companies and partners tables, the code values the
// filters compare against, the built-in activity set, the size labels, the
// gold sample, and the records the filters produce. Data only; no behaviour
// beyond small lookups.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace prospeccao::layout {

// Establishments table (Estabelecimentos0-9.zip), 0-based positions.
namespace estabelecimento {
inline constexpr std::size_t cnpj_basico = 0, cnpj_ordem = 1, cnpj_dv = 2, matriz_filial = 3,
                             nome_fantasia = 4, situacao = 5, data_situacao = 6, data_inicio = 10,
                             cnae = 11, cnae_secundaria = 12, tipo_logradouro = 13, logradouro = 14, numero = 15,
                             complemento = 16, bairro = 17, cep = 18, uf = 19, municipio = 20,
                             ddd1 = 21, telefone1 = 22, ddd2 = 23, telefone2 = 24, email = 27;
}
// Companies table (Empresas0-9.zip).
namespace empresa {
inline constexpr std::size_t cnpj_basico = 0, razao_social = 1, natureza_juridica = 2,
                             capital_social = 4, porte = 5;
}
// Tax-regime table (Simples.zip), one record per company base: "S", "N" or
// empty in the two option columns.
namespace simples {
inline constexpr std::size_t cnpj_basico = 0, opcao_simples = 1, opcao_mei = 4;
}
// Partners table (Socios0-9.zip).
namespace socio {
inline constexpr std::size_t cnpj_basico = 0, identificador = 1, nome = 2, documento = 3,
                             qualificacao = 4;
}

inline constexpr std::string_view MATRIZ = "1";
inline constexpr std::string_view SITUACAO_ATIVA = "02";
extern const std::set<std::string, std::less<>> QUALIFICACOES_ADMIN;
extern const std::set<std::string, std::less<>> PORTE_ACEITO;  // "03", "05"
// Size code -> label, in order "00", "01", "03", "05".
extern const std::vector<std::pair<std::string, std::string>> PORTE_ROTULO;
// The label of a size code, or nullptr when the table lacks it.
const std::string* rotulo_porte(std::string_view codigo);

// An activity map: code -> description, keeping insertion order, with fast
// lookup (the establishments filter asks it once per record).
class MapaAtividades {
 public:
  MapaAtividades() = default;
  MapaAtividades(std::initializer_list<std::pair<std::string, std::string>> itens);
  // Adds the code at the end; a code already present keeps its place and
  // description.
  void inserir(std::string codigo, std::string descricao);
  const std::string* achar(std::string_view codigo) const;
  bool contem(std::string_view codigo) const { return achar(codigo) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& itens() const { return itens_; }
  std::size_t size() const { return itens_.size(); }
  bool empty() const { return itens_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> itens_;
  std::unordered_map<std::string, std::size_t> indice_;
};

// The default activity set with its built-in descriptions.
extern const MapaAtividades CNAES_SEGURANCA;

// A code table (Cnaes.zip, Municipios.zip, Qualificacoes.zip): code -> text.
using TabelaCodigos = std::map<std::string, std::string, std::less<>>;

struct EntradaOuro {
  std::string cnpj;  // 14 digits
  std::string nome;
};
extern const std::array<EntradaOuro, 10> AMOSTRA_OURO;

// Records the filters produce; every value is text, "" when the register has
// none. `cnpj` joins the base, order and check-digit cells as they are: the
// letters of an alphanumeric CNPJ stay (comum/cnpj.h).
struct Candidato {
  std::string cnpj_basico, cnpj, nome_fantasia, cnae, cnae_descricao, situacao, data_situacao,
      data_inicio, uf, municipio_codigo, endereco, telefone, email;
};
struct Empresa {
  std::string cnpj_basico, razao_social, porte, capital_social;
};
// What a refresh watches of an establishment of the earlier search, whatever
// the filters say of it: its status (code and date), place and activity as
// the newer register gives them, and whether it passed the establishment
// filters of the run (`no_alvo`).
struct Observado {
  std::string cnpj, matriz_filial, situacao, data_situacao, uf, municipio_codigo, cnae;
  bool no_alvo = false;
};
struct Socio {
  std::string cnpj_basico, nome, qualificacao_codigo, identificador;
};

}  // namespace prospeccao::layout
