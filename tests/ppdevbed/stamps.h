// SPDX-License-Identifier: GPL-2.0-or-later
// What the preload library tells ppdevbed of each ppdev request: when the
// program began it, and when the one before it returned to the program, on
// the machine's monotonic clock. The bed sees a request only after the
// transport; with these it knows the program's own time between requests.
// The page lives in the bed's folder, shared by the bed and the programs.
//
// A bed with several boxes has a meter (meter.h) for each, and the
// programs that drive them at once (a gang's runs, a box each) make their
// requests side by side: each meter has its stamps of its own, and the bed
// tells the preload which meter each port's requests count on, and which
// CPU a program that opens the port moves to.
#pragma once

#include <atomic>
#include <linux/ioctl.h>
#include <linux/ppdev.h>

struct stamp {
    std::atomic<long long> began;     // the request under way began
    std::atomic<long long> returned;  // the one before it returned
};

struct stamps {
    stamp of[4];                  // by meter
    std::atomic<int> meterof[4];  // the meter of each LPT (LPT1 first); 0 until the bed says
    // The CPU plus 1 that a program moves to when it opens each LPT's
    // device: that of the thread that serves the port; 0, it stays.
    std::atomic<int> cpuof[4];
};

inline constexpr const char *stampfile = "/ppdevbed.stamps";  // in UMOCKDEV_DIR

// The register requests as the preload sends them on to the bed: the byte
// of PPWDATA and PPWCONTROL in the request's argument itself, PPRSTATUS's
// byte in its result. With the kernel's requests, whose argument points
// into the program, the bed fetches the byte from the program over the
// socket, a second exchange in every request; these need one. Numbers no
// ppdev request uses.
inline constexpr unsigned long bywdata = _IO(PP_IOCTL, 0xE0);
inline constexpr unsigned long bywcontrol = _IO(PP_IOCTL, 0xE1);
inline constexpr unsigned long byrstatus = _IO(PP_IOCTL, 0xE2);
