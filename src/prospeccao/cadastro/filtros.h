// Cell cleaning and the three record filters. A record is the sequence of
// decoded (UTF-8) fields of one register line. Every function is pure.
//
// Nothing is completed or guessed: an absent or empty cell is "".
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "prospeccao/cadastro/layout.h"

namespace prospeccao::cadastro {

using Campos = std::vector<std::string>;
using ConjuntoBases = std::unordered_set<std::string>;
using ConjuntoPortes = std::set<std::string, std::less<>>;

// The field at `posicao` trimmed of white space, then of '"' at both ends;
// "" when the record is shorter.
std::string celula(const Campos& registro, std::size_t posicao);
std::string so_digitos(std::string_view texto);
// DD/MM/YYYY when the text holds exactly 8 digits, else the text trimmed; a
// date whose digits are all zeros ("0", "00000000": no date) is the empty text.
std::string data_receita(std::string_view texto);
// The three cells joined unchanged: letters and all, nothing checked.
std::string cnpj_completo(std::string_view base, std::string_view ordem, std::string_view dv);
std::string telefone(std::string_view ddd, std::string_view numero);
std::string endereco(const Campos& registro);

// With `com_secundaria`, a record whose main activity is not wanted passes
// when one of its secondary activities is; its candidate keeps the main code,
// with an empty description when the map lacks it.
std::optional<layout::Candidato> estabelecimento_candidato(const Campos& registro,
                                                           std::string_view uf,
                                                           const layout::MapaAtividades& cnaes,
                                                           bool com_secundaria = false);
// An empty `portes` means PORTE_ACEITO.
std::optional<layout::Empresa> empresa_aceita(const Campos& registro, const ConjuntoBases& bases,
                                              const ConjuntoPortes& portes = {});
std::optional<layout::Socio> socio_admin(const Campos& registro, const ConjuntoBases& bases);

}  // namespace prospeccao::cadastro
