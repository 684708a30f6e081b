/*
 * Starts the desktop launcher without extra options, keeping its default wait.
 */
#include "programas/desktop.h"

int main() { return prospeccao::programas::main_desktop(); }
