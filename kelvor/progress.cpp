// SPDX-License-Identifier: GPL-2.0-or-later
// The progress bar of the chip operations on standard error.
//
// It shows only when standard output and standard error are the same
// terminal: in a pipe (| tee) its cursor moves would mix with the texts. It
// stands on the line after the step's text, in the columns left there, and
// never reaches the last one, so it never wraps; with fewer than 10 columns
// left it is left out. Every drawing and the erase go back to the step's
// column from the start of the line (carriage return, then forward), so a
// terminal that re-wraps the lines above on a resize does not misplace it,
// and each drawing is sized to the width the terminal has then.
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "progress.h"
#include "utl.h"

namespace {

constexpr int minroom = 10;  // fewer columns left: no bar
constexpr int cells = 20;    // the bar's length where there is room

bool on;
long long t0;
int col;           // where the step's text ends
int shown = -1;    // percentage and seconds last drawn
int shownw = -1;   // the terminal width they were drawn for
int drawn;         // columns the bar takes on the screen now

// The bar's text for the percentage and seconds, in at most n columns:
// "[####....] 42% 0:03", without the bar or the time when they do not fit.
void compose(char *t, int n, int pct, long long s) {
    char pc[8], tm[32];
    snprintf(pc, sizeof pc, "%3d%%", pct);
    snprintf(tm, sizeof tm, " %lld:%02lld", s / 60, s % 60);
    int lp = (int)strlen(pc), lt = (int)strlen(tm);
    if (lp + lt > n) lt = 0, tm[0] = 0;
    int k = n - lp - lt - 3;  // "[" "] " around the cells
    if (k > cells) k = cells;
    if (k < 4) {
        snprintf(t, n + 1, "%s%s", pc, tm);
        return;
    }
    char bar[cells + 1];
    for (int i = 0; i < k; i++) bar[i] = i < pct * k / 100 ? '#' : '.';
    bar[k] = 0;
    snprintf(t, n + 1, "[%s] %s%s", bar, pc, tm);
}

// Writes t at the step's column, and erases the rest of the line, in one
// write: carriage return, then forward (a forward of 0 would move one
// column). The line's automatic wrap is off meanwhile: a drawing sized for
// the width before a resize, still on its way to the terminal when it
// narrows, then stops at the last column instead of wrapping.
void put(const char *t) {
    char b[320];
    int n = snprintf(b, sizeof b, "\r");
    if (col > 0) n += snprintf(b + n, sizeof b - n, "\033[%dC", col);
    snprintf(b + n, sizeof b - n, "\033[?7l%s\033[K\033[?7h", t);
    fputs(b, stderr);
    fflush(stderr);
}

void draw(int done, int total) {
    int pct = total > 0 ? done * 100 / total : 100;
    long long s = (clockns() - t0) / 1000000000LL;
    int key = pct * 10000 + int(s);
    int w = conwidth();
    if (key == shown && w == shownw) return;
    shown = key;
    shownw = w;
    int room = w - col;
    char t[256] = "";
    if (room >= minroom) compose(t, room - 1 < (int)sizeof t - 1 ? room - 1 : (int)sizeof t - 1, pct, s);
    int n = (int)strlen(t);
    if (n == 0 && drawn == 0) return;
    put(t);
    drawn = n;
}

}  // namespace

void barstart(box &b) {
    b.prog = nullptr;
    on = conwidth() > 0;
    if (!on) return;
    t0 = clockns();
    col = concol();
    shown = shownw = -1;
    drawn = 0;
    b.prog = draw;
}

void barstop(box &b) {
    b.prog = nullptr;
    if (!on) return;
    on = false;
    if (drawn == 0) return;
    put("");
    drawn = 0;
}
