// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel port table.
#include "kelvor.h"
#include "platform.h"

// Fills a port table, each row a base address and the two after it.
int lptadr[4][3];

// A row whose base reads 0 is not listed and keeps its other two entries.
void getlptadrs(int (*a)[3]) {
    cprintf("Looking for paralel ports ...");
    for (int k = 0; k < 4; k++) a[k][0] = lptword(k);
    for (int k = 0; k < 4; k++) {
        if (a[k][0] == 0) continue;
        cprintf(" LPT%i(%X)", k + 1, a[k][0]);
        a[k][1] = a[k][0] + 1;
        a[k][2] = a[k][1] + 1;
    }
    cprintf(".\n");
}
