// The approved companies as an XLSX workbook, written by libxlsxwriter. The
// library writes to a file name only, so the workbook goes to a private
// temporary file that is read back and removed within the call.
#include "prospeccao/fila/planilha.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::fila {

namespace fs = std::filesystem;

namespace {

enum class Tipo { texto, moeda, data, whatsapp };

struct Coluna {
  const char* campo;  // member of the company record; "" for the review's own
  const char* rotulo;
  double largura;
  Tipo tipo = Tipo::texto;
};

const std::array<Coluna, 23> COLUNAS = {{
    {"cnpj", "CNPJ", 17},
    {"razao_social", "Razão social", 40},
    {"nome_fantasia", "Nome fantasia", 26},
    {"cnae", "CNAE", 10},
    {"cnae_descricao", "Atividade principal", 36},
    {"situacao", "Situação cadastral", 11},
    {"data_situacao", "Data da situação", 12, Tipo::data},
    {"data_inicio", "Início das atividades", 12, Tipo::data},
    {"capital_social", "Capital social", 18, Tipo::moeda},
    {"porte", "Porte", 22},
    {"uf", "UF", 5},
    {"municipio", "Município", 22},
    {"endereco", "Endereço", 48},
    {"telefone", "Telefone", 16},
    {"email", "E-mail", 30},
    {"socio_nome", "Sócio administrador", 30},
    {"socio_qualificacao", "Qualificação do sócio", 22},
    {"aderencia", "Aderência", 10},
    {"aderencia_motivo", "Motivo da aderência", 40},
    {"produto", "Produto", 18},
    {"", "Status", 10},
    {"", "Nota", 48},
    {"telefone", "WhatsApp", 30, Tipo::whatsapp},
}};
constexpr std::size_t COLUNA_STATUS = 20;  // then the note

std::array<std::string, 23> rotulos() {
  std::array<std::string, 23> r;
  for (std::size_t i = 0; i < COLUNAS.size(); ++i) r[i] = COLUNAS[i].rotulo;
  return r;
}

// The register's share capital, "1061004829,23": reais with a decimal comma
// and no thousands marks. Anything else is left as text.
std::optional<double> reais(std::string_view v) {
  auto virgula = v.find(',');
  std::string_view inteiros = v.substr(0, virgula);
  std::string_view centavos = virgula == std::string_view::npos ? "" : v.substr(virgula + 1);
  if (inteiros.empty() || inteiros.size() > 15 || !so_digitos_ascii(inteiros)) return std::nullopt;
  if (virgula != std::string_view::npos &&
      (centavos.empty() || centavos.size() > 2 || !so_digitos_ascii(centavos)))
    return std::nullopt;
  std::string numero(inteiros);
  if (!centavos.empty()) numero += "." + std::string(centavos);
  return std::strtod(numero.c_str(), nullptr);
}

// "dd/mm/aaaa" of a real calendar day (as the run writes the register's
// dates); "00/00/0000" and other texts are not dates.
std::optional<lxw_datetime> dia_do_cadastro(std::string_view v) {
  if (v.size() != 10 || v[2] != '/' || v[5] != '/') return std::nullopt;
  std::string_view d = v.substr(0, 2), m = v.substr(3, 2), a = v.substr(6, 4);
  if (!so_digitos_ascii(d) || !so_digitos_ascii(m) || !so_digitos_ascii(a)) return std::nullopt;
  int dia = std::stoi(std::string(d)), mes = std::stoi(std::string(m)),
      ano = std::stoi(std::string(a));
  static constexpr int DIAS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (ano < 1900 || mes < 1 || mes > 12 || dia < 1 || dia > DIAS[mes - 1]) return std::nullopt;
  bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  if (mes == 2 && dia == 29 && !bissexto) return std::nullopt;
  return lxw_datetime{ano, mes, dia, 0, 0, 0};
}

std::string texto_de(const Json& registro, const char* campo) {
  const Json& v = membro(registro, campo);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The text of column `c` for company `e` with its review.
std::string valor_de(std::size_t c, const Json& e, const Json& revisao) {
  const Coluna& col = COLUNAS[c];
  if (col.tipo == Tipo::whatsapp) return whatsapp_de(texto_de(e, col.campo));
  // Searches written before zero dates were left empty hold "00/00/0000",
  // a day that does not exist: no date.
  if (col.tipo == Tipo::data && texto_de(e, col.campo) == "00/00/0000") return {};
  if (*col.campo) return texto_de(e, col.campo);
  return texto_de(revisao, c == COLUNA_STATUS ? "status" : "nota");
}

// A file name of our own in the system's temporary folder.
fs::path temporario() {
  std::string modelo = sistema::texto_utf8(fs::temp_directory_path() / "quorvi-aptas-XXXXXX");
  int fd = ::mkstemp(modelo.data());
  if (fd < 0) throw FalhaES("planilha: " + std::generic_category().message(errno));
  ::close(fd);
  return sistema::caminho_utf8(modelo);
}

struct Remover {
  fs::path caminho;
  ~Remover() {
    std::error_code ec;
    fs::remove(caminho, ec);
  }
};

void conferir(lxw_error erro) {
  if (erro != LXW_NO_ERROR) throw FalhaES(std::string("planilha: ") + lxw_strerror(erro));
}

}  // namespace

namespace {

// Columns whose digits a spreadsheet would read as a number (losing leading
// zeros, or writing 1,12223E+13): CNPJ, activity code, phone.
bool coluna_de_texto(const Coluna& c) {
  std::string_view campo = c.campo;
  return c.tipo == Tipo::texto && (campo == "cnpj" || campo == "cnae" || campo == "telefone");
}

// A value as Excel must read it: the identifier columns as a text formula
// (="011..."), which is how a CSV keeps a text; any other value that begins
// like a formula gets an apostrophe in front, so it opens as the text it is.
std::string celula_excel(std::string v, bool texto) {
  if (v.empty()) return v;
  if (texto) {
    std::string f = "=\"";
    for (char c : v) {
      if (c == '"') f += '"';
      f += c;
    }
    return f + "\"";
  }
  const char c = v.front();
  if (c == '=' || c == '+' || c == '-' || c == '@') v.insert(v.begin(), '\'');
  return v;
}

// Quotes only where the ";" dialect needs them.
void campo_csv_excel(std::string& saida, const std::string& v) {
  if (v.find_first_of(";\"\r\n") == std::string::npos) {
    saida += v;
    return;
  }
  saida += '"';
  for (char c : v) {
    if (c == '"') saida += '"';
    saida += c;
  }
  saida += '"';
}

}  // namespace

std::string csv_excel_aptas(const Json& pacote) {
  std::string saida = "\xEF\xBB\xBF";
  for (std::size_t c = 0; c < COLUNAS.size(); ++c) {
    if (c) saida += ';';
    campo_csv_excel(saida, COLUNAS[c].rotulo);
  }
  saida += "\r\n";
  const Json& empresas = membro(pacote, "empresas");
  if (!empresas.is_array()) return saida;
  for (const Json& e : empresas) {
    const Json& revisao = membro(e, "revisao");
    std::string status = texto_de(revisao, "status");
    if (status != "apta") continue;
    for (std::size_t c = 0; c < COLUNAS.size(); ++c) {
      if (c) saida += ';';
      campo_csv_excel(saida, celula_excel(valor_de(c, e, revisao), coluna_de_texto(COLUNAS[c])));
    }
    saida += "\r\n";
  }
  return saida;
}

const std::array<std::string, 23> COLUNAS_PLANILHA = rotulos();

std::string whatsapp_de(std::string_view telefone) {
  std::string d;
  for (char c : telefone)
    if (c >= '0' && c <= '9') d += c;
  std::size_t primeiro = d.find_first_not_of('0');
  d.erase(0, primeiro == std::string::npos ? d.size() : primeiro);
  if (d.size() != 11 || d[2] != '9') return {};
  return "https://wa.me/55" + d;
}

std::string xlsx_aptas(const Json& pacote) {
  Remover arquivo{temporario()};
  lxw_workbook* livro = workbook_new(sistema::texto_utf8(arquivo.caminho).c_str());
  if (livro == nullptr) throw FalhaES("planilha: nao foi possivel criar o arquivo");
  // workbook_close frees the workbook whatever happens; until then any
  // failure must close it too.
  bool fechado = false;
  auto fechar = [&] {
    fechado = true;
    return workbook_close(livro);
  };
  try {
    lxw_worksheet* folha = workbook_add_worksheet(livro, "Aptas");
    lxw_format* cabecalho = workbook_add_format(livro);
    format_set_bold(cabecalho);
    format_set_bg_color(cabecalho, 0xE3F4F1);
    format_set_bottom(cabecalho, LXW_BORDER_THIN);
    lxw_format* texto = workbook_add_format(livro);
    format_set_num_format(texto, "@");
    lxw_format* moeda = workbook_add_format(livro);
    format_set_num_format(moeda, "\"R$\" #,##0.00");
    lxw_format* dia = workbook_add_format(livro);
    format_set_num_format(dia, "dd/mm/yyyy");

    for (lxw_col_t c = 0; c < COLUNAS.size(); ++c) {
      const Coluna& col = COLUNAS[c];
      lxw_format* formato = col.tipo == Tipo::moeda ? moeda : col.tipo == Tipo::data ? dia : texto;
      conferir(worksheet_set_column(folha, c, c, col.largura, formato));
      conferir(worksheet_write_string(folha, 0, c, col.rotulo, cabecalho));
    }

    lxw_row_t linha = 0;
    const Json& empresas = membro(pacote, "empresas");
    if (empresas.is_array()) {
      for (const Json& e : empresas) {
        const Json& revisao = membro(e, "revisao");
        std::string status = texto_de(revisao, "status");
        if (status != "apta") continue;
        ++linha;
        for (lxw_col_t c = 0; c < COLUNAS.size(); ++c) {
          const Coluna& col = COLUNAS[c];
          std::string v = valor_de(c, e, revisao);
          if (v.empty()) continue;
          if (col.tipo == Tipo::whatsapp) {
            conferir(worksheet_write_url(folha, linha, c, v.c_str(), nullptr));
            continue;
          }
          if (col.tipo == Tipo::moeda) {
            if (auto n = reais(v)) {
              conferir(worksheet_write_number(folha, linha, c, *n, moeda));
              continue;
            }
          } else if (col.tipo == Tipo::data) {
            if (auto d = dia_do_cadastro(v)) {
              conferir(worksheet_write_datetime(folha, linha, c, &*d, dia));
              continue;
            }
          }
          conferir(worksheet_write_string(folha, linha, c, v.c_str(), texto));
        }
      }
    }
    worksheet_freeze_panes(folha, 1, 2);
    conferir(worksheet_autofilter(folha, 0, 0, linha, COLUNAS.size() - 1));
    conferir(fechar());
  } catch (...) {
    if (!fechado) workbook_close(livro);
    throw;
  }
  auto bytes = ler_arquivo(arquivo.caminho);
  if (!bytes) throw FalhaES("planilha: nao foi possivel ler o arquivo gravado");
  return std::move(*bytes);
}

}  // namespace prospeccao::fila
