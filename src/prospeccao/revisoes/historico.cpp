#include "prospeccao/revisoes/historico.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <unordered_map>
#include <utility>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"

namespace prospeccao::revisoes {

namespace {

[[noreturn]] void falha_historico(const fs::path& arquivo, int erro) {
  throw FalhaES("nao foi possivel gravar " + arquivo.string() + ": " + std::strerror(erro), erro);
}

// Whether the file's last byte (the file is `tamanho` bytes long) ends a
// line (true for an empty file): a crash may have cut the last append short.
bool termina_linha(const fs::path& arquivo, std::uint64_t tamanho) {
  if (tamanho == 0) return true;
  std::ifstream f(arquivo, std::ios::binary);
  char c = '\n';
  if (!f.seekg(static_cast<std::streamoff>(tamanho - 1)) || !f.get(c)) return false;  // a blank line is harmless
  return c == '\n';
}

// Hands each line of the history that is a JSON object to `cada`, in order.
void cada_linha_historico(const fs::path& pasta, const std::function<void(Json&&)>& cada) {
  auto bytes = ler_arquivo(pasta / std::string(ARQUIVO_HISTORICO));
  if (!bytes) return;
  std::string_view resto = *bytes;
  while (!resto.empty()) {
    std::size_t fim = resto.find('\n');
    std::string_view linha = resto.substr(0, fim);
    resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
    if (linha.empty()) continue;
    Json valor = Json::parse(linha, nullptr, false);
    if (valor.is_object()) cada(std::move(valor));
  }
}

}  // namespace

Json entrada_historico(const std::string& em, const std::string& por, const std::string& cnpj,
                       const std::string& status, const std::string& nota) {
  Json e = Json::object();
  e["em"] = em;
  e["por"] = por;
  e["cnpj"] = cnpj;
  e["status"] = status;
  e["nota"] = nota;
  return e;
}

void acrescentar_historico(const fs::path& pasta, const std::vector<Json>& entradas) {
  if (entradas.empty()) return;
  const fs::path arquivo = pasta / std::string(ARQUIVO_HISTORICO);
  // Appends are made under the reviews' lock, one at a time: each writes at
  // the end it found, which also holds where the system has no O_APPEND.
  int fd = sistema::abrir(arquivo, O_WRONLY | O_CREAT);
  if (fd < 0) falha_historico(arquivo, errno);
  const auto estado = sistema::estado(fd);
  std::uint64_t fim = estado ? estado->tamanho : 0;
  std::string texto = termina_linha(arquivo, fim) ? "" : "\n";
  for (const Json& e : entradas) texto += json_linha(e, true) + "\n";
  int erro = estado ? 0 : errno;
  for (std::size_t feito = 0; erro == 0 && feito < texto.size();) {
    long long n = sistema::escrever_em(fd, texto.data() + feito, texto.size() - feito, fim + feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) erro = n < 0 ? errno : EIO;
    else feito += static_cast<std::size_t>(n);
  }
  if (erro == 0 && !sistema::sincronizar(fd)) erro = errno;
  if (sistema::fechar(fd) != 0 && erro == 0) erro = errno;
  if (erro != 0) falha_historico(arquivo, erro);
}

void acrescentar_historico(const fs::path& pasta, const Json& entrada) {
  acrescentar_historico(pasta, std::vector<Json>{entrada});
}

Json ler_historico(const fs::path& pasta, const std::string& cnpj) {
  Json lista = Json::array();
  cada_linha_historico(pasta, [&](Json&& e) {
    if (cnpj.empty() || (membro(e, "cnpj").is_string() && membro(e, "cnpj").get_ref<const std::string&>() == cnpj))
      lista.push_back(std::move(e));
  });
  return lista;
}

Json ultimas_do_historico(const fs::path& pasta) {
  // An ordered JSON object finds members by walking them: the places are
  // kept in a hash map while reading, and the object is built once.
  std::vector<std::pair<std::string, Json>> ultimas;
  std::unordered_map<std::string, std::size_t> lugar;
  cada_linha_historico(pasta, [&](Json&& e) {
    const Json& cnpj = membro(e, "cnpj");
    if (!cnpj.is_string() || cnpj.get_ref<const std::string&>().empty()) return;
    auto [it, novo] = lugar.try_emplace(cnpj.get<std::string>(), ultimas.size());
    if (novo) ultimas.emplace_back(it->first, std::move(e));
    else ultimas[it->second].second = std::move(e);
  });
  Json r = Json::object();
  // Keys known to be distinct go to the end directly.
  auto& membros = r.get_ref<Json::object_t&>();
  membros.reserve(ultimas.size());
  for (auto& [cnpj, e] : ultimas) membros.emplace_back(std::move(cnpj), std::move(e));
  return r;
}

}  // namespace prospeccao::revisoes
