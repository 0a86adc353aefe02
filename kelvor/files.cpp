// Image files: raw binary images and the choice of Intel HEX by name.
#include <cstdio>
#include <cstring>

#include "kelvor.h"
#include "platform.h"

void save(char *d, const char *fns) {
    if (!fns || !*fns) return;
    FILE *f = fopen(fns, "wb");
    if (!f) return;
    cprintf("Saving to file '%s'... ", fns);
    fwrite(d, 1, dsize, f);
    fclose(f);
}

int load(char *d, const char *fn, int hexfile) {
    bool hex = hexfile || strstr(fn, ".hex");
    FILE *f = fopen(fn, hex ? "r" : "rb");
    if (!f) crash("Cannot open file.\n", 15);
    if (hex)
        freadhex(d, dsize, f);
    else
        fread(d, 1, dsize, f);
    fclose(f);
    return 0;
}
