// The CSV dialect of the files this program writes and reads back: UTF-8, ","
// separated, CR LF line ends, a field in double quotes only when it holds a
// comma, a double quote, a CR or an LF (inner quotes doubled).
//
// The reader follows the common lenient dialect: quoted fields may hold line
// breaks and doubled quotes; a record ends at CR LF, LF or CR outside quotes;
// an empty line is a record with no fields; quoting errors are tolerated
// (a quote inside an unquoted field is literal, text after a closing quote is
// appended).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace prospeccao {

using Registro = std::map<std::string, std::string>;

void campo_csv(std::string& saida, std::string_view valor);
// One line of fields with the CR LF ending.
std::string linha_csv_texto(const std::vector<std::string>& campos);

// Calls `cada` for every record of `texto`, empty records included.
void ler_registros_csv(std::string_view texto, char separador,
                       const std::function<void(std::vector<std::string>&)>& cada);
std::size_t contar_registros_csv(std::string_view texto);

// Counts records as contar_registros_csv does, from the text given in pieces
// of any size, without keeping it: a file is counted in a few kilobytes.
// EntradaInvalida("csv invalido") when the bytes are not UTF-8.
class ContadorCsv {
 public:
  void alimentar(std::string_view pedaco);
  std::size_t terminar();  // the count, once all pieces are in

 private:
  void validar(std::string_view pedaco, bool fim);
  enum class Estado { inicio_campo, no_campo, entre_aspas, aspa_em_aspas };
  Estado estado_ = Estado::inicio_campo;
  bool registro_aberto_ = false;  // some byte of the current record was seen
  bool depois_de_cr_ = false;     // an LF right after a CR ends the same record
  std::string sobra_utf8_;        // a code point cut by the end of a piece
  std::size_t registros_ = 0;
};
// The records of a UTF-8 CSV file, read in pieces; FalhaES when it cannot be
// read, EntradaInvalida("csv invalido") when it is not UTF-8.
std::size_t contar_registros_csv_arquivo(const std::filesystem::path& caminho);

struct TabelaCsv {
  std::vector<std::string> cabecalho;
  std::vector<Registro> linhas;  // by header name; empty lines skipped; missing cells absent
};
// Header by name from the first record. Fails with EntradaInvalida when the
// text is not UTF-8.
TabelaCsv ler_tabela_csv(std::string_view texto);

}  // namespace prospeccao
