// Parallel ports of a Linux PC.
#include "platform.h"

// Not wired to hardware yet: no port is listed, so nothing is accessed.
int lptword(int) { return 0; }
void pout(int, int) {}
int pin(int) { return 0x7F; }
