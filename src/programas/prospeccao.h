// The command `quorvi-prospeccao`: one prospecting run from the command line.
// Options as listed by --help; exit status 0 (30 companies or more), 2 (fewer,
// or a bad option or setting) or 1 (failure).
#pragma once

namespace prospeccao::programas {

int main_prospeccao(int argc, char** argv);

}  // namespace prospeccao::programas
