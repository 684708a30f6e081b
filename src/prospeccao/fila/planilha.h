// The approved companies of a queue package as an XLSX workbook (and as a
// CSV for Excel), for the spreadsheet a sales team works in: one sheet
// "Aptas", a header row with
// the fields' names for people, every field of each "apta" company in queue
// order plus its review status and note and, for a mobile phone, its
// WhatsApp link, the header frozen (with the CNPJ and
// the company name beside it) and filters on every column.
//
// Identifiers stay text (CNPJ, phones, codes, postcodes) so the spreadsheet
// never turns them into numbers; the share capital becomes a number in reais
// and the register's dates real dates when they read as such, and stay the
// text they are otherwise. Stored values are never changed.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "prospeccao/comum/json.h"

namespace prospeccao::fila {

// The header row, in column order (the 20 result fields, "Status", "Nota",
// "WhatsApp").
extern const std::array<std::string, 23> COLUNAS_PLANILHA;

// The WhatsApp address of a Brazilian mobile number, "https://wa.me/55"
// followed by the area code and the number, as sellers call and write to
// them first: the phone's digits (leading zeros of a trunk prefix left out)
// are an area code of two digits and nine digits beginning with 9. The
// empty text for a landline or anything else.
std::string whatsapp_de(std::string_view telefone);

// The workbook's bytes. Throws FalhaES when it cannot be written.
std::string xlsx_aptas(const Json& pacote);

// The same companies and columns as a CSV that Excel in Portuguese opens in
// columns: byte-order mark, ";" between values, CR LF, double quotes only
// where a value holds ";", a double quote, CR or LF. The CNPJ, activity code
// and phone go as text formulas (="01222333000181"), so no leading zero is
// lost and no long number turns into 1,2E+13; any other value that begins
// with "=", "+", "-" or "@" gets an apostrophe in front, so it opens as the
// text it is and never runs as a formula.
std::string csv_excel_aptas(const Json& pacote);

}  // namespace prospeccao::fila
