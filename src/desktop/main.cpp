// The desktop program: options on its own command line are not passed on.
#include "prospeccao/desktop.h"

int main() { return prospeccao::desktop::main_desktop(); }
