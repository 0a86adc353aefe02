// SPDX-License-Identifier: GPL-2.0-or-later
// The trace of a run of kelvor (KELVOR_TRACE): every port access with its
// time, kept in memory while the run lasts and written when it ends, so that
// recording adds no file writes to the programming pulses.
//
// Records sit in chunks of a million; one is ready from the start, which
// holds a whole ordinary run. A chunk is filled in before it is used, so that
// no page fault falls into a pulse, and a further one is made ready during
// the millisecond delays, when little room is left. The end of the process
// writes them out, also from the handler of a fatal signal: the writer only
// formats into a static buffer and calls write(2), and a record is counted
// only once it is complete.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"
#include "linux/linux.h"
#include "linux/sys.h"

namespace {

struct rec {
    long long t;     // ns from the start
    volatile int n;  // reads in the run, 1 for a write or a single read
    unsigned short port;
    unsigned char v;
    bool in;
};

constexpr long long perchunk = 1 << 20;
constexpr int maxchunks = 16;         // 16 M accesses: hours of the chip wait
constexpr long long lowroom = 1 << 18;  // a spare chunk is made when less is left

rec *chunks[maxchunks];
volatile long long nrec;  // complete records
long long dropped;        // accesses past the last chunk
long long droppedat;      // the time of the first of them
long long origin;
int fd = -1;
const char *name;
bool made;  // the file was not there before traceopen
volatile sig_atomic_t written;
char note[600];  // the first line's event, "" none

// A chunk with its pages in place, or nullptr.
rec *newchunk() {
    rec *c = (rec *)malloc(perchunk * sizeof(rec));
    if (c) memset((void *)c, 0, perchunk * sizeof(rec));
    return c;
}

char out[1 << 16];  // the writer's buffer
size_t used;
int failed;  // errno of the write that failed

void drain() {
    for (size_t k = 0; k < used && !failed;) {
        ssize_t w = write(fd, out + k, used - k);
        if (w > 0)
            k += (size_t)w;
        else if (w < 0 && errno != EINTR)
            failed = errno;
    }
    used = 0;
}

void put(const char *s, size_t n) {
    if (used + n > sizeof out) drain();
    memcpy(out + used, s, n);
    used += n;
}

void putstr(const char *s) { put(s, strlen(s)); }

void putnum(long long v) {
    char b[24];
    put(b, (size_t)decimal(b, v));
}

void say(const char *what, int err) {
    char b[400];
    size_t k = 0;
    for (const char *p : {"kelvor: KELVOR_TRACE: ", what, " ", name, ": ", recerror(err)}) {
        size_t n = p ? strlen(p) : 0;
        if (n > sizeof b - 1 - k) n = sizeof b - 1 - k;
        memcpy(b + k, p, n);
        k += n;
    }
    b[k] = 0;
    sys.say(b);
}

// Writes the records out, once, at the end of the process.
void flush() {
    if (fd < 0 || written) return;
    written = 1;
    long long n = nrec;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    char b[tracemax];
    if (*note) {
        putstr("# 0 ");
        putstr(note);
        putstr("\n");
    }
    for (long long i = 0; i < n; i++) {
        const rec &r = chunks[i / perchunk][i % perchunk];
        put(b, (size_t)traceline(b, r.t, r.in, r.port, r.v, r.n));
    }
    if (dropped) {
        // An event line: from here on the accesses found no room.
        putstr("# ");
        putnum(droppedat);
        putstr(tracefull);
        putnum(dropped);
        putstr(tracelost);
        putstr("\n");
    }
    drain();
    if (failed) {
        say("cannot write", failed);
        endbad();
    }
    sys.close(fd);
    fd = -1;
}

}  // namespace

bool traceopen(const char *path) {
    name = path;
    struct stat before;
    made = lstat(path, &before) != 0;
    int err;
    int f = recopen(path, sys.open, err);
    if (f < 0) {
        say("cannot write", err);
        return false;
    }
    if (!chunks[0] && !(chunks[0] = newchunk())) {
        sys.close(f);
        say("no memory to record", ENOMEM);
        return false;
    }
    fd = f;
    origin = sys.clock();
    endhook(flush);
    return true;
}

void traceforget() {
    if (fd < 0 || written) return;
    written = 1;
    struct stat st;
    bool empty = made && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && nrec == 0;
    sys.close(fd);
    fd = -1;
    if (empty) unlink(name);
}

void traceio(bool in, int port, int v) {
    if (fd < 0) return;
    traceat(sys.clock(), in, port, v);
}

void tracenote(const char *line) { snprintf(note, sizeof note, "%s", line); }

void traceat(long long at, bool in, int port, int v) {
    if (fd < 0) return;
    long long t = at - origin;
    long long n = nrec;
    if (in && n > 0) {
        rec &last = chunks[(n - 1) / perchunk][(n - 1) % perchunk];
        if (last.in && last.port == port && last.v == v && last.n < INT_MAX) {
            last.n = last.n + 1;
            return;
        }
    }
    int c = (int)(n / perchunk);
    if (c >= maxchunks || (!chunks[c] && !(chunks[c] = (rec *)malloc(perchunk * sizeof(rec))))) {
        if (!dropped++) droppedat = t;
        return;
    }
    rec &r = chunks[c][n % perchunk];
    r.t = t;
    r.n = 1;
    r.port = (unsigned short)port;
    r.v = (unsigned char)v;
    r.in = in;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    nrec = n + 1;
}

void traceroom() {
    if (fd < 0) return;
    long long n = nrec;
    int c = (int)(n / perchunk);
    if (c + 1 < maxchunks && !chunks[c + 1] && perchunk - n % perchunk < lowroom) chunks[c + 1] = newchunk();
}
