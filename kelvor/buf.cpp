// The image buffer shared by all commands of a run.
#include "kelvor.h"

char *d;
int dsize = 2048;
