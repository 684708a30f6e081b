// Clocks. agora_iso: UTC, whole seconds, "YYYY-MM-DDTHH:MM:SS+00:00", the form
// of every stored timestamp. carimbo_local: the local wall-clock time as 14
// digits (YYYYMMDDhhmmss), used only in search identifiers.
#pragma once

#include <string>

namespace prospeccao {

std::string agora_iso();
std::string carimbo_local();

}  // namespace prospeccao
