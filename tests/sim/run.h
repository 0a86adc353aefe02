// SPDX-License-Identifier: GPL-2.0-or-later
// Runs of the kelvor-sim executable for the tests.
#pragma once

#include <string>
#include <vector>

#include "support.h"

// Runs kelvor-sim in dir with the given arguments and environment (and a
// plain PATH and locale), no terminal, no standard input.
inline result runsim(const std::vector<std::string> &args, std::vector<std::string> env, const std::string &dir) {
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("LC_ALL=C");
    return spawn(KELVOR_SIM_BIN, args, env, dir);
}
