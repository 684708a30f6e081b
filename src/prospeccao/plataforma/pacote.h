// The search package: one ZIP archive that carries a finished search from the
// desktop program to the platform. Members, in this order: "meta.json" (the
// search's description, one line, UTF-8 kept), the result table, then the
// reviews file and the run report when the folder has them, then one record
// per company of the "zondra" and "revalidacao" subfolders, each named by its
// CNPJ (numeric or alphanumeric) and ".json". Every member is deflated; there are no directory
// members. The result database never travels.
//
// nome_aceito is the one rule that decides which member names exist at all;
// the receiver (Biblioteca::receber) refuses every other name.
//
// compactar works wholly in memory and takes no lock. Failures are
// EntradaInvalida: "pesquisa incompleta" (no result table), "pesquisa grande
// demais" (the archive is over LIMITE_BYTES); FalhaES when a file cannot be
// read. Only regular files that are not symbolic links are packed, in
// folders that are not links themselves: a link in a search folder would
// ship a file from outside the search.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "prospeccao/comum/json.h"

namespace prospeccao::plataforma {

namespace fs = std::filesystem;

// The folder's files packed under their own names, in this order.
extern const std::array<std::string, 3> ARQUIVOS;
// The subfolders whose per-company records are packed, in this order.
extern const std::array<std::string, 2> PASTAS;
// Largest package, and largest single member, in bytes (20 MiB).
inline constexpr std::size_t LIMITE_BYTES = 20971520;
// Largest sum of the contents a receiver unpacks from one package. A real
// search is a few megabytes; the bound keeps a small archive of many
// highly compressed members from filling the memory.
inline constexpr std::size_t LIMITE_TOTAL = 4 * LIMITE_BYTES;

// A whole file name that is a CNPJ (comum/cnpj.h: 12 characters from 0-9 and
// A-Z, 2 digits) followed by ".json".
bool cnpj_json(std::string_view nome);
// Whether a member name, as stored in the archive, may be in a package. Every
// "\" counts as "/"; a leading "/" or a ".." part is refused, not repaired.
bool nome_aceito(std::string_view nome);

// The meta.json object of a search from its index entry: "nome", "uf",
// "limite", "cnaes" (an empty array when the entry has none) and "portes"
// (["03", "05"] when it has none), in this order, then the filter members
// the entry records (cadastro::MEMBROS_FILTROS), when it records any.
Json meta_da_entrada(const Json& entrada);
// The most activities a search names (the platform refuses more).
inline constexpr std::size_t ATIVIDADES_MAXIMO = 15;
// The meta.json object of the search in `pasta` with the index entry
// `entrada`, as meta_da_entrada; a search without activities (one imported
// from a result file) takes those of its rows: the 7-digit "cnae" values of
// its result table in order of first appearance, at most ATIVIDADES_MAXIMO.
Json meta_do_pacote(const Json& entrada, const fs::path& pasta);

// The package bytes of the search folder `pasta`, with `meta` as "meta.json".
std::string compactar(const fs::path& pasta, const Json& meta);

}  // namespace prospeccao::plataforma
