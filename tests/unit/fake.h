// A platform for unit tests: it records every port pacc and delay, serves
// status reads from a script, and turns the process exit into an exception
// so that a fatal error can be checked.
#pragma once

#include <functional>
#include <string>
#include <vector>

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
}  // namespace fake
