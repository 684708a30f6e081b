/*
 * Turns the rows of a result CSV into JSON company records with their provenance, joins them to
 * reviews kept in a separate JSON object, and renders the approved ones as CSV text. Data runs
 * from carregar_csv through empresas_da_tabela to com_revisao, whose output csv_aptas expects
 * inside a package. Changing a review is a separate path: ler_revisoes, aplicar_revisao,
 * gravar_revisoes. None of these functions locks TRAVA, so the caller must hold it across those
 * three steps.
 */
#include "prospeccao/ui/fila.h"

#include <system_error>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/exportar.h"

namespace prospeccao::ui {

// "apta" and "nova" also appear as literals below, so renaming either here means changing those
// too.
const std::array<std::string, 4> STATUS = {"apta", "nova", "revisar", "descartada"};
std::mutex TRAVA;

namespace {

constexpr std::size_t NOTA_MAXIMA = 500;  // code points

// The result refers into `r`, or to the static empty string when the column is missing, so it must
// not outlive the row.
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

bool digito(char c) { return c >= '0' && c <= '9'; }

// "/dddd-dd-dd/" starting at `i`.
bool competencia_em(std::string_view s, std::size_t i) {
  // A '0' stands for any digit and other characters match themselves. Only the shape is tested:
  // "/2024-99-99/" passes.
  static constexpr std::string_view MOLDE = "/0000-00-00/";
  if (i + MOLDE.size() > s.size()) return false;
  for (std::size_t k = 0; k < MOLDE.size(); ++k) {
    char m = MOLDE[k], c = s[i + k];
    if (m == '0' ? !digito(c) : c != m) return false;
  }
  return true;
}

std::string texto_json(const Json& v) {
  return v.is_string() ? v.get<std::string>() : texto_membro(v);
}

}  // namespace

std::string achar_competencia(std::string_view fonte) {
  // Resuming one past each slash lets the slash that ends one folder begin the next. In
  // "/a/2024-05-01/x" the slash at 0 fails, the one at 2 matches, and substr(3, 10) gives
  // "2024-05-01".
  for (std::size_t i = fonte.find('/'); i != std::string_view::npos; i = fonte.find('/', i + 1))
    if (competencia_em(fonte, i)) return std::string(fonte.substr(i + 1, 10));
  return "";
}

TabelaFila empresas_da_tabela(const std::vector<Registro>& linhas) {
  TabelaFila t;
  for (const auto& linha : linhas) {
    Json empresa = Json::object();
    Json fontes = Json::object();
    for (const auto& campo : exportar::CAMPOS) {
      std::string v = aparar(valor(linha, campo));
      std::string fonte = aparar(valor(linha, campo + "_fonte"));
      // Provenance needs both a value and a source. The field itself is set below even when empty,
      // so each record has all the fields.
      if (!v.empty() && !fonte.empty()) {
        fontes[campo] = {{"fonte", fonte},
                         {"coletado_em", aparar(valor(linha, campo + "_coletado_em"))},
                         {"confianca", aparar(valor(linha, campo + "_confianca"))},
                         {"origem", aparar(valor(linha, campo + "_origem"))}};
      }
      empresa[campo] = std::move(v);
    }
    // The data's competence and collection time come from the first row whose
    // cnpj source names a competence folder.
    if (t.competencia.empty()) {
      const Json& prov = membro(fontes, "cnpj");
      t.competencia = achar_competencia(texto_json(membro(prov, "fonte")));
      t.coletado_em = texto_json(membro(prov, "coletado_em"));
    }
    // `prov` above refers into `fontes`, so the move has to come after its last use.
    empresa["fontes"] = std::move(fontes);
    t.empresas.push_back(std::move(empresa));
  }
  return t;
}

std::optional<TabelaFila> carregar_csv(const std::filesystem::path& caminho) {
  std::error_code ec;
  auto st = std::filesystem::status(caminho, ec);
  // A missing file can set `ec` as well, so this test comes first; otherwise absence would be
  // reported as an unreadable CSV.
  if (st.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec || !std::filesystem::is_regular_file(st)) throw EntradaInvalida("csv ilegivel");
  auto bytes = ler_arquivo(caminho);
  if (!bytes) throw EntradaInvalida("csv ilegivel");
  // A view into `bytes`, which must stay alive until parsing ends.
  std::string_view texto = *bytes;
  // A byte-order mark (added by spreadsheet programs) would hide the first
  // column's name.
  if (comeca_com(texto, "\xEF\xBB\xBF")) texto.remove_prefix(3);
  TabelaCsv tabela;
  try {
    tabela = ler_tabela_csv(texto);
  } catch (const EntradaInvalida&) {
    throw EntradaInvalida("csv ilegivel");
  }
  return empresas_da_tabela(tabela.linhas);
}

Json ler_revisoes(const std::filesystem::path& caminho) {
  auto bytes = ler_arquivo(caminho);
  if (!bytes) return Json::object();
  auto j = ler_json_utf8(*bytes);
  if (!j || !j->is_object()) return Json::object();
  return std::move(*j);
}

void gravar_revisoes(const std::filesystem::path& caminho, const Json& revisoes) {
  gravar_atomico(caminho, irmao_tmp(caminho), json_arquivo(revisoes));
}

Json com_revisao(const Json& empresas, const Json& revisoes) {
  Json saida = Json::array();
  for (const auto& empresa : empresas) {
    Json copia = empresa;
    const Json& entrada = membro(revisoes, texto_json(membro(empresa, "cnpj")));
    const Json& st = membro(entrada, "status");
    std::string status = st.is_string() ? st.get<std::string>() : "";
    // A missing or unknown status reads as "nova", while the entry's note is still kept.
    if (!status_valido(status)) status = "nova";
    copia["revisao"] = {{"status", status},
                        {"nota", cortar_pontos(texto_json(membro(entrada, "nota")), NOTA_MAXIMA)}};
    saida.push_back(std::move(copia));
  }
  return saida;
}

Json aplicar_revisao(const Json& atual, const std::string& cnpj, const std::string& status,
                     const std::string& nota, const std::string& agora) {
  if (cnpj.size() != 14 || !so_digitos_ascii(cnpj)) throw EntradaInvalida("cnpj invalido");
  if (!status_valido(status)) throw EntradaInvalida("status invalido");
  // Works on a copy: neither `atual` nor the disk changes until the caller writes the result.
  Json novo = atual.is_object() ? atual : Json::object();
  // Having no entry already means "nova" to com_revisao, so the entry is removed, and the given
  // note is dropped with it.
  if (status == "nova") {
    novo.erase(cnpj);
    return novo;
  }
  // Assigning to an existing member keeps its place; a new one goes last.
  novo[cnpj] = {{"status", status},
                {"nota", cortar_pontos(aparar(nota), NOTA_MAXIMA)},
                {"atualizado_em", agora}};
  return novo;
}

std::string csv_aptas(const Json& pacote) {
  static const std::vector<std::string> COLUNAS = {"cnpj",     "razao_social", "municipio",
                                                   "cnae",     "porte",        "telefone",
                                                   "email",    "socio_nome",   "nota"};
  std::string texto = linha_csv_texto(COLUNAS);
  const Json& empresas = membro(pacote, "empresas");
  if (!empresas.is_array()) return texto;
  for (const auto& e : empresas) {
    const Json& revisao = membro(e, "revisao");
    if (texto_json(membro(revisao, "status")) != "apta") continue;
    std::vector<std::string> campos;
    // Stops before the last column, because "nota" comes from the review and not from the company.
    // With nine columns `i` runs from 0 to 7, so a new company column must go before "nota".
    for (std::size_t i = 0; i + 1 < COLUNAS.size(); ++i)
      campos.push_back(texto_json(membro(e, COLUNAS[i])));
    campos.push_back(texto_json(membro(revisao, "nota")));
    texto += linha_csv_texto(campos);
  }
  return texto;
}

}  // namespace prospeccao::ui
