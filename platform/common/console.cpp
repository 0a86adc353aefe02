// SPDX-License-Identifier: GPL-2.0-or-later
// Console text. The program's own texts are code page 437 bytes; they are
// written as UTF-8 unless the locale's character set is CP437 itself.
// Arguments (file names and other user text) are written as they came.
// Each text is flushed as it is printed, so that a pipe (| tee) shows the
// run as it goes; the console keeps count of the column its texts have
// left the cursor in, for the progress bar.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"
#include "platform.h"

namespace {

// Code page 437, bytes 80h..FFh, as Unicode code points.
const unsigned short cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

int rawcon = -1;  // 1: the console takes CP437 bytes as they are
int col = 0;      // the column after the last text
int conerr = 0;   // errno of the first console text that could not be written
bool hooked;      // conend registered

bool cp437locale() {
    const char *old = setlocale(LC_CTYPE, nullptr);
    std::string keep = old ? old : "C";
    bool is437 = false;
    if (setlocale(LC_CTYPE, "")) {
        const char *cs = nl_langinfo(CODESET);
        is437 = cs && (!strcasecmp(cs, "CP437") || !strcasecmp(cs, "IBM437"));
    }
    setlocale(LC_CTYPE, keep.c_str());
    return is437;
}

void utf8(std::string &o, unsigned cp) {
    if (cp < 0x80) {
        o += char(cp);
    } else if (cp < 0x800) {
        o += char(0xC0 | (cp >> 6));
        o += char(0x80 | (cp & 0x3F));
    } else {
        o += char(0xE0 | (cp >> 12));
        o += char(0x80 | ((cp >> 6) & 0x3F));
        o += char(0x80 | (cp & 0x3F));
    }
}


// Moves the column over the text t: a line feed or carriage return goes
// back to column 0; each other character takes one column (in UTF-8 its
// continuation bytes none).
void advance(const char *t, size_t n) {
    for (size_t k = 0; k < n; k++) {
        unsigned char c = t[k];
        if (c == '\n' || c == '\r')
            col = 0;
        else if (c == '\b')
            col -= col > 0;
        else if (c >= 0x20 && c != 0x7F && (rawcon || (c & 0xC0) != 0x80))
            col++;
    }
}

}  // namespace

namespace {

// At exit: the run's report that did not reach standard output is no
// success, whatever the run found. (A run that a signal ends says nothing
// more.)
void conend() {
    if (endsignal()) return;
    if (fflush(stdout) != 0 && !conerr) conerr = errno;
    if (ferror(stdout) && !conerr) conerr = EIO;
    if (!conerr) return;
    char b[200];
    int n = snprintf(b, sizeof b, "kelvor: cannot write standard output: %s\n", strerrordesc_np(conerr));
    ssize_t w = write(STDERR_FILENO, b, (size_t)n);
    (void)w;
    endbad();
}

}  // namespace

void coninit() {
    if (isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IONBF, 0);
    if (!hooked) {
        hooked = true;
        endhook(conend);
    }
}

void vcprintf(const char *fmt, va_list ap) {
    if (rawcon < 0) rawcon = cp437locale();
    std::string f;
    if (rawcon) {
        f = fmt;
    } else {
        for (const unsigned char *p = (const unsigned char *)fmt; *p; p++) {
            if (*p < 0x80)
                f += char(*p);
            else
                utf8(f, cp437[*p - 0x80]);
        }
    }
    va_list again;
    va_copy(again, ap);
    char small[256];
    int n = vsnprintf(small, sizeof small, f.c_str(), ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string big;
    const char *t = small;
    if ((size_t)n >= sizeof small) {
        big.resize((size_t)n + 1);
        vsnprintf(&big[0], big.size(), f.c_str(), again);
        t = big.c_str();
    }
    va_end(again);
    if ((fwrite(t, 1, (size_t)n, stdout) != (size_t)n || fflush(stdout) != 0) && !conerr) conerr = errno ? errno : EIO;
    advance(t, (size_t)n);
}

int concol() { return col; }

namespace {

// The terminal on fd, or no terminal: its device number, or -1.
long long ttydev(int fd) {
    struct stat s;
    if (!isatty(fd) || fstat(fd, &s) != 0 || !S_ISCHR(s.st_mode)) return -1;
    return (long long)s.st_rdev;
}

}  // namespace

int conwidth() {
    long long o = ttydev(STDOUT_FILENO);
    if (o < 0 || o != ttydev(STDERR_FILENO)) return 0;
    winsize w{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    const char *c = getenv("COLUMNS");
    if (!c || *c < '1' || *c > '9') return 0;
    char *end;
    long v = strtol(c, &end, 10);
    return *end || v > 10000 ? 0 : (int)v;
}

void cprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vcprintf(fmt, ap);
    va_end(ap);
}
