// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of every folder share: a temporary folder, whole files
// read and written, and runs of an executable with its output collected.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// A fresh folder under /tmp, removed with all it holds when the object goes,
// unless keep is set (to look at it after a failure).
struct tmpdir {
    std::string path;
    bool keep = false;
    tmpdir();
    ~tmpdir();
    tmpdir(const tmpdir &) = delete;
    tmpdir &operator=(const tmpdir &) = delete;
    // The path of rel inside the folder.
    std::string at(const std::string &rel) const;
    // Writes a file inside the folder, making the folders on its way.
    void put(const std::string &rel, const std::string &data) const;
};

// The bytes of a file; empty when it cannot be read.
std::string slurp(const std::string &path);
// Replaces a file's bytes (creating it); false when it cannot be written.
bool spit(const std::string &path, const std::string &data);
// The names in a folder, without . and ..; empty when it cannot be read.
std::set<std::string> listing(const std::string &dir);
// The figures of a statistics file, its "name value" lines, by name.
std::map<std::string, long long> figures(const std::string &text);

// fs.protected_symlinks (or, with regular, fs.protected_regular) set to 1
// for as long as the object lives, then put back as it was. The switches
// are the machine's: the tests that set one take turns, through a lock that
// every run of the tests on the machine shares. set is false where the
// process may not set it.
struct protectedlinks {
    bool set = false;
    explicit protectedlinks(bool regular = false);
    ~protectedlinks();
    protectedlinks(const protectedlinks &) = delete;
    protectedlinks &operator=(const protectedlinks &) = delete;

  private:
    int lock = -1;
    std::string knob, was;
};

// Every signal that ends a run as SIGINT does (the box at rest, the
// terminal restored, the records written), by its name as the scenario's
// signal key takes it: the ones a user sends, SIGPWR (a UPS daemon's),
// SIGIO, SIGSYS, SIGSTKFLT, and each real-time signal from SIGRTMIN to
// SIGRTMAX (RTMIN+K, RTMAX-K). Written here apart from the program's own
// list, which it checks.
struct namedsig {
    std::string name;  // without SIG
    int sig;
};
const std::vector<namedsig> &endsignals();

struct result {
    std::string out, err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
};

// Runs exe with args in the folder dir, with exactly the environment env
// (NAME=VALUE strings) and in as its standard input, in a session of its own
// (no controlling terminal); waits for its end and returns what it wrote on
// standard output and standard error. A child silent for a minute is killed.
result spawn(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env,
             const std::string &dir = "/", const std::string &in = "");

// A run that goes on while the test acts on it (signals it, starts another
// beside it): started as spawn starts one, with standard input from the file
// or FIFO in ("": /dev/null) and its outputs going to files; end() waits for
// its end and gives them back with how it ended. A run still going when the
// object goes is killed.
struct background {
    int pid = -1;
    background(const std::string &exe, const std::vector<std::string> &args, const std::vector<std::string> &env,
               const std::string &dir = "/", const std::string &in = "");
    ~background();
    background(const background &) = delete;
    background &operator=(const background &) = delete;
    result end();
    // What it has written to stdout so far.
    std::string outsofar() const;

private:
    std::string out, err;  // the files of its outputs
};

// A chip image of 2048 bytes of FFh but for 48 bytes 40 apart, each of a
// value of its own (k * step, in 7 bits): written with --skip-ff in a few
// pulses, and told apart from the image of another step.
std::string sparseimage(int step);
