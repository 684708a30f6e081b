#include "prospeccao/fila/fila.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "prospeccao/comum/cnpj.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rodada/exportar.h"

namespace prospeccao::fila {

const std::array<std::string, 4> STATUS = {"apta", "nova", "revisar", "descartada"};
Trava TRAVA;

namespace {

constexpr std::size_t NOTA_MAXIMA = 500;  // code points

const std::string& valor(const Registro& r, const std::string& nome) {
  static const std::string vazio;
  auto it = r.find(nome);
  return it == r.end() ? vazio : it->second;
}

bool status_valido(std::string_view s) {
  for (const auto& st : STATUS)
    if (s == st) return true;
  return false;
}

// `molde` ("0" for a digit) starting at `i`.
bool molde_em(std::string_view s, std::size_t i, std::string_view molde) {
  if (i + molde.size() > s.size()) return false;
  for (std::size_t k = 0; k < molde.size(); ++k) {
    char m = molde[k], c = s[i + k];
    if (m == '0' ? !digito_ascii(c) : c != m) return false;
  }
  return true;
}

std::string texto_json(const Json& v) {
  return v.is_string() ? v.get<std::string>() : texto_membro(v);
}

}  // namespace

std::string achar_competencia(std::string_view fonte) {
  // Mirrors name their folders by the day of the extraction or by its month.
  for (std::size_t i = fonte.find('/'); i != std::string_view::npos; i = fonte.find('/', i + 1)) {
    if (molde_em(fonte, i, "/0000-00-00/")) return std::string(fonte.substr(i + 1, 10));
    if (molde_em(fonte, i, "/0000-00/")) return std::string(fonte.substr(i + 1, 7));
  }
  return "";
}

namespace {

Json empresa_da_linha(const Registro& linha) {
  Json empresa = Json::object();
  Json fontes = Json::object();
  for (const auto& campo : exportar::CAMPOS) {
    std::string v = aparar(valor(linha, campo));
    std::string fonte = aparar(valor(linha, campo + "_fonte"));
    if (!v.empty() && !fonte.empty()) {
      fontes[campo] = {{"fonte", fonte},
                       {"coletado_em", aparar(valor(linha, campo + "_coletado_em"))},
                       {"confianca", aparar(valor(linha, campo + "_confianca"))},
                       {"origem", aparar(valor(linha, campo + "_origem"))}};
    }
    empresa[campo] = std::move(v);
  }
  empresa["fontes"] = std::move(fontes);
  return empresa;
}

// The data's competence and collection time come from the first row whose
// cnpj source names a competence folder.
void notar_competencia(CabecaFila& c, const Json& empresa) {
  if (!c.competencia.empty()) return;
  const Json& prov = membro(membro(empresa, "fontes"), "cnpj");
  c.competencia = achar_competencia(texto_json(membro(prov, "fonte")));
  c.coletado_em = texto_json(membro(prov, "coletado_em"));
}

}  // namespace

TabelaFila empresas_da_tabela(const std::vector<Registro>& linhas) {
  TabelaFila t;
  CabecaFila c;
  for (const auto& linha : linhas) {
    Json empresa = empresa_da_linha(linha);
    notar_competencia(c, empresa);
    t.empresas.push_back(std::move(empresa));
  }
  t.competencia = std::move(c.competencia);
  t.coletado_em = std::move(c.coletado_em);
  return t;
}

CabecaFila ler_empresas_csv(std::string_view texto, const std::function<void(Json&&)>& cada) {
  // A byte-order mark (added by spreadsheet programs) would hide the first
  // column's name.
  if (comeca_com(texto, "\xEF\xBB\xBF")) texto.remove_prefix(3);
  if (!utf8_valido(texto)) throw CsvIlegivel();
  // As ler_tabela_csv reads a table, one row at a time: the header by name
  // (the first of a repeated name counts), empty lines skipped.
  CabecaFila c;
  std::vector<std::string> cabecalho;
  bool primeiro = true;
  ler_registros_csv(texto, ',', [&](std::vector<std::string>& r) {
    if (primeiro) {
      cabecalho = r;
      primeiro = false;
      return;
    }
    if (r.empty()) return;
    Registro linha;
    for (std::size_t i = 0; i < r.size() && i < cabecalho.size(); ++i) linha.emplace(cabecalho[i], std::move(r[i]));
    Json empresa = empresa_da_linha(linha);
    notar_competencia(c, empresa);
    cada(std::move(empresa));
  });
  return c;
}

std::optional<TabelaFila> carregar_csv(const std::filesystem::path& caminho) {
  std::error_code ec;
  auto st = std::filesystem::status(caminho, ec);
  if (st.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec || !std::filesystem::is_regular_file(st)) throw CsvIlegivel("csv ilegivel: " + caminho.string());
  auto bytes = ler_arquivo(caminho);
  if (!bytes) throw CsvIlegivel("csv ilegivel: " + caminho.string());
  try {
    return tabela_de_bytes(*bytes);
  } catch (const CsvIlegivel&) {
    throw CsvIlegivel("csv ilegivel (nao e UTF-8 nem CSV): " + caminho.string());
  }
}

TabelaFila tabela_de_bytes(std::string_view texto) {
  // A byte-order mark (added by spreadsheet programs) would hide the first
  // column's name.
  if (comeca_com(texto, "\xEF\xBB\xBF")) texto.remove_prefix(3);
  TabelaCsv tabela;
  try {
    tabela = ler_tabela_csv(texto);
  } catch (const EntradaInvalida&) {
    throw CsvIlegivel();
  }
  return empresas_da_tabela(tabela.linhas);
}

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
  gravar_atomico(caminho, irmao_tmp(caminho), json_arquivo(revisoes));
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
    errno = erro;
    if (erro != EEXIST) break;
  }
  throw RevisoesDanificadas(caminho.string() + ": " + std::strerror(errno));
}

Json revisao_da_entrada(const Json& entrada) {
  const Json& st = membro(entrada, "status");
  std::string status = st.is_string() ? st.get<std::string>() : "";
  if (!status_valido(status)) status = "nova";
  return {{"status", status}, {"nota", cortar_pontos(texto_json(membro(entrada, "nota")), NOTA_MAXIMA)}};
}

std::unordered_map<std::string_view, const Json*> entradas_por_cnpj(const Json& revisoes) {
  std::unordered_map<std::string_view, const Json*> r;
  if (!revisoes.is_object()) return r;
  r.reserve(revisoes.size());
  for (auto it = revisoes.begin(); it != revisoes.end(); ++it) r.emplace(it.key(), &it.value());
  return r;
}

namespace {

const Json& entrada_de(const std::unordered_map<std::string_view, const Json*>& entradas,
                       const std::string& cnpj) {
  static const Json nulo;
  auto it = entradas.find(cnpj);
  return it == entradas.end() ? nulo : *it->second;
}

}  // namespace

Json com_revisao(const Json& empresas, const Json& revisoes) {
  auto entradas = entradas_por_cnpj(revisoes);
  Json saida = Json::array();
  for (const auto& empresa : empresas) {
    Json copia = empresa;
    copia["revisao"] = revisao_da_entrada(entrada_de(entradas, texto_json(membro(empresa, "cnpj"))));
    saida.push_back(std::move(copia));
  }
  return saida;
}

void aplicar_revisao_em(Json& mapa, const std::string& cnpj, const std::string& status,
                        const std::string& nota, const std::string& agora) {
  if (!forma_de_cnpj(cnpj)) throw EntradaInvalida("cnpj invalido");
  if (!status_valido(status)) throw EntradaInvalida("status invalido");
  if (!mapa.is_object()) mapa = Json::object();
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

namespace {

const std::vector<std::string> COLUNAS_APTAS = {"cnpj",  "razao_social", "municipio",
                                                "cnae",  "porte",        "telefone",
                                                "email", "socio_nome",   "nota"};

// Appends the line of one company when its review is "apta".
void linha_apta(std::string& texto, const Json& empresa, const Json& revisao) {
  if (texto_json(membro(revisao, "status")) != "apta") return;
  std::vector<std::string> campos;
  for (std::size_t i = 0; i + 1 < COLUNAS_APTAS.size(); ++i)
    campos.push_back(texto_json(membro(empresa, COLUNAS_APTAS[i])));
  campos.push_back(texto_json(membro(revisao, "nota")));
  texto += linha_csv_texto(campos);
}

}  // namespace

std::string csv_aptas(const Json& pacote) {
  std::string texto = linha_csv_texto(COLUNAS_APTAS);
  const Json& empresas = membro(pacote, "empresas");
  if (!empresas.is_array()) return texto;
  for (const auto& e : empresas) linha_apta(texto, e, membro(e, "revisao"));
  return texto;
}

std::string csv_aptas(const Json& empresas, const Json& revisoes) {
  std::string texto = linha_csv_texto(COLUNAS_APTAS);
  if (!empresas.is_array()) return texto;
  auto entradas = entradas_por_cnpj(revisoes);
  for (const auto& e : empresas)
    linha_apta(texto, e, revisao_da_entrada(entrada_de(entradas, texto_json(membro(e, "cnpj")))));
  return texto;
}

}  // namespace prospeccao::fila
