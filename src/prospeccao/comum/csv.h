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

struct TabelaCsv {
  std::vector<std::string> cabecalho;
  std::vector<Registro> linhas;  // by header name; empty lines skipped; missing cells absent
};
// Header by name from the first record. Fails with EntradaInvalida when the
// text is not UTF-8.
TabelaCsv ler_tabela_csv(std::string_view texto);

}  // namespace prospeccao
