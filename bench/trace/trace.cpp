// SPDX-License-Identifier: GPL-2.0-or-later
// What recording costs kelvor (KELVOR_TRACE): the time of one traceio call
// after a port access, on this machine, for the accesses of a write of 2048
// bytes (register writes, nibble reads, and the ready waits' runs of
// identical reads: 2.5 million accesses, 70 000 records), beside one read
// of the clock alone; and the time the end of the process takes to write
// the trace.
//
//   tracebench [FILE]   (default: a file in /tmp, removed afterwards)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/common.h"
#include "linux/linux.h"

namespace {

long long ended;  // when main returned
std::string file;
bool scratch;

void report() {
    long long t = rclockns() - ended;
    FILE *f = fopen(file.c_str(), "r");
    long size = 0;
    if (f) {
        fseek(f, 0, SEEK_END);
        size = ftell(f);
        fclose(f);
    }
    printf("  written at the end: %ld bytes in %.1f ms\n", size, t / 1e6);
    if (scratch) unlink(file.c_str());
}

void figures(const char *what, std::vector<long long> &ns) {
    std::sort(ns.begin(), ns.end());
    size_t n = ns.size();
    printf("  %-26s x%-7zu median %6.0f ns   99.9%% %7.0f ns   worst %8.0f ns\n", what, n, (double)ns[n / 2],
           (double)ns[std::min(n - 1, n * 999 / 1000)], (double)ns[n - 1]);
}

}  // namespace

int main(int argc, char **argv) {
    scratch = argc < 2;
    file = scratch ? "/tmp/kelvor-tracebench." + std::to_string(getpid()) : argv[1];
    atexit(report);  // runs after the trace is written, which registers later
    if (!traceopen(file.c_str())) return 1;
    // 2048 bytes of a write: per byte 30 register accesses, two nibble
    // reads, and a ready wait of 1200 identical reads ended by another.
    std::vector<long long> rec, clock;
    for (int b = 0; b < 2048; b++) {
        for (int k = 0; k < 30; k++) {
            long long t = rclockns();
            traceio(false, 0x378 + 2 * (k & 1), k & 15);
            rec.push_back(rclockns() - t);
        }
        for (int k = 0; k < 2 + 1200; k++) {
            long long t = rclockns();
            traceio(true, 0x379, k < 2 ? b & 0xFF : k == 1201 ? 0x0F : 0x07);
            rec.push_back(rclockns() - t);
        }
    }
    for (size_t k = 0; k < rec.size(); k++) {
        long long t = rclockns();
        long long u = rclockns();
        clock.push_back(u - t);
    }
    printf("tracebench: %zu port accesses recorded\n", rec.size());
    figures("traceio (clock included)", rec);
    figures("a clock read alone", clock);
    ended = rclockns();
    return 0;
}
