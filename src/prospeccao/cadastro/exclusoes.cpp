/*
 * Turns exclusion lists and earlier review files into sets of 8-character company bases. List text
 * goes through a streaming parser: alimentar holds bytes back until the separator is known, byte
 * runs the quote states, and each finished row goes to registro, which picks the CNPJ text,
 * normalises it and hands it to cada_. State lives on between calls, so pieces must come in order
 * and terminar must follow the last one, or a final line without a break is lost. Review files are
 * read as JSON instead and are passed over when they cannot be used.
 */
#include "prospeccao/cadastro/exclusoes.h"

#include <algorithm>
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
  // A status that is not a string fails here, so the comparisons below only see text.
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
    // The key is the CNPJ and only its base is kept: with status "apta", the key "11222333000181"
    // adds "11222333".
    if (cnpj && revisada(membro(valor, "status"))) bases.insert(cnpj->substr(0, TAMANHO_BASE));
  }
}

}  // namespace

std::optional<std::string> cnpj_normalizado(std::string_view texto) {
  std::string r = normalizar_cnpj(texto);
  if (!forma_de_cnpj(r)) return std::nullopt;
  return r;
}

LeitorExclusao::LeitorExclusao(std::function<void(std::string&&)> cada) : cada_(std::move(cada)) {}

void LeitorExclusao::alimentar(std::string_view pedaco) {
  if (!separador_conhecido_) {
    // The separator of the first line decides: spreadsheets in Brazil write ";".
    inicio_.append(pedaco);
    // While fewer than three bytes have come and they match the start of the mark, nothing can be
    // decided. A first byte such as '1' already rules the mark out and goes on at once.
    if (!bom_visto_ && inicio_.size() < 3 && std::string_view("\xEF\xBB\xBF").substr(0, inicio_.size()) == inicio_)
      return;  // a byte-order mark may still be coming
    bom_visto_ = true;
    std::string_view t = inicio_;
    if (comeca_com(t, "\xEF\xBB\xBF")) t.remove_prefix(3);
    std::size_t fim = t.find_first_of("\r\n");
    if (fim == std::string_view::npos && inicio_.size() < PRIMEIRA_LINHA_MAXIMA) return;
    separador_ = t.substr(0, fim).find(';') != std::string_view::npos ? ';' : ',';
    separador_conhecido_ = true;
    // The held bytes were only looked at so far. They are replayed through byte from the start,
    // because the first line must be parsed like the others.
    std::string guardado = std::move(inicio_);
    inicio_.clear();
    inicio_.shrink_to_fit();
    std::string_view resto = guardado;
    if (comeca_com(resto, "\xEF\xBB\xBF")) resto.remove_prefix(3);
    for (char c : resto) byte(c);
    return;
  }
  for (char c : pedaco) byte(c);
}

void LeitorExclusao::fechar_campo() {
  campos_.push_back(std::move(campo_));
  // A moved-from string has unspecified content, so the clear is what makes the next cell start
  // empty.
  campo_.clear();
}

void LeitorExclusao::fechar_registro() {
  // A blank line never opened a record, so registro gets no cells and drops it without counting
  // it.
  if (registro_aberto_) fechar_campo();
  registro(campos_);
  campos_.clear();
  registro_aberto_ = false;
  estado_ = Estado::inicio_campo;
}

// The lenient CSV dialect of comum/csv, a byte at a time: a line break
// inside quotes is part of the cell, CR LF is one break even when a piece
// ends between them.
void LeitorExclusao::byte(char c) {
  // The flag is taken and reset at every byte, so only an LF directly after a CR is swallowed,
  // even when the two come in separate pieces.
  const bool cr_antes = depois_de_cr_;
  depois_de_cr_ = false;
  if (estado_ == Estado::entre_aspas) {
    if (c == '"')
      estado_ = Estado::aspa_em_aspas;
    else if (campo_.size() <= CELULA_MAXIMA)
      campo_ += c;
    return;
  }
  if (c == '\n' || c == '\r') {
    if (c == '\n' && cr_antes) return;  // the LF of a CR LF
    fechar_registro();
    depois_de_cr_ = c == '\r';
    return;
  }
  registro_aberto_ = true;
  // Storing stops at CELULA_MAXIMA + 1 bytes, that is 257. Memory stays bounded, and the one byte
  // over the limit is what the size test in registro looks for.
  auto guardar = [&](char b) {
    if (campo_.size() <= CELULA_MAXIMA) campo_ += b;
  };
  // The byte after a quote decides what that quote meant: "a""b" gives a"b, a separator ends the
  // cell, and other text is kept as it comes, so "12"3 gives 123.
  if (estado_ == Estado::aspa_em_aspas) {
    if (c == '"') {
      guardar('"');
      estado_ = Estado::entre_aspas;
    } else if (c == separador_) {
      fechar_campo();
      estado_ = Estado::inicio_campo;
    } else {
      guardar(c);
      estado_ = Estado::no_campo;
    }
    return;
  }
  if (c == separador_) {
    fechar_campo();
    estado_ = Estado::inicio_campo;
  } else if (c == '"' && estado_ == Estado::inicio_campo) {
    // A quote opens a quoted cell only as its first byte; later in an unquoted cell it is plain
    // text.
    estado_ = Estado::entre_aspas;
  } else {
    guardar(c);
    estado_ = Estado::no_campo;
  }
}

void LeitorExclusao::terminar() {
  if (!separador_conhecido_) {
    // The whole text was shorter than its first line's wait.
    bom_visto_ = true;
    std::string guardado = std::move(inicio_);
    inicio_.clear();
    std::string_view t = guardado;
    if (comeca_com(t, "\xEF\xBB\xBF")) t.remove_prefix(3);
    separador_ = t.substr(0, t.find_first_of("\r\n")).find(';') != std::string_view::npos ? ';' : ',';
    separador_conhecido_ = true;
    for (char c : t) byte(c);
  }
  // Text without a final line break still has its last record open, and an unclosed quote ends
  // here with what it gathered. After a final break nothing is open and no extra record is made.
  if (registro_aberto_ || estado_ == Estado::entre_aspas) {
    registro_aberto_ = true;
    fechar_registro();
  }
}

void LeitorExclusao::registro(std::vector<std::string>& campos) {
  if (cabecalho_) {
    cabecalho_ = false;
    // For "Nome;CNPJ" coluna_ becomes 1 and the line is not taken as an entry. If several columns
    // bear the name, the last one wins.
    for (std::size_t i = 0; i < campos.size(); ++i)
      if (minusculas_ascii(aparar(campos[i])) == "cnpj") coluna_ = i;
    if (coluna_) return;
    // No header: this line is already one CNPJ.
  }
  // Without a "cnpj" column the line is the CNPJ, separators and all
  // ("12.345.678/0001-95" holds no comma, but a stray one must not split it).
  std::string valor;
  if (coluna_) {
    // A row too short to reach the column leaves valor empty, so it is skipped and not counted as
    // invalid.
    if (*coluna_ < campos.size()) valor = aparar(campos[*coluna_]);
  } else {
    for (std::size_t k = 0; k < campos.size() && valor.size() <= CELULA_MAXIMA; ++k)
      valor += (k ? std::string(1, separador_) : "") + campos[k];
    valor = aparar(valor);
  }
  if (valor.empty()) return;
  // Text over the limit may have been cut short, so it is refused without being normalised.
  auto cnpj = valor.size() > CELULA_MAXIMA ? std::nullopt : cnpj_normalizado(valor);
  if (!cnpj) {
    ++invalidos_;
    return;
  }
  cada_(std::move(*cnpj));
}

ListaExclusao ler_lista_exclusao(std::string_view texto) {
  ListaExclusao lista;
  std::unordered_set<std::string> vistos;
  LeitorExclusao leitor([&](std::string&& cnpj) {
    // The set takes a copy, which leaves the string free to be moved into the list when it is new.
    if (vistos.insert(cnpj).second) lista.cnpjs.push_back(std::move(cnpj));
  });
  leitor.alimentar(texto);
  leitor.terminar();
  lista.invalidos = leitor.invalidos();
  return lista;
}

ConjuntoBases bases_de(const std::vector<std::string>& cnpjs) {
  ConjuntoBases bases;
  for (const auto& c : cnpjs) bases.insert(c.substr(0, TAMANHO_BASE));
  return bases;
}

void ler_bases(const fs::path& arquivo, ConjuntoBases& bases) {
  const std::string texto = ler_arquivo_ou_falha(arquivo);
  std::string_view t = texto;
  while (!t.empty()) {
    std::size_t fim = t.find('\n');
    std::string_view linha = t.substr(0, fim);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    // Lower-case letters do not match, so such a line is skipped.
    if (linha.size() == TAMANHO_BASE &&
        std::all_of(linha.begin(), linha.end(), [](char c) { return digito_ascii(c) || (c >= 'A' && c <= 'Z'); }))
      bases.emplace(linha);
    // This break is needed for a last line without a newline: npos + 1 wraps to 0, nothing would
    // be removed and the loop would never end.
    if (fim == std::string_view::npos) break;
    t.remove_prefix(fim + 1);
  }
}

ConjuntoBases bases_revisadas(const std::vector<fs::path>& caminhos) {
  ConjuntoBases bases;
  for (const fs::path& caminho : caminhos) {
    std::error_code ec;
    // A missing path is no directory either; it goes to ler_revisoes, which returns when it gets
    // no bytes.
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
