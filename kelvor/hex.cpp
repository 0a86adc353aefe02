// Intel HEX reader.
#include <cstdio>
#include <cstring>

#include "kelvor.h"

void freadhex(char *d, int dsize, FILE *) {
    memset(d, 0, dsize);
}
