// SPDX-License-Identifier: GPL-2.0-or-later
// Fatal errors, every one of which ends the run here, and warnings.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "front.h"
#include "platform.h"

box *endbox;
int warnchip;

void crash(const char *s, int i) {
    cprintf("\257CrshMsg\257 %s\n", s);
    if (endbox && endbox->img) {
        hfree(endbox->img);
        endbox->img = nullptr;
    }
    closing();
    fflush(stdout);
    pexit(i);
}

void closing() {
    if (!ganged()) cprintf("\n\376 Terminated.\n\n");
}

// Codes 0, 3 and 4 have no caller: they keep the table of fatal codes whole, each with its text.
void crash(int i) {
    switch (i) {
    case 0: crash("Normal exit.", exbad);
    case 1: crash("Memory allocation error. (heh, something like not enough memory.)", exfatal);
    case 2: crash("Interrupted by user.", exfatal);
    case 3: crash("Math error.", exfatal);
    case 4: crash("Feature error.", exfatal);
    default: crash("Unknown error.", exfatal);
    }
}

void warn(const char *fmt, ...) {
    fflush(stdout);  // after what standard output has said so far
    va_list ap;
    va_start(ap, fmt);
    fputs("kelvor: ", stderr);
    if (warnchip) fprintf(stderr, "chip %d: ", warnchip);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

void warnonce(saidset *said, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string t(n > 0 ? (size_t)n : 0, '\0');
    vsnprintf(t.data(), t.size() + 1, fmt, again);
    va_end(again);
    if (said && !said->insert(t).second) return;
    warn("%s", t.c_str());
}
