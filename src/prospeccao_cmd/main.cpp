// quorvi-prospeccao: runs one prospecting search from the command line.
#include "prospeccao/cli/rodada.h"

int main(int argc, char** argv) { return prospeccao::cli::main_prospeccao(argc, argv); }
