// Whole-file reads and atomic rewrites.
//
// Every file the program rewrites whole goes through EscritaAtomica (or
// gravar_atomico, its one-call form): the content goes to a temporary of the
// writer's own beside the target, "{name}.tmp.{12 hexadecimal digits}",
// created with O_EXCL so two writers of one target never share a temporary;
// it is flushed to the disk, renamed over the target, and the folder is
// flushed, so readers see the old file or the new one, never a part, also
// after a crash or a full disk. A write that fails or is dropped leaves no
// temporary and the old target as it was; a writer killed half-way leaves a
// temporary that nome_temporario recognises. Folders above the target are
// created. Failures are FalhaES with the system's message.
#pragma once

#include <filesystem>
#include <memory>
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
// One atomic rewrite of `destino`. `privado`: the new file is readable by
// its owner only (0600), for files that hold secrets such as password
// hashes. The content is given in pieces (escrever) or written by name into
// por_nome() by a writer that opens and closes the file itself (a
// database); publicar() puts it in place. Dropped without publicar(), the
// temporary is removed and the target stays as it was.
class EscritaAtomica {
 public:
  explicit EscritaAtomica(const fs::path& destino, bool privado = false);
  ~EscritaAtomica();
  EscritaAtomica(const EscritaAtomica&) = delete;
  EscritaAtomica& operator=(const EscritaAtomica&) = delete;

  const fs::path& destino() const { return destino_; }
  const fs::path& temporario() const { return temporario_; }
  // For a writer that fills the temporary by name: this object's descriptor
  // is closed (escrever may no longer be used), and publicar flushes the
  // file through a new one. The writer closes its own before publicar.
  const fs::path& por_nome();
  void escrever(std::string_view pedaco);
  // Flushes, renames over the target, flushes the folder. Once only.
  void publicar();

 private:
  friend class ArquivosJuntos;
  void sincronizar();  // the data reaches the disk; the file is closed
  void trocar();       // the rename and the folder's flush

  fs::path destino_, temporario_;
  int fd_ = -1;
  bool publicado_ = false;
};
// The whole of `conteudo` as the new `destino`, through EscritaAtomica.
void gravar_atomico(const fs::path& destino, std::string_view conteudo, bool privado = false);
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
// temporary (an EscritaAtomica's), and only when every one is whole are they
// flushed and renamed over their targets, so a folder never holds files of
// two different writes after a failure (a full disk). Temporaries not
// published are removed with the object.
class ArquivosJuntos {
 public:
  ArquivosJuntos() = default;
  ~ArquivosJuntos();
  ArquivosJuntos(const ArquivosJuntos&) = delete;
  ArquivosJuntos& operator=(const ArquivosJuntos&) = delete;
  // Takes `destino` into the set; gives the path to write its content to
  // (by name, the file closed again before publicar).
  fs::path temporario(const fs::path& destino);
  // Flushes every temporary, then renames each over its target in the order
  // they were taken. FalhaES when one cannot be flushed (nothing is renamed).
  void publicar();

 private:
  std::vector<std::unique_ptr<EscritaAtomica>> arquivos_;
};
// Whether a file name is one a rewrite uses only until its rename: an
// EscritaAtomica's temporary ("*.tmp." and hexadecimal digits) or the
// journal SQLite keeps beside one ("-journal", "-wal", "-shm" after it), or
// the fixed sibling "*.tmp" (and its journals) of earlier versions of this
// program. A writer killed half-way leaves one.
bool nome_temporario(std::string_view nome);
// True when `caminho`, resolved, lies inside `pasta`, resolved, compared by
// whole path components (the folder itself counts as inside).
bool dentro_de(const fs::path& caminho, const fs::path& pasta);
// The installation root: the parent of the running executable's folder, so a
// checkout serves its own web/ and data/, an installed package its
// /opt/quorvi-sdr (links such as /usr/bin/quorvi-sdr are resolved).
fs::path raiz_instalacao();

}  // namespace prospeccao
