// The progress bar of the chip operations on standard error.
#include <cstdio>
#include <unistd.h>

#include "platform.h"
#include "progress.h"
#include "utl.h"

namespace {

bool on;
long long t0;
int shown = -1;

void draw(int done, int total) {
    int pct = total > 0 ? done * 100 / total : 100;
    long long s = (clockns() - t0) / 1000000000LL;
    int key = pct * 10000 + int(s);
    if (key == shown) return;
    shown = key;
    const int w = 20;
    char bar[w + 1];
    for (int k = 0; k < w; k++) bar[k] = k < pct * w / 100 ? '#' : '.';
    bar[w] = 0;
    // Back to where the bar starts, draw it, erase any rest of the line.
    fprintf(stderr, "\0338[%s] %3d%% %lld:%02lld\033[K", bar, pct, s / 60, s % 60);
    fflush(stderr);
}

}  // namespace

void barstart() {
    on = isatty(STDERR_FILENO);
    if (!on) return;
    fflush(stdout);
    t0 = clockns();
    shown = -1;
    fputs("\0337", stderr);  // remember where the step's text ends
    xprog = draw;
}

void barstop() {
    xprog = nullptr;
    if (!on) return;
    fputs("\0338\033[K", stderr);
    fflush(stderr);
    on = false;
}
