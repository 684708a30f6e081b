#include "prospeccao/rodada/leitura.h"

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rodada/exportar.h"

namespace prospeccao::exportar {

namespace {

const std::string& valor_da_coluna(const Registro& r, const std::string& nome) {
  static const std::string vazio;
  auto it = r.find(nome);
  return it == r.end() ? vazio : it->second;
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

std::string texto_lido(const Json& v) {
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
  for (const auto& campo : CAMPOS) {
    std::string v = aparar(valor_da_coluna(linha, campo));
    std::string fonte = aparar(valor_da_coluna(linha, campo + "_fonte"));
    if (!v.empty() && !fonte.empty()) {
      fontes[campo] = {{"fonte", fonte},
                       {"coletado_em", aparar(valor_da_coluna(linha, campo + "_coletado_em"))},
                       {"confianca", aparar(valor_da_coluna(linha, campo + "_confianca"))},
                       {"origem", aparar(valor_da_coluna(linha, campo + "_origem"))}};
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
  c.competencia = achar_competencia(texto_lido(membro(prov, "fonte")));
  c.coletado_em = texto_lido(membro(prov, "coletado_em"));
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

}  // namespace prospeccao::exportar
