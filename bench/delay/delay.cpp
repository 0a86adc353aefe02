// SPDX-License-Identifier: GPL-2.0-or-later
// Measures the delays on this machine: the length of delay(0), the busy
// pause of the link and the programming pulse, and how far delay(10) and
// delay(25) overshoot their deadline. Each is measured under ordinary
// scheduling and, where the system allows it, under the real-time
// scheduling kelvor uses for its run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <vector>

#include "common/common.h"
#include "linux/linux.h"

namespace {

struct figures {
    double median, p999, worst;  // microseconds
};

figures stats(std::vector<long long> &ns) {
    std::sort(ns.begin(), ns.end());
    size_t n = ns.size();
    return {ns[n / 2] / 1000.0, ns[std::min(n - 1, n * 999 / 1000)] / 1000.0, ns[n - 1] / 1000.0};
}

void pause0(int n) {
    std::vector<long long> ns((size_t)n);
    for (int i = 0; i < n; i++) {
        long long t = rclockns();
        rdelay(0);
        ns[(size_t)i] = rclockns() - t;
    }
    figures f = stats(ns);
    printf("  delay(0)  x%-6d length    median %8.2f us   99.9%% %8.2f us   worst %8.2f us   (set: %.2f us)\n", n,
           f.median, f.p999, f.worst, d0ns / 1000.0);
}

void sleepms(int ms, int n) {
    std::vector<long long> ns((size_t)n);
    long long early = 0;
    for (int i = 0; i < n; i++) {
        long long t = rclockns();
        rdelay(ms);
        long long over = rclockns() - t - ms * 1000000LL;
        if (over < 0) early++;
        ns[(size_t)i] = over;
    }
    figures f = stats(ns);
    printf("  delay(%d) x%-6d overshoot median %8.2f us   99.9%% %8.2f us   worst %8.2f us   early: %lld\n", ms, n,
           f.median, f.p999, f.worst, early);
}

void run(int n0, int n10, int n25) {
    pause0(n0);
    sleepms(10, n10);
    sleepms(25, n25);
}

}  // namespace

int main(int argc, char **argv) {
    // Optional scale: "delaybench 0.1" for a quick look.
    double k = argc > 1 ? atof(argv[1]) : 1.0;
    if (k <= 0) k = 1.0;
    int n0 = std::max(1, int(200000 * k)), n10 = std::max(1, int(200 * k)), n25 = std::max(1, int(100 * k));

    printf("ordinary scheduling:\n");
    run(n0, n10, n25);

    rtinit(true);
    if (sched_getscheduler(0) == (SCHED_FIFO | SCHED_RESET_ON_FORK) || sched_getscheduler(0) == SCHED_FIFO) {
        printf("real-time scheduling (SCHED_FIFO, lowest priority, memory locked):\n");
        run(n0, n10, n25);
    } else {
        printf("real-time scheduling: not allowed here\n");
    }
    return 0;
}
