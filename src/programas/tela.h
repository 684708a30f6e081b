// The server command `quorvi-tela`: options (--host, --porta, --csv, --web,
// --revisao, --pesquisas, --cache), the library with its first search, the
// start line "tela em http://{host}:{porta}", serving until SIGINT or SIGTERM
// (status 0). Usage and status 2 on a bad option or setting; 1 when the
// server cannot start.
#pragma once

namespace prospeccao::programas {

// The port when neither --porta nor PORT gives one.
inline constexpr int PORTA_PADRAO = 8765;

// `local`: the desktop program's server, in local mode whatever QUORVI_LOCAL
// says.
int main_tela(int argc, const char* const* argv, bool local = false);

}  // namespace prospeccao::programas
