// The one reader of settings from the environment. An unset or empty
// variable counts as absent and gives the default. A value that is there but
// is not one the setting takes raises AjusteInvalido with a message naming
// the variable; the programs check every setting at start and end with that
// message and status 2 (programas/ajustes_iniciais.h), so a bad value never
// shows up later, in the middle of a search or a pass.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "prospeccao/comum/falhas.h"

namespace prospeccao::ajustes {

struct AjusteInvalido : EntradaInvalida {
  using EntradaInvalida::EntradaInvalida;
};

// The value as set; nothing when unset or empty.
std::optional<std::string> texto(const char* nome);
// A whole number from `minimo` to `maximo`, white space around allowed.
long long inteiro(const char* nome, long long padrao, long long minimo, long long maximo);
// A number of seconds from 0 to `maximo`, decimals allowed ("0.5").
std::chrono::milliseconds segundos(const char* nome, std::chrono::milliseconds padrao, double maximo);
// An http or https URL with a host (or, with `arquivo`, also a file:// URL).
std::string url(const char* nome, const std::string& padrao, bool arquivo = false);
// "1" is on; "0", empty or absent is off; any other value is refused.
bool ligado(const char* nome);

// QUORVI_LOCAL: the server runs as the desktop program.
bool modo_local();

}  // namespace prospeccao::ajustes
