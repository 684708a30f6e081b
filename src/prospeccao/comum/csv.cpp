/*
 * Writes CSV lines and reads or counts CSV records. ler_registros_csv is a state machine that
 * hands each finished record to a callback, and both the in-memory count and the table reader are
 * built on it. ContadorCsv repeats its transitions for a comma separator without storing fields,
 * keeping its state between pieces, so a change to one machine must be made in the other. It takes
 * any number of alimentar calls and then terminar, as the file counter does block by block.
 */
#include "prospeccao/comum/csv.h"

#include <fstream>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao {

void campo_csv(std::string& saida, std::string_view v) {
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) {
    saida.append(v);
    return;
  }
  saida += '"';
  // The field a"b,c comes out as "a""b,c".
  for (char c : v) {
    if (c == '"') saida += '"';
    saida += c;
  }
  saida += '"';
}

std::string linha_csv_texto(const std::vector<std::string>& campos) {
  std::string s;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    if (i) s += ',';
    campo_csv(s, campos[i]);
  }
  s += "\r\n";
  return s;
}

void ler_registros_csv(std::string_view t, char sep,
                       const std::function<void(std::vector<std::string>&)>& cada) {
  // ASPA_EM_ASPAS means a quote was just seen inside quotes, and the next character decides
  // whether it was half of a doubled quote or the closing one.
  enum { INICIO_CAMPO, NO_CAMPO, ENTRE_ASPAS, ASPA_EM_ASPAS } estado = INICIO_CAMPO;
  std::vector<std::string> reg;
  std::string campo;
  bool registro_aberto = false;  // some byte of the current record was seen
  auto fechar_campo = [&] {
    reg.push_back(std::move(campo));
    // A moved-from string has unspecified contents, so it is emptied before reuse.
    campo.clear();
  };
  auto fechar_registro = [&] {
    // A blank line stays a record with no fields, while "a," still gets its second, empty field.
    if (registro_aberto) fechar_campo();
    cada(reg);
    reg.clear();
    registro_aberto = false;
    estado = INICIO_CAMPO;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool fim_linha = (c == '\n' || c == '\r');
    // Tested before line ends and separators, which are plain data inside quotes.
    if (estado == ENTRE_ASPAS) {
      if (c == '"')
        estado = ASPA_EM_ASPAS;
      else
        campo += c;
      continue;
    }
    if (fim_linha) {
      fechar_registro();
      // Without this skip, the LF of a CR LF would count as an extra empty record.
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      continue;
    }
    registro_aberto = true;
    if (estado == ASPA_EM_ASPAS) {
      if (c == '"') {
        campo += '"';
        estado = ENTRE_ASPAS;
      } else if (c == sep) {
        fechar_campo();
        estado = INICIO_CAMPO;
      } else {
        campo += c;
        estado = NO_CAMPO;
      }
      continue;
    }
    if (c == sep) {
      fechar_campo();
      estado = INICIO_CAMPO;
    } else if (c == '"' && estado == INICIO_CAMPO) {
      estado = ENTRE_ASPAS;
    } else {
      campo += c;
      estado = NO_CAMPO;
    }
  }
  // Covers a last record without a line end: "a\nb" and "a\nb\n" both give two records.
  if (registro_aberto || estado == ENTRE_ASPAS) {
    registro_aberto = true;
    fechar_registro();
  }
}

std::size_t contar_registros_csv(std::string_view texto) {
  std::size_t n = 0;
  ler_registros_csv(texto, ',', [&](std::vector<std::string>&) { ++n; });
  return n;
}

void ContadorCsv::validar(std::string_view pedaco, bool fim) {
  std::string junto;
  if (!sobra_utf8_.empty()) {
    // The join goes into its own string, so the view stays valid when `sobra_utf8_` is reassigned
    // at the end.
    junto = sobra_utf8_;
    junto.append(pedaco);
    pedaco = junto;
  }
  std::size_t corte = pedaco.size();
  if (!fim) {
    // A lead byte among the last three whose sequence runs past the end
    // waits for the next piece.
    for (std::size_t k = 1; k <= 3 && k <= pedaco.size(); ++k) {
      auto b = static_cast<unsigned char>(pedaco[pedaco.size() - k]);
      if ((b & 0xC0) == 0x80) continue;
      // For a piece ending in E2 82, k = 2 finds a lead byte of a three-byte sequence, so both
      // bytes are held back.
      std::size_t comprimento = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (comprimento > k) corte = pedaco.size() - k;
      break;
    }
  }
  if (!utf8_valido(pedaco.substr(0, corte))) throw EntradaInvalida("csv invalido");
  sobra_utf8_ = std::string(pedaco.substr(corte));
}

void ContadorCsv::alimentar(std::string_view t) {
  // Runs before counting, so a rejected piece leaves the count as it was.
  validar(t, false);
  for (char c : t) {
    // Kept as a member because the CR may end one piece and its LF start the next.
    if (depois_de_cr_) {
      depois_de_cr_ = false;
      if (c == '\n') continue;
    }
    if (estado_ == Estado::entre_aspas) {
      if (c == '"') estado_ = Estado::aspa_em_aspas;
      continue;
    }
    if (c == '\n' || c == '\r') {
      ++registros_;
      registro_aberto_ = false;
      estado_ = Estado::inicio_campo;
      depois_de_cr_ = c == '\r';
      continue;
    }
    registro_aberto_ = true;
    if (c == ',')
      estado_ = Estado::inicio_campo;
    else if (estado_ == Estado::aspa_em_aspas)
      estado_ = c == '"' ? Estado::entre_aspas : Estado::no_campo;
    else if (c == '"' && estado_ == Estado::inicio_campo)
      estado_ = Estado::entre_aspas;
    else
      estado_ = Estado::no_campo;
  }
}

std::size_t ContadorCsv::terminar() {
  // Nothing is held back now, so a code point still cut short is checked as it stands.
  validar({}, true);
  if (registro_aberto_ || estado_ == Estado::entre_aspas) ++registros_;
  // Keeps a repeated call from counting the last record twice.
  registro_aberto_ = false;
  estado_ = Estado::inicio_campo;
  return registros_;
}

std::size_t contar_registros_csv_arquivo(const std::filesystem::path& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) throw FalhaES("nao foi possivel ler " + caminho.string());
  ContadorCsv contador;
  std::vector<char> bloco(64 * 1024);
  while (in) {
    in.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    // The last block usually comes up short and sets the stream's fail state, yet gcount still
    // gives its bytes, so they are fed before the loop tests the stream.
    contador.alimentar(std::string_view(bloco.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) throw FalhaES("nao foi possivel ler " + caminho.string());
  return contador.terminar();
}

TabelaCsv ler_tabela_csv(std::string_view texto) {
  if (!utf8_valido(texto)) throw EntradaInvalida("csv invalido");
  TabelaCsv t;
  bool primeiro = true;
  ler_registros_csv(texto, ',', [&](std::vector<std::string>& r) {
    if (primeiro) {
      t.cabecalho = r;
      primeiro = false;
      return;
    }
    if (r.empty()) return;
    Registro linha;
    // Cells beyond the header are dropped, and emplace keeps the first of repeated names: header
    // a,b,a with row 1,2,3 gives a=1, b=2.
    for (std::size_t i = 0; i < r.size() && i < t.cabecalho.size(); ++i)
      linha.emplace(t.cabecalho[i], std::move(r[i]));
    t.linhas.push_back(std::move(linha));
  });
  return t;
}

}  // namespace prospeccao
