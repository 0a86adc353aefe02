// save and load in a temporary directory: exact bytes, the prompt dialogue
// through standard input, failed saves that leave the old file alone, the
// choice of Intel HEX by name, and files that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake.h"
#include "kelvor.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// n bytes of a pattern that holds every byte value, 0Dh, 0Ah and 1Ah included.
std::string pattern(int n, int seed = 3) {
    std::string s;
    // 7 is odd, so any 256 bytes in a row hold each value once. A different seed changes every
    // byte, which lets old file contents be told from the image.
    for (int k = 0; k < n; k++) s += char(k * 7 + seed);
    return s;
}

// Each test runs in a fresh directory of its own.
class Files : public testing::Test {
  protected:
    tmpdir tmp;
    // dir is initialized from tmp, so tmp has to be declared first.
    fs::path dir = tmp.path, home;
    std::vector<char> img;

    void SetUp() override {
        fake::reset();
        // The working directory belongs to the whole process, so it is noted before the change and
        // put back in TearDown. The tests can then use bare relative names.
        home = fs::current_path();
        fs::current_path(dir);
        std::string p = pattern(2048);
        img.assign(p.begin(), p.end());
    }
    void TearDown() override {
        fs::current_path(home);
    }

    std::string image() const { return std::string(img.begin(), img.end()); }

    // Standard input for the prompt: the given bytes, then its end.
    void answer(const std::string &in) {
        std::string p = (dir / ".stdin").string();
        spit(p, in);
        // The open stream keeps the data readable after the unlink, so the helper file never shows
        // up in listing().
        ASSERT_TRUE(freopen(p.c_str(), "r", stdin));
        unlink(p.c_str());
    }

    std::string save_(const char *fns) {
        testing::internal::CaptureStdout();
        save(img.data(), fns);
        return testing::internal::GetCapturedStdout();
    }

    std::set<std::string> listing() const {
        std::set<std::string> s;
        // Hidden names are included, so a leftover temporary file shows whatever it is called. The
        // set makes the order of the directory irrelevant.
        for (auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
        return s;
    }
};

TEST_F(Files, SaveWritesTheImageExactly) {
    struct {
        const char *name;
        int old;  // size of a file already there, -1 for none
    } t[] = {{"img.bin", -1}, {"img.hex", -1}, {"IMG.IHX", -1}, {"longer.bin", 5000}, {"shorter.bin", 10}};
    for (auto c : t) {
        SCOPED_TRACE(c.name);
        if (c.old >= 0) spit(c.name, pattern(c.old, 9));
        EXPECT_EQ(save_(c.name), std::string("Saving to file '") + c.name + "'... ");
        EXPECT_EQ(slurp(c.name), image());
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"img.bin", "img.hex", "IMG.IHX", "longer.bin", "shorter.bin"}));
}

TEST_F(Files, SaveKeepsPermissionsAndLinks) {
    spit("ro.bin", "old");
    // Set explicitly, since the mode a new file gets depends on the umask.
    chmod("ro.bin", 0640);
    spit("real.bin", "old");
    ASSERT_EQ(symlink("real.bin", "link.bin"), 0);
    save_("ro.bin");
    save_("link.bin");
    struct stat st;
    ASSERT_EQ(stat("ro.bin", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // lstat looks at the link itself; stat would follow it and could not tell whether save had
    // replaced the link with a plain file.
    ASSERT_EQ(lstat("link.bin", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp("real.bin"), image());
    EXPECT_EQ(slurp("ro.bin"), image());
}

TEST_F(Files, SavePromptDialogue) {
    const std::string ask = "Enter file name to save : ";
    // File names on the usual Linux file systems end at 255 bytes, so 200 characters pass and 300
    // are refused.
    const std::string x200(200, 'x'), x300(300, 'x');
    auto no = [](const std::string &n) { return "Cannot create file '" + n + "'.\n"; };
    auto ok = [](const std::string &n) { return "Saving to file '" + n + "'... "; };
    struct {
        const char *what;
        const char *fns;
        // A std::string rather than a char pointer, because one answer holds a NUL. Its row gives
        // the length, 10, and the prompt is expected to take the name as "go".
        std::string in, out;
        std::set<std::string> written;
    } t[] = {
        {"bad name, then empty answer", "nodir/a.bin", "\n", no("nodir/a.bin") + ask, {}},
        {"bad name, then end of input", "nodir/a.bin", "", no("nodir/a.bin") + ask, {}},
        {"bad name, then a good one", "nodir/a.bin", "good.bin\n", no("nodir/a.bin") + ask + ok("good.bin"),
         {"good.bin"}},
        {"no name: asks first", nullptr, "good.bin\n", ask + ok("good.bin"), {"good.bin"}},
        {"no name, end of input", nullptr, "", ask, {}},
        {"empty name: returns at once", "", "good.bin\n", "", {}},
        {"asks until a name works", nullptr, "nodir/a\nnodir/b\ngood.bin",
         ask + no("nodir/a") + ask + no("nodir/b") + ask + ok("good.bin"), {"good.bin"}},
        {"answer ended by CR LF", nullptr, "good.bin\r\n", ask + ok("good.bin"), {"good.bin"}},
        {"a name of 200 characters", nullptr, x200 + "\n", ask + ok(x200), {x200}},
        {"a name the system refuses as too long", nullptr, x300 + "\n\n", ask + no(x300) + ask, {}},
        {"a name with a NUL", nullptr, std::string("go\0od.bin\n", 10), ask + no("go") + ask, {}},
        {"a path through a regular file", "plain/x.bin", "\n", no("plain/x.bin") + ask, {}},
        {"a directory", "sub", "\n", no("sub") + ask, {}},
    };
    for (auto &c : t) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty directory. listing() returns a finished set, so removing
        // entries does not disturb the loop.
        for (auto &e : listing()) fs::remove_all(dir / e);
        spit("plain", "p");
        fs::create_directory("sub");
        answer(c.in);
        EXPECT_EQ(save_(c.fns), c.out);
        std::set<std::string> want = c.written;
        // plain and sub are there in every case, so anything else beyond c.written is a stray
        // file.
        want.insert({"plain", "sub"});
        EXPECT_EQ(listing(), want);
        for (auto &n : c.written) {
            EXPECT_EQ(slurp(n), image());
        }
        EXPECT_EQ(slurp("plain"), "p");
        // listing() does not descend into sub, so its contents are checked separately.
        EXPECT_TRUE(fs::is_empty("sub"));
    }
}

// A save that fails after its file was created must still look like a
// create failure, and leave the old file as it was and no temporary file.
TEST_F(Files, FailedWriteKeepsTheOldFile) {
    spit("old.bin", "old content");
    // The answer file is made before the size limit drops; the empty line ends the dialogue after
    // the failure.
    answer("\n");
    struct rlimit keep;
    getrlimit(RLIMIT_FSIZE, &keep);
    struct rlimit small = keep;
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // one again. At 1000 bytes the 2048-byte image fails partway, after the file was opened.
    small.rlim_cur = 1000;
    // By default SIGXFSZ kills the process. Ignored, it lets the write return an error that save
    // can report.
    auto sig = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    std::string out = save_("old.bin");
    // The limit is lifted before the checks, as it holds for every file the test process writes.
    setrlimit(RLIMIT_FSIZE, &keep);
    signal(SIGXFSZ, sig);
    EXPECT_EQ(out, "Cannot create file 'old.bin'.\nEnter file name to save : ");
    EXPECT_EQ(slurp("old.bin"), "old content");
    EXPECT_EQ(listing(), std::set<std::string>{"old.bin"});
}

// A full device of the test's own where it may make one (root), so that a
// save which wrongly replaced the target could never replace /dev/full.
// Others cannot replace /dev/full and use a link to it.
TEST_F(Files, FullDeviceIsACreateFailure) {
    if (geteuid() == 0) {
        ASSERT_EQ(mknod("full", S_IFCHR | 0666, makedev(1, 7)), 0);
    } else {
        ASSERT_EQ(symlink("/dev/full", "full"), 0);
    }
    answer("\n");
    EXPECT_EQ(save_("full"), "Cannot create file 'full'.\nEnter file name to save : ");
    struct stat st;
    ASSERT_EQ(stat("full", &st), 0);
    // stat follows the link, so the same check serves both the node and the link to /dev/full.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(listing(), std::set<std::string>{"full"});
}

TEST_F(Files, ReadOnlyDirectoryKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directory("ro");
    spit("ro/old.bin", "old content");
    // Mode 0555 still lets old.bin be found and read, but no entry can be created or renamed in
    // the directory.
    chmod("ro", 0555);
    answer("\n");
    EXPECT_EQ(save_("ro/old.bin"), "Cannot create file 'ro/old.bin'.\nEnter file name to save : ");
    // Write permission comes back so that the entries can be deleted at cleanup.
    chmod("ro", 0755);
    EXPECT_EQ(slurp("ro/old.bin"), "old content");
    EXPECT_EQ(fs::directory_iterator("ro")->path().filename(), "old.bin");
}

TEST_F(Files, FifoIsWrittenInPlace) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    // O_NONBLOCK lets the read end open with no writer present. With a reader in place, the open
    // for writing inside save does not block either.
    int fd = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(save_("pipe"), "Saving to file 'pipe'... ");
    // The buffer is larger than the image, so surplus bytes would show. The 2048 bytes fit in the
    // pipe, which lets save finish before anything is read.
    std::string got(4096, 0);
    ssize_t n = read(fd, got.data(), got.size());
    close(fd);
    // A failed read gives -1 and leaves an empty string, which then fails the comparison.
    got.resize(n > 0 ? n : 0);
    EXPECT_EQ(got, image());
    struct stat st;
    ASSERT_EQ(lstat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Runs load over a buffer of EEh and returns the exit status of a fatal
// error, or -1 when load returned.
int load_(std::vector<char> &b, const char *fn, int hexfile, std::string *out = nullptr) {
    // The filler shows which bytes load left untouched.
    b.assign(2048, char(0xEE));
    // The check for 0 applies only when load returns; a fatal error leaves the lambda through the
    // exception from pexit, and fatal() picks up its status.
    fake::ending e = fake::fatal([&] { EXPECT_EQ(load(b.data(), fn, hexfile), 0); });
    if (out) *out = e.out;
    return e.status;
}

TEST_F(Files, LoadRawOfAnySize) {
    for (int n : {2048, 100, 3000, 0, 1}) {
        SCOPED_TRACE(n);
        spit("img.bin", pattern(n, 5));
        std::vector<char> b;
        std::string out;
        EXPECT_EQ(load_(b, "img.bin", 0, &out), -1);
        EXPECT_EQ(out, "");
        // A file of 100 bytes leaves 1948 bytes of EEh behind it, one of 3000 is cut to its first
        // 2048, and an empty one changes nothing.
        std::string want = pattern(std::min(n, 2048), 5) + std::string(std::max(0, 2048 - n), char(0xEE));
        EXPECT_EQ(std::string(b.begin(), b.end()), want);
    }
}

TEST_F(Files, LoadChoosesIntelHexByName) {
    // One data record puts 55h at address 0, then comes the end record. The check sum AAh brings
    // the record's bytes, 01h + 55h + AAh, to 100h, whose low byte is zero.
    const std::string text = ":0100000055AA\n:00000001FF\n";
    std::string hex = "\x55";
    // Read as Intel HEX, the bytes no record covers become 0 instead of keeping EEh.
    hex += std::string(2047, 0);
    // Read raw, the same file is 26 characters of text followed by 2022 bytes of filler, so the
    // two readings cannot be confused.
    std::string raw = text + std::string(2048 - text.size(), char(0xEE));
    // A directory with .hex in its name shows that the whole path is searched, not just the last
    // part or its ending.
    fs::create_directory("x.hex");
    struct {
        const char *name;
        // A value of 1 forces Intel HEX even for prog.bin.
        int hexfile;
        bool ishex;
    } t[] = {
        {"prog.hex", 0, true},      {"PROG.HEX", 0, true},  {"prog.Hex.bin", 0, true}, {"x.hex/prog.bin", 0, true},
        {"prog.ihx", 0, true},      {"Prog.IHX", 0, true},  {"prog.bin", 0, false},    {"hex.bin", 0, false},
        {"prog.hx", 0, false},      {"prog.ih", 0, false},  {"prog_hex", 0, false},    {"prog.bin", 1, true},
    };
    for (auto c : t) {
        SCOPED_TRACE(c.name);
        spit(c.name, text);
        std::vector<char> b;
        EXPECT_EQ(load_(b, c.name, c.hexfile), -1);
        EXPECT_EQ(std::string(b.begin(), b.end()), c.ishex ? hex : raw);
    }
}

TEST_F(Files, LoadFailuresAreFatal) {
    fs::create_directory("dir.bin");
    fs::create_directory("dir.hex");
    spit("bad.hex", ":0100000055AA\n:0100000055AB\n");
    struct {
        const char *name;
        const char *msg;
    } t[] = {
        {"missing.bin", "Cannot open file.\n\n"},
        {"missing.hex", "Cannot open file.\n\n"},
        {"dir.bin", "Cannot open file.\n\n"},
        {"dir.hex", "Cannot open file.\n\n"},
        {"bad.hex", "Decoding Intel HEX file error in line 2: bad check sum.\n"},
    };
    for (auto c : t) {
        SCOPED_TRACE(c.name);
        std::vector<char> b;
        std::string out;
        // 15 is the status given to pexit; -1 would mean that load returned.
        EXPECT_EQ(load_(b, c.name, 0, &out), 15);
        // Only the message is searched for, so other output around it does not matter.
        EXPECT_NE(out.find(std::string("CrshMsg\xC2\xBB ") + c.msg), std::string::npos) << out;
    }
}

}  // namespace
