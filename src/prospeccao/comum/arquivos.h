// Whole-file reads and atomic rewrites.
//
// gravar_atomico writes the whole content to `temporario` (a sibling of the
// target), flushes it to the disk and renames it over `destino`, so readers
// see the old file or the new one, never a part, also after a crash or a full
// disk; a failed write leaves no temporary behind. Folders above the target
// are created. Failures are FalhaES with the system's message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace prospeccao {

namespace fs = std::filesystem;

// Nothing when the file does not exist or cannot be read.
std::optional<std::string> ler_arquivo(const fs::path& caminho);
// Throws FalhaES when the file cannot be read (absent included).
std::string ler_arquivo_ou_falha(const fs::path& caminho);
void gravar_arquivo(const fs::path& destino, std::string_view conteudo);
// `privado`: the new file is readable by its owner only (0600), for files
// that hold secrets such as password hashes.
void gravar_atomico(const fs::path& destino, const fs::path& temporario, std::string_view conteudo,
                    bool privado = false);
// The last step of an atomic rewrite for a temporary written by someone else
// (a database): flushes it, renames it over `destino` and flushes the folder.
// On failure the temporary is removed.
void trocar_atomico(const fs::path& temporario, const fs::path& destino);
// "revisao.json" -> "revisao.json.tmp" (".json" replaced by ".json.tmp");
// any other name gets ".tmp" appended ("relatorio.md" -> "relatorio.md.tmp").
fs::path irmao_tmp(const fs::path& destino);
// True when `caminho`, resolved, lies inside `pasta`, resolved, compared by
// whole path components (the folder itself counts as inside).
bool dentro_de(const fs::path& caminho, const fs::path& pasta);
// The installation root: the parent of the running executable's folder, so a
// checkout serves its own web/ and data/, an installed package its
// /opt/quorvi-sdr (links such as /usr/bin/quorvi-sdr are resolved).
fs::path raiz_instalacao();

}  // namespace prospeccao
