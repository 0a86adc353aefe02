// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor-trace: checks a trace of kelvor or kelvor-sim against the emulated
// programmer box and chip, and draws it as waveforms.
#include <cstdio>
#include <cstring>
#include <string>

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

int fail(const std::string &what) {
    fprintf(stderr, "kelvor-trace: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(usage, stdout);
        return 0;
    }
    std::string cmd = argc > 1 ? argv[1] : "";
    tr::setup su;
    int i = 2;
    if (i + 1 < argc && !strcmp(argv[i], "--scenario")) {
        std::string err;
        if (!emu::readscenario(argv[i + 1], su.s, err)) return fail(err);
        su.given = true;
        i += 2;
    }
    int files = argc - i;
    if (!((cmd == "check" && files == 1) || (cmd == "vcd" && files == 2))) {
        fputs(usage, stderr);
        return 2;
    }
    tr::trace t;
    std::string err;
    if (!tr::readtrace(argv[i], t, err)) return fail(err);
    tr::findings f;
    if (cmd == "check") {
        tr::replay(t, su, f);
        fputs(tr::report(argv[i], t, f).c_str(), stdout);
        return f.clean() ? 0 : 1;
    }
    dump d;
    if (!d.w.open(argv[i + 1], err)) return fail(err);
    tr::replay(t, su, f, &d);
    long long end = t.a.empty() ? 0 : t.a.back().t;
    if (int e = d.w.close(end)) return fail(std::string("cannot write ") + argv[i + 1] + ": " + strerror(e));
    return 0;
}
