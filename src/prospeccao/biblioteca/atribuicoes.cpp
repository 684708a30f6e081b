/*
 * Keeps the company-to-seller map of a search as one JSON file in its folder. A change sets a
 * damaged file aside, reads the map, edits it in memory and replaces the whole file. Reading is
 * lenient and yields an empty map for unusable content, so the damage check has to come before it.
 */
#include "prospeccao/biblioteca/atribuicoes.h"

#include <iostream>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/revisoes/revisoes.h"

namespace prospeccao::biblioteca {

Json ler_atribuicoes(const std::filesystem::path& pasta) {
  Json mapa = Json::object();
  auto bytes = ler_arquivo(pasta / std::string(ARQUIVO_ATRIBUICOES));
  if (!bytes) return mapa;
  Json lido = Json::parse(*bytes, nullptr, false);
  if (!lido.is_object()) return mapa;
  // Members skipped here also vanish from disk at the next change, which writes this map back.
  // Keys are already unique after parsing, so appending needs no lookup.
  for (auto it = lido.begin(); it != lido.end(); ++it)
    if (it.value().is_string()) mapa.get_ref<Json::object_t&>().emplace_back(it.key(), it.value());
  return mapa;
}

namespace {

// A file that is there but holds no JSON object is what the earlier
// assignments were: it is moved aside, never written over.
void guardar_se_danificado(const std::filesystem::path& arquivo) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present.
  if (!std::filesystem::exists(std::filesystem::symlink_status(arquivo, ec))) return;
  auto bytes = ler_arquivo(arquivo);
  if (bytes) {
    Json lido = Json::parse(*bytes, nullptr, false);
    if (lido.is_object()) return;
  }
  try {
    std::filesystem::path aparte = revisoes::guardar_danificado(arquivo);
    std::cerr << "atribuições ilegíveis em " << arquivo.string() << ": o arquivo foi guardado como "
              << aparte.string() << " e as atribuições recomeçam vazias" << std::endl;
  } catch (const revisoes::RevisoesDanificadas& e) {
    std::cerr << "atribuições ilegíveis em " << arquivo.string() << " e não foi possível guardá-las à parte ("
              << e.what() << "): nenhuma atribuição foi gravada" << std::endl;
    throw FalhaES(std::string("O arquivo de atribuições está danificado e não pôde ser guardado à parte; nada foi gravado."),
                  e.what());
  }
}

}  // namespace

Json atribuir(const std::filesystem::path& pasta, const std::vector<std::string>& cnpjs,
              const std::vector<std::string>& para) {
  const std::filesystem::path arquivo = pasta / std::string(ARQUIVO_ATRIBUICOES);
  guardar_se_danificado(arquivo);
  Json mapa = ler_atribuicoes(pasta);
  // With three companies and two people, i % 2 gives 0, 1, 0: the first person gets the first and
  // third. A repeated company keeps its last assignment.
  for (std::size_t i = 0; i < cnpjs.size(); ++i) {
    if (para.empty()) mapa.erase(cnpjs[i]);
    else mapa[cnpjs[i]] = para[i % para.size()];
  }
  gravar_atomico(arquivo, json_arquivo(mapa));
  return mapa;
}

Json Atribuicoes::atribuir(const std::filesystem::path& pasta, const std::vector<std::string>& cnpjs,
                          const std::vector<std::string>& para) {
  // Without the lock, two changes could read the same map and the later write would drop the
  // earlier one.
  Guarda l(trava_);
  return biblioteca::atribuir(pasta, cnpjs, para);
}

}  // namespace prospeccao::biblioteca
