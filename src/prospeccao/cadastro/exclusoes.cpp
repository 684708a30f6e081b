#include "prospeccao/cadastro/exclusoes.h"

#include <system_error>
#include <unordered_set>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/cnpj.h"
#include "prospeccao/comum/csv.h"
#include "prospeccao/comum/json.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::cadastro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TAMANHO_BASE = 8;

// The statuses that mean someone already worked the company.
bool revisada(const Json& status) {
  return status.is_string() &&
         (status == "apta" || status == "revisar" || status == "descartada");
}

void ler_revisoes(const fs::path& arquivo, ConjuntoBases& bases) {
  auto bytes = ler_arquivo(arquivo);
  if (!bytes) return;
  auto json = ler_json_utf8(*bytes);
  if (!json || !json->is_object()) return;
  for (const auto& [chave, valor] : json->items()) {
    auto cnpj = cnpj_normalizado(chave);
    if (cnpj && revisada(membro(valor, "status"))) bases.insert(cnpj->substr(0, TAMANHO_BASE));
  }
}

}  // namespace

std::optional<std::string> cnpj_normalizado(std::string_view texto) {
  std::string r = normalizar_cnpj(texto);
  if (!forma_de_cnpj(r)) return std::nullopt;
  return r;
}

ListaExclusao ler_lista_exclusao(std::string_view texto) {
  if (comeca_com(texto, "\xEF\xBB\xBF")) texto.remove_prefix(3);
  // The separator of the first line decides: spreadsheets in Brazil write ";".
  std::string_view primeira = texto.substr(0, texto.find_first_of("\r\n"));
  char separador = primeira.find(';') != std::string_view::npos ? ';' : ',';

  ListaExclusao lista;
  std::unordered_set<std::string> vistos;
  std::optional<std::size_t> coluna;
  bool cabecalho = true;
  ler_registros_csv(texto, separador, [&](std::vector<std::string>& campos) {
    if (cabecalho) {
      cabecalho = false;
      for (std::size_t i = 0; i < campos.size(); ++i)
        if (minusculas_ascii(aparar(campos[i])) == "cnpj") coluna = i;
      if (coluna) return;
      // No header: this line is already one CNPJ.
    }
    std::size_t i = coluna.value_or(0);
    // Without a "cnpj" column the line is the CNPJ, separators and all
    // ("12.345.678/0001-95" holds no comma, but a stray one must not split it).
    std::string valor;
    if (coluna) {
      if (i < campos.size()) valor = aparar(campos[i]);
    } else {
      for (std::size_t k = 0; k < campos.size(); ++k) valor += (k ? std::string(1, separador) : "") + campos[k];
      valor = aparar(valor);
    }
    if (valor.empty()) return;
    auto cnpj = cnpj_normalizado(valor);
    if (!cnpj) {
      ++lista.invalidos;
      return;
    }
    if (vistos.insert(*cnpj).second) lista.cnpjs.push_back(std::move(*cnpj));
  });
  return lista;
}

ConjuntoBases bases_de(const std::vector<std::string>& cnpjs) {
  ConjuntoBases bases;
  for (const auto& c : cnpjs) bases.insert(c.substr(0, TAMANHO_BASE));
  return bases;
}

ConjuntoBases bases_revisadas(const std::vector<fs::path>& caminhos) {
  ConjuntoBases bases;
  for (const fs::path& caminho : caminhos) {
    std::error_code ec;
    if (!fs::is_directory(caminho, ec)) {
      ler_revisoes(caminho, bases);
      continue;
    }
    for (const auto& e : fs::directory_iterator(caminho, ec)) {
      std::error_code ec2;
      if (e.is_directory(ec2))
        ler_revisoes(e.path() / "revisao.json", bases);
      else if (e.path().extension() == ".json")
        ler_revisoes(e.path(), bases);
    }
  }
  return bases;
}

}  // namespace prospeccao::cadastro
