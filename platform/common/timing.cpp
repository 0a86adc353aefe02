// SPDX-License-Identifier: GPL-2.0-or-later
// Real-time delays shared by both builds.
#include <cerrno>
#include <ctime>

#include "common/common.h"

long long rclockns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

void rspin(long long until) {
    while (rclockns() < until) {
    }
}

void rdelay(int ms) {
    long long start = rclockns();
    if (ms <= 0) {
        // A pause of microseconds for the link and the programming pulse:
        // a sleep would stretch it to a scheduler tick.
        rspin(start + d0ns);
        return;
    }
    long long end = start + (long long)ms * 1000000LL;
    timespec t;
    t.tv_sec = end / 1000000000LL;
    t.tv_nsec = end % 1000000000LL;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
    rspin(end);  // never early, whatever the sleep did
}
