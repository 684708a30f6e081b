// Which seller works which company of a search: "atribuicoes.json" in the
// search's folder, a JSON object {cnpj: e-mail}. The file is replaced whole
// through a temporary sibling and a rename (gravar_atomico), so readers never
// see a part of it; every change goes through one Atribuicoes, whose lock is
// held around the read and the write.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/json.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::biblioteca {

inline constexpr std::string_view ARQUIVO_ATRIBUICOES = "atribuicoes.json";

// The assignments of the search in `pasta`; an empty object when there is no
// file or it does not hold a JSON object (members that are not strings are
// left out).
Json ler_atribuicoes(const std::filesystem::path& pasta);

// Gives the companies `cnpjs` to the people `para` in turn (the first company
// to the first person, the second to the second, ... and round again); an
// empty `para` takes the companies away from whoever had them. Answers the
// whole new map, written to disk (FalhaES when it cannot be). A file that is
// there but holds no JSON object is first moved aside as
// "atribuicoes.json.danificado-YYYYMMDD-HHMMSS" with a warning on the error
// output, and the map starts empty; when it cannot be moved, nothing is
// written (FalhaES).
Json atribuir(const std::filesystem::path& pasta, const std::vector<std::string>& cnpjs,
              const std::vector<std::string>& para);

// The server's keeper of the assignments files: one change at a time, over
// all searches (a change is short; assignments are rare).
class Atribuicoes {
 public:
  Json ler(const std::filesystem::path& pasta) const { return ler_atribuicoes(pasta); }
  // atribuir() above, under the keeper's lock.
  Json atribuir(const std::filesystem::path& pasta, const std::vector<std::string>& cnpjs,
                const std::vector<std::string>& para) EXCLUDES(trava_);

 private:
  Trava trava_;
};

}  // namespace prospeccao::biblioteca
