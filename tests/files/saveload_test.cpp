// SPDX-License-Identifier: GPL-2.0-or-later
// save and load in a temporary directory: exact bytes, the prompt dialogue
// through standard input, failed saves that leave the old file alone, the
// choice of Intel HEX by name, and files that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
#include "rec.h"
#include "support.h"

// The tests' own fsync, which the saves call: the real one, after raising
// the signal a test asks for, as if it came while the file is synced.
int fsyncsig = 0;

extern "C" int fsync(int fd) {
    if (fsyncsig) raise(fsyncsig);
    return (int)syscall(SYS_fsync, fd);
}

namespace {

namespace fs = std::filesystem;

// n bytes of a pattern that holds every byte value, 0Dh, 0Ah and 1Ah included.
std::string pattern(int n, int seed = 3) {
    std::string s;
    for (int k = 0; k < n; k++) s += char(k * 7 + seed);
    return s;
}

// Each test runs in a fresh directory of its own.
class Files : public testing::Test {
  protected:
    tmpdir tmp;
    fs::path dir = tmp.path, home;
    std::vector<char> img;

    void SetUp() override {
        fake::reset();
        home = fs::current_path();
        fs::current_path(dir);
        std::string p = pattern(2048);
        img.assign(p.begin(), p.end());
    }
    void TearDown() override {
        fs::current_path(home);
    }

    std::string image() const { return std::string(img.begin(), img.end()); }

    // The image as Intel HEX: records of 16 bytes from address 0, the end
    // record last.
    std::string hextext() const {
        std::string t;
        for (int a = 0; a < 2048; a += 16) t += rec(a, 0, image().substr(a, 16));
        return t + ":00000001FF\n";
    }

    // What a save into the file n leaves there.
    std::string saved(const std::string &n) const {
        return ishex(n.c_str()) ? hextext() : image();
    }

    // Standard input for the prompt: the given bytes, then its end.
    void answer(const std::string &in) {
        std::string p = (dir / ".stdin").string();
        spit(p, in);
        ASSERT_TRUE(freopen(p.c_str(), "r", stdin));
        unlink(p.c_str());
    }

    // The exit status of the fatal exit a save ended with, -1 when it returned.
    int status = -1;

    std::string save_(const char *fns) {
        status = -1;
        testing::internal::CaptureStdout();
        try {
            save({img.data(), 2048}, fns);
        } catch (const exited &e) {
            status = e.status;
        }
        return testing::internal::GetCapturedStdout();
    }

    std::set<std::string> listing() const {
        std::set<std::string> s;
        for (auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
        return s;
    }
};

TEST_F(Files, SaveWritesTheImageExactly) {
    struct {
        const char *name;
        int old;  // size of a file already there, -1 for none
    } t[] = {{"img.bin", -1}, {"img.hex", -1},        {"IMG.IHX", -1},       {"x.Hex.bin", -1},
             {"hex.bin", -1}, {"longer.bin", 5000}, {"longer.hex", 9000}, {"shorter.bin", 10}};
    std::set<std::string> all;
    for (auto c : t) {
        SCOPED_TRACE(c.name);
        all.insert(c.name);
        if (c.old >= 0) spit(c.name, pattern(c.old, 9));
        EXPECT_EQ(save_(c.name), std::string("Saving to file '") + c.name + "'... ");
        EXPECT_EQ(slurp(c.name), saved(c.name));
    }
    EXPECT_EQ(listing(), all);
}

// What r saves into a HEX name, w and v load as they got it.
TEST_F(Files, SavedIntelHexLoadsBack) {
    for (auto fill : {-1, 0x00, 0xFF}) {
        SCOPED_TRACE(fill);
        if (fill >= 0) img.assign(2048, char(fill));
        save_("back.hex");
        std::vector<char> b(2048, char(0xEE));
        EXPECT_FALSE(load({b.data(), 2048}, "back.hex", 0).noend);
        EXPECT_EQ(b, img);
    }
}

TEST_F(Files, SaveKeepsPermissionsAndLinks) {
    spit("ro.bin", "old");
    chmod("ro.bin", 0640);
    spit("real.bin", "old");
    ASSERT_EQ(symlink("real.bin", "link.bin"), 0);
    save_("ro.bin");
    save_("link.bin");
    struct stat st;
    ASSERT_EQ(stat("ro.bin", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(lstat("link.bin", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp("real.bin"), image());
    EXPECT_EQ(slurp("ro.bin"), image());
}

// Saving over a file leaves what create-or-truncate would: its owner, group
// and mode, and every name it has.
TEST_F(Files, SaveKeepsOwnerAndHardLinks) {
    struct {
        const char *what;
        int uid, gid;  // -1: the process's own
        mode_t mode;
        bool link;     // a second name for the file
    } t[] = {
        {"own file 0600", -1, -1, 0600, false},
        {"own file with set-group-ID and sticky bits", -1, -1, 03750, false},
        {"another user's file", 65534, 65534, 0644, false},
        {"another group", -1, 65534, 0664, false},
        {"a file with two names", -1, -1, 0644, true},
        {"another user's file with two names", 65534, 65534, 0604, true},
    };
    for (auto c : t) {
        SCOPED_TRACE(c.what);
        bool other = c.uid >= 0 || c.gid >= 0;
        if (other && geteuid() != 0) {
            continue;  // only root may give a file away
        }
        for (auto &e : listing()) fs::remove_all(dir / e);
        spit("f.bin", "old content");
        if (other) {
            ASSERT_EQ(chown("f.bin", c.uid, c.gid), 0);
        }
        ASSERT_EQ(chmod("f.bin", c.mode), 0);
        if (c.link) {
            ASSERT_EQ(link("f.bin", "g.bin"), 0);
        }
        struct stat before, after;
        ASSERT_EQ(stat("f.bin", &before), 0);
        EXPECT_EQ(save_("f.bin"), "Saving to file 'f.bin'... ");
        ASSERT_EQ(stat("f.bin", &after), 0);
        EXPECT_EQ(slurp("f.bin"), image());
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (c.link) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
            EXPECT_EQ(slurp("g.bin"), image());
        }
        std::set<std::string> want{"f.bin"};
        if (c.link) want.insert("g.bin");
        EXPECT_EQ(listing(), want);
    }
}

// A symbolic link is followed to the file it names, also when that file is
// not there yet; the links stay links.
TEST_F(Files, SaveFollowsSymbolicLinks) {
    mode_t mask = umask(022);
    struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
        const char *save, *target;  // nullptr: the save fails
    } t[] = {
        {"dangling, relative", {{"l.bin", "new.bin"}}, "l.bin", "new.bin"},
        {"dangling, absolute", {{"l.bin", dir.string() + "/new.bin"}}, "l.bin", "new.bin"},
        {"dangling, from a link in a folder", {{"sub/l.bin", "new.bin"}}, "sub/l.bin", "sub/new.bin"},
        {"a chain of links", {{"l.bin", "sub/m.bin"}, {"sub/m.bin", "../new.bin"}}, "l.bin", "new.bin"},
        {"dangling into a folder that is not there", {{"l.bin", "nodir/new.bin"}}, "l.bin", nullptr},
        {"a loop", {{"l.bin", "m.bin"}, {"m.bin", "l.bin"}}, "l.bin", nullptr},
    };
    for (auto &c : t) {
        SCOPED_TRACE(c.what);
        for (auto &e : listing()) fs::remove_all(dir / e);
        fs::create_directory("sub");
        for (auto &[n, to] : c.links) ASSERT_EQ(symlink(to.c_str(), n.c_str()), 0);
        answer("\n");
        std::string out = save_(c.save);
        for (auto &[n, to] : c.links) {
            struct stat st;
            ASSERT_EQ(lstat(n.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << n;
        }
        if (!c.target) {
            EXPECT_EQ(out, std::string("Cannot create file '") + c.save + "'.\nEnter file name to save : ");
            continue;
        }
        EXPECT_EQ(out, std::string("Saving to file '") + c.save + "'... ");
        EXPECT_EQ(slurp(c.target), image());
        struct stat st;
        ASSERT_EQ(lstat(c.target, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    umask(mask);
}

// SIGINT, SIGTERM or SIGHUP during a save, in a child process that dies of
// it: the old file stays whole and the temporary file goes. Written in place
// (a file with two names), the file is written whole before the signal
// ends the run. An ignored signal changes nothing.
TEST_F(Files, SignalDuringSave) {
    struct {
        int sig;
        bool ignored, link;
        const char *content;  // nullptr: the image
    } t[] = {
        {SIGINT, false, false, "old content"}, {SIGTERM, false, false, "old content"},
        {SIGHUP, false, false, "old content"}, {SIGTERM, true, false, nullptr},
        {SIGINT, false, true, nullptr},
    };
    for (auto c : t) {
        SCOPED_TRACE(std::to_string(c.sig) + (c.ignored ? " ignored" : "") + (c.link ? " in place" : ""));
        for (auto &e : listing()) fs::remove_all(dir / e);
        spit("old.bin", "old content");
        if (c.link) {
            ASSERT_EQ(link("old.bin", "two.bin"), 0);
        }
        fflush(nullptr);
        pid_t p = fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            signal(c.sig, c.ignored ? SIG_IGN : SIG_DFL);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "r", stdin)) _exit(3);
            fsyncsig = c.sig;
            try {
                save({img.data(), 2048}, "old.bin");
            } catch (const exited &e) {
                _exit(4);
            }
            _exit(0);
        }
        int st;
        ASSERT_EQ(waitpid(p, &st, 0), p);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        } else {
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << st;
        }
        EXPECT_EQ(slurp("old.bin"), c.content ? std::string(c.content) : image());
        std::set<std::string> want{"old.bin"};
        if (c.link) want.insert("two.bin");
        EXPECT_EQ(listing(), want);
    }
}

// The kernel decides whether a symbolic link is followed: with
// fs.protected_symlinks set, root's save through another user's link in a
// sticky folder that anyone may write to is refused, and the root-owned
// file the link names keeps its content; root's own link there is followed.
// Where the machine does not let the test set the switch, the rule is
// covered by the platform's test through its system-call seam.
TEST_F(Files, ProtectedSymlinksHaveTheirSay) {
    protectedlinks knob;
    if (!knob.set) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    ASSERT_EQ(mkdir("st", 01777), 0);
    ASSERT_EQ(chmod("st", 01777), 0);
    spit("victim.bin", "root's own");
    ASSERT_EQ(chmod("victim.bin", 0600), 0);
    ASSERT_EQ(symlink("../victim.bin", "st/victim.bin"), 0);
    ASSERT_EQ(lchown("st/victim.bin", 65534, 65534), 0);
    answer("\n");
    EXPECT_EQ(save_("st/victim.bin"), "Cannot create file 'st/victim.bin'.\nEnter file name to save : ");
    EXPECT_EQ(slurp("victim.bin"), "root's own");
    EXPECT_EQ(listing(), (std::set<std::string>{"st", "victim.bin"}));
    EXPECT_EQ(fs::directory_iterator("st")->path().filename(), "victim.bin");
    ASSERT_EQ(lchown("st/victim.bin", 0, 0), 0);
    EXPECT_EQ(save_("st/victim.bin"), "Saving to file 'st/victim.bin'... ");
    EXPECT_EQ(slurp("victim.bin"), image());
    struct stat st;
    ASSERT_EQ(lstat("st/victim.bin", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat("victim.bin", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A save keeps the file's extended attributes as it keeps its owner, group
// and mode, on both ways of writing it.
TEST_F(Files, SaveKeepsExtendedAttributes) {
    for (bool twonames : {false, true}) {
        SCOPED_TRACE(twonames ? "in place" : "replaced");
        for (auto &e : listing()) fs::remove_all(dir / e);
        spit("f.bin", "old content");
        if (setxattr("f.bin", "user.origin", "bench 3", 7, 0) != 0) GTEST_SKIP() << "no user attributes here";
        if (twonames) {
            ASSERT_EQ(link("f.bin", "g.bin"), 0);
        }
        EXPECT_EQ(save_("f.bin"), "Saving to file 'f.bin'... ");
        EXPECT_EQ(slurp("f.bin"), image());
        char v[16] = {};
        EXPECT_EQ(getxattr("f.bin", "user.origin", v, sizeof v), 7);
        EXPECT_STREQ(v, "bench 3");
    }
}

// A file with two names is written in place; on a disk without room for
// the new content the room is found missing before the first byte, so
// both names keep the old file byte for byte, and the save is a create
// failure with its prompt. A small tmpfs of the test's own, in a mount
// namespace of its own, so that nothing outlives the test.
TEST_F(Files, FullDiskLeavesAFileWrittenInPlaceWhole) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of the test's own: " << strerror(errno);
    ASSERT_EQ(mkdir("small", 0755), 0);
    if (mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs: " << strerror(errno);
    std::string old = ":0100000055AA\n:00000001FF\n";
    spit("small/a.hex", old);
    ASSERT_EQ(link("small/a.hex", "small/b.hex"), 0);
    // The rest of the disk taken.
    int fd = open("small/filler", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    answer("\n");
    std::string out = save_("small/a.hex");
    EXPECT_EQ(slurp("small/a.hex"), old);
    EXPECT_EQ(slurp("small/b.hex"), old);
    EXPECT_EQ(out, "Cannot create file 'small/a.hex'.\nEnter file name to save : ");
    std::set<std::string> names;
    for (auto &e : fs::directory_iterator("small")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.hex", "b.hex", "filler"}));
    umount2("small", MNT_DETACH);
}

TEST_F(Files, SavePromptDialogue) {
    const std::string ask = "Enter file name to save : ";
    const std::string x200(200, 'x'), x300(300, 'x');
    auto no = [](const std::string &n) { return "Cannot create file '" + n + "'.\n"; };
    auto ok = [](const std::string &n) { return "Saving to file '" + n + "'... "; };
    // No answer can come: the run ends, on a line of its own.
    const std::string ended = ask +
                              "\n\u00bbCrshMsg\u00bb No file name can be read: standard input has ended. The "
                              "chip's content is not saved.\n\n\u25a0 Terminated.\n\n";
    struct {
        const char *what;
        const char *fns;
        std::string in, out;
        std::set<std::string> written;
        int status = -1;
    } t[] = {
        {"bad name, then empty answer", "nodir/a.bin", "\n", no("nodir/a.bin") + ask, {}},
        {"bad name, then end of input", "nodir/a.bin", "", no("nodir/a.bin") + ended, {}, 15},
        {"bad name, then a good one", "nodir/a.bin", "good.bin\n", no("nodir/a.bin") + ask + ok("good.bin"),
         {"good.bin"}},
        {"bad name, then a HEX name", "nodir/a.bin", "good.ihx\n", no("nodir/a.bin") + ask + ok("good.ihx"),
         {"good.ihx"}},
        {"no name: asks first", nullptr, "good.bin\n", ask + ok("good.bin"), {"good.bin"}},
        {"no name, end of input", nullptr, "", ended, {}, 15},
        {"end of input after a bad answer", nullptr, "nodir/a\n", ask + no("nodir/a") + ended, {}, 15},
        {"empty name: returns at once", "", "good.bin\n", "", {}},
        {"asks until a name works", nullptr, "nodir/a\nnodir/b\ngood.bin",
         ask + no("nodir/a") + ask + no("nodir/b") + ask + ok("good.bin"), {"good.bin"}},
        {"answer ended by CR LF", nullptr, "good.bin\r\n", ask + ok("good.bin"), {"good.bin"}},
        {"a name of 200 characters", nullptr, x200 + "\n", ask + ok(x200), {x200}},
        {"a name the system refuses as too long", nullptr, x300 + "\n\n", ask + no(x300) + ask, {}},
        {"a name with a NUL", nullptr, std::string("go\0od.bin\n\n", 11), ask + no("go") + ask, {}},
        {"a path through a regular file", "plain/x.bin", "\n", no("plain/x.bin") + ask, {}},
        {"a directory", "sub", "\n", no("sub") + ask, {}},
    };
    for (auto &c : t) {
        SCOPED_TRACE(c.what);
        for (auto &e : listing()) fs::remove_all(dir / e);
        spit("plain", "p");
        fs::create_directory("sub");
        answer(c.in);
        EXPECT_EQ(save_(c.fns), c.out);
        EXPECT_EQ(status, c.status);
        std::set<std::string> want = c.written;
        want.insert({"plain", "sub"});
        EXPECT_EQ(listing(), want);
        for (auto &n : c.written) {
            EXPECT_EQ(slurp(n), saved(n));
        }
        EXPECT_EQ(slurp("plain"), "p");
        EXPECT_TRUE(fs::is_empty("sub"));
    }
}

// A save that fails after its file was created must still look like a
// create failure, and leave the old file as it was and no temporary file.
TEST_F(Files, FailedWriteKeepsTheOldFile) {
    spit("old.bin", "old content");
    answer("\n");
    struct rlimit keep;
    getrlimit(RLIMIT_FSIZE, &keep);
    struct rlimit small = keep;
    small.rlim_cur = 1000;
    auto sig = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    std::string out = save_("old.bin");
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
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(listing(), std::set<std::string>{"full"});
}

// The rights a plain create-or-truncate has: a file the process may write
// is saved in place in a folder that takes no new file; one it may not
// write is not saved over, whatever its folder allows.
TEST_F(Files, SaveNeedsTheRightToWriteTheFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    struct {
        const char *what;
        mode_t file, folder;
        bool saved;
    } t[] = {
        {"a writable file in a read-only folder", 0644, 0555, true},
        {"a read-only file in a read-only folder", 0444, 0555, false},
        {"a read-only file in a writable folder", 0444, 0755, false},
    };
    for (auto c : t) {
        SCOPED_TRACE(c.what);
        fs::remove_all("ro");
        fs::create_directory("ro");
        spit("ro/old.bin", "old content");
        chmod("ro/old.bin", c.file);
        chmod("ro", c.folder);
        answer("\n");
        std::string out = save_("ro/old.bin");
        chmod("ro", 0755);
        EXPECT_EQ(out, c.saved ? "Saving to file 'ro/old.bin'... "
                               : "Cannot create file 'ro/old.bin'.\nEnter file name to save : ");
        EXPECT_EQ(slurp("ro/old.bin"), c.saved ? image() : "old content");
        EXPECT_EQ(fs::directory_iterator("ro")->path().filename(), "old.bin");
        struct stat st;
        ASSERT_EQ(stat("ro/old.bin", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.file);
    }
}

TEST_F(Files, FifoIsWrittenInPlace) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    int fd = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(save_("pipe"), "Saving to file 'pipe'... ");
    std::string got(4096, 0);
    ssize_t n = read(fd, got.data(), got.size());
    close(fd);
    got.resize(n > 0 ? n : 0);
    EXPECT_EQ(got, image());
    struct stat st;
    ASSERT_EQ(lstat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Runs load over a buffer of EEh and returns the exit status of a fatal
// error, or -1 when load returned.
// What the load found comes into *note.
int load_(std::vector<char> &b, const char *fn, int hexfile, std::string *out = nullptr, loadnote *note = nullptr) {
    b.assign(2048, char(0xEE));
    fake::ending e = fake::fatal([&] {
        loadnote n = load({b.data(), 2048}, fn, hexfile);
        if (note) *note = n;
    });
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
        std::string want = pattern(std::min(n, 2048), 5) + std::string(std::max(0, 2048 - n), char(0xEE));
        EXPECT_EQ(std::string(b.begin(), b.end()), want);
    }
}

TEST_F(Files, LoadChoosesIntelHexByName) {
    const std::string text = ":0100000055AA\n:00000001FF\n";
    std::string hex = "\x55";
    hex += std::string(2047, 0);
    std::string raw = text + std::string(2048 - text.size(), char(0xEE));
    fs::create_directory("x.hex");
    struct {
        const char *name;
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

// What a load finds worth a word, and the lines it becomes on stderr. The
// buffer holds EEh before each load, or the image where a row says so.
TEST_F(Files, LoadWarnings) {
    const std::string ashex = "kelvor: 'f' begins with an Intel HEX record but is loaded as a raw image; a name "
                              "with .hex or .ihx, or --format=hex, reads it as Intel HEX\n";
    const std::string noend = "kelvor: 'f' has no end record: it may be cut short\n";
    const std::string r = ":0100000055AA";
    auto fewer = [](int n, const std::string &rest) {
        return "kelvor: 'f' holds " + std::to_string(n) + " bytes, fewer than the chip's 2048: the other " +
               std::to_string(2048 - n) + " are " + rest + "\n";
    };
    struct {
        const char *what;
        std::string file;
        int hexfile;
        std::string err;
        bool mixed = false;  // the buffer holds the image, not EEh
    } t[] = {
        {"raw, 2048 bytes", pattern(2048), 0, ""},
        {"raw, 2049 bytes", pattern(2049), 0, "kelvor: 'f' holds 2049 bytes: only the first 2048 are used\n"},
        {"raw, 3000 bytes", pattern(3000), 0, "kelvor: 'f' holds 3000 bytes: only the first 2048 are used\n"},
        {"raw, 2047 bytes", pattern(2047), 0, fewer(2047, "EEh")},
        {"raw, 100 bytes", pattern(100), 0, fewer(100, "EEh")},
        {"raw, 1 byte", "x", 0, fewer(1, "EEh")},
        {"raw, 100 bytes over the chip's content", pattern(100), 0,
         fewer(100, "kept as they were read from the chip"), true},
        {"raw, a record and LF", r + "\n" + pattern(2048 - 14), 0, ashex},
        {"raw, a record and CR", r + "\r", 0, fewer(14, "EEh") + ashex},
        {"raw, the end record alone", ":00000001FF" + pattern(2037), 0, ashex},
        {"raw, a record with text after it", r + " x\n" + pattern(2032), 0, ashex},
        {"raw, a record and 3000 bytes", r + "\n" + pattern(3000), 0,
         "kelvor: 'f' holds 3014 bytes: only the first 2048 are used\n" + ashex},
        {"raw, a record with a bad checksum", ":0100000055AB\n" + pattern(2034), 0, ""},
        {"raw, a record cut short", ":01000000\n" + pattern(2038), 0, ""},
        {"raw, text", "hello\n" + pattern(2042), 0, ""},
        {"raw, a record in the second line", "\n" + r + "\n" + pattern(2033), 0, ""},
        {"raw, empty", "", 0, fewer(0, "EEh")},
        {"Intel HEX with its end record", r + "\n:00000001FF\n", 1, ""},
        {"Intel HEX without", r + "\n", 1, noend},
        {"Intel HEX, empty", "", 1, noend},
        {"Intel HEX cut by Ctrl-Z", r + "\n\x1A:00000001FF\n", 1, noend},
    };
    for (auto &c : t) {
        SCOPED_TRACE(c.what);
        spit("f", c.file);
        std::vector<char> b(img);
        loadnote note;
        if (c.mixed) {
            fake::ending e = fake::fatal([&] { note = load({b.data(), 2048}, "f", c.hexfile); });
            EXPECT_EQ(e.status, -1);
        } else {
            EXPECT_EQ(load_(b, "f", c.hexfile, nullptr, &note), -1);
        }
        testing::internal::CaptureStderr();
        lwarn("f", 2048, note);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

// With the run's lines said so far, each warning comes once: a second load
// that finds the same says nothing, one that finds another says that alone.
TEST_F(Files, WarningsOnceARun) {
    loadnote longer, shorter;
    longer.rawsize = 3000;
    shorter.rawsize = 100;
    shorter.rest = 0;
    saidset said;
    testing::internal::CaptureStderr();
    lwarn("f", 2048, longer, &said);
    lwarn("f", 2048, longer, &said);
    lwarn("g", 2048, longer, &said);
    lwarn("f", 2048, shorter, &said);
    lwarn("f", 2048, longer, &said);
    lwarn("f", 2048, longer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kelvor: 'f' holds 3000 bytes: only the first 2048 are used\n"
              "kelvor: 'g' holds 3000 bytes: only the first 2048 are used\n"
              "kelvor: 'f' holds 100 bytes, fewer than the chip's 2048: the other 1948 are 00h\n"
              "kelvor: 'f' holds 3000 bytes: only the first 2048 are used\n");
}

// A FIFO gives its bytes once: the check before the erase reads the whole
// content, so the writer ends well, and every load of the run takes those
// bytes, without a second writer. Raw and Intel HEX, longer and shorter
// than the chip. A watchdog ends the test, and the writer, when a load
// waits for a writer that never comes.
TEST_F(Files, FifoIsReadOnceForTheRun) {
    const std::string hex = hextext();
    struct {
        const char *name;
        std::string text, img;  // what the writer writes; what a load gives
        long long rawsize;
    } t[] = {
        {"f.hex", hex, image(), -1},
        {"f.bin", image(), image(), -1},
        {"g.bin", pattern(5000), pattern(2048), 5000},
        {"h.bin", pattern(100), pattern(100) + std::string(1948, char(0xEE)), 100},
    };
    for (auto &c : t) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkfifo(c.name, 0600), 0);
        fflush(nullptr);
        pid_t w = fork();
        ASSERT_GE(w, 0);
        if (w == 0) {
            signal(SIGPIPE, SIG_DFL);
            int fd = open(c.name, O_WRONLY);
            bool ok = fd >= 0 && write(fd, c.text.data(), c.text.size()) == (ssize_t)c.text.size();
            _exit(ok && close(fd) == 0 ? 0 : 3);
        }
        pid_t dog = fork();
        ASSERT_GE(dog, 0);
        if (dog == 0) {
            sleep(20);
            kill(w, SIGKILL);
            kill(getppid(), SIGKILL);
            _exit(0);
        }
        char msg[msgsize] = "";
        EXPECT_EQ(loadable({nullptr, 2048}, c.name, msg), 0) << msg;
        int st;
        ASSERT_EQ(waitpid(w, &st, 0), w);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the writer ended by " << st;
        for (int k = 0; k < 2; k++) {
            std::vector<char> b;
            loadnote note;
            EXPECT_EQ(load_(b, c.name, 0, nullptr, &note), -1);
            EXPECT_EQ(std::string(b.begin(), b.end()), c.img);
            EXPECT_EQ(note.rawsize, c.rawsize);
        }
        kill(dog, SIGKILL);
        waitpid(dog, &st, 0);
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
        EXPECT_EQ(load_(b, c.name, 0, &out), 15);
        EXPECT_NE(out.find(std::string("CrshMsg\xC2\xBB ") + c.msg), std::string::npos) << out;
    }
}

}  // namespace
