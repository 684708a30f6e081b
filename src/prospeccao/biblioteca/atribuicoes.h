// Which seller works which company of a search: "atribuicoes.json" in the
// search's folder, a JSON object {cnpj: e-mail}. The file is replaced whole
// through a temporary sibling and a rename (gravar_atomico), so readers never
// see a part of it; whoever changes it holds one lock around the read and the
// write (the server's).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/json.h"

namespace prospeccao::biblioteca {

inline constexpr std::string_view ARQUIVO_ATRIBUICOES = "atribuicoes.json";

// The assignments of the search in `pasta`; an empty object when there is no
// file or it does not hold a JSON object (members that are not strings are
// left out).
Json ler_atribuicoes(const std::filesystem::path& pasta);

// Gives the companies `cnpjs` to the people `para` in turn (the first company
// to the first person, the second to the second, ... and round again); an
// empty `para` takes the companies away from whoever had them. Answers the
// whole new map, written to disk (FalhaES when it cannot be).
Json atribuir(const std::filesystem::path& pasta, const std::vector<std::string>& cnpjs,
              const std::vector<std::string>& para);

}  // namespace prospeccao::biblioteca
