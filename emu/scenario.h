// SPDX-License-Identifier: GPL-2.0-or-later
// The scenario of an emulated run: the machine, the box, the chip, the
// keyboard and what to record, read from an INI file (keys at top level).
// The box and the chip take their settings from it as they stand; their
// defaults are the scenario's. Sections [LPT1] to [LPT4] place one more box
// each, with chips of its own, for a gang of boxes.
#pragma once

#include <string>
#include <vector>

#include "emu/box.h"
#include "emu/chip.h"

namespace emu {

struct scenario {
    std::string file;                  // the scenario file, "" for the default
    std::string folder = ".";          // where relative file names are taken from
    int ports[4] = {0x378, 0, 0, 0};   // BIOS words of LPT1..LPT4
    int boxlpt = 1;                    // LPT of the box, 0 none
    boxcfg box;                        // the box's power and read timing
    bool haschip = true;               // an AT89C2051 in the socket
    chipcfg chip;                      // its signature, write time, cells, timing
    std::string image;                 // flash image path, resolved
    bool ownimage = false;             // the image key was given
    // Chips a person puts into the socket one after another, by their
    // image files (resolved): the first there at the start, each taken out
    // chipoutns after the program, done with it, reads the signature again,
    // the next put in chipinns after that; after the last the socket stays
    // empty. Empty: the one chip of image stays.
    std::vector<std::string> chips;
    long long chipoutns = 50000000, chipinns = 500000000;
    struct cell {
        int chip, addr, value;         // chip from 1
    };
    std::vector<cell> chipstuck;       // cells stuck in one chip of chips (or the one chip)
    bool scripted = false;             // keys come from the scenario
    long long keypoll = 0;             // poll at which the key waits, 0 never
    std::vector<int> keycodes = {0x0D};
    bool heapfail = false;
    int random = -1;                   // -1 auto, else what random(2) gives
    bool virtclock = false;            // the virtual clock, not the real one
    long long accessns = 1000;         // length of a port access
    std::string trace, stats, vcd;     // paths, resolved; "" none
    int sig = 0;                       // a signal the run is sent, 0 none
    long long sigat = 0;               // at the end of this port access (from 1)
    std::vector<std::string> given;    // the keys the file gives, lower case, in file order
    // The boxes of the sections, in file order, each the whole scenario as
    // that box sees it (boxview): the top level's machine, its own box on
    // its port, its chips and records. given then holds the keys that hold
    // for that box: the top level's, but for the box's own, then the
    // section's.
    std::vector<scenario> boxes;
};

// The LPT numbers (1 to 4) that hold a box, in ascending order: the port of
// key box, when ports lists it, and the port of each section.
std::vector<int> boxports(const scenario &s);

// The scenario as the box on LPT n sees it, the one box of its machine: the
// top level for the port of key box, else that section's box; the scenario
// without a box (boxlpt 0) for a port that holds none.
scenario boxview(const scenario &s, int n);

// A signal's name as the scenario takes it and the trace gives it, without
// SIG: HUP, INT, ..., POLL, PWR, SYS, and the real-time ones as RTMIN,
// RTMIN+1 ... RTMAX-1, RTMAX (each counted from the nearer end, as kill -l
// spells them); "" for a number that is no signal. signum takes a name (SIG
// before it, any case, IO for POLL), 0 when it is none.
std::string signame(int sig);
int signum(const std::string &name);

// The settings of chip k (from 0) of a run: the chip's, with the cells
// that chip_stuck gives that chip.
chipcfg chipof(const scenario &s, size_t k);

// The folder that holds path: "." for a bare name, "/" for a name at the
// root.
std::string folderof(const std::string &path);

// The default flash image: $XDG_STATE_HOME/kelvor/sim-chip.bin, with
// ~/.local/state when XDG_STATE_HOME is unset or empty; for another chip of
// the family than the AT89C2051 one of its own, sim-chip-at89c4051.bin;
// for the box of section [LPTn] the port in its name too, sim-chip-lpt2.bin
// or sim-chip-at89c4051-lpt2.bin.
std::string defaultimage(const char *chip = nullptr, int lpt = 0);

// The first key the scenario gives that only kelvor-sim's emulated PC can
// serve (its scripted keyboard, its heap, its random source), nullptr none:
// a test bed runs the program on the machine's own.
const char *pconly(const scenario &s);

// Reads the scenario file: at most 1 MiB of text, from a file or a pipe.
// Relative file names in it are taken from the file's folder, or for a pipe
// or a device from the working folder. On an error returns false with one
// line (without newline) in err that names the file and the key or line;
// the program that reads the scenario puts its own name before it.
bool readscenario(const std::string &file, scenario &s, std::string &err);

// The scenario of file as readscenario reads it, or with no file (nullptr
// or "") the default one: the PC's LPT1 with the box, an AT89C2051 on the
// default image.
bool scenarioof(const char *file, scenario &s, std::string &err);

// The same for the text of a scenario file that file names, whose relative
// file names are taken from folder ("": the file's own folder).
bool parsescenario(const std::string &text, const std::string &file, scenario &s, std::string &err,
                   const std::string &folder = "");

}  // namespace emu
