// Companies a search must not take again: the CNPJs of exclusion lists
// (customers, companies already in a CRM) and of reviews made in earlier
// searches. Both are judged by the company base (the CNPJ's first 8
// characters): a company listed by one of its establishments is the same
// company.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/cadastro/filtros.h"

namespace prospeccao::cadastro {

// A CNPJ as people write it, normalised (normalizar_cnpj, comum/cnpj.h);
// it must then have the form of a CNPJ: 12 characters of 0-9 or A-Z and 2
// check digits. Nothing otherwise. The check digits are not tested.
std::optional<std::string> cnpj_normalizado(std::string_view texto);

// An exclusion list read in one pass from pieces of any size, without
// keeping it: `cada` is given each entry's normalised CNPJ as it is met
// (repeats included). The list's form is the one ler_lista_exclusao reads;
// the separator is chosen from the first line, held until it ends (at most
// PRIMEIRA_LINHA_MAXIMA bytes). A cell longer than CELULA_MAXIMA bytes is no
// CNPJ and is not kept whole.
class LeitorExclusao {
 public:
  static constexpr std::size_t PRIMEIRA_LINHA_MAXIMA = 64 * 1024;
  static constexpr std::size_t CELULA_MAXIMA = 256;

  explicit LeitorExclusao(std::function<void(std::string&& cnpj)> cada);
  void alimentar(std::string_view pedaco);
  void terminar();
  std::size_t invalidos() const { return invalidos_; }

 private:
  void byte(char c);
  void fechar_campo();
  void fechar_registro();
  void registro(std::vector<std::string>& campos);

  std::function<void(std::string&&)> cada_;
  std::string inicio_;  // the first line, until the separator is known
  bool separador_conhecido_ = false;
  bool bom_visto_ = false;
  char separador_ = ',';
  enum class Estado { inicio_campo, no_campo, entre_aspas, aspa_em_aspas } estado_ = Estado::inicio_campo;
  std::vector<std::string> campos_;
  std::string campo_;
  bool registro_aberto_ = false;
  bool depois_de_cr_ = false;
  bool cabecalho_ = true;
  std::optional<std::size_t> coluna_;
  std::size_t invalidos_ = 0;
};

struct ListaExclusao {
  std::vector<std::string> cnpjs;  // normalised, first occurrence kept, in order
  std::size_t invalidos = 0;       // non-empty entries that are no CNPJ
};
// An exclusion list: a CSV whose header names a "cnpj" column (any case;
// "," or ";" separated), or one CNPJ per line. A byte-order mark is
// skipped; blank lines are not entries.
ListaExclusao ler_lista_exclusao(std::string_view texto);

// The bases of a list's CNPJs.
ConjuntoBases bases_de(const std::vector<std::string>& cnpjs);
// Adds to `bases` those of a compact list ("{id}.bases" of the library: one
// base a line); lines of another form are skipped. FalhaES when the file
// cannot be read.
void ler_bases(const std::filesystem::path& arquivo, ConjuntoBases& bases);

// The bases of the companies reviewed (any status but "nova") in reviews
// files: each path a reviews file, or a folder whose "*.json" files and whose
// subfolders' "revisao.json" files are read. Missing or unreadable files and
// members that are no CNPJ count for nothing.
ConjuntoBases bases_revisadas(const std::vector<std::filesystem::path>& caminhos);

}  // namespace prospeccao::cadastro
