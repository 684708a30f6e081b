// The library store: the index file, the search folders, the open search and
// the summary the endpoints answer with.
#include "prospeccao/biblioteca/biblioteca.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <system_error>

#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/plataforma/pacote.h"

namespace prospeccao::biblioteca {

namespace {

constexpr std::size_t LINHAS_LOG = 12;
const char* const INTERROMPIDA =
    "O programa foi fechado enquanto esta pesquisa lia o cadastro. Comece-a de novo.";

Json indice_vazio() { return Json{{"aberta", ""}, {"pesquisas", Json::array()}}; }

bool id_bem_formado(const std::string& id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string texto_aberta(const Json& indice) {
  const Json& a = membro(indice, "aberta");
  return a.is_string() ? a.get<std::string>() : std::string();
}

// Bytes that are not UTF-8 become U+FFFD, so a log line never breaks the
// summary's JSON.
std::string utf8_seguro(std::string_view s) {
  if (utf8_valido(s)) return std::string(s);
  std::string r;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = proximo_ponto(s, i, cp);
    if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80)
      r += "\xEF\xBF\xBD";
    else
      r.append(s.substr(i, n));
    i += n;
  }
  return r;
}

// The last `n` lines of `texto` trimmed; line breaks are LF, CR LF or CR.
std::vector<std::string> ultimas_linhas(const std::string& texto, std::size_t n) {
  std::string t = aparar(texto);
  std::vector<std::string> linhas;
  if (t.empty()) return linhas;
  std::size_t ini = 0;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '\n' || t[i] == '\r') {
      linhas.push_back(t.substr(ini, i - ini));
      if (i < t.size() && t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      ini = i + 1;
    }
  }
  if (linhas.size() > n) linhas.erase(linhas.begin(), linhas.end() - static_cast<long>(n));
  for (auto& l : linhas) l = utf8_seguro(l);
  return linhas;
}

// An index that is there but is no JSON object: what it listed is lost to
// a reader, and must not be written over.
bool indice_danificado(const fs::path& arquivo) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(arquivo, ec))) return false;
  auto bytes = ler_arquivo(arquivo);
  if (!bytes) return true;
  auto valor = ler_json_utf8(*bytes);
  return !valor || !valor->is_object();
}

// The entry kept in a search's own folder, when it names that folder.
std::optional<Json> entrada_da_pasta(const fs::path& pasta, const std::string& id) {
  auto bytes = ler_arquivo(pasta / ARQUIVO_ENTRADA);
  auto valor = bytes ? ler_json_utf8(*bytes) : std::nullopt;
  if (!valor || !valor->is_object() || membro(*valor, "id") != id) return std::nullopt;
  return valor;
}

// Newest first, as the index keeps them: "criado_em" is UTC ISO 8601, so
// text order is time order; the identifier breaks ties.
void mais_novas_primeiro(Json& lista) {
  auto chave = [](const Json& e) {
    return std::make_pair(texto_membro(membro(e, "criado_em")), texto_membro(membro(e, "id")));
  };
  std::stable_sort(lista.begin(), lista.end(), [&](const Json& a, const Json& b) { return chave(a) > chave(b); });
}

void copiar(const fs::path& origem, const fs::path& destino) {
  std::error_code ec;
  fs::copy_file(origem, destino, fs::copy_options::overwrite_existing, ec);
  if (ec) throw FalhaES("nao foi possivel copiar " + origem.string() + ": " + ec.message(), ec);
}

}  // namespace

Json& pesquisas_de(Json& indice) {
  Json& p = indice["pesquisas"];
  if (!p.is_array()) p = Json::array();
  return p;
}

std::string Biblioteca::_pasta_nova(const std::string& nome, const std::string& uf, const Json& indice) const {
  std::error_code ec;
  fs::create_directories(raiz_, ec);
  if (ec) throw FalhaES("nao foi possivel criar a pasta da pesquisa: " + ec.message(), ec);
  const std::string base = novo_id(nome, uf);
  const Json& lista = membro(indice, "pesquisas");
  auto listada = [&](const std::string& id) {
    if (!lista.is_array()) return false;
    for (const Json& e : lista)
      if (membro(e, "id") == id) return true;
    return false;
  };
  for (int n = 1; n <= SUFIXOS_MAXIMO; ++n) {
    std::string id = n == 1 ? base : base + "-" + std::to_string(n);
    if (listada(id)) continue;
    // create_directory is the claim: of two creators of one name, one wins.
    if (fs::create_directory(pasta(id), ec)) return id;
    if (ec && ec != std::errc::file_exists)
      throw FalhaES("nao foi possivel criar a pasta da pesquisa: " + ec.message(), ec);
    ec.clear();
  }
  throw FalhaES("nao foi possivel criar a pasta da pesquisa " + base + ": todos os nomes estao em uso");
}

std::size_t _contar(const fs::path& caminho) {
  std::error_code ec;
  if (!fs::is_regular_file(caminho, ec)) return 0;
  // Read in pieces: a received table may be 20 MiB, and several are counted
  // at once.
  std::size_t registros = contar_registros_csv_arquivo(caminho);
  return registros > 0 ? registros - 1 : 0;
}

Biblioteca::Biblioteca(fs::path raiz, fs::path cache)
    : raiz_(std::move(raiz)),
      cache_(std::move(cache)),
      coletor_(std::make_shared<Coletor>()),
      vida_(std::make_shared<Vida>()) {}

// A job thread may still be in its run when the process ends; the life token
// makes it leave without touching this object. A stretch of work on the index
// in progress is waited for.
Biblioteca::~Biblioteca() { vida_->encerrar(); }

fs::path Biblioteca::indice_path() const { return raiz_ / "indice.json"; }

Json Biblioteca::ler() const {
  auto bytes = ler_arquivo(indice_path());
  if (!bytes) return indice_vazio();
  auto valor = ler_json_utf8(*bytes);
  if (!valor || !valor->is_object()) return indice_vazio();
  if (!valor->contains("aberta")) (*valor)["aberta"] = "";
  if (!valor->contains("pesquisas")) (*valor)["pesquisas"] = Json::array();
  return std::move(*valor);
}

Json Biblioteca::reconstruir() const {
  Json indice = indice_vazio();
  Json& lista = indice["pesquisas"];
  std::error_code ec;
  for (fs::directory_iterator it(raiz_, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string id = it->path().filename().string();
    std::error_code e;
    if (!id_bem_formado(id) || !it->is_directory(e)) continue;
    if (auto entrada = entrada_da_pasta(it->path(), id)) lista.push_back(std::move(*entrada));
  }
  mais_novas_primeiro(lista);
  // The newest search with a result opens, as a finished search would.
  for (const Json& e : lista) {
    std::string id = texto_membro(membro(e, "id"));
    if (membro(e, "situacao") == "pronta" && fs::is_regular_file(raiz_ / id / ARQUIVO, ec)) {
      indice["aberta"] = id;
      break;
    }
  }
  return indice;
}

void Biblioteca::gravar(const Json& indice) const {
  std::error_code ec;
  fs::create_directories(raiz_, ec);
  if (ec) throw FalhaES("nao foi possivel criar " + raiz_.string() + ": " + ec.message(), ec);
  if (indice_danificado(indice_path())) {
    // What the damaged file listed is kept aside and found again in the
    // searches' folders; the index written holds both.
    fs::path aparte;
    try {
      aparte = revisoes::guardar_danificado(indice_path());
    } catch (const revisoes::RevisoesDanificadas& e) {
      std::cerr << "índice da biblioteca ilegível em " << indice_path().string()
                << " e não foi possível guardá-lo à parte (" << e.what() << "): nada foi gravado" << std::endl;
      throw FalhaES(std::string("O índice da biblioteca está danificado e não pôde ser guardado à parte; nada foi gravado."),
                    e.what());
    }
    Json junto = indice;
    Json refeito = reconstruir();
    Json& lista = pesquisas_de(junto);
    std::size_t achadas = 0;
    for (Json& e : pesquisas_de(refeito)) {
      bool listada = false;
      for (const Json& j : lista) listada = listada || membro(j, "id") == membro(e, "id");
      if (listada) continue;
      lista.push_back(std::move(e));
      ++achadas;
    }
    mais_novas_primeiro(lista);
    if (texto_aberta(junto).empty()) junto["aberta"] = refeito["aberta"];
    std::cerr << "índice da biblioteca ilegível em " << indice_path().string() << ": guardado como "
              << aparte.string() << " e refeito com " << achadas
              << " pesquisas encontradas nas pastas da biblioteca" << std::endl;
    gravar_atomico(indice_path(), json_arquivo(junto));
    ++geracao_;
    _gravar_entradas(junto);
    return;
  }
  gravar_atomico(indice_path(), json_arquivo(indice));
  ++geracao_;
  _gravar_entradas(indice);
}

void Biblioteca::_gravar_entradas(const Json& indice) const {
  const Json& lista = membro(indice, "pesquisas");
  if (!lista.is_array()) return;
  Guarda l(entradas_trava_);
  for (const Json& e : lista) {
    std::string id = texto_membro(membro(e, "id"));
    if (!id_bem_formado(id)) continue;
    std::string texto = json_arquivo(e);
    auto it = entradas_gravadas_.find(id);
    if (it != entradas_gravadas_.end() && it->second == texto) continue;
    const fs::path pasta = raiz_ / id;
    std::error_code ec;
    // An entry whose folder is gone has no folder to carry it.
    if (!fs::is_directory(fs::symlink_status(pasta, ec))) continue;
    const fs::path arquivo = pasta / ARQUIVO_ENTRADA;
    if (ler_arquivo(arquivo) != texto) {
      try {
        gravar_atomico(arquivo, texto);
      } catch (const FalhaES& f) {
        // The index itself is written; the folder's copy is tried again
        // at the next write.
        std::cerr << "não foi possível gravar " << arquivo.string() << ": " << f.what() << std::endl;
        continue;
      }
    }
    entradas_gravadas_[id] = std::move(texto);
  }
}

fs::path Biblioteca::pasta(const std::string& id) const {
  if (!id_bem_formado(id)) throw EntradaInvalida("pesquisa invalida");
  std::error_code ec;
  fs::path caminho = fs::weakly_canonical(fs::absolute(raiz_ / id), ec);
  // A link named like a search may point anywhere; only what stays inside the
  // root (whole components, links resolved) is a search folder.
  if (ec || !dentro_de(caminho, raiz_)) throw EntradaInvalida("pesquisa invalida");
  return caminho;
}

fs::path Biblioteca::csv_aberto() const {
  std::string aberta = texto_aberta(ler());
  if (aberta.empty()) throw NaoAberta("nenhuma pesquisa aberta");
  return pasta(aberta) / ARQUIVO;
}

fs::path Biblioteca::revisao_aberta() const {
  std::string aberta = texto_aberta(ler());
  if (aberta.empty()) throw NaoAberta("nenhuma pesquisa aberta");
  return pasta(aberta) / "revisao.json";
}

Json Biblioteca::_meta(const std::string& id, const std::string& nome, const std::string& uf,
                       long long limite, std::size_t empresas, const std::string& situacao,
                       const std::vector<std::string>& cnaes,
                       const std::vector<std::string>& portes, const Json& extras) const {
  Json entrada = Json::object();
  entrada["id"] = id;
  entrada["nome"] = nome;
  entrada["uf"] = uf;
  entrada["limite"] = limite;
  entrada["cnaes"] = cnaes;
  entrada["portes"] = portes.empty() ? std::vector<std::string>{"03", "05"} : portes;
  entrada["empresas"] = empresas;
  entrada["situacao"] = situacao;
  entrada["criado_em"] = agora_iso();
  if (extras.is_object())
    for (const auto& [chave, valor] : extras.items()) entrada[chave] = valor;
  return entrada;
}

Json Biblioteca::_importar(Json indice, const fs::path& csv, const fs::path& revisao,
                           const std::string& nome, const std::string& uf, long long limite) {
  std::string id = _pasta_nova(nome, uf, indice);
  fs::path destino = pasta(id);
  std::error_code ec;
  try {
    copiar(csv, destino / ARQUIVO);
    if (fs::is_regular_file(revisao, ec)) copiar(revisao, destino / "revisao.json");
    // The run that made the CSV left its report beside it.
    const fs::path relatorio = csv.parent_path() / "relatorio.md";
    if (fs::is_regular_file(relatorio, ec)) copiar(relatorio, destino / "relatorio.md");
    Json entrada = _meta(id, nome, uf, limite, _contar(destino / ARQUIVO), "pronta", {}, {});
    Json& lista = pesquisas_de(indice);
    lista.insert(lista.begin(), std::move(entrada));
    indice["aberta"] = id;
    gravar(indice);
  } catch (...) {
    // A search the index does not list is shown nowhere and never cleaned
    // up: a folder whose import failed goes with it.
    fs::remove_all(destino, ec);
    throw;
  }
  return indice;
}

bool Biblioteca::_assentar(Json& indice) {
  if (job_.rodando) return false;
  bool mudou = false;
  for (Json& e : pesquisas_de(indice)) {
    if (membro(e, "situacao") != "lendo" || !membro(e, "id").is_string()) continue;
    std::string id = e["id"].get<std::string>();
    std::size_t linhas = 0;
    try {
      linhas = _contar(pasta(id) / ARQUIVO);
    } catch (const std::exception&) {
      // An unreadable result file or a malformed identifier: no result.
    }
    // The latest job of this process knows why it ended (and its record
    // still says so); an entry from an earlier process was cut short when
    // that process stopped.
    const bool do_job = job_.id == id && !job_.erro.empty();
    e["empresas"] = linhas;
    e["situacao"] = linhas >= 1 ? "pronta" : do_job ? "falhou" : "sem resultado";
    e["erro"] = do_job ? job_.erro : INTERROMPIDA;
    mudou = true;
  }
  if (!mudou) return false;
  try {
    gravar(indice);
  } catch (const FalhaES&) {
    // Still unwritable: the answer shows the settled entries and the next
    // read tries again.
  }
  return true;
}

void Biblioteca::_limpar_sobras(const Json& indice) {
  std::error_code ec;
  auto temporarios_em = [](const fs::path& pasta) {
    std::error_code ec, e;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
      if (it->is_regular_file(e) && nome_temporario(it->path().filename().string()))
        fs::remove(it->path(), e);
  };
  for (fs::directory_iterator it(raiz_, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string nome = it->path().filename().string();
    std::error_code e;
    if (comeca_com(nome, MARCA_RECEBIMENTO) && it->is_directory(e))
      fs::remove_all(it->path(), e);
  }
  temporarios_em(raiz_);
  const fs::path exclusoes = raiz_ / "exclusoes";
  temporarios_em(exclusoes);
  for (fs::directory_iterator it(exclusoes, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::error_code e;
    if (comeca_com(it->path().filename().string(), MARCA_ENVIO_EXCLUSAO)) fs::remove(it->path(), e);
  }
  ec.clear();
  const Json& lista = membro(indice, "pesquisas");
  if (!lista.is_array()) return;
  for (const Json& e : lista) {
    const Json& id = membro(e, "id");
    if (!id.is_string() || !id_bem_formado(id.get<std::string>())) continue;
    fs::path p = raiz_ / id.get<std::string>();
    temporarios_em(p);
    for (const auto& sub : plataforma::PASTAS) temporarios_em(p / sub);
  }
}

Json Biblioteca::garantir_inicial(const fs::path& csv_origem, const fs::path& revisao_origem) {
  Guarda l(trava_);
  // A damaged index is set aside and made again from the searches' folders
  // before anything else: an empty-looking library would import the initial
  // search over it.
  if (indice_danificado(indice_path())) gravar(indice_vazio());
  Json indice = ler();
  _limpar_sobras(indice);
  // Folders of searches listed before they carried their own entry get it.
  _gravar_entradas(indice);
  _assentar(indice);
  const Json& lista = membro(indice, "pesquisas");
  std::error_code ec;
  if ((lista.is_array() && !lista.empty()) || !fs::is_regular_file(csv_origem, ec)) return indice;
  return _importar(std::move(indice), csv_origem, revisao_origem, "Segurança no RS", "RS", 50);
}

Json Biblioteca::abrir(const std::string& id) {
  Guarda l(trava_);
  Json indice = ler();
  bool existe = false;
  const Json& lista = membro(indice, "pesquisas");
  if (lista.is_array())
    for (const Json& e : lista)
      if (membro(e, "id").is_string() && membro(e, "id").get<std::string>() == id) existe = true;
  if (!existe) throw EntradaInvalida("pesquisa invalida");
  std::error_code ec;
  if (!fs::is_regular_file(pasta(id) / ARQUIVO, ec)) throw EntradaInvalida("pesquisa invalida");
  indice["aberta"] = id;
  gravar(indice);
  return indice;
}

Json Biblioteca::resumo(bool com_fila) {
  Guarda l(trava_);
  Json indice = ler();
  _assentar(indice);
  Json job = Json::object();
  job["rodando"] = job_.rodando;
  job["id"] = job_.id;
  job["erro"] = job_.erro;
  job["log"] = ultimas_linhas(coletor_->texto(), LINHAS_LOG);
  job["plataforma_id"] = job_.plataforma_id;
  if (com_fila) job["dono"] = job_.dono;
  Json r = Json::object();
  r["aberta"] = indice["aberta"];
  r["pesquisas"] = indice["pesquisas"];
  r["job"] = std::move(job);
  if (com_fila) {
    Json fila = Json::array();
    std::size_t posicao = 0;
    for (const Espera& e : fila_) {
      Json item = Json::object();
      item["posicao"] = ++posicao;
      item["dono"] = e.dono;
      item["nome"] = e.pedido.nome;
      item["uf"] = e.pedido.uf;
      item["limite"] = e.pedido.limite;
      item["pedido_em"] = e.pedido_em;
      fila.push_back(std::move(item));
    }
    r["fila"] = std::move(fila);
  }
  return r;
}

void Biblioteca::definir_competencias(ListarCompetencias listar) {
  Guarda l(trava_);
  competencias_ = std::move(listar);
}

void Biblioteca::marcar_publicada(const std::string& id, const std::string& url,
                                  const std::string& plataforma_id) {
  Guarda l(trava_);
  Json indice = ler();
  for (Json& e : pesquisas_de(indice)) {
    if (membro(e, "id") != id) continue;
    Json& lista = e["publicacoes"];
    if (!lista.is_array()) lista = Json::array();
    lista.push_back(Json{{"url", url}, {"em", agora_iso()}, {"plataforma_id", plataforma_id}});
    gravar(indice);
    return;
  }
}

void Biblioteca::definir_enviador(Enviador enviador) {
  Guarda l(trava_);
  enviador_ = std::move(enviador);
}

void Biblioteca::aguardar_job() {
  Guarda l(trava_);
  while (job_.rodando) l.esperar(fim_job_);
}

}  // namespace prospeccao::biblioteca
