// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target of kelvor-trace's reader and replay.
//
// Every input is the text of a trace file, read from a file and again
// through a pipe, which the reader copies on the way. The reader takes it
// exactly when a model of the format written here takes it, with the same
// lines, port accesses, reads and writes, the same from the pipe; each pass
// after the first gives those accesses again, in order, their times never
// going back. The replay's figures stay within the trace's: compared reads
// no more than the reads, differing ones no more than those compared, at
// most ten listed with their lines; nothing compared or a record that ran
// full is never clean; and the report ends with the verdict.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "trace.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "tracefuzz: %s\n", what);
        abort();
    }
}

// The format, from its description: lines ended by LF, a CR before it
// dropped; a line is empty, an event (from '#'), or at most 256 bytes of
// "<ns> o|i <port> <value>" with blanks (spaces, tabs) between the fields
// and after them, a read with " *<count>" before the trailing blanks; ns
// and count decimal up to 2^62, count at least 1; port hex up to FFFF,
// value hex up to FF. Times never go back; the reads and the writes each
// add up to at most 2^63 - 1.
struct model {
    long lines = 0;
    long long accesses = 0, reads = 0, writes = 0;
};

using u128 = unsigned __int128;
constexpr u128 lim = u128(1) << 62;

// A field of digits of the base, its value (saturated), and where it ends.
bool field(const std::string &s, size_t &i, int base, u128 &v) {
    size_t from = i;
    v = 0;
    for (; i < s.size(); i++) {
        int d = -1;
        if (isdigit((unsigned char)s[i])) d = s[i] - '0';
        else if (base == 16 && isxdigit((unsigned char)s[i])) d = tolower(s[i]) - 'a' + 10;
        if (d < 0) break;
        if (v <= lim * 16) v = v * base + d;
    }
    return i > from;
}

bool blanks(const std::string &s, size_t &i) {
    size_t from = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    return i > from;
}

bool takes(const std::string &d, model &m) {
    if (!d.empty() && d.back() != '\n') return false;
    u128 last = 0, reads = 0, writes = 0;
    for (size_t p = 0; p < d.size();) {
        size_t e = d.find('\n', p);
        std::string raw = d.substr(p, e - p), s = raw;
        p = e + 1;
        m.lines++;
        if (!s.empty() && s.back() == '\r') s.pop_back();
        if (s.empty() || s[0] == '#') continue;
        if (raw.size() > 256) return false;
        size_t i = 0;
        u128 t, port, v, n = 1;
        if (!field(s, i, 10, t) || !blanks(s, i) || i >= s.size()) return false;
        char op = s[i++];
        if ((op != 'o' && op != 'i') || !blanks(s, i) || !field(s, i, 16, port) || !blanks(s, i) ||
            !field(s, i, 16, v))
            return false;
        bool b = blanks(s, i);
        if (b && op == 'i' && i < s.size() && s[i] == '*') {
            i++;
            if (!field(s, i, 10, n)) return false;
            blanks(s, i);
        }
        if (i != s.size() || t > lim || port > 0xFFFF || v > 0xFF || n < 1 || n > lim || t < last) return false;
        last = t;
        u128 &sum = op == 'i' ? reads : writes;
        sum += n;
        if (sum > u128(INT64_MAX)) return false;
        m.accesses++;
    }
    m.reads = (long long)reads;
    m.writes = (long long)writes;
    return true;
}

// Every access of a pass after the first, against what the first found.
void passes(tr::source &src) {
    for (int k = 0; k < 2; k++) {
        std::string err;
        check(src.rewind(err), "rewind");
        long long n = 0, reads = 0, writes = 0, t = 0;
        long line = 0;
        for (tr::access x; src.next(x, err); n++) {
            check(x.t >= t && x.line > line && x.n >= 1, "order of the accesses");
            t = x.t;
            line = x.line;
            (x.in ? reads : writes) += x.n;
        }
        check(err.empty(), "a later pass fails");
        check(n == src.accesses && reads == src.reads && writes == src.writes, "a later pass differs");
    }
}

void replayed(tr::source &src, const tr::setup &su) {
    tr::findings f;
    std::string err;
    check(tr::replay(src, su, f, err), "replay");
    check(f.reads == src.reads && f.writes == src.writes, "replay's counts");
    check(f.compared >= 0 && f.compared <= f.reads && f.differ >= 0 && f.differ <= f.compared, "compared reads");
    check(f.diffs.size() <= tr::maxdiffs && (f.differ > 0) == !f.diffs.empty(), "listed reads");
    for (const tr::diff &d : f.diffs) check(d.line >= 1 && d.line <= src.lines && !d.text.empty(), "listed line");
    check(!f.clean() || (f.compared > 0 && src.fullat < 0), "clean without a compare");
    std::string r = tr::report(src, f);
    const std::string end = f.clean() ? "\nclean\n" : "\nnot clean\n";
    check(r.size() > end.size() && r.compare(r.size() - end.size(), end.size(), end) == 0, "verdict");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string d(reinterpret_cast<const char *>(data), size);
    model m;
    bool ok = takes(d, m);

    int fd = memfd_create("trace", MFD_CLOEXEC);
    check(fd >= 0 && write(fd, data, size) == (ssize_t)size, "memfd");
    tr::source src;
    std::string err;
    bool took = src.open("/proc/self/fd/" + std::to_string(fd), err);
    close(fd);
    check(took == ok, took ? "takes what the model refuses" : "refuses what the model takes");
    check(took || (!err.empty() && err.find('\n') == std::string::npos), "one line of error");
    if (took) {
        check(src.lines == m.lines && src.accesses == m.accesses && src.reads == m.reads && src.writes == m.writes,
              "counts");
        passes(src);
        replayed(src, {});
        tr::setup su;
        su.given = true;
        replayed(src, su);
    }

    // The same through a pipe, when it holds the whole input.
    int p[2];
    if (size <= 65536 && pipe2(p, O_CLOEXEC) == 0) {
        check(write(p[1], data, size) == (ssize_t)size, "pipe");
        close(p[1]);
        tr::source pipe;
        std::string perr;
        bool ptook = pipe.open("/proc/self/fd/" + std::to_string(p[0]), perr);
        close(p[0]);
        check(ptook == ok, "a pipe read otherwise");
        if (ptook) {
            check(pipe.lines == m.lines && pipe.accesses == m.accesses, "a pipe counted otherwise");
            passes(pipe);
        }
    }
    return 0;
}
