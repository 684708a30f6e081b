/*
 * Turns the reviews file into a map in memory, changes that map, writes it back and carries
 * reviews from one search to another. Bytes become a map in revisoes_de_bytes, aplicar_revisao_em
 * makes one change to it, and gravar_revisoes writes the result whole. Reading is lenient, with
 * revisao_da_entrada falling back to "nova" for an unknown status, while applying is strict and
 * throws. transportar takes TRAVA itself, whereas gravar_revisoes expects its caller to hold it
 * already.
 */
#include "prospeccao/revisoes/revisoes.h"

#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/cnpj.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/revisoes/historico.h"

namespace prospeccao::revisoes {

const std::array<std::string, 4> STATUS = {"apta", "nova", "revisar", "descartada"};
Trava TRAVA;

namespace {

constexpr std::size_t NOTA_MAXIMA = 500;  // code points

// The match is exact: a status in capitals is refused by aplicar_revisao_em and reads as "nova" in
// revisao_da_entrada.
bool status_valido(std::string_view s) {
  for (const auto& st : STATUS)
    if (s == st) return true;
  return false;
}

std::string texto_da_revisao(const Json& v) {
  return v.is_string() ? v.get<std::string>() : texto_membro(v);
}

}  // namespace

LeituraRevisoes revisoes_de_bytes(const std::optional<std::string>& bytes) {
  LeituraRevisoes r;
  auto j = bytes ? ler_json_utf8(*bytes) : std::nullopt;
  if (j && j->is_object())
    r.mapa = std::move(*j);
  else
    r.danificado = true;
  return r;
}

Json ler_revisoes(const std::filesystem::path& caminho) {
  return revisoes_de_bytes(ler_arquivo(caminho)).mapa;
}

void gravar_revisoes(const std::filesystem::path& caminho, const Json& revisoes) {
  gravar_atomico(caminho, json_arquivo(revisoes));
}

std::filesystem::path guardar_danificado(const std::filesystem::path& caminho) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char carimbo[32];
  std::strftime(carimbo, sizeof carimbo, "%Y%m%d-%H%M%S", &tm);
  const std::string base = caminho.filename().string() + ".danificado-" + carimbo;
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path destino =
        caminho.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    // Never over a copy kept aside earlier.
    int erro = sistema::mover_sem_substituir(caminho, destino);
    if (erro == 0) return destino;
    // errno carries the failure to the throw below. Only a taken name is worth another try; once
    // all 999 names are taken, the message is the one for EEXIST.
    errno = erro;
    if (erro != EEXIST) break;
  }
  throw RevisoesDanificadas(caminho.string() + ": " + std::strerror(errno));
}

Json revisao_da_entrada(const Json& entrada) {
  const Json& st = membro(entrada, "status");
  std::string status = st.is_string() ? st.get<std::string>() : "";
  if (!status_valido(status)) status = "nova";
  return {{"status", status},
          {"nota", cortar_pontos(texto_da_revisao(membro(entrada, "nota")), NOTA_MAXIMA)}};
}

// Keys and pointers refer into `revisoes`, so the result holds only while that object lives and is
// not changed.
std::unordered_map<std::string_view, const Json*> entradas_por_cnpj(const Json& revisoes) {
  std::unordered_map<std::string_view, const Json*> r;
  if (!revisoes.is_object()) return r;
  r.reserve(revisoes.size());
  for (auto it = revisoes.begin(); it != revisoes.end(); ++it) r.emplace(it.key(), &it.value());
  return r;
}

void aplicar_revisao_em(Json& mapa, const std::string& cnpj, const std::string& status,
                        const std::string& nota, const std::string& agora) {
  // Both checks come before the first change to `mapa`, which is what leaves it untouched when one
  // throws.
  if (!forma_de_cnpj(cnpj)) throw EntradaInvalida("cnpj invalido");
  if (!status_valido(status)) throw EntradaInvalida("status invalido");
  if (!mapa.is_object()) mapa = Json::object();
  // Going back to "nova" drops the whole entry, and the note passed with it is ignored.
  if (status == "nova") {
    mapa.erase(cnpj);
    return;
  }
  // Assigning to an existing member keeps its place; a new one goes last.
  mapa[cnpj] = {{"status", status},
                {"nota", cortar_pontos(aparar(nota), NOTA_MAXIMA)},
                {"atualizado_em", agora}};
}

Json aplicar_revisao(const Json& atual, const std::string& cnpj, const std::string& status,
                     const std::string& nota, const std::string& agora) {
  Json novo = atual;
  aplicar_revisao_em(novo, cnpj, status, nota, agora);
  return novo;
}

Json com_transportadas(const Json& existentes, const Json& transportadas) {
  Json r = existentes.is_object() ? existentes : Json::object();
  // With A stored as "apta" and carried as "revisar", plus a carried B, the result keeps A as
  // "apta" and gains B.
  for (const auto& [cnpj, entrada] : transportadas.items())
    if (!r.contains(cnpj)) r[cnpj] = entrada;
  return r;
}

void transportar(ArquivosJuntos& resultado, const std::filesystem::path& pasta, const Transporte& t) {
  {
    const std::filesystem::path arquivo = pasta / std::string(ARQUIVO_REVISOES);
    // Reading the existing reviews and publishing the merged file share one hold of TRAVA, so a
    // review saved by another holder in between cannot be lost.
    Guarda l(TRAVA);
    gravar_arquivo(resultado.temporario(arquivo),
                   json_arquivo(com_transportadas(ler_revisoes(arquivo), t.revisoes)));
    resultado.publicar();
  }
  // Each carried review names the search it came from; the lines go in with
  // one append, flushed before the run reports its end.
  std::vector<Json> linhas;
  for (const auto& [cnpj, entrada] : t.revisoes.items()) {
    // The history line gets the normalised status and the cut note, while the reviews file above
    // gets the entry as it was carried.
    Json revisao = revisao_da_entrada(entrada);
    Json linha = entrada_historico(t.em, t.por, cnpj, texto_membro(membro(revisao, "status")),
                                   texto_membro(membro(revisao, "nota")));
    linha["origem"] = t.origem;
    linhas.push_back(std::move(linha));
  }
  // The append requires TRAVA, which the block above released. With no carried reviews `linhas` is
  // empty and the call returns without opening the history.
  Guarda l(TRAVA);
  acrescentar_historico(pasta, linhas);
}

std::function<void(ArquivosJuntos&, const std::filesystem::path&, const Json&)> transporte(
    std::string origem, std::string por) {
  return [origem = std::move(origem), por = std::move(por)](
             ArquivosJuntos& resultado, const std::filesystem::path& pasta, const Json& transportadas) {
    // An empty `por` is recorded as "local".
    transportar(resultado, pasta, Transporte{transportadas, origem, por.empty() ? "local" : por, agora_iso()});
  };
}

}  // namespace prospeccao::revisoes
