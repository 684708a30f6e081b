// Registry revalidation: one company of the review queue looked up again in
// Minha Receita and reduced to a revalidation record (current facts, partners,
// secondary activities, and the fields where the queue now differs).
//
// `consultar` is the only network call (GET {fonte}/{the CNPJ's 14
// characters, letters included}); every way
// it can fail, the service's own refusals included, is FalhaServico with a
// Portuguese description (502 at the endpoints). `comparar` is pure. A
// lookup given up through `interromper` ends in http::Interrompida.
#pragma once

#include <cstddef>
#include <string>

#include "prospeccao/comum/http.h"
#include "prospeccao/comum/json.h"

namespace prospeccao::revalidar {

// Base URL of Minha Receita chosen at build time (setting FONTE).
extern const std::string FONTE;
// The base in use: QUORVI_FONTE when set and not empty, else FONTE; trailing
// slashes removed, since the lookup URL adds its own.
std::string fonte();

// Bodies longer than this are refused while they arrive: a company entry is
// a few kilobytes.
constexpr std::size_t LIMITE_RESPOSTA = 5 * 1024 * 1024;

// The decimal digits of a text value, in order; null or absent gives "".
std::string digitos(const Json& valor);
// null, false, 0, "" give ""; any other value its text form (an integer its
// digits), trimmed.
std::string _texto(const Json& valor);
// Now, UTC, whole seconds: 2025-03-07T14:05:09+00:00.
std::string agora();

// The remote answer, parsed. `cnpj` is normalised (comum/cnpj.h);
// EntradaInvalida("cnpj invalido") when it then lacks the form of a CNPJ
// (nothing is sent then); servico::Recusa when the service answers 404 ("A
// Receita não encontrou este CNPJ.") or 400 ("A Receita diz que este CNPJ é
// inválido."); FalhaServico for everything else: not reachable, no answer within `timeout` seconds, a
// status outside 2xx, a body over LIMITE_RESPOSTA, not UTF-8 or not JSON.
Json consultar(const std::string& cnpj, int timeout = 20, const http::Interromper& interromper = {});
// The revalidation record of the queue's company `local` against the remote
// object; its "cnpj" is the queue's CNPJ normalised (the remote one when the
// queue has none), letters kept. FalhaServico when `remoto` is not an object.
Json comparar(const Json& local, const Json& remoto, const std::string& consultado_em);

// consultar and comparar for one company of the queue, stamped with agora().
Json revalidar_empresa(const Json& empresa, const http::Interromper& interromper = {});

}  // namespace prospeccao::revalidar
