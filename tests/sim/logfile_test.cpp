// SPDX-License-Identifier: GPL-2.0-or-later
// The log of a production run as a file under faults: a disk that fills at
// each byte of a line, a line a crash cut off, another user's file or link
// in a sticky folder, a FIFO without a reader and one with a reader. A line
// is in the file whole or not at all, and every line the file holds after
// the run is whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "run.h"

namespace {

std::vector<std::string> env(const tmpdir &d) {
    return {"PATH=/usr/bin:/bin", "LC_ALL=C", "KELVOR_SIM=" + d.at("s.ini"), "HOME=" + d.path};
}

// A folder with a chip, a firmware and the log's earlier content: one line
// longer than the chip's image, so that a size limit between its end and
// the end of the next line leaves the image's write-back alone.
std::unique_ptr<tmpdir> folder(const std::string &log) {
    auto d = std::make_unique<tmpdir>();
    d->put("s.ini", "clock = virtual\nimage = chip.bin\n");
    d->put("chip.bin", std::string(2048, '\xFF'));
    d->put("fw.hex", ":020000001234B8\n:00000001FF\n");
    if (!log.empty()) d->put("log.jsonl", log);
    return d;
}

std::string earlier() { return "{\"earlier\":\"" + std::string(4096, 'x') + "\"}\n"; }

const std::vector<std::string> args = {"cwv", "fw.hex", "--repeat=1", "--serial=7FE:2", "--log=log.jsonl"};

// Every line is whole: it ends with a line feed and is a JSON object of
// the chip, or the one line the test put there.
void wholelines(const std::string &log, const std::string &before) {
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    std::istringstream is(log);
    for (std::string l; std::getline(is, l);) {
        if (l + "\n" == before || l.empty()) continue;
        EXPECT_TRUE(std::regex_match(l, std::regex("\\{\"time\":\"[^\"]+\",\"chip\":1,.*\"host\":\"[^\"]*\"\\}"))) << l;
    }
}

// The disk full at each byte of the chip's line (the file size limit as
// ulimit -f sets it, which the program meets as EFBIG, as it meets ENOSPC):
// the run ends with the log's error, and the log is as it was, to the byte.
// A run after it with room appends the line whole, on a line of its own.
TEST(LogFile, FullAtEachByteOfALine) {
    auto d = folder(earlier());
    result whole = spawn(KELVOR_SIM_BIN, args, env(*d), d->path);
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    size_t len = slurp(d->at("log.jsonl")).size() - earlier().size();
    ASSERT_GT(len, 300u);
    for (size_t k = 0; k < len; k += 8) {
        std::vector<std::pair<std::unique_ptr<tmpdir>, std::unique_ptr<background>>> runs;
        for (size_t j = k; j < len && j < k + 8; j++) {
            auto f = folder(earlier());
            std::vector<std::string> a = {"--fsize=" + std::to_string(earlier().size() + j), KELVOR_SIM_BIN};
            a.insert(a.end(), args.begin(), args.end());
            auto b = std::make_unique<background>("/usr/bin/prlimit", a, env(*f), f->path);
            runs.emplace_back(std::move(f), std::move(b));
        }
        for (size_t j = 0; j < runs.size(); j++) {
            SCOPED_TRACE("room for " + std::to_string(k + j) + " bytes of " + std::to_string(len));
            result r = runs[j].second->end();
            EXPECT_EQ(r.status, 15) << r.out << r.err;
            EXPECT_NE(r.out.find("Cannot write the log 'log.jsonl': File too large."), std::string::npos) << r.out;
            EXPECT_EQ(slurp(runs[j].first->at("log.jsonl")), earlier());
        }
    }
    auto f = folder(earlier());
    std::vector<std::string> a = {"--fsize=" + std::to_string(earlier().size() + len / 2), KELVOR_SIM_BIN};
    a.insert(a.end(), args.begin(), args.end());
    ASSERT_EQ(spawn("/usr/bin/prlimit", a, env(*f), f->path).status, 15);
    result again = spawn(KELVOR_SIM_BIN, args, env(*f), f->path);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    std::string log = slurp(f->at("log.jsonl"));
    EXPECT_EQ(log.size(), earlier().size() + len);
    wholelines(log, earlier());
}

// A line that a crash cut off: found at open, with a note on standard
// error, and the new line starts on a line of its own.
TEST(LogFile, ACutLastLineIsFoundAtOpen) {
    std::string cut = "{\"time\":\"2027-01-01T00:00:00Z\",\"chip\":7,\"po";
    auto d = folder(cut);
    result r = spawn(KELVOR_SIM_BIN, args, env(*d), d->path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "kelvor: the log 'log.jsonl' ends inside a line, which a run cut off while writing it: the next "
                     "line starts on a line of its own\n");
    std::string log = slurp(d->at("log.jsonl"));
    ASSERT_EQ(log.substr(0, cut.size() + 1), cut + "\n");
    wholelines(log.substr(cut.size() + 1), "");
    // A log that ends with its line feed gets no note.
    result next = spawn(KELVOR_SIM_BIN, args, env(*d), d->path);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, "");
}

// As root, in a sticky folder that anyone may write (as /tmp), another
// user's file, and a link of another user to root's own file, are refused
// with the kernel's rules for such folders in force; nothing is written.
TEST(LogFile, AnotherUsersFileInAStickyFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd *pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        protectedlinks knob(!link);
        ASSERT_TRUE(knob.set);
        auto d = folder("");
        std::string sticky = d->at("tmp");
        ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        std::string mine = d->at("mine.jsonl");
        spit(mine, "{\"mine\":1}\n");
        std::string name = sticky + "/log.jsonl";
        if (link) {
            ASSERT_EQ(symlink(mine.c_str(), name.c_str()), 0);
            ASSERT_EQ(lchown(name.c_str(), pw->pw_uid, pw->pw_gid), 0);
        } else {
            spit(name, "{\"theirs\":1}\n");
            ASSERT_EQ(chown(name.c_str(), pw->pw_uid, pw->pw_gid), 0);
        }
        std::vector<std::string> a = {"cwv", "fw.hex", "--repeat=1", "--log=tmp/log.jsonl"};
        result r = spawn(KELVOR_SIM_BIN, a, env(*d), d->path);
        EXPECT_EQ(r.status, 15) << r.out << r.err;
        EXPECT_NE(r.out.find("Cannot open the log 'tmp/log.jsonl': Permission denied."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Looking for"), std::string::npos) << "refused before the search";
        EXPECT_EQ(slurp(mine), "{\"mine\":1}\n");
        if (!link) {
            EXPECT_EQ(slurp(name), "{\"theirs\":1}\n");
        }
    }
}

// A FIFO that no process reads is refused at once, before the search; one
// with a reader gets the line, as a pipe does.
TEST(LogFile, FifoWithoutAReaderAndWithOne) {
    auto d = folder("");
    std::string fifo = d->at("log.jsonl");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    result r = spawn(KELVOR_SIM_BIN, args, env(*d), d->path);
    EXPECT_EQ(r.status, 15) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot open the log 'log.jsonl': it is a FIFO that no process reads."), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Looking for"), std::string::npos);

    int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    std::string got;
    background run(KELVOR_SIM_BIN, args, env(*d), d->path);
    result w = run.end();
    char b[4096];
    for (ssize_t n; (n = read(rd, b, sizeof b)) > 0;) got.append(b, (size_t)n);
    close(rd);
    EXPECT_EQ(w.status, 0) << w.out << w.err;
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
    wholelines(got, "");
}

// Standard error as the log: the line comes there, whole.
TEST(LogFile, StandardErrorAsTheLog) {
    auto d = folder("");
    std::vector<std::string> a = {"cwv", "fw.hex", "--repeat=1", "--log=/dev/stderr"};
    result r = spawn(KELVOR_SIM_BIN, a, env(*d), d->path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    wholelines(r.err, "");
}

}  // namespace
