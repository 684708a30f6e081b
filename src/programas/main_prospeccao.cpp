/*
 * Runs the search command and returns its status unchanged.
 */
#include "programas/prospeccao.h"

int main(int argc, char** argv) { return prospeccao::programas::main_prospeccao(argc, argv); }
