// SPDX-License-Identifier: GPL-2.0-or-later
// The bed clock of ppdevbed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emu/events.h"
#include "meter.h"

bool meter::open(const emu::scenario &s, const std::string &root, int k, std::string &err) {
    // Never busy (the busy time is the live chip's, on the real clock),
    // never strict, and with no records of its own. Its one chip stays in
    // the socket while the live one's chips come and go.
    emu::scenario ms = s;
    ms.chips.clear();
    ms.chipstuck.clear();
    ms.virtclock = true;
    ms.trace.clear();
    ms.stats.clear();
    ms.chip.writens = 0;
    ms.chip.neverready = false;
    ms.image = root + "/meter-chip" + (k ? std::to_string(k + 1) : "") + ".bin";
    ms.ownimage = true;
    ms.sig = 0;  // the live machine sends the program its signal
    if (!m.open(ms, err)) return false;
    // The page of stamps, which the programs write whatever their user;
    // the meters of a bed share it.
    slot = k;
    std::string sf = root + stampfile;
    int fd = ::open(sf.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, sizeof(stamps)) != 0) {
        err = "cannot make " + sf;
        return false;
    }
    void *p = mmap(nullptr, sizeof(stamps), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        err = "cannot map " + sf;
        return false;
    }
    page = static_cast<stamps *>(p);
    return true;
}

void meter::arrived(long long arrive) {
    long long began = page->of[slot].began.load(), back = page->of[slot].returned.load();
    if (lastdone < 0 || began <= 0 || back < lastdone || began < back || arrive < began) return;
    m.pass(began - back);
    transports.push_back(arrive - began + back - lastdone);
}

std::string meter::stats() {
    std::string lines;
    std::string ms = m.stats();
    for (size_t p = 0; p < ms.size();) {
        size_t e = ms.find('\n', p);
        lines += "bed_" + ms.substr(p, e - p + 1);
        p = e + 1;
    }
    for (int p : {10, 50, 90, 99})
        lines += "bed_transport_p" + std::to_string(p) + "_ns " + std::to_string(emu::percentile(transports, p)) + "\n";
    return lines;
}
