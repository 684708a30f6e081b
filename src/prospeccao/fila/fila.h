// The review queue: the companies of the open search's result CSV
// (rodada/leitura.h), each with its provenance and the person's review from
// the reviews file beside the CSV (revisoes/revisoes.h); the result files are
// never changed. Also the CSV of the approved companies.
#pragma once

#include <string>

#include "prospeccao/comum/json.h"

namespace prospeccao::fila {

// The company records (without "revisao") with the review of each from the
// reviews map.
Json com_revisao(const Json& empresas, const Json& revisoes);
std::string csv_aptas(const Json& pacote);
// The same CSV from company records without "revisao" and the reviews map.
std::string csv_aptas(const Json& empresas, const Json& revisoes);

}  // namespace prospeccao::fila
