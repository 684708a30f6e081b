#include "prospeccao/biblioteca/atribuicoes.h"

#include "prospeccao/comum/arquivos.h"

namespace prospeccao::biblioteca {

Json ler_atribuicoes(const std::filesystem::path& pasta) {
  Json mapa = Json::object();
  auto bytes = ler_arquivo(pasta / std::string(ARQUIVO_ATRIBUICOES));
  if (!bytes) return mapa;
  Json lido = Json::parse(*bytes, nullptr, false);
  if (!lido.is_object()) return mapa;
  for (auto it = lido.begin(); it != lido.end(); ++it)
    if (it.value().is_string()) mapa.get_ref<Json::object_t&>().emplace_back(it.key(), it.value());
  return mapa;
}

Json atribuir(const std::filesystem::path& pasta, const std::vector<std::string>& cnpjs,
              const std::vector<std::string>& para) {
  Json mapa = ler_atribuicoes(pasta);
  for (std::size_t i = 0; i < cnpjs.size(); ++i) {
    if (para.empty()) mapa.erase(cnpjs[i]);
    else mapa[cnpjs[i]] = para[i % para.size()];
  }
  const std::filesystem::path arquivo = pasta / std::string(ARQUIVO_ATRIBUICOES);
  gravar_atomico(arquivo, irmao_tmp(arquivo), json_arquivo(mapa));
  return mapa;
}

Json Atribuicoes::atribuir(const std::filesystem::path& pasta, const std::vector<std::string>& cnpjs,
                          const std::vector<std::string>& para) {
  Guarda l(trava_);
  return biblioteca::atribuir(pasta, cnpjs, para);
}

}  // namespace prospeccao::biblioteca
