// The receiver of search packages: every check runs on the bytes in memory
// first; only a package that passes them all is written, as a new search
// folder with its index entry, and a failure while writing takes the folder
// away again.
#include <zip.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/plataforma/pacote.h"

namespace prospeccao::biblioteca {

namespace {

using plataforma::LIMITE_BYTES;
using plataforma::LIMITE_TOTAL;

[[noreturn]] void invalido() { throw EntradaInvalida("arquivo invalido"); }

// The archive over a memory buffer, read only.
class ZipLido {
 public:
  explicit ZipLido(std::string_view bytes) {
    zip_error_t erro;
    zip_error_init(&erro);
    zip_source_t* fonte = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &erro);
    if (fonte) {
      arquivo_ = zip_open_from_source(fonte, ZIP_RDONLY, &erro);
      if (!arquivo_) zip_source_free(fonte);
    }
    zip_error_fini(&erro);
    if (!arquivo_) invalido();
  }
  ~ZipLido() { zip_discard(arquivo_); }
  ZipLido(const ZipLido&) = delete;
  ZipLido& operator=(const ZipLido&) = delete;
  zip_t* get() const { return arquivo_; }

 private:
  zip_t* arquivo_ = nullptr;
};

struct MembroAberto {
  zip_file_t* f;
  explicit MembroAberto(zip_file_t* arquivo) : f(arquivo) {}
  ~MembroAberto() { zip_fclose(f); }
  MembroAberto(const MembroAberto&) = delete;
  MembroAberto& operator=(const MembroAberto&) = delete;
};

// The content of member `i`, counted as it is inflated: the declared size can
// lie, so the reading stops as soon as the member passes LIMITE_BYTES or all
// members together pass LIMITE_TOTAL (`total` carries the sum across calls).
std::string ler_membro(zip_t* z, zip_uint64_t i, std::size_t& total) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, i, 0, &st) != 0) invalido();
  if ((st.valid & ZIP_STAT_SIZE) && st.size > LIMITE_BYTES) invalido();
  // The packer writes deflated members; stored ones are read too. Other
  // methods are refused rather than handed to more decoders.
  if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
      (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
    invalido();
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) invalido();  // encrypted, damaged headers
  MembroAberto aberto(f);
  std::string conteudo;
  char bloco[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f, bloco, sizeof bloco);
    if (n < 0) invalido();  // damaged data, checksum or size that does not match
    if (n == 0) break;
    auto lidos = static_cast<std::size_t>(n);
    total += lidos;
    if (conteudo.size() + lidos > LIMITE_BYTES || total > LIMITE_TOTAL) invalido();
    conteudo.append(bloco, lidos);
  }
  return conteudo;
}

const std::string* conteudo_de(const PacoteLido& p, const std::string& nome) {
  for (const auto& [n, c] : p.membros)
    if (n == nome) return &c;
  return nullptr;
}

// Whether `destino`'s folder, links resolved, is `pasta` (already resolved) or
// a direct subfolder of it.
bool destino_permitido(const fs::path& destino, const fs::path& pasta) {
  std::error_code ec;
  fs::path pai = fs::weakly_canonical(destino.parent_path(), ec);
  if (ec) return false;
  if (pai != pasta && pai.parent_path() != pasta) return false;
  // A link in the destination's place would write elsewhere.
  return !fs::is_symlink(fs::symlink_status(destino, ec));
}

}  // namespace

PacoteLido ler_pacote(std::string_view bytes) {
  if (bytes.size() > LIMITE_BYTES) throw EntradaInvalida("pesquisa grande demais");
  if (bytes.empty()) invalido();
  ZipLido zip(bytes);
  PacoteLido pacote;
  std::map<std::string, std::size_t> posicao;
  std::size_t total = 0;
  zip_int64_t membros = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t k = 0; k < membros; ++k) {
    auto i = static_cast<zip_uint64_t>(k);
    const char* bruto = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
    if (!bruto) invalido();
    std::string nome = bruto;
    if (!nome.empty() && nome.back() == '/') continue;  // directory member: nothing to make
    if (!plataforma::nome_aceito(nome)) invalido();
    std::string conteudo = ler_membro(zip.get(), i, total);
    std::replace(nome.begin(), nome.end(), '\\', '/');
    auto [onde, novo] = posicao.emplace(nome, pacote.membros.size());
    if (novo)
      pacote.membros.emplace_back(nome, std::move(conteudo));
    else
      pacote.membros[onde->second].second = std::move(conteudo);
  }

  const std::string* meta_bytes = conteudo_de(pacote, "meta.json");
  if (!meta_bytes || !conteudo_de(pacote, ARQUIVO)) throw EntradaInvalida("pesquisa incompleta");
  auto meta = ler_json_utf8(*meta_bytes);
  if (!meta || !meta->is_object()) throw EntradaInvalida("pesquisa incompleta");
  pacote.pedido = validar_pedido(texto_membro(membro(*meta, "nome")),
                                 texto_membro(membro(*meta, "uf")), membro(*meta, "limite"),
                                 membro(*meta, "cnaes"), membro(*meta, "portes"));
  pacote.pedido.filtros = validar_filtros(*meta);
  // The search it came from, when named in the identifier's own form; a
  // sender that does not name one, or names something else, gives none.
  std::string origem = texto_membro(membro(*meta, "origem"));
  if (!origem.empty() && origem.size() <= 200 &&
      std::all_of(origem.begin(), origem.end(),
                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }))
    pacote.origem = origem;
  return pacote;
}

Json Biblioteca::receber(std::string_view bytes) {
  PacoteLido pacote = ler_pacote(bytes);
  const PedidoValidado& p = pacote.pedido;
  {
    std::lock_guard<std::mutex> l(trava_);
    std::string id = novo_id(p.nome, p.uf);
    fs::path destino = pasta(id);
    criar_pasta_nova(raiz_, destino);
    std::error_code ec;
    try {
      for (const auto& [nome, conteudo] : pacote.membros) {
        if (nome == "meta.json") continue;
        fs::path alvo = destino / fs::path(nome);
        auto barra = nome.find('/');
        if (barra != std::string::npos) fs::create_directory(destino / nome.substr(0, barra), ec);
        if (!destino_permitido(alvo, destino)) invalido();
        gravar_arquivo(alvo, conteudo);
      }
      std::error_code e2;
      if (!fs::is_regular_file(destino / ARQUIVO, e2)) throw EntradaInvalida("pesquisa incompleta");
      std::size_t linhas = _contar(destino / ARQUIVO);
      Json indice = ler();
      Json& lista = pesquisas_de(indice);
      Json extras = json_filtros(p.filtros);
      if (!pacote.origem.empty()) extras["origem"] = pacote.origem;
      lista.insert(lista.begin(), _meta(id, p.nome, p.uf, p.limite, linhas,
                                        linhas >= 1 ? "pronta" : "sem resultado", p.cnaes, p.portes,
                                        extras));
      if (linhas >= 1) indice["aberta"] = id;
      gravar(indice);
    } catch (...) {
      // Nothing of a refused package stays: the folder was made above, by
      // this receipt, and no index entry names it.
      fs::remove_all(destino, ec);
      throw;
    }
  }
  return resumo();
}

Json receber_pacote(std::string_view bytes, const fs::path& raiz) {
  Biblioteca biblioteca(raiz, raiz / "cache");
  return biblioteca.receber(bytes);
}

}  // namespace prospeccao::biblioteca
