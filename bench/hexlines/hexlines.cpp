// SPDX-License-Identifier: GPL-2.0-or-later
// Reads an Intel HEX text of more than 2^31 lines through the program's
// reader and prints how fast it went and the line the reader names for the
// bad line at its end, which must be the true one: line numbers do not wrap
// at 2^31. The text is made on the fly (no file): N records ":0000000000"
// (no data, address 0), then the line "x".
//
//   hexlinesbench [N]     N defaults to 2^31 + 5 (a run of a minute or two)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelvor.h"

namespace {

const char rec[] = ":0000000000\n";
const size_t reclen = sizeof rec - 1;

struct text {
    long long lines;  // records still to give
    size_t at;        // position in the current record
    bool tail;        // the bad line is given
};

ssize_t give(void *c, char *buf, size_t size) {
    text *t = (text *)c;
    size_t n = 0;
    while (n < size && t->lines > 0) {
        size_t k = reclen - t->at < size - n ? reclen - t->at : size - n;
        memcpy(buf + n, rec + t->at, k);
        n += k;
        t->at += k;
        if (t->at == reclen) {
            t->at = 0;
            t->lines--;
        }
    }
    if (n < size && t->lines == 0 && !t->tail) {
        if (size - n < 2) return (ssize_t)n;
        memcpy(buf + n, "x\n", 2);
        n += 2;
        t->tail = true;
    }
    return (ssize_t)n;
}

}  // namespace

int main(int argc, char **argv) {
    long long n = argc > 1 ? atoll(argv[1]) : (1LL << 31) + 5;
    text t{n, 0, false};
    cookie_io_functions_t io{give, nullptr, nullptr, nullptr};
    FILE *f = fopencookie(&t, "r", io);
    if (!f) return 2;
    static char buf[1 << 20];
    setvbuf(f, buf, _IOFBF, sizeof buf);
    static char img[2048];
    char msg[128];
    auto t0 = std::chrono::steady_clock::now();
    int r = hexread(img, sizeof img, 0, f, msg, sizeof msg);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    fclose(f);
    std::string want = "Decoding Intel HEX file error in line " + std::to_string(n + 1) + ": ':' not found.";
    printf("lines read       %lld\n", n + 1);
    printf("time             %.1f s\n", s);
    printf("lines per second %.3g (%.0f MB/s)\n", (n + 1) / s, (double)n * reclen / s / 1e6);
    printf("message          %s\n", r < 0 ? msg : "(none: the reader returned)");
    bool ok = r < 0 && want == msg;
    printf("line number      %s\n", ok ? "true" : ("WRONG, want: " + want).c_str());
    return ok ? 0 : 1;
}
