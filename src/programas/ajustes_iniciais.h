// Every setting the programs read from the environment, checked once at
// start: a bad value ends the program there, with a message that names the
// variable and status 2, instead of failing later in a search or a pass.
#pragma once

#include <optional>

namespace prospeccao::programas {

// Nothing when all settings are good; else the exit status, after the
// message went to stderr.
std::optional<int> conferir_ajustes();

}  // namespace prospeccao::programas
