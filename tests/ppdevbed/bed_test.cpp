// SPDX-License-Identifier: GPL-2.0-or-later
// The test bed itself: the ppdev requests as the kernel driver answers them,
// the /proc entries, the machine's own ports out of sight, the scenarios it
// refuses, the program's exit status, and the bed clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using strings = std::vector<std::string>;

const strings env{"PATH=/usr/bin:/bin", "LC_ALL=C"};

// Runs PROGRAM ARGS under the bed with the scenario text and the bed's
// options, in a folder of its own.
result bed(const std::string &scenario, const strings &options, const strings &program) {
    tmpdir dir;
    dir.put("s.ini", "image = chip.bin\n" + scenario);
    strings args = options;
    args.push_back(dir.at("s.ini"));
    args.push_back("--");
    args.insert(args.end(), program.begin(), program.end());
    return spawn(PPDEVBED_BIN, args, env, dir.path);
}

strings calls(const std::string &dev, const strings &ops, bool fetched = false) {
    strings c{PPDEVCALL_BIN};
    if (fetched) c.push_back("--fetched");
    c.push_back(dev);
    c.insert(c.end(), ops.begin(), ops.end());
    return c;
}

// Each row: the bed's options and scenario, the requests on a device, and
// the answers as ppdevcall prints them, after the open. The same with the
// register requests as the kernel's, whose byte the bed fetches from the
// program, and as the preload sends them, with the byte in the request.
TEST(Bed, RequestsAsTheDriverAnswersThem) {
    struct {
        const char *what;
        strings options;
        std::string scenario, dev;
        strings ops;
        std::string want;
    } rows[] = {
        {"before the claim only the mode and exclusive use can be set",
         {},
         "",
         "/dev/parport0",
         {"wdata", "05", "wctl", "02", "rstatus", "dir", "0", "release", "mode", "0", "excl", "claim"},
         "wdata EINVAL\nwctl EINVAL\nrstatus EINVAL\ndir EINVAL\nrelease EINVAL\nmode 0\nexcl 0\nclaim 0\n"},
        {"the idle box loops the data lines back on the status lines",
         {},
         "",
         "/dev/parport0",
         {"excl", "claim", "wctl", "02", "wdata", "05", "rstatus", "wdata", "0A", "rstatus"},
         "excl 0\nclaim 0\nwctl 0\nwdata 0\nrstatus DF\nwdata 0\nrstatus 2F\n"},
        {"data lines turned to input float high for the box",
         {},
         "",
         "/dev/parport0",
         {"claim", "wctl", "02", "dir", "1", "wdata", "05", "rstatus", "dir", "0", "wdata", "05", "rstatus"},
         "claim 0\nwctl 0\ndir 0\nwdata 0\nrstatus 7F\ndir 0\nwdata 0\nrstatus DF\n"},
        {"a claim twice, and exclusive use asked for after the claim",
         {},
         "",
         "/dev/parport0",
         {"claim", "claim", "excl", "release", "excl"},
         "claim 0\nclaim EINVAL\nexcl EINVAL\nrelease 0\nexcl EINVAL\n"},
        {"exclusive use asked for in time stays granted",
         {},
         "",
         "/dev/parport0",
         {"excl", "claim", "excl"},
         "excl 0\nclaim 0\nexcl 0\n"},
        {"a second opener cannot claim a port held exclusively; a closed one lets it go",
         {},
         "",
         "/dev/parport0",
         {"excl", "claim", "open", "claim", "close", "release", "close", "open", "excl", "claim"},
         "excl 0\nclaim 0\nopen 0\nclaim ENXIO\nclose 0\nrelease 0\nclose 0\nopen 0\nexcl 0\nclaim 0\n"},
        {"requests the bed does not serve",
         {},
         "",
         "/dev/parport0",
         {"rdata", "claim", "rdata"},
         "rdata ENOTTY\nclaim 0\nrdata ENOTTY\n"},
        {"a port without the box reads as empty",
         {},
         "ports = 378 278 0 0\n",
         "/dev/parport1",
         {"claim", "wctl", "02", "wdata", "05", "rstatus"},
         "claim 0\nwctl 0\nwdata 0\nrstatus 7F\n"},
        {"another driver holds the port",
         {"--busy=1"},
         "",
         "/dev/parport0",
         {"excl", "claim"},
         "excl 0\nclaim ENXIO\n"},
        {"the third register request fails, and all after it",
         {"--fail=1:3"},
         "",
         "/dev/parport0",
         {"claim", "wctl", "02", "wdata", "05", "rstatus", "wdata", "05", "release"},
         "claim 0\nwctl 0\nwdata 0\nrstatus EIO\nwdata EIO\nrelease EIO\n"},
    };
    for (bool fetched : {false, true}) {
        for (auto &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (fetched ? ", the byte fetched" : ", the byte carried"));
            result got = bed(r.scenario, r.options, calls(r.dev, r.ops, fetched));
            EXPECT_EQ(got.out, "open 0\n" + r.want) << got.err;
            EXPECT_EQ(got.status, 0);
        }
    }
}

// The ports of the table as the kernel lists them (decimal base and base_hi);
// a port the table lacks has no entry, and one without ppdev no device.
TEST(Bed, ProcEntriesAndDevices) {
    result got = bed("ports = 378 0 3BC 0\n", {"--nodev=3"},
                     {"sh", "-c",
                      "for n in 0 1 2 3; do cat /proc/sys/dev/parport/parport$n/base-addr 2>/dev/null || echo no "
                      "parport$n; done; for n in 0 1 2 3; do test -e /dev/parport$n && echo /dev/parport$n || :; done"});
    EXPECT_EQ(got.out, "888\t1912\nno parport1\n956\t1980\nno parport3\n/dev/parport0\n");
    EXPECT_EQ(got.status, 0) << got.err;
}

// umockdev lets a path the bed lacks through to the real system: a device
// of the machine's own must stay out of sight all the same, however its
// path is spelt (the folders on the way, a relative path, a link to it);
// and a path the bed holds reaches the bed's entry by any spelling too.
TEST(Bed, MachinePortsOutOfSight) {
    const std::string own = "/dev/parport7";
    struct stat st;
    if (geteuid() != 0 || stat(own.c_str(), &st) == 0) GTEST_SKIP() << "needs root and no " << own;
    ASSERT_TRUE(spit(own, "the machine's own port\n"));
    tmpdir dir;
    ASSERT_EQ(symlink(own.c_str(), dir.at("link").c_str()), 0);
    ASSERT_EQ(symlink("/dev", dir.at("dev").c_str()), 0);
    ASSERT_EQ(symlink("/proc/sys/dev/parport/parport0/base-addr", dir.at("base").c_str()), 0);
    result plain = spawn("/bin/cat", {own}, env);
    EXPECT_EQ(plain.out, "the machine's own port\n");
    const std::string spellings[] = {own,          "/dev/./parport7", "/dev//parport7", "/dev/../dev/parport7",
                                     "/dev/parport7/.", dir.at("link"), dir.at("dev") + "/parport7"};
    for (const std::string &p : spellings) {
        result got = bed("", {}, {"cat", p});
        EXPECT_EQ(got.out, "") << p;
        EXPECT_NE(got.status, 0) << p;
    }
    result rel = bed("", {}, {"sh", "-c", "cd /dev && cat parport7; cd / && cat dev/parport7"});
    EXPECT_EQ(rel.out, "");
    result held = bed("", {}, {"sh", "-c",
                               "cat /proc/sys/dev//parport/parport0/base-addr /proc/sys/dev/parport/./parport0/base-addr "
                               "/proc/sys/dev/parport/parport0/../parport0/base-addr " + dir.at("base") +
                                   "; cd /proc/sys/dev && cat parport/parport0/base-addr"});
    unlink(own.c_str());
    std::string base = "888\t1912\n";
    EXPECT_EQ(held.out, base + base + base + base + base) << held.err;
}

// Keys only kelvor-sim's emulated PC can have, strict timing and bad
// command lines are refused with one line, before the program starts.
TEST(Bed, RefusesWhatItCannotServe) {
    struct {
        std::string scenario;
        strings options;
        std::string err;  // after "ppdevbed: " (and the scenario file's name and ": ")
    } rows[] = {
        {"keys = 1\n", {}, "key 'keys' has no place on the test bed"},
        {"key_codes = 0D\n", {}, "key 'key_codes' has no place on the test bed"},
        {"heap = fail\n", {}, "key 'heap' has no place on the test bed"},
        {"random = 0\n", {}, "key 'random' has no place on the test bed"},
        {"timing = strict\n", {}, "timing = strict cannot be kept on the test bed"},
        {"ports = 378 278 0 0\n[LPT2]\nimage = chip2.bin\ntiming = strict\n", {},
         "timing = strict cannot be kept on the test bed"},
        {"colour = blue\n", {}, "unknown key 'colour'"},
        {"", {"--busy=5"}, "bad value for --busy: 5"},
        {"", {"--fail=1"}, "bad value for --fail: 1"},
        {"", {"--nodev=1:junk"}, "bad value for --nodev: 1:junk"},
        {"", {"--busy=2:x"}, "bad value for --busy: 2:x"},
        {"", {"--busy=12"}, "bad value for --busy: 12"},
        {"", {"--fail=1:99999999999999999999"}, "bad value for --fail: 1:99999999999999999999"},
        {"", {"--fail=1: 5"}, "bad value for --fail: 1: 5"},
        {"", {"--fail=1:+5"}, "bad value for --fail: 1:+5"},
        {"", {"--fail=1:0"}, "bad value for --fail: 1:0"},
        {"", {"--fail=1:5x"}, "bad value for --fail: 1:5x"},
        {"", {"--slow"}, "usage: ppdevbed "},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.scenario + r.err);
        result got = bed(r.scenario, r.options, {"echo", "ran"});
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.status, 15);
        EXPECT_NE(got.err.find(r.err), std::string::npos) << got.err;
        EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
    }
    // The clock is the emulator's speed, not the PC's: the bed takes it.
    result got = bed("clock = virtual\nport_access_ns = 2000\n", {}, {"echo", "ran"});
    EXPECT_EQ(got.out, "ran\n");
    EXPECT_EQ(got.status, 0) << got.err;
}

// The program starts as it would outside the bed: the same signals ignored
// and blocked (GLib ignores SIGPIPE in the bed, a caller may ignore others),
// and the same descriptors open, none of the bed's own (its image, its
// folder's files, umockdev's pseudo-terminals).
TEST(Bed, ProgramStartsAsOutside) {
    // What the program passes on to what it starts, read by that from its
    // own /proc entry.
    const std::string probe =
        "grep -E '^Sig(Blk|Ign)' /proc/self/status; find /proc/self/fd/ -mindepth 1 -printf '%f %l\\n' | sort -n";
    tmpdir dir;
    dir.put("s.ini", "image = chip.bin\n");  // made by the bed
    auto as = [&](const std::string &start) {
        return spawn("/bin/sh", {"-c", "trap '' USR1 TTOU; exec " + start + " sh -c \"$0\"", probe}, env, dir.path);
    };
    result out = as(""), in = as(std::string(PPDEVBED_BIN) + " s.ini --");
    ASSERT_EQ(out.status, 0) << out.err;
    ASSERT_EQ(in.status, 0) << in.err;
    auto sig = [](const std::string &o) { return o.substr(0, o.find("\n", o.find("SigIgn")) + 1); };
    EXPECT_EQ(sig(in.out), sig(out.out));
    EXPECT_NE(sig(out.out).find("SigIgn:\t0000000000200200\n"), std::string::npos) << out.out;
    // The descriptors by number; the bed's would name its files.
    auto fds = [](const std::string &o) {
        std::string n;
        for (size_t p = o.find("\n", o.find("SigIgn")) + 1; p < o.size(); p = o.find('\n', p) + 1)
            n += o.substr(p, o.find(' ', p) - p) + " ";
        return n;
    };
    EXPECT_EQ(fds(in.out), fds(out.out)) << in.out;
    for (const char *bedfile : {"kelvor-sim", "umockdev", "chip.bin", "ptmx"})
        EXPECT_EQ(in.out.find(bedfile), std::string::npos) << in.out;
    EXPECT_EQ(slurp(dir.at("chip.bin")), std::string(2048, '\xFF'));
}

// A program whose standard input and output are closed: its closed
// descriptors are /dev/null, so that umockdev's socket to the bed cannot
// take their numbers (and the program's output reach the bed as requests).
// The bed serves it, ends with its status, and leaves no folder.
TEST(Bed, ClosedStandardDescriptors) {
    tmpdir dir;
    dir.put("s.ini", "image = chip.bin\n");
    result got = spawn("/bin/sh",
                       {"-c", "exec 0<&- 1>&-; exec \"$0\" s.ini -- sh -c 'echo \"$UMOCKDEV_DIR\" >&2; "
                              "exec \"$0\" /dev/parport0 claim wctl 02 wdata 05 rstatus' \"$1\"",
                        PPDEVBED_BIN, PPDEVCALL_BIN},
                       env, dir.path);
    EXPECT_EQ(got.status, 0) << got.err;
    std::string folder = got.err.substr(0, got.err.find('\n'));
    ASSERT_EQ(folder.rfind("/tmp/umockdev.", 0), 0u) << got.err;
    EXPECT_EQ(got.err, folder + "\n");
    struct stat st;
    EXPECT_NE(stat(folder.c_str(), &st), 0) << folder << " left";
}

// SIGKILL of the bed. Of the process that holds the bed (the program's
// parent): the process started as ppdevbed ends the program, removes the
// bed's folders and says so, with status 128 + 9. Of the process started:
// the bed gets SIGTERM, passes it on to the program and removes its folders
// itself. A bed of two boxes has a folder more for each, whose sockets its
// own folder links to.
TEST(Bed, KilledBedLeavesNoFolder) {
    const std::string two = "ports = 378 278 0 0\n[LPT2]\nimage = chip2.bin\n";
    for (bool several : {false, true}) {
        for (bool started : {false, true}) {
            SCOPED_TRACE(std::string(started ? "the process started" : "the process that holds the bed") +
                         (several ? ", two boxes" : ""));
            tmpdir dir;
            dir.put("s.ini", "image = chip.bin\n" + (several ? two : ""));
            background run(PPDEVBED_BIN,
                           {"s.ini", "--", "sh", "-c",
                            "echo \"$UMOCKDEV_DIR\" $PPID $$ $(readlink \"$UMOCKDEV_DIR\"/ioctl/dev/parport*); "
                            "exec sleep 60"},
                           env, dir.path);
            std::string said;
            for (int k = 0; k < 500 && said.find('\n') == std::string::npos; k++) {
                usleep(10000);
                said = run.outsofar();
            }
            char folder[256] = {};
            int holder = 0, program = 0;
            ASSERT_EQ(sscanf(said.c_str(), "%255s %d %d", folder, &holder, &program), 3) << said;
            // The folders: the program's, and those its sockets link to.
            strings folders{folder};
            std::istringstream links(said.substr(said.find(' ')));
            std::string word;
            for (int k = 0; links >> word; k++) {
                if (k < 2) continue;
                size_t at = word.find("/ioctl/dev/");
                ASSERT_NE(at, std::string::npos) << word;
                folders.push_back(word.substr(0, at));
            }
            EXPECT_EQ(folders.size(), several ? 3u : 1u) << said;
            struct stat st;
            for (auto &f : folders) ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
            ASSERT_EQ(kill(started ? run.pid : holder, SIGKILL), 0);
            result r = run.end();
            EXPECT_EQ(r.status, 128 + 9);
            if (!started) {
                std::string removed;
                for (auto &f : folders) removed += (removed.empty() ? "" : ", ") + ("its folder " + f + " removed");
                EXPECT_EQ(r.err, "ppdevbed: the bed ended on signal 9 (Killed): the program ended, " + removed + "\n");
            }
            bool gone = false, ended = false;
            for (int k = 0; k < 500 && !(gone && ended); k++) {
                usleep(10000);
                gone = std::none_of(folders.begin(), folders.end(),
                                    [&](const std::string &f) { return stat(f.c_str(), &st) == 0; });
                ended = kill(program, 0) != 0;
            }
            EXPECT_TRUE(gone) << said;
            EXPECT_TRUE(ended) << "the program " << program << " goes on";
        }
    }
}

// The test's own CPUs set to a few for as long as the object lives, for
// what it starts, then put back.
struct oncpus {
    cpu_set_t was;
    bool set = false;
    explicit oncpus(const std::vector<int> &cpus) {
        cpu_set_t now;
        CPU_ZERO(&now);
        for (int c : cpus) CPU_SET(c, &now);
        set = sched_getaffinity(0, sizeof was, &was) == 0 && sched_setaffinity(0, sizeof now, &now) == 0;
    }
    ~oncpus() {
        if (set) sched_setaffinity(0, sizeof was, &was);
    }
    oncpus(const oncpus &) = delete;
    oncpus &operator=(const oncpus &) = delete;
};

// The last n CPUs (fewer when there are not so many) that this process
// may run on, in ascending order.
std::vector<int> lastcpus(size_t n) {
    cpu_set_t all;
    std::vector<int> v;
    if (sched_getaffinity(0, sizeof all, &all) != 0) {
        ADD_FAILURE() << "sched_getaffinity: " << strerror(errno);
        return v;
    }
    for (int c = CPU_SETSIZE - 1; c >= 0 && v.size() < n; c--)
        if (CPU_ISSET(c, &all)) v.insert(v.begin(), c);
    return v;
}

// Whether a bed started in the background has said its first line
// within 5 s.
bool saysaline(const background &b) {
    for (int n = 0; n < 500; n++) {
        if (b.outsofar().find('\n') != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// What each bed said, once it has ended with status 0.
std::vector<std::string> outputs(std::vector<std::unique_ptr<background>> &beds) {
    std::vector<std::string> got;
    for (auto &b : beds) {
        result r = b->end();
        EXPECT_EQ(r.status, 0) << r.err;
        got.push_back(r.out);
    }
    return got;
}

// Each bed and its program run on one CPU of those the bed was started
// with: the first that no other bed holds, and with more beds than CPUs
// the one that holds the fewest. Beds started one after the other on two
// CPUs, each going on while the next starts, take the first, the second,
// and the first again; so does the program of each, which says where it
// may run. The beds share out the CPUs of a file of the test's own, as no
// bed of the machine's other tests holds them.
TEST(Bed, OneCpuEach) {
    // The last two, so that a bed that took the machine's first CPUs
    // instead of its own would be seen.
    std::vector<int> two = lastcpus(2);
    if (two.size() < 2) GTEST_SKIP() << "one CPU: there is nothing to share out";
    tmpdir dir;
    const std::string says = "grep Cpus_allowed_list /proc/self/status; while [ ! -e go ]; do sleep 0.01; done";
    std::vector<std::unique_ptr<background>> beds;
    {
        oncpus on(two);
        ASSERT_TRUE(on.set);
        for (int k = 0; k < 3; k++) {
            // Built with snprintf: GCC 12's -Wrestrict misreads the
            // concatenation of short strings in a Release build.
            char ini[16], image[32];
            snprintf(ini, sizeof ini, "s%d.ini", k);
            snprintf(image, sizeof image, "image = chip%d.bin\n", k);
            dir.put(ini, image);
            beds.push_back(std::make_unique<background>(
                PPDEVBED_BIN, strings{"--cpus=" + dir.at("cpus"), ini, "--", "sh", "-c", says}, env, dir.path));
            ASSERT_TRUE(saysaline(*beds.back())) << "bed " << k << " said nothing";
        }
    }
    dir.put("go", "");
    std::vector<std::string> want;
    for (int c : {two[0], two[1], two[0]}) want.push_back("Cpus_allowed_list:\t" + std::to_string(c) + "\n");
    EXPECT_EQ(outputs(beds), want);
}

// A bed of two boxes takes two CPUs as a bed of one takes one, and a
// program that opens a box's port moves to that box's CPU, where the bed
// serves the port: the program starts on both, the one that opens LPT2's
// device goes to the second, LPT1's to the first. A bed of one box
// started beside it takes the third CPU.
TEST(Bed, CpuForEachBox) {
    std::vector<int> three = lastcpus(3);
    if (three.size() < 3) GTEST_SKIP() << "fewer than three CPUs";
    tmpdir dir;
    dir.put("two.ini", "ports = 378 278 0 0\nimage = chip1.bin\n[LPT2]\nimage = chip2.bin\n");
    dir.put("one.ini", "image = chip3.bin\n");
    const std::string says = "grep Cpus_allowed_list /proc/self/status";
    const std::string wait = "; while [ ! -e go ]; do sleep 0.01; done";
    std::vector<std::unique_ptr<background>> beds;
    {
        oncpus on(three);
        ASSERT_TRUE(on.set);
        for (const char *ini : {"two.ini", "one.ini"}) {
            std::string program = says + wait;
            if (std::string(ini) == "two.ini")
                program = says + "; exec 3<>/dev/parport1; " + says + "; exec 4<>/dev/parport0; " + says + wait;
            beds.push_back(std::make_unique<background>(
                PPDEVBED_BIN, strings{"--cpus=" + dir.at("cpus"), ini, "--", "sh", "-c", program}, env, dir.path));
            ASSERT_TRUE(saysaline(*beds.back())) << ini << " said nothing";
        }
    }
    dir.put("go", "");
    auto line = [](const std::string &cpus) { return "Cpus_allowed_list:\t" + cpus + "\n"; };
    std::string both = std::to_string(three[0]) + (three[1] == three[0] + 1 ? "-" : ",") + std::to_string(three[1]);
    std::vector<std::string> want{line(both) + line(std::to_string(three[1])) + line(std::to_string(three[0])),
                                  line(std::to_string(three[2]))};
    EXPECT_EQ(outputs(beds), want);
}

// Two runs of kelvor at once on a bed of two boxes, one on each port
// (--port=1, --port=2), as a gang runs them: each programs its own box's
// chip and no other; and a run on one box alone leaves the other's chip and
// figures as they were. Each image is written at the end, each box's
// statistics with its own bed clock's figures: the top level's named with
// its port as kelvor-sim names them in a gang, the section's as it gives.
TEST(Bed, BoxesSideBySide) {
    const std::string a = sparseimage(7), b = sparseimage(13), erased(2048, '\xFF');
    struct {
        const char *what;
        std::string program;  // run by sh, which says the runs' statuses
        std::string chip1, chip2, back;  // the images at the end, and what was read into back.bin
        bool used1, used2;    // the box's port saw accesses
    } rows[] = {
        {"both at once",
         "$K --port=1 w a.bin --skip-ff >o1 2>&1 & p=$!; $K --port=2 w b.bin --skip-ff >o2 2>&1 & q=$!; "
         "wait $p; x=$?; wait $q; echo $x $?",
         a, b, "", true, true},
        {"LPT2 alone", "$K --port=2 w b.bin --skip-ff >o2 2>&1; echo $?", erased, b, "", false, true},
        {"LPT1 alone, a read", "$K --port=1 r back.bin >o1 2>&1; echo $?", a, erased, a, true, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        tmpdir dir;
        dir.put("s.ini", "ports = 378 278 0 0\nimage = chip1.bin\nstats = stats.txt\n"
                         "[LPT2]\nimage = chip2.bin\nstats = stats2.txt\n");
        dir.put("a.bin", a);
        dir.put("b.bin", b);
        if (!r.back.empty()) dir.put("chip1.bin", a);
        strings e = env;
        e.push_back(std::string("K=") + KELVOR_BIN);
        result got = spawn(PPDEVBED_BIN, {"s.ini", "--", "sh", "-c", r.program}, e, dir.path);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, r.used1 && r.used2 ? "0 0\n" : "0\n") << slurp(dir.at("o1")) << slurp(dir.at("o2"));
        EXPECT_TRUE(slurp(dir.at("chip1.bin")) == r.chip1);
        EXPECT_TRUE(slurp(dir.at("chip2.bin")) == r.chip2);
        if (!r.back.empty()) {
            EXPECT_TRUE(slurp(dir.at("back.bin")) == r.back);
        }
        EXPECT_EQ(listing(dir.path).count("stats.txt"), 0u);
        auto one = figures(slurp(dir.at("stats-LPT1.txt"))), two = figures(slurp(dir.at("stats2.txt")));
        for (auto [f, used] : {std::pair{&one, r.used1}, std::pair{&two, r.used2}}) {
            EXPECT_EQ((*f)["port_writes"] > 0, used);
            EXPECT_EQ((*f)["bed_port_writes"], (*f)["port_writes"]);
            EXPECT_EQ((*f)["bed_port_reads"], (*f)["port_reads"]);
            EXPECT_EQ((*f)["bed_violations"], 0);
            if (used) {
                EXPECT_GT((*f)["bed_transport_p50_ns"], 0);
            }
        }
    }
}

TEST(Bed, ExitsWithTheProgramsStatus) {
    EXPECT_EQ(bed("", {}, {"sh", "-c", "exit 7"}).status, 7);
    EXPECT_EQ(bed("", {}, {"sh", "-c", "kill -TERM $$"}).status, 128 + 15);
    EXPECT_EQ(bed("", {}, {"/nonexistent/program"}).status, 127);
}

// The bed clock counts a port access as port_access_ns and the program's
// own time between requests, not the transport: 400 accesses back to back
// and a pause of 20 ms come to a little over 20.4 ms there, while they take
// 400 transports on the real clock. Counted in full, the transport would
// add 400 times its median. So it is on each box of a bed of two, whose
// programs make their requests side by side, each on its own meter.
TEST(Bed, ClockLeavesTheTransportOut) {
    strings ops{"claim"};
    for (int k = 0; k < 400; k++) {
        if (k % 5 == 4)
            ops.push_back("rstatus");
        else
            ops.insert(ops.end(), {"wctl", "02"});
    }
    ops.insert(ops.end(), {"sleep", "20000", "rstatus"});
    for (bool several : {false, true}) {
        SCOPED_TRACE(several ? "two boxes at once" : "one box");
        tmpdir dir;
        dir.put("s.ini", several ? "ports = 378 278 0 0\nimage = chip.bin\nstats = stats.txt\n"
                                   "[LPT2]\nimage = chip2.bin\nstats = stats2.txt\n"
                                 : "image = chip.bin\nstats = stats.txt\n");
        strings args{dir.at("s.ini"), "--"};
        if (several) {
            std::string words;
            for (auto &o : ops) words += " " + o;
            std::string c = std::string(PPDEVCALL_BIN) + " /dev/parport";
            args.insert(args.end(), {"sh", "-c", c + "0" + words + " >o1 & " + c + "1" + words + " >o2; wait"});
        } else {
            strings c = calls("/dev/parport0", ops);
            args.insert(args.end(), c.begin(), c.end());
        }
        result got = spawn(PPDEVBED_BIN, args, env, dir.path);
        ASSERT_EQ(got.status, 0) << got.err;
        for (const char *stats : {"stats.txt", "stats-LPT1.txt", "stats2.txt"}) {
            if (several == (std::string(stats) == "stats.txt")) continue;
            SCOPED_TRACE(stats);
            auto f = figures(slurp(dir.at(stats)));
            ASSERT_EQ(f["bed_port_writes"] + f["bed_port_reads"], 401);
            long long t = f["bed_transport_p50_ns"];
            ASSERT_GT(t, 0);
            // The program's own time (its sleep, however long the loaded
            // machine made it) is on both clocks; the transport only on the
            // real one. So the bed clock is the real one less the transport
            // of every request, with the access time of each added: less
            // than the real clock by far more than a quarter of the
            // requests' median transport, whatever the sleep took.
            EXPECT_GE(f["bed_elapsed_ns"], 20000000 + 401 * 1000);
            EXPECT_LT(f["bed_elapsed_ns"], f["elapsed_ns"] - 400 * t / 4);
            EXPECT_GT(f["elapsed_ns"], 20000000 + 400 * t / 2);
        }
    }
}

}  // namespace
