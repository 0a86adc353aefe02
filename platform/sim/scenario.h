// The scenario of an emulated run: the machine, the box, the chip, the
// keyboard and what to record, read from an INI file (keys at top level).
#pragma once

#include <string>
#include <vector>

namespace sim {

struct scenario {
    std::string file;                  // the scenario file, "" for the default
    int ports[4] = {0x378, 0, 0, 0};   // BIOS words of LPT1..LPT4
    int box = 1;                       // LPT of the box, 0 none
    bool power = true;
    bool chip = true;                  // an AT89C2051 in the socket
    int sig[3] = {0x1E, 0x21, 0xFF};
    std::vector<int> devcodes;
    std::string image;                 // flash image path, resolved
    bool ownimage = false;             // the image key was given
    long long writens = 1200000;
    bool neverready = false;
    std::vector<std::pair<int, int>> stuck;
    bool scripted = false;             // keys come from the scenario
    long long keys = 0;                // poll at which the key waits, 0 never
    std::vector<int> keycodes = {0x0D};
    bool heapfail = false;
    int random = -1;                   // -1 auto, else what random(2) gives
    bool virt = false;                 // virtual clock
    long long accessns = 1000;
    long long settlens = 5000;
    bool strict = false;
    std::string trace, stats;          // paths, resolved; "" none
};

// The default flash image: $XDG_STATE_HOME/kelvor/sim-chip.bin, with
// ~/.local/state when XDG_STATE_HOME is unset or empty.
std::string defaultimage();

// Reads the scenario file. On an error returns false with one line
// (without newline) in err that names the file and the key or line.
bool readscenario(const std::string &file, scenario &s, std::string &err);

}  // namespace sim
