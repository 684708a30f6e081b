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
#include <utility>
#include <vector>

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
// A new file written in pieces (a body or an archive member as it arrives),
// never held whole. A file already at the path is replaced; a link there is
// refused. Closed by terminar() or by the destructor; FalhaES on any failure.
class ArquivoNovo {
 public:
  explicit ArquivoNovo(const fs::path& caminho);
  ~ArquivoNovo();
  ArquivoNovo(const ArquivoNovo&) = delete;
  ArquivoNovo& operator=(const ArquivoNovo&) = delete;
  void escrever(std::string_view pedaco);
  void terminar();

 private:
  fs::path caminho_;
  int fd_ = -1;
};
// Flushes everything written to the volume that holds `caminho` (one call for
// a whole folder of new files, before it is renamed into place). Best effort.
void sincronizar_volume(const fs::path& caminho);
// Files that are replaced together, as one set: each is written to its
// temporary sibling (irmao_tmp), and only when every one is whole are they
// flushed and renamed over their targets, so a folder never holds files of
// two different writes after a failure (a full disk). Temporaries not
// published are removed with the object.
class ArquivosJuntos {
 public:
  ArquivosJuntos() = default;
  ~ArquivosJuntos();
  ArquivosJuntos(const ArquivosJuntos&) = delete;
  ArquivosJuntos& operator=(const ArquivosJuntos&) = delete;
  // Takes `destino` into the set; gives the path to write its content to.
  fs::path temporario(const fs::path& destino);
  // Flushes every temporary, then renames each over its target in the order
  // they were taken. FalhaES when one cannot be flushed (nothing is renamed).
  void publicar();

 private:
  std::vector<std::pair<fs::path, fs::path>> arquivos_;  // temporary, target
  bool publicado_ = false;
};
// "revisao.json" -> "revisao.json.tmp" (".json" replaced by ".json.tmp");
// any other name gets ".tmp" appended ("relatorio.md" -> "relatorio.md.tmp").
fs::path irmao_tmp(const fs::path& destino);
// Whether a file name is one a rewrite uses only until its rename: the
// sibling of irmao_tmp ("*.tmp"), the journal SQLite keeps beside such a
// sibling ("*.tmp-journal", "-wal", "-shm"), or a writer's own temporary
// ("*.tmp." and hexadecimal digits). A writer killed half-way leaves one.
bool nome_temporario(std::string_view nome);
// True when `caminho`, resolved, lies inside `pasta`, resolved, compared by
// whole path components (the folder itself counts as inside).
bool dentro_de(const fs::path& caminho, const fs::path& pasta);
// The installation root: the parent of the running executable's folder, so a
// checkout serves its own web/ and data/, an installed package its
// /opt/quorvi-sdr (links such as /usr/bin/quorvi-sdr are resolved).
fs::path raiz_instalacao();

}  // namespace prospeccao
