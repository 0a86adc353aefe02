// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor-trace: checks a trace of kelvor or kelvor-sim against the emulated
// programmer box and chip, and draws it as waveforms.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "emu/vcd.h"
#include "trace.h"

namespace {

const char usage[] =
    "Usage: kelvor-trace check [--scenario FILE] TRACE\n"
    "       kelvor-trace vcd [--scenario FILE] TRACE OUT.vcd\n"
    "check replays the port writes of TRACE on the emulated box and chip and prints the timing\n"
    "violations, the PROG pulses and the reads that differ from the box; status 0 when clean,\n"
    "1 when not, 2 on an error. vcd writes the port's lines and the chip's pins of the replay\n"
    "as a Value Change Dump, for GTKWave or sigrok.\n";

// The waveforms of the replay.
struct dump : tr::watcher {
    emu::wave w;
    long long last = 0;
    void seen(long long t, int data, int ctrl, int status, const emu::box &b, const emu::chip *c) override {
        w.sample(t, data, ctrl, status, b, c);
        last = t;
    }
};

// Returns 2, the status for errors, so that a caller can print and leave main in one statement.
int fail(const std::string &what) {
    fprintf(stderr, "kelvor-trace: %s\n", what.c_str());
    return 2;
}

// Standard output, written out: status, or 2 when it cannot be.
int done(int status) {
    // Output may sit in the stdio buffer, so a full disk can first show at the flush; ferror also
    // catches a write that failed earlier.
    if (fflush(stdout) != 0 || ferror(stdout)) return fail(std::string("cannot write the output: ") + strerror(errno));
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(usage, stdout);
        return done(0);
    }
    std::string cmd = argc > 1 ? argv[1] : "";
    tr::setup su;
    int i = 2;
    // With "check --scenario S T", argc is 5 and i moves from 2 to 4, which leaves one file.
    // Without a word after it, --scenario is counted as a file name.
    if (i + 1 < argc && !strcmp(argv[i], "--scenario")) {
        std::string err;
        if (!emu::readscenario(argv[i + 1], su.s, err)) return fail(err);
        su.given = true;
        i += 2;
    }
    // Negative when no command is given (1 - 2 = -1), which also ends in the usage text.
    int files = argc - i;
    if (!((cmd == "check" && files == 1) || (cmd == "vcd" && files == 2))) {
        fputs(usage, stderr);
        return 2;
    }
    tr::source src;
    std::string err;
    if (!src.open(argv[i], err)) return fail(err);
    tr::findings f;
    if (cmd == "check") {
        if (!tr::replay(src, su, f, err)) return fail(err);
        fputs(tr::report(src, f).c_str(), stdout);
        return done(f.clean() ? 0 : 1);
    }
    // The dump must not take the place of the trace it is made of.
    const char *out = argv[i + 1];
    struct stat st;
    // Device and inode, which open took from the trace's descriptor, match even through a link or
    // another spelling of the path. An output that does not exist yet fails stat and passes.
    if (stat(out, &st) == 0 && st.st_dev == src.dev && st.st_ino == src.ino)
        return fail(std::string("cannot write ") + out + ": it is the trace " + argv[i]);
    dump d;
    if (!d.w.open(out, err)) return fail(err);
    // The findings go unreported here: timing violations or differing reads leave the status at 0.
    if (!tr::replay(src, su, f, err, &d)) return fail(err);
    // src.end, the time of the last port access, stays 0 for a trace without any.
    if (int e = d.w.close(src.end)) return fail(std::string("cannot write ") + out + ": " + strerror(e));
    if (src.fullat >= 0)
        fprintf(stderr, "kelvor-trace: %s: the record ran full at %lld ns: the dump ends there\n", argv[i],
                src.fullat);
    return 0;
}
