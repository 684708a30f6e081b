// The history of a search's reviews: "historico.jsonl" in the search's
// folder, one JSON object per line, oldest first. Each change of a review
// adds a line {"em", "por", "cnpj", "status", "nota"}: when (the review's
// "atualizado_em"), who (an e-mail, or "local" on the desktop), and the
// review as stored afterwards ("nova" with an empty note when it was undone).
//
// Other steps may add lines with more members (a review carried over from an
// earlier search names it in "origem"); readers keep every member of a line as
// it is. Lines are only ever appended; the file is never rewritten.
//
// Appends are made with one write() on a file opened for appending and
// flushed to the disk before they return, so a line is either whole or, after
// a crash, the last one cut short: a line that is not a JSON object is skipped
// by the readers, and the next append starts on a line of its own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "prospeccao/comum/json.h"
#include "prospeccao/revisoes/revisoes.h"

namespace prospeccao::revisoes {

inline constexpr std::string_view ARQUIVO_HISTORICO = "historico.jsonl";

// The line of one change, members in the order above.
Json entrada_historico(const std::string& em, const std::string& por, const std::string& cnpj,
                       const std::string& status, const std::string& nota);

// Appends the entries (JSON objects, written as one line each with UTF-8
// kept) to the history of the search in `pasta`. FalhaES when they cannot be
// written and flushed. Callers hold TRAVA (revisoes.h), so appends never
// overlap.
void acrescentar_historico(const std::filesystem::path& pasta, const std::vector<Json>& entradas)
    REQUIRES(TRAVA);
void acrescentar_historico(const std::filesystem::path& pasta, const Json& entrada) REQUIRES(TRAVA);

// The entries of the company `cnpj`, oldest first; every entry when `cnpj`
// is empty. An empty array when there is no history.
Json ler_historico(const std::filesystem::path& pasta, const std::string& cnpj = "");

// The last entry of each company that has any: {cnpj: entry}, companies in
// the order of their first line.
Json ultimas_do_historico(const std::filesystem::path& pasta);

}  // namespace prospeccao::revisoes
