/*
 * Passes the command line to main_tela and exits with its status.
 */
#include "prospeccao/ui/servidor.h"

int main(int argc, char** argv) { return prospeccao::ui::main_tela(argc, argv); }
