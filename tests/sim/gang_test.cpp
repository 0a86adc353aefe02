// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor-sim as one box of a gang (KELVOR_GANG_PORT): the emulated PC is
// the scenario as that box sees it, its chips alone are taken, and the
// records named at top level carry the box's port; the run that owns the
// console knows the files of every box and holds none of them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "run.h"

namespace {

// Three boxes: the top level's on LPT1 with its records, LPT2's with
// the default image of its port and no records, LPT3's with an image and
// a trace of its own.
const char *const three = "clock = virtual\n"
                          "ports = 378 278 3BC 0\n"
                          "image = one.bin\n"
                          "trace = t.txt\n"
                          "stats = st.txt\n"
                          "vcd = w.vcd\n"
                          "[LPT2]\n"
                          "write_time_us = 900\n"
                          "[LPT3]\n"
                          "image = three.bin\n"
                          "trace = own3.txt\n";

const std::string erased(2048, '\xFF');
const std::string fw16 = "0123456789ABCDEF";  // the bytes of fw.hex

struct gangdir {
    tmpdir d;
    explicit gangdir(const std::string &scenario = three) {
        d.put("s.ini", scenario);
        d.put("fw.hex", ":10000000303132333435363738394142434445464E\n:00000001FF\n");
        d.put("one.bin", erased);
        d.put("three.bin", erased);
    }
    std::vector<std::string> env(const std::vector<std::string> &more = {}) const {
        std::vector<std::string> e = {"KELVOR_SIM=" + d.at("s.ini"), "HOME=" + d.path, "XDG_STATE_HOME=" + d.at("state")};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    std::string two() const { return d.at("state/kelvor/sim-chip-lpt2.bin"); }
};

// What a box's image holds: "fw" (fw.hex written into an erased chip),
// "erased", "none" (never made) or "other".
std::string imageof(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "none";
    std::string i = slurp(path);
    return i == erased ? "erased" : i == fw16 + std::string(2048 - 16, '\0') ? "fw" : "other";
}

// The ports (their base addresses) that a trace's port accesses go to.
std::set<int> portsof(const std::string &trace) {
    std::set<int> p;
    std::istringstream is(trace);
    for (std::string line; std::getline(is, line);) {
        std::istringstream w(line);
        long long t;
        std::string io, addr;
        if (w >> t >> io >> addr && (io == "o" || io == "i")) p.insert(std::stoi(addr, nullptr, 16) & ~3);
    }
    return p;
}

struct boxrun {
    const char *name;
    int lpt;
    std::vector<std::string> env;   // more than the gang's tag and the scenario
    int programmed;                 // the box whose chip gets fw.hex
    std::set<std::string> made;     // what the run leaves in the folder besides the scenario, fw.hex and the images
    std::string err;
    std::string scenario = three;
};

void PrintTo(const boxrun &b, std::ostream *os) { *os << b.name; }

const boxrun boxruns[] = {
    {"top level box: its records with the port", 1, {}, 1, {"t-LPT1.txt", "st-LPT1.txt", "w-LPT1.vcd"}, ""},
    {"section with the default image of its port", 2, {}, 2, {}, ""},
    {"section with its own image and trace", 3, {}, 3, {"own3.txt"}, ""},
    {"KELVOR_TRACE for a section without a trace", 2, {"KELVOR_TRACE=kt.txt"}, 2, {"kt-LPT2.txt"}, ""},
    {"KELVOR_TRACE beside the top level's trace", 1, {"KELVOR_TRACE=kt.txt"}, 1,
     {"t-LPT1.txt", "st-LPT1.txt", "w-LPT1.vcd"}, ""},
    {"KELVOR_TRACE beside a section's trace", 3, {"KELVOR_TRACE=kt.txt"}, 3, {"own3.txt"},
     "kelvor-sim: KELVOR_TRACE=kt.txt is not used for LPT3: its section's trace key names the trace\n"},
    {"KELVOR_TRACE for the top level's box without a trace", 1, {"KELVOR_TRACE=kt.txt"}, 1, {"kt-LPT1.txt"}, "",
     "clock = virtual\nports = 378 278 3BC 0\nimage = one.bin\n[LPT2]\n[LPT3]\nimage = three.bin\n"},
    {"records of the top level named without an extension", 1, {}, 1, {"trace-LPT1", ".st-LPT1"}, "",
     "clock = virtual\nports = 378 278 3BC 0\nimage = one.bin\ntrace = trace\nstats = .st\n[LPT2]\n[LPT3]\n"
     "image = three.bin\n"},
};

class GangBox : public testing::TestWithParam<boxrun> {};

// One box's run programs its own chip and leaves the others' alone.
TEST_P(GangBox, ProgramsItsChipAlone) {
    const boxrun &b = GetParam();
    gangdir g(b.scenario);
    std::string tag = "LPT" + std::to_string(b.lpt);
    std::vector<std::string> e = g.env(b.env);
    e.push_back("KELVOR_GANG_PORT=" + tag);
    result r = runsim({"--port=" + std::to_string(b.lpt), "w", "fw.hex"}, e, g.d.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Looking for programmer on " + tag + " ... found."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("successful (verified)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, b.err);
    std::string images[] = {imageof(g.d.at("one.bin")), imageof(g.two()), imageof(g.d.at("three.bin"))};
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE("LPT" + std::to_string(k));
        std::string want = k == b.programmed ? "fw" : k == 2 ? "none" : "erased";  // the default image: by its box
        EXPECT_EQ(images[k - 1], want);
    }
    std::set<std::string> all = {"fw.hex", "s.ini", "one.bin", "three.bin"};
    if (b.programmed == 2) all.insert("state");
    all.insert(b.made.begin(), b.made.end());
    EXPECT_EQ(listing(g.d.path), all);
    // The box's trace shows the accesses of its own port alone.
    const int bases[] = {0x378, 0x278, 0x3BC};
    for (auto &f : b.made) {
        if (f.find("st-") == std::string::npos && f.find(".vcd") == std::string::npos) {
            EXPECT_EQ(portsof(slurp(g.d.at(f))), std::set<int>{bases[b.lpt - 1]}) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gang, GangBox, testing::ValuesIn(boxruns), [](const testing::TestParamInfo<boxrun> &i) {
    std::string n = i.param.name;
    for (char &ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return n;
});

// A tag that is no box of the scenario ends the run before it prints
// anything, with one line and status 15, and nothing made.
TEST(Gang, ATagThatIsNoBox) {
    struct {
        std::string scenario, tag, says;
    } rows[] = {
        {three, "LPT4", "(its boxes: LPT1, LPT2, LPT3)"},
        {three, "LPT0", "(its boxes: LPT1, LPT2, LPT3)"},
        {three, "lpt2", "(its boxes: LPT1, LPT2, LPT3)"},
        {three, "LPT12", "(its boxes: LPT1, LPT2, LPT3)"},
        {three, "ftdi:A1", "(its boxes: LPT1, LPT2, LPT3)"},
        {"ports = 378 278 0 0\n", "LPT2", "(its boxes: LPT1)"},
        {"box = 0\n", "LPT1", "(it has none)"},
        {"ports = 378 0 0 0\nbox = 2\n", "LPT2", "(it has none)"},
    };
    for (auto &w : rows) {
        SCOPED_TRACE(w.scenario + w.tag);
        gangdir g(w.scenario);
        result r = runsim({"w", "fw.hex"}, g.env({"KELVOR_GANG_PORT=" + w.tag}), g.d.path);
        EXPECT_EQ(r.status, 15);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kelvor-sim: KELVOR_GANG_PORT=" + w.tag + " names no box of the scenario " + w.says + "\n");
        EXPECT_EQ(listing(g.d.path), (std::set<std::string>{"fw.hex", "s.ini", "one.bin", "three.bin"}));
    }
    // The default scenario has its one box on LPT1.
    tmpdir d;
    result r = runsim({"c"}, {"HOME=" + d.path, "XDG_STATE_HOME=" + d.at("state"), "KELVOR_GANG_PORT=LPT2"}, d.path);
    EXPECT_EQ(r.status, 15);
    EXPECT_EQ(r.err, "kelvor-sim: KELVOR_GANG_PORT=LPT2 names no box of the scenario (its boxes: LPT1)\n");
}

// Without a gang's tag (or with an empty one) a run is today's run, on the
// top level's box alone: the sections' boxes are not on its ports, and
// their chips and records are left alone.
TEST(Gang, OneRunIsTheTopLevelsBox) {
    for (const char *tag : {"", "KELVOR_GANG_PORT="}) {
        SCOPED_TRACE(tag);
        gangdir g;
        std::vector<std::string> e = g.env();
        if (*tag) e.push_back(tag);
        result r = runsim({"--port=2", "w", "fw.hex"}, e, g.d.path);
        EXPECT_EQ(r.status, 15) << r.out;
        EXPECT_NE(r.err.find("kelvor: no programmer answered on LPT2"), std::string::npos) << r.err;
        r = runsim({"w", "fw.hex"}, e, g.d.path);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(imageof(g.d.at("one.bin")), "fw");
        EXPECT_EQ(imageof(g.d.at("three.bin")), "erased");
        EXPECT_EQ(listing(g.d.path),
                  (std::set<std::string>{"fw.hex", "s.ini", "one.bin", "three.bin", "t.txt", "st.txt", "w.vcd"}));
    }
}

// The run that owns the console: its log may be no file of any box, by
// the name that box's own run gives it; the help takes no image and makes
// no file of any box.
TEST(Gang, TheConsolesRunKnowsEveryBoxsFiles) {
    struct {
        std::string log, what;
        std::vector<std::string> env;
    } rows[] = {
        {"s.ini", "the scenario", {}},
        {"one.bin", "the chip's image", {}},
        {"t.txt", "the trace", {}},
        {"t-LPT1.txt", "the trace of LPT1", {}},
        {"st-LPT1.txt", "the statistics of LPT1", {}},
        {"w-LPT1.vcd", "the waveforms of LPT1", {}},
        {"state/kelvor/sim-chip-lpt2.bin", "the chip's image of LPT2", {}},
        {"three.bin", "the chip's image of LPT3", {}},
        {"own3.txt", "the trace of LPT3", {}},
        {"kt-LPT2.txt", "the trace of LPT2", {"KELVOR_TRACE=kt.txt"}},
    };
    for (auto &w : rows) {
        SCOPED_TRACE(w.log);
        gangdir g;
        mkdir(g.d.at("state").c_str(), 0755);  // where the default image of LPT2 goes
        mkdir(g.d.at("state/kelvor").c_str(), 0755);
        result r = runsim({"--log=" + w.log, "w", "fw.hex"}, g.env(w.env), g.d.path);
        EXPECT_EQ(r.status, 15);
        EXPECT_NE(r.out.find("Option --log=" + w.log + " names " + w.what + "."), std::string::npos) << r.out;
        EXPECT_EQ(imageof(g.d.at("one.bin")), "erased");
    }
    // A log of another name is no file of the boxes.
    gangdir g;
    result r = runsim({"--log=chips.jsonl", "w", "fw.hex"}, g.env(), g.d.path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = runsim({"--help"}, g.env(), g.d.path);
    EXPECT_EQ(r.status, 0);
    gangdir h;
    r = runsim({"--help"}, h.env({"KELVOR_TRACE=kt.txt"}), h.d.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing(h.d.path), (std::set<std::string>{"fw.hex", "s.ini", "one.bin", "three.bin"}));
}

bool holdslock(int pid) {
    std::istringstream is(slurp("/proc/locks"));
    for (std::string line; std::getline(is, line);) {
        std::istringstream w(line);
        std::string n, kind, how, mode, who;
        if (w >> n >> kind >> how >> mode >> who && kind == "FLOCK" && who == std::to_string(pid)) return true;
    }
    return false;
}

// Boxes side by side: while one box's run holds its chip (waiting for a
// device code that never comes), another box's run programs its own.
TEST(Gang, BoxesSideBySide) {
    gangdir g("clock = virtual\nports = 378 278 0 0\nimage = one.bin\nsignature = 1E 00 FF\n"
              "[LPT2]\nsignature = 1E 21 FF\nimage = three.bin\n");
    background first(KELVOR_SIM_BIN, {"--port=1", "c"}, g.env({"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_GANG_PORT=LPT1"}),
                     g.d.path);
    for (int k = 0; k < 500 && !holdslock(first.pid); k++) usleep(10000);
    ASSERT_TRUE(holdslock(first.pid));
    result second = runsim({"--port=2", "w", "fw.hex"}, g.env({"KELVOR_GANG_PORT=LPT2"}), g.d.path);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(imageof(g.d.at("three.bin")), "fw");
    EXPECT_TRUE(holdslock(first.pid));
    kill(first.pid, SIGTERM);
    result r = first.end();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(imageof(g.d.at("one.bin")), "erased");
}

}  // namespace
