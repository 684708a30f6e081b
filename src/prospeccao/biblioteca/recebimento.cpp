// The receiver of search packages. The package is a file in the receipt's
// temporary folder; its members are checked and unpacked next to it a block
// at a time, so neither the package nor a member is ever held whole. Only a
// package that passes every check becomes a search: the unpacked folder is
// renamed into the library under the mutex, with its index entry. Anything
// else leaves nothing behind but the temporary folder, which goes with the
// receipt (or, after a crash, at the next start).
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/plataforma/pacote.h"

namespace prospeccao::biblioteca {

namespace {

using plataforma::LIMITE_BYTES;
using plataforma::LIMITE_TOTAL;

constexpr std::size_t BLOCO = 64 * 1024;
// meta.json describes a search in a few hundred bytes; one larger than this
// is no description and is not taken into memory.
constexpr std::size_t LIMITE_META = 64 * 1024;
constexpr int RETENTAR_EM = 5;  // seconds, when every place is taken

[[noreturn]] void invalido() { throw EntradaInvalida("arquivo invalido"); }

// The package file as a ZIP archive, read only.
class ZipLido {
 public:
  explicit ZipLido(const fs::path& arquivo) {
    int erro = 0;
    arquivo_ = zip_open(sistema::texto_utf8(arquivo).c_str(), ZIP_RDONLY, &erro);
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

// Inflates member `i` a block at a time into `escrever`, counting as it goes:
// the declared size can lie, so it stops as soon as the member passes
// `limite` or all members together pass LIMITE_TOTAL (`total` carries the sum
// across calls).
template <class Escrever>
void extrair(zip_t* z, zip_uint64_t i, std::size_t limite, std::size_t& total, Escrever escrever) {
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
  std::vector<char> bloco(BLOCO);
  std::size_t deste = 0;
  for (;;) {
    zip_int64_t n = zip_fread(f, bloco.data(), bloco.size());
    if (n < 0) invalido();  // damaged data, checksum or size that does not match
    if (n == 0) break;
    auto lidos = static_cast<std::size_t>(n);
    deste += lidos;
    total += lidos;
    if (deste > limite || total > LIMITE_TOTAL) invalido();
    escrever(std::string_view(bloco.data(), lidos));
  }
}

// What the unpacking found besides the files it wrote.
struct Desempacotado {
  std::string meta;  // the last "meta.json" member's bytes
  bool tem_meta = false, tem_tabela = false;
};

// Checks every member of the package in archive order and unpacks the
// accepted ones into `pasta` (created empty): meta.json into memory, every
// other member to its file, a later member of the same name replacing the
// earlier one. The first refused member ends it.
Desempacotado desempacotar(const fs::path& pacote, const fs::path& pasta) {
  std::error_code ec;
  if (fs::file_size(pacote, ec) > LIMITE_BYTES && !ec) throw EntradaInvalida("pesquisa grande demais");
  ZipLido zip(pacote);
  zip_int64_t membros = zip_get_num_entries(zip.get(), 0);
  if (membros < 0) invalido();
  if (static_cast<std::uint64_t>(membros) > MEMBROS_MAXIMOS) throw EntradaInvalida("pesquisa grande demais");
  Desempacotado d;
  std::size_t total = 0;
  for (zip_int64_t k = 0; k < membros; ++k) {
    auto i = static_cast<zip_uint64_t>(k);
    const char* bruto = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
    if (!bruto) invalido();
    std::string nome = bruto;
    if (!nome.empty() && nome.back() == '/') continue;  // directory member: nothing to make
    if (!plataforma::nome_aceito(nome)) invalido();
    std::replace(nome.begin(), nome.end(), '\\', '/');
    if (nome == "meta.json") {
      d.meta.clear();
      extrair(zip.get(), i, LIMITE_META, total, [&](std::string_view b) { d.meta.append(b); });
      d.tem_meta = true;
      continue;
    }
    // The accepted names are a top-level file or one record in "zondra" or
    // "revalidacao": the destination is the folder or a direct subfolder.
    if (auto barra = nome.find('/'); barra != std::string::npos) {
      fs::create_directory(pasta / nome.substr(0, barra), ec);
      if (ec) throw FalhaES("nao foi possivel gravar " + (pasta / nome).string() + ": " + ec.message(), ec);
    }
    ArquivoNovo saida(pasta / nome);
    extrair(zip.get(), i, LIMITE_BYTES, total, [&](std::string_view b) { saida.escrever(b); });
    saida.terminar();
    if (nome == ARQUIVO) d.tem_tabela = true;
  }
  return d;
}

std::string sufixo_aleatorio() {
  std::random_device aleatorio;
  char texto[24];
  std::snprintf(texto, sizeof texto, "%08x%04x", aleatorio(), aleatorio() & 0xffffu);
  return texto;
}

}  // namespace

Recebimento::~Recebimento() {
  std::error_code ec;
  if (!pasta_.empty()) fs::remove_all(pasta_, ec);
  --vagas_;
}

std::unique_ptr<Recebimento> Biblioteca::comecar_recebimento() {
  int agora = recebimentos_.load();
  do {
    if (agora >= RECEBIMENTOS_SIMULTANEOS)
      throw Sobrecarga("Outras pesquisas estão sendo recebidas agora; tente de novo em instantes.",
                       RETENTAR_EM);
  } while (!recebimentos_.compare_exchange_weak(agora, agora + 1));
  // Made at once, so the place is given back whatever fails below.
  std::unique_ptr<Recebimento> r(new Recebimento(recebimentos_));
  std::error_code ec;
  fs::create_directories(raiz_, ec);
  for (int tentativa = 0;; ++tentativa) {
    fs::path pasta = raiz_ / (std::string(MARCA_RECEBIMENTO) + sufixo_aleatorio());
    if (fs::create_directory(pasta, ec)) {
      r->pasta_ = pasta;
      r->pacote_ = pasta / "pacote.zip";
      return r;
    }
    if ((ec && ec != std::errc::file_exists) || tentativa == 15)
      throw FalhaES("nao foi possivel receber a pesquisa: " + (ec ? ec.message() : pasta.string()));
  }
}

Json Biblioteca::receber(Recebimento& recebimento) {
  const fs::path membros = recebimento.pasta_ / "pesquisa";
  std::error_code ec;
  fs::create_directory(membros, ec);
  if (ec) throw FalhaES("nao foi possivel receber a pesquisa: " + ec.message(), ec);
  Desempacotado d = desempacotar(recebimento.pacote(), membros);
  if (!d.tem_meta || !d.tem_tabela) throw EntradaInvalida("pesquisa incompleta");
  auto meta = ler_json_utf8(d.meta);
  if (!meta || !meta->is_object()) throw EntradaInvalida("pesquisa incompleta");
  const PedidoValidado p = validar_pedido(texto_membro(membro(*meta, "nome")),
                                          texto_membro(membro(*meta, "uf")), membro(*meta, "limite"),
                                          membro(*meta, "cnaes"), membro(*meta, "portes"));
  // The search's filters travel with it; the search it came from too, when
  // named in the identifier's own form (anything else is not kept).
  Json extras = json_filtros(validar_filtros(*meta));
  std::string origem = texto_membro(membro(*meta, "origem"));
  if (!origem.empty() && origem.size() <= 200 &&
      std::all_of(origem.begin(), origem.end(),
                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }))
    extras["origem"] = origem;
  const std::size_t linhas = _contar(membros / ARQUIVO);
  // The files reach the disk before the folder takes its name: after a
  // crash a search in the library is whole.
  sincronizar_volume(membros);
  {
    Guarda l(trava_);
    std::string id = _pasta_nova(p.nome, p.uf, ler());
    fs::path destino = pasta(id);
    // The name is claimed by its empty folder; the rename puts the received
    // search in its place (rename replaces an empty folder).
    fs::rename(membros, destino, ec);
    if (ec) {
      std::error_code e2;
      fs::remove(destino, e2);
      throw FalhaES("nao foi possivel guardar a pesquisa: " + ec.message(), ec);
    }
    try {
      Json indice = ler();
      Json& lista = pesquisas_de(indice);
      lista.insert(lista.begin(), _meta(id, p.nome, p.uf, p.limite, linhas,
                                        linhas >= 1 ? "pronta" : "sem resultado", p.cnaes, p.portes,
                                        extras));
      if (linhas >= 1) indice["aberta"] = id;
      gravar(indice);
    } catch (...) {
      // Back into the receipt's folder, which goes with it: no index entry
      // names the search.
      fs::rename(destino, membros, ec);
      if (ec) fs::remove_all(destino, ec);
      throw;
    }
  }
  return resumo();
}

Json Biblioteca::receber(std::string_view bytes) {
  if (bytes.size() > LIMITE_BYTES) throw EntradaInvalida("pesquisa grande demais");
  auto recebimento = comecar_recebimento();
  ArquivoNovo pacote(recebimento->pacote());
  pacote.escrever(bytes);
  pacote.terminar();
  return receber(*recebimento);
}

Json receber_pacote(std::string_view bytes, const fs::path& raiz) {
  Biblioteca biblioteca(raiz, raiz / "cache");
  return biblioteca.receber(bytes);
}

}  // namespace prospeccao::biblioteca
