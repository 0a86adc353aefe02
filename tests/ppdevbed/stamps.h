// SPDX-License-Identifier: GPL-2.0-or-later
// What the preload library tells ppdevbed of each ppdev request: when the
// program began it, and when the one before it returned to the program, on
// the machine's monotonic clock. The bed sees a request only after the
// transport; with these it knows the program's own time between requests.
// The page lives in the bed's folder, shared by the bed and the program.
#pragma once

#include <atomic>

struct stamps {
    std::atomic<long long> began;     // the request under way began
    std::atomic<long long> returned;  // the one before it returned
};

inline constexpr const char *stampfile = "/ppdevbed.stamps";  // in UMOCKDEV_DIR
