// SPDX-License-Identifier: GPL-2.0-or-later
// Runs of the kelvor-sim executable for the tests.
#pragma once

#include <sstream>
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

// True once the process holds a lock by flock, as /proc/locks lists them;
// looking does not take the lock, which would keep the run from its own.
inline bool holdslock(int pid) {
    std::istringstream is(slurp("/proc/locks"));
    for (std::string line; std::getline(is, line);) {
        std::istringstream w(line);
        std::string n, kind, how, mode, who;
        if (w >> n >> kind >> how >> mode >> who && kind == "FLOCK" && who == std::to_string(pid)) return true;
    }
    return false;
}

// A JSON line's value of key, as text ("" none): enough for the flat keys
// of the log's lines.
inline std::string jsonvalue(const std::string &line, const std::string &key) {
    size_t k = line.find("\"" + key + "\":");
    if (k == std::string::npos) return "";
    k += key.size() + 3;
    size_t e = line[k] == '"' ? line.find('"', k + 1) + 1 : line.find_first_of(",}", k);
    std::string v = line.substr(k, e - k);
    if (!v.empty() && v[0] == '"') v = v.substr(1, v.size() - 2);
    return v;
}
