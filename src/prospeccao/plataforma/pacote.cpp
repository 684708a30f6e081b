// The packer and the member name rule of search packages.
#include "prospeccao/plataforma/pacote.h"

#include <fcntl.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <deque>
#include <memory>
#include <system_error>
#include <vector>

#include "prospeccao/cadastro/alvo.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/cnpj.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rodada/rodada.h"

namespace prospeccao::plataforma {

// Packs a search folder into one ZIP built in memory and decides which member names a package may
// carry. compactar reads each file through ler_regular, hands the content to a ZipEmMemoria and
// takes the finished bytes from it, while meta_do_pacote builds on meta_da_entrada to describe the
// search. The packer and nome_aceito share the two name lists, so a name added here is both packed
// and accepted. Position 0 must stay the result table: compactar requires that file and
// meta_do_pacote reads its rows.
const std::array<std::string, 3> ARQUIVOS = {std::string(rodada::ARQUIVO_CSV), "revisao.json",
                                             std::string(rodada::ARQUIVO_RELATORIO)};
const std::array<std::string, 2> PASTAS = {"zondra", "revalidacao"};

namespace {

std::string zip_erro(zip_error_t* erro) { return zip_error_strerror(erro); }

// An archive being written into a memory buffer. The source outlives the
// archive (zip_source_keep) so its bytes can be read after zip_close.
class ZipEmMemoria {
 public:
  ZipEmMemoria() {
    zip_error_t erro;
    zip_error_init(&erro);
    fonte_ = zip_source_buffer_create(nullptr, 0, 0, &erro);
    // The message is copied into a string before falhar releases the error, which owns the text.
    // The destructor does not run for a constructor that throws, so each failure path here frees
    // what it holds.
    if (!fonte_) falhar(zip_erro(&erro), &erro);
    arquivo_ = zip_open_from_source(fonte_, ZIP_TRUNCATE, &erro);
    if (!arquivo_) {
      zip_source_free(fonte_);
      falhar(zip_erro(&erro), &erro);
    }
    // A successful open hands the archive our reference to the source. This takes a second one,
    // which the destructor releases; taken before the open, it would leak on the failure path
    // above.
    zip_source_keep(fonte_);
    zip_error_fini(&erro);
  }
  ~ZipEmMemoria() {
    // The archive is still set only when terminar was not reached or failed; discarding it writes
    // nothing. This runs before conteudos_ is destroyed, so the buffers outlive the sources that
    // point at them.
    if (arquivo_) zip_discard(arquivo_);
    if (fonte_) zip_source_free(fonte_);
  }
  ZipEmMemoria(const ZipEmMemoria&) = delete;
  ZipEmMemoria& operator=(const ZipEmMemoria&) = delete;

  // `conteudo` is kept by this object until the archive is finished: libzip
  // reads the buffers only when it writes the archive.
  void adicionar(const std::string& nome, std::string conteudo) {
    const std::string& guardado = conteudos_.emplace_back(std::move(conteudo));
    // The final 0 tells libzip not to free the data, since conteudos_ owns it.
    zip_source_t* s = zip_source_buffer(arquivo_, guardado.data(), guardado.size(), 0);
    if (!s) throw FalhaES("nao foi possivel montar o pacote: " + std::string(zip_strerror(arquivo_)));
    zip_int64_t i = zip_file_add(arquivo_, nome.c_str(), s, ZIP_FL_ENC_UTF_8);
    // The archive takes over the source only when the add succeeds, so a failed add must free it
    // here. After success, freeing it would be a double free.
    if (i < 0) {
      zip_source_free(s);
      throw FalhaES("nao foi possivel montar o pacote: " + std::string(zip_strerror(arquivo_)));
    }
    if (zip_set_file_compression(arquivo_, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0) != 0)
      throw FalhaES("nao foi possivel montar o pacote: " + std::string(zip_strerror(arquivo_)));
  }

  std::string terminar() {
    // A failed zip_close leaves the archive open, so arquivo_ stays set and the destructor
    // discards it.
    if (zip_close(arquivo_) != 0)
      throw FalhaES("nao foi possivel montar o pacote: " + std::string(zip_strerror(arquivo_)));
    // zip_close has freed the archive, so the pointer is cleared to keep the destructor from
    // discarding it again. Only now may the contents go, as compression read them during the
    // close.
    arquivo_ = nullptr;
    conteudos_.clear();
    if (zip_source_open(fonte_) != 0) falhar_fonte();
    std::string bytes;
    char bloco[65536];
    for (;;) {
      zip_int64_t n = zip_source_read(fonte_, bloco, sizeof bloco);
      if (n < 0) {
        zip_source_close(fonte_);
        falhar_fonte();
      }
      if (n == 0) break;
      bytes.append(bloco, static_cast<std::size_t>(n));
    }
    zip_source_close(fonte_);
    return bytes;
  }

 private:
  [[noreturn]] static void falhar(const std::string& m, zip_error_t* erro) {
    zip_error_fini(erro);
    throw FalhaES("nao foi possivel montar o pacote: " + m);
  }
  // Reports the source's own error, because the archive is already gone when the bytes are read
  // back.
  [[noreturn]] void falhar_fonte() {
    throw FalhaES("nao foi possivel montar o pacote: " +
                  std::string(zip_error_strerror(zip_source_error(fonte_))));
  }

  zip_source_t* fonte_ = nullptr;
  zip_t* arquivo_ = nullptr;
  std::deque<std::string> conteudos_;  // stable addresses
};

// The content of a regular file that is not a symbolic link; nothing for a
// link, another kind of file or no file. The kind is judged on the opened
// file, so a name swapped for a link after a listing is not followed either.
std::optional<std::string> ler_regular(const fs::path& caminho) {
  int fd = sistema::abrir_sem_ligacao(caminho, O_RDONLY);
  if (fd < 0) {
    // ELOOP is the answer for a link opened without following it. These three causes mean "nothing
    // to pack"; any other, such as a denied permission, fails the whole package instead of
    // silently leaving a file out.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::nullopt;
    throw FalhaES("nao foi possivel ler " + caminho.string() + ": " + std::strerror(errno));
  }
  // Closes the descriptor on every way out, the exceptions below included.
  struct Fechar {
    int fd;
    ~Fechar() { sistema::fechar(fd); }
  } fechar{fd};
  auto e = sistema::estado(fd);
  if (!e) throw FalhaES("nao foi possivel ler " + caminho.string() + ": " + std::strerror(errno));
  if (!e->regular) return std::nullopt;
  std::string conteudo;
  char bloco[65536];
  for (;;) {
    long long n = sistema::ler(fd, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FalhaES("nao foi possivel ler " + caminho.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    conteudo.append(bloco, static_cast<std::size_t>(n));
  }
  return conteudo;
}

// A folder that is a folder itself, not a link to one.
bool pasta_propria(const fs::path& caminho) {
  // With the error code given, a missing folder yields another type instead of throwing, so it
  // counts as absent.
  std::error_code ec;
  return fs::symlink_status(caminho, ec).type() == fs::file_type::directory;
}

}  // namespace

bool cnpj_json(std::string_view nome) {
  constexpr std::string_view SUFIXO = ".json";
  // Exactly 19 characters, 14 and 5. Checking this first also keeps substr(14) within the name.
  if (nome.size() != 14 + SUFIXO.size()) return false;
  return forma_de_cnpj(nome.substr(0, 14)) && nome.substr(14) == SUFIXO;
}

bool nome_aceito(std::string_view nome_bruto) {
  // The parts below are views into this copy, so it must live until the last comparison.
  std::string nome(nome_bruto);
  std::replace(nome.begin(), nome.end(), '\\', '/');
  if (!nome.empty() && nome.front() == '/') return false;
  std::vector<std::string_view> partes;
  std::string_view resto = nome;
  // Empty parts are kept: "zondra//01222333000181.json" gives three parts and is refused, while
  // "zondra\01222333000181.json" gives two and passes. An empty name gives one empty part, which
  // matches nothing.
  for (;;) {
    auto barra = resto.find('/');
    partes.push_back(resto.substr(0, barra));
    if (barra == std::string_view::npos) break;
    resto = resto.substr(barra + 1);
  }
  if (std::find(partes.begin(), partes.end(), "..") != partes.end()) return false;
  if (partes.size() == 1)
    return nome == "meta.json" ||
           std::find(ARQUIVOS.begin(), ARQUIVOS.end(), nome) != ARQUIVOS.end();
  return partes.size() == 2 && std::find(PASTAS.begin(), PASTAS.end(), partes[0]) != PASTAS.end() &&
         cnpj_json(partes[1]);
}

Json meta_da_entrada(const Json& entrada) {
  const Json& cnaes = membro(entrada, "cnaes");
  const Json& portes = membro(entrada, "portes");
  // An empty list of sizes counts as none and gets the default pair; a value of another type is
  // copied as it stands.
  bool sem_portes = portes.is_null() || (portes.is_array() && portes.empty());
  Json meta = Json::object();
  meta["nome"] = membro(entrada, "nome");
  meta["uf"] = membro(entrada, "uf");
  meta["limite"] = membro(entrada, "limite");
  meta["cnaes"] = cnaes.is_null() ? Json::array() : cnaes;
  meta["portes"] = sem_portes ? Json::array({"03", "05"}) : portes;
  // The search's filters travel as optional members; a receiver that does
  // not know them reads the five above alone.
  for (std::string_view chave : cadastro::MEMBROS_FILTROS)
    if (const Json& v = membro(entrada, chave); !v.is_null()) meta[std::string(chave)] = v;
  return meta;
}

Json meta_do_pacote(const Json& entrada, const fs::path& pasta) {
  Json meta = meta_da_entrada(entrada);
  // Only an empty array is filled from the table. Activities already named are kept, and a value
  // that is not an array is left alone.
  if (!meta["cnaes"].is_array() || !meta["cnaes"].empty()) return meta;
  auto texto = ler_regular(pasta / ARQUIVOS[0]);
  // A missing or unreadable-as-UTF-8 table leaves the list empty here; the missing table is
  // refused later, by compactar.
  if (!texto || !utf8_valido(*texto)) return meta;
  for (const Registro& linha : ler_tabela_csv(*texto).linhas) {
    auto cnae = linha.find("cnae");
    if (cnae == linha.end()) continue;
    std::string codigo = aparar(cnae->second);
    // Values are not repaired: " 0111301 " is trimmed and taken, but "111301", which lost its
    // leading zero, is skipped.
    if (codigo.size() != 7 || !so_digitos_ascii(codigo)) continue;
    if (std::find(meta["cnaes"].begin(), meta["cnaes"].end(), codigo) != meta["cnaes"].end()) continue;
    meta["cnaes"].push_back(codigo);
    // The list started empty and grows by one, so equality is enough to stop at the limit.
    if (meta["cnaes"].size() == ATIVIDADES_MAXIMO) break;
  }
  return meta;
}

std::string compactar(const fs::path& pasta, const Json& meta) {
  // Read before anything else, so an incomplete search fails before an archive is created.
  auto resultado = ler_regular(pasta / ARQUIVOS[0]);
  if (!resultado) throw EntradaInvalida("pesquisa incompleta");
  ZipEmMemoria zip;
  zip.adicionar("meta.json", json_linha(meta, true));
  zip.adicionar(ARQUIVOS[0], std::move(*resultado));
  // Starts at 1 because the table is already in; the other files are optional.
  for (std::size_t i = 1; i < ARQUIVOS.size(); ++i)
    if (auto conteudo = ler_regular(pasta / ARQUIVOS[i])) zip.adicionar(ARQUIVOS[i], std::move(*conteudo));
  for (const std::string& sub : PASTAS) {
    if (!pasta_propria(pasta / sub)) continue;
    std::error_code ec;
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta / sub, ec)) {
      std::string nome = e.path().filename().string();
      if (cnpj_json(nome)) nomes.push_back(std::move(nome));
    }
    if (ec) throw FalhaES("nao foi possivel listar " + (pasta / sub).string() + ": " + ec.message());
    // Directory order is unspecified; sorting makes the member order depend on the names alone.
    std::sort(nomes.begin(), nomes.end());
    // A record that vanished since the listing, or is a link, is skipped.
    for (const std::string& nome : nomes)
      if (auto conteudo = ler_regular(pasta / sub / nome)) zip.adicionar(sub + "/" + nome, std::move(*conteudo));
  }
  std::string bytes = zip.terminar();
  // The limit applies to the compressed archive: 20971520 bytes pass, one more is refused.
  if (bytes.size() > LIMITE_BYTES) throw EntradaInvalida("pesquisa grande demais");
  return bytes;
}

}  // namespace prospeccao::plataforma
