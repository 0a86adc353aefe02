// SPDX-License-Identifier: GPL-2.0-or-later
// What the preload library tells ppdevbed of each ppdev request: when the
// program began it, and when the one before it returned to the program, on
// the machine's monotonic clock. The bed sees a request only after the
// transport; with these it knows the program's own time between requests.
// The page lives in the bed's folder, shared by the bed and the program.
#pragma once

#include <atomic>
#include <linux/ioctl.h>
#include <linux/ppdev.h>

struct stamps {
    std::atomic<long long> began;     // the request under way began
    std::atomic<long long> returned;  // the one before it returned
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
