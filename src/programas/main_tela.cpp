/*
 * Runs the server with `local` false, leaving the mode to the settings.
 */
#include "programas/tela.h"

int main(int argc, char** argv) { return prospeccao::programas::main_tela(argc, argv); }
