// "Never the same company twice" in the library: the exclusion lists a search
// may name, the companies reviewed in earlier searches that it may skip, and
// the reviews other searches hold of the open search's companies.
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <system_error>
#include <unordered_map>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/cadastro/exclusoes.h"
#include "prospeccao/comum/ajustes.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::biblioteca {

namespace {

constexpr std::size_t NOME_LISTA_MAXIMO = 80;
constexpr std::size_t TAMANHO_BASE = 8;
const char* const NOME_PADRAO = "Lista de exclusão";

fs::path pasta_exclusoes(const fs::path& raiz) { return raiz / "exclusoes"; }

bool id_de_lista(const std::string& id) {
  if (id.empty() || id.size() > 200) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

constexpr int RETENTAR_EXCLUSAO_EM = 5;  // seconds, when every place is taken

// 5000000 -> "5.000.000".
std::string milhares(std::size_t n) {
  std::string d = std::to_string(n), r;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i && (d.size() - i) % 3 == 0) r += '.';
    r += d[i];
  }
  return r;
}

bool revisada(const std::string& status) {
  return status == "apta" || status == "revisar" || status == "descartada";
}

}  // namespace

std::size_t cota_exclusoes() {
  return static_cast<std::size_t>(ajustes::inteiro("QUORVI_COTA_EXCLUSOES", COTA_EXCLUSOES));
}

EnvioExclusao::~EnvioExclusao() {
  std::error_code ec;
  if (!arquivo_.empty()) fs::remove(arquivo_, ec);
  --vagas_;
}

namespace {

// A list's name as people typed it: UTF-8, runs of white space as one, the
// default when empty, at most NOME_LISTA_MAXIMO characters.
std::string nome_de_lista(const std::string& nome) {
  if (!utf8_valido(nome)) throw EntradaInvalida("nome invalido");
  std::string limpo = colapsar_espacos(nome);
  if (limpo.empty()) limpo = NOME_PADRAO;
  if (contar_pontos(limpo) > NOME_LISTA_MAXIMO) throw EntradaInvalida("nome invalido");
  return limpo;
}

}  // namespace

std::unique_ptr<EnvioExclusao> Biblioteca::comecar_exclusao(const std::string& nome) {
  // The name comes from the address: bytes that are not UTF-8 are no name.
  std::string limpo = nome_de_lista(nome);
  int agora = exclusoes_em_leitura_.load();
  do {
    if (agora >= EXCLUSOES_SIMULTANEAS)
      throw Sobrecarga("Outras listas de exclusão estão sendo lidas agora; tente de novo em instantes.",
                       RETENTAR_EXCLUSAO_EM);
  } while (!exclusoes_em_leitura_.compare_exchange_weak(agora, agora + 1));
  // Made at once, so the place is given back whatever fails below.
  std::unique_ptr<EnvioExclusao> envio(new EnvioExclusao(exclusoes_em_leitura_));
  envio->nome_ = std::move(limpo);
  const fs::path pasta = pasta_exclusoes(raiz_);
  std::error_code ec;
  fs::create_directories(pasta, ec);
  if (ec) throw FalhaES("nao foi possivel criar " + pasta.string() + ": " + ec.message(), ec);
  std::random_device aleatorio;
  char sufixo[24];
  std::snprintf(sufixo, sizeof sufixo, "%08x%04x", aleatorio(), aleatorio() & 0xffffu);
  envio->arquivo_ = pasta / (std::string(MARCA_ENVIO_EXCLUSAO) + sufixo + ".csv");
  return envio;
}

Json Biblioteca::criar_exclusao(EnvioExclusao& envio) {
  // One pass over the file, keeping only each company's base: eight bytes
  // a CNPJ, whatever the list's own form and size.
  std::vector<std::array<char, TAMANHO_BASE>> bases;
  std::size_t cnpjs = 0;
  cadastro::LeitorExclusao leitor([&](std::string&& cnpj) {
    std::array<char, TAMANHO_BASE> b;
    std::copy_n(cnpj.begin(), TAMANHO_BASE, b.begin());
    bases.push_back(b);
    ++cnpjs;
  });
  {
    std::ifstream in(envio.arquivo(), std::ios::binary);
    if (!in) throw FalhaES("nao foi possivel ler a lista enviada");
    std::vector<char> pedaco(64 * 1024);
    while (in) {
      in.read(pedaco.data(), static_cast<std::streamsize>(pedaco.size()));
      if (in.gcount() > 0) leitor.alimentar(std::string_view(pedaco.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) throw FalhaES("nao foi possivel ler a lista enviada");
    leitor.terminar();
  }
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  if (bases.empty()) throw EntradaInvalida("nenhum cnpj valido");
  std::string texto;
  texto.reserve(bases.size() * (TAMANHO_BASE + 1));
  for (const auto& b : bases) {
    texto.append(b.data(), b.size());
    texto += '\n';
  }
  const std::size_t total = bases.size();
  bases.clear();
  bases.shrink_to_fit();

  const fs::path pasta = pasta_exclusoes(raiz_);
  Guarda l(trava_);
  // The same name again is the same list, sent anew: it keeps its
  // identifier, so searches that name it find the new companies.
  std::string id;
  std::size_t outras = 0;
  const Json guardadas = exclusoes();
  for (const Json& lista : guardadas["exclusoes"]) {
    if (minusculas(texto_membro(membro(lista, "nome"))) == minusculas(envio.nome_) && id.empty()) {
      id = texto_membro(membro(lista, "id"));
      continue;
    }
    const Json& n = membro(lista, "total");
    if (n.is_number_unsigned() || n.is_number_integer()) outras += n.get<std::size_t>();
  }
  const std::size_t cota = cota_exclusoes();
  if (outras + total > cota)
    throw EntradaInvalida("As listas de exclusão desta biblioteca passariam de " + milhares(cota) +
                          " empresas (já guardam " + milhares(outras) + ", esta lista tem " + milhares(total) +
                          "). Envie de novo, com o mesmo nome, uma lista que possa ser substituída.");
  if (id.empty()) {
    // The identifier has the searches' form: a stamp, a fixed word, the name's slug.
    id = novo_id(envio.nome_, "lista");
    std::error_code ec;
    if (fs::exists(pasta / (id + ".json"), ec))
      throw Ocupado("ja existe uma lista com esse nome neste segundo; tente de novo");
  }
  Json descricao = Json::object();
  descricao["id"] = id;
  descricao["nome"] = envio.nome_;
  descricao["total"] = total;
  descricao["invalidos"] = leitor.invalidos();
  descricao["cnpjs"] = cnpjs;
  descricao["criado_em"] = agora_iso();
  // The bases first: a description is only ever there beside its list.
  const fs::path arquivo_bases = pasta / (id + ".bases");
  gravar_atomico(arquivo_bases, texto);
  const fs::path destino = pasta / (id + ".json");
  gravar_atomico(destino, json_arquivo(descricao));
  std::error_code ec;
  fs::remove(pasta / (id + ".csv"), ec);  // the older form of a replaced list
  Json r = Json::object();
  for (const char* k : {"id", "nome", "total", "invalidos", "cnpjs"}) r[k] = descricao[k];
  return r;
}

Json Biblioteca::exclusoes() const {
  std::vector<Json> listas;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasta_exclusoes(raiz_), ec)) {
    if (e.path().extension() != ".json") continue;
    auto bytes = ler_arquivo(e.path());
    auto json = bytes ? ler_json_utf8(*bytes) : std::nullopt;
    if (!json || !json->is_object() || !membro(*json, "id").is_string()) continue;
    std::string id = (*json)["id"].get<std::string>();
    if (!id_de_lista(id) || e.path().filename() != id + ".json") continue;
    listas.push_back(std::move(*json));
  }
  // Identifiers begin with their creation stamp: newest first.
  std::sort(listas.begin(), listas.end(), [](const Json& a, const Json& b) {
    return a["id"].get<std::string>() > b["id"].get<std::string>();
  });
  Json r = Json::object();
  r["exclusoes"] = Json(listas);
  return r;
}

Json Biblioteca::renomear_exclusao(const std::string& id, const std::string& nome) {
  const std::string limpo = nome_de_lista(nome);
  if (!id_de_lista(id)) throw EntradaInvalida("exclusao invalida");
  const fs::path destino = pasta_exclusoes(raiz_) / (id + ".json");
  Guarda l(trava_);
  auto bytes = ler_arquivo(destino);
  auto descricao = bytes ? ler_json_utf8(*bytes) : std::nullopt;
  if (!descricao || !descricao->is_object()) throw EntradaInvalida("exclusao invalida");
  // Two lists are never named alike: a list sent again by its name replaces it.
  const Json guardadas = exclusoes();
  for (const Json& lista : guardadas["exclusoes"])
    if (texto_membro(membro(lista, "id")) != id &&
        minusculas(texto_membro(membro(lista, "nome"))) == minusculas(limpo))
      throw EntradaInvalida("Já existe uma lista de exclusão com esse nome. Escolha outro nome.");
  (*descricao)["nome"] = limpo;
  gravar_atomico(destino, json_arquivo(*descricao));
  return *descricao;
}

Json Biblioteca::apagar_exclusao(const std::string& id) {
  if (!id_de_lista(id)) throw EntradaInvalida("exclusao invalida");
  const fs::path pasta = pasta_exclusoes(raiz_);
  Guarda l(trava_);
  std::error_code ec;
  if (!fs::is_regular_file(pasta / (id + ".json"), ec)) throw EntradaInvalida("exclusao invalida");
  // The description goes first: a list without it is no list any more, so a
  // failure half-way leaves at most a file nothing reads.
  if (!fs::remove(pasta / (id + ".json"), ec) || ec)
    throw FalhaES("nao foi possivel apagar a lista " + id + ": " + ec.message(), ec);
  for (const char* extensao : {".bases", ".csv"}) fs::remove(pasta / (id + extensao), ec);
  return exclusoes();
}

fs::path Biblioteca::lista_exclusao(const std::string& id) const {
  if (!id_de_lista(id)) throw EntradaInvalida("exclusao invalida");
  const fs::path pasta = pasta_exclusoes(raiz_);
  std::error_code ec;
  if (!fs::is_regular_file(pasta / (id + ".json"), ec)) throw EntradaInvalida("exclusao invalida");
  for (const char* extensao : {".bases", ".csv"})
    if (fs::is_regular_file(pasta / (id + extensao), ec)) return pasta / (id + extensao);
  throw EntradaInvalida("exclusao invalida");
}

void Biblioteca::validar_pulos(const Json& pedido, PedidoValidado& validado) const {
  const Json& pular = membro(pedido, "pular_revisadas");
  if (!pular.is_null() && !pular.is_boolean()) throw EntradaInvalida("filtro invalido");
  validado.pular_revisadas = pular.is_boolean() && pular.get<bool>();
  const Json& excluir = membro(pedido, "excluir");
  validado.excluir.clear();
  if (excluir.is_null()) return;
  if (!excluir.is_array()) throw EntradaInvalida("filtro invalido");
  for (const Json& id : excluir) {
    std::string texto = id.is_string() ? id.get<std::string>() : std::string();
    lista_exclusao(texto);  // refuses a list this library does not hold
    if (std::find(validado.excluir.begin(), validado.excluir.end(), texto) == validado.excluir.end())
      validado.excluir.push_back(texto);
  }
}

Json Biblioteca::_extras(const PedidoValidado& pedido) {
  Json extras = json_filtros(pedido.filtros);
  if (pedido.pular_revisadas) extras["pular_revisadas"] = true;
  if (!pedido.excluir.empty()) extras["excluir"] = pedido.excluir;
  return extras;
}

void Biblioteca::_pulos(const std::string& id, const PedidoValidado& pedido,
                        rodada::ArgumentosRodada& args) const {
  if (pedido.pular_revisadas) {
    Json indice = ler();
    for (const Json& e : pesquisas_de(indice)) {
      std::string outra = texto_membro(membro(e, "id"));
      // A refresh keeps its earlier search's reviewed companies: they are
      // the ones whose reviews it carries over.
      if (outra.empty() || outra == id || outra == pedido.origem) continue;
      try {
        args.pular.push_back(pasta(outra) / "revisao.json");
      } catch (const EntradaInvalida&) {
        // An entry whose identifier is no folder of this library has no reviews here.
      }
    }
  }
  for (const auto& lista : pedido.excluir) args.excluir.push_back(lista_exclusao(lista));
}

Json Biblioteca::memoria(const std::vector<std::string>& cnpjs, const std::string& aberta) const {
  // The open search's companies by base; a base may stand for more than one row.
  std::unordered_map<std::string, std::vector<std::string>> por_base;
  for (const auto& c : cnpjs) {
    auto normal = cadastro::cnpj_normalizado(c);
    if (normal) por_base[normal->substr(0, TAMANHO_BASE)].push_back(c);
  }
  std::map<std::string, Json> achados;
  Json indice = ler();
  // A refresh carried the reviews of the search it was made from: those are
  // its own reviews, not a memory of another search.
  std::string origem;
  for (const Json& e : pesquisas_de(indice))
    if (texto_membro(membro(e, "id")) == aberta) origem = texto_membro(membro(e, "origem"));
  for (const Json& e : pesquisas_de(indice)) {
    std::string id = texto_membro(membro(e, "id"));
    if (id.empty() || id == aberta || id == origem) continue;
    fs::path arquivo;
    try {
      arquivo = pasta(id) / "revisao.json";
    } catch (const EntradaInvalida&) {
      continue;
    }
    auto bytes = ler_arquivo(arquivo);
    auto revisoes = bytes ? ler_json_utf8(*bytes) : std::nullopt;
    if (!revisoes || !revisoes->is_object()) continue;
    for (const auto& [chave, r] : revisoes->items()) {
      std::string status = texto_membro(membro(r, "status"));
      if (!revisada(status)) continue;
      auto normal = cadastro::cnpj_normalizado(chave);
      if (!normal) continue;
      auto it = por_base.find(normal->substr(0, TAMANHO_BASE));
      if (it == por_base.end()) continue;
      Json item = Json::object();
      item["pesquisa"] = id;
      item["nome"] = texto_membro(membro(e, "nome"));
      item["status"] = status;
      item["nota"] = texto_membro(membro(r, "nota"));
      item["atualizado_em"] = texto_membro(membro(r, "atualizado_em"));
      for (const auto& cnpj : it->second) {
        Json& lista = achados[cnpj];
        if (!lista.is_array()) lista = Json::array();
        lista.push_back(item);
      }
    }
  }
  // In the queue's order.
  Json r = Json::object();
  for (const auto& c : cnpjs) {
    auto it = achados.find(c);
    if (it != achados.end() && !r.contains(c)) r[c] = it->second;
  }
  return r;
}

}  // namespace prospeccao::biblioteca
