// "Never the same company twice" in the library: the exclusion lists a search
// may name, the companies reviewed in earlier searches that it may skip, and
// the reviews other searches hold of the open search's companies.
#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_map>

#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/biblioteca/interno.h"
#include "prospeccao/cadastro/exclusoes.h"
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

bool revisada(const std::string& status) {
  return status == "apta" || status == "revisar" || status == "descartada";
}

}  // namespace

Json Biblioteca::criar_exclusao(const std::string& nome, std::string_view texto) {
  // The name comes from the address: bytes that are not UTF-8 are no name.
  if (!utf8_valido(nome)) throw EntradaInvalida("nome invalido");
  std::string limpo = colapsar_espacos(nome);
  if (limpo.empty()) limpo = NOME_PADRAO;
  if (contar_pontos(limpo) > NOME_LISTA_MAXIMO) throw EntradaInvalida("nome invalido");
  cadastro::ListaExclusao lista = cadastro::ler_lista_exclusao(texto);
  if (lista.cnpjs.empty()) throw EntradaInvalida("nenhum cnpj valido");

  std::string csv = linha_csv_texto({"cnpj"});
  for (const auto& c : lista.cnpjs) csv += linha_csv_texto({c});
  // The identifier has the searches' form: a stamp, a fixed word, the name's slug.
  std::string id = novo_id(limpo, "lista");
  Json descricao = Json::object();
  descricao["id"] = id;
  descricao["nome"] = limpo;
  descricao["total"] = lista.cnpjs.size();
  descricao["invalidos"] = lista.invalidos;
  descricao["criado_em"] = agora_iso();

  const fs::path pasta = pasta_exclusoes(raiz_);
  std::error_code ec;
  fs::create_directories(pasta, ec);
  if (ec) throw FalhaES("nao foi possivel criar " + pasta.string() + ": " + ec.message(), ec);
  const fs::path destino = pasta / (id + ".json");
  if (fs::exists(destino, ec))
    throw Ocupado("ja existe uma lista com esse nome neste segundo; tente de novo");
  // The CSV first: a description is only ever there beside its list.
  gravar_atomico(pasta / (id + ".csv"), pasta / (id + ".csv.tmp"), csv);
  gravar_atomico(destino, pasta / (id + ".json.tmp"), json_arquivo(descricao));
  Json r = Json::object();
  for (const char* k : {"id", "nome", "total", "invalidos"}) r[k] = descricao[k];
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

fs::path Biblioteca::lista_exclusao(const std::string& id) const {
  if (!id_de_lista(id)) throw EntradaInvalida("exclusao invalida");
  fs::path csv = pasta_exclusoes(raiz_) / (id + ".csv");
  std::error_code ec;
  if (!fs::is_regular_file(csv, ec) || !fs::is_regular_file(pasta_exclusoes(raiz_) / (id + ".json"), ec))
    throw EntradaInvalida("exclusao invalida");
  return csv;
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
