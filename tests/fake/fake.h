// SPDX-License-Identifier: GPL-2.0-or-later
// A platform for unit tests: it records every port access and delay, serves
// status reads from a script, and turns the process exit into an exception
// so that a fatal error can be checked.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link.h"
#include "lnk.h"

struct pacc {
    char op;    // 'o' port write, 'i' port read, 'd' delay
    int port;   // port, or the delay's milliseconds
    int value;  // value written or read
    bool operator==(const pacc &) const = default;
};

// What pexit throws.
struct exited {
    int status;
};

namespace fake {
extern std::vector<pacc> log;
// Answers a status read; by default 7Fh, a port with nothing on it.
extern std::function<int(int port)> status;
extern int keys;            // kbhit answers 1 while keys > 0
extern bool heapfail;       // halloc returns nullptr
extern long long now;       // the clock, advanced by port accesses and delays
extern std::function<void(int ms)> ondelay;  // called in every delay, after its time
void reset();

// The recording port: a link to a box on the port at a's base address
// (a: its data, status and control register addresses) whose accesses go
// into the log at their register addresses, its reads answered by status;
// lost when gone is set.
struct recport final : boxlink {
    explicit recport(const int *a) : base(a[0]) {}
    int base;
    bool gone = false;
    void put(int reg, int v) override;
    int get() override;
    bool lost() override { return gone; }
    const char *port() const override { return "LPT1"; }
    const char *name() const override { return "LPT1 (recording)"; }
};

// The log as accesses at the port triple a (data, status, control): a port
// not in a is register -1, a delay a pause of its milliseconds.
std::vector<lnk::acc> accesses(const int *a);
// Accesses at the port triple a as the log has them.
std::vector<pacc> onport(const int *a, const std::vector<lnk::acc> &s);

// What f printed, and the status of the fatal exit it made (-1: it returned).
struct ending {
    std::string out;
    int status;
};
template <class F>
ending fatal(F f) {
    testing::internal::CaptureStdout();
    int st = -1;
    try {
        f();
    } catch (const exited &e) {
        st = e.status;
    }
    return {testing::internal::GetCapturedStdout(), st};
}
}  // namespace fake
