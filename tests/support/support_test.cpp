// SPDX-License-Identifier: GPL-2.0-or-later
// The shared test helpers: the temporary folder goes with all it holds,
// files keep every byte, and a run gets exactly its arguments, environment,
// folder and input, and gives back both outputs and how it ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace {

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

TEST(Tmpdir, RemovedWithWhatItHoldsEvenBehindAReadOnlyFolder) {
    std::string path;
    {
        tmpdir d;
        path = d.path;
        d.put("a/b/c.bin", "x");
        EXPECT_EQ(slurp(d.at("a/b/c.bin")), "x");
        chmod(d.at("a").c_str(), 0500);
        chmod(d.path.c_str(), 0500);
    }
    EXPECT_FALSE(exists(path));
}

TEST(Tmpdir, KeptOnRequestAndEachOneNew) {
    std::string path;
    {
        tmpdir d, e;
        EXPECT_NE(d.path, e.path);
        d.keep = true;
        path = d.path;
    }
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(system(("rm -r '" + path + "'").c_str()), 0);
}

TEST(Files, EveryByteBackAndNothingForAMissingFile) {
    tmpdir d;
    std::string all;
    for (int k = 0; k < 512; k++) all += char(k);
    ASSERT_TRUE(spit(d.at("f"), all));
    EXPECT_EQ(slurp(d.at("f")), all);
    ASSERT_TRUE(spit(d.at("f"), "\r\n"));
    EXPECT_EQ(slurp(d.at("f")), "\r\n") << "replaced, not appended";
    EXPECT_EQ(slurp(d.at("none")), "");
    EXPECT_FALSE(spit(d.at("none/f"), "x"));
    d.put("sub/g", "");
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"f", "sub"}));
    EXPECT_EQ(listing(d.at("none")), std::set<std::string>{});
}

TEST(Spawn, WhatARunGetsAndGives) {
    tmpdir d;
    std::string big(300000, 'z');  // more than a pipe holds, both ways
    struct {
        std::vector<std::string> args, env;
        std::string in, out, err;
        int status;
    } rows[] = {
        {{"-c", "printf 'o\\0k'; printf e >&2; exit 3"}, {}, "", std::string("o\0k", 3), "e", 3},
        {{"-c", "cat; cat >&2"}, {}, big, big, "", 0},
        {{"-c", "echo \"$1|$#\"", "sh", "a b", ""}, {}, "", "a b|2\n", "", 0},
        {{"-c", "echo \"$ONLY|${HOME-none}\""}, {"ONLY=1"}, "", "1|none\n", "", 0},
        {{"-c", "pwd"}, {}, "", d.path + "\n", "", 0},
        // A session of its own: the session id is the child's own pid.
        {{"-c", "read -r _ _ _ _ _ s _ < /proc/$$/stat; test $s = $$"}, {}, "", "", "", 0},
        {{"-c", "kill -TERM $$"}, {}, "", "", "", 128 + 15},
    };
    for (auto &w : rows) {
        result r = spawn("/bin/sh", w.args, w.env, d.path, w.in);
        EXPECT_EQ(r.out, w.out) << w.args[1];
        EXPECT_EQ(r.err, w.err) << w.args[1];
        EXPECT_EQ(r.status, w.status) << w.args[1];
    }
    EXPECT_EQ(spawn("/nonexistent", {}, {}).status, 127);
    EXPECT_EQ(spawn("/bin/sh", {}, {}, d.at("none")).status, 126);
}

// A run beside the test: its input from a file and its outputs, a signal
// the test sends ending it, and one left running gone with the object.
TEST(Background, RunsBesideTheTestUntilItEnds) {
    tmpdir d;
    d.put("in", "abc");
    background cat("/bin/sh", {"-c", "cat; echo e >&2; exit 5"}, {}, d.path, d.at("in"));
    result r = cat.end();
    EXPECT_EQ(r.out, "abc");
    EXPECT_EQ(r.err, "e\n");
    EXPECT_EQ(r.status, 5);
    background waits("/bin/sleep", {"60"}, {}, d.path);
    kill(waits.pid, SIGTERM);
    EXPECT_EQ(waits.end().status, 128 + SIGTERM);
    int pid;
    {
        background left("/bin/sleep", {"60"}, {}, d.path);
        pid = left.pid;
    }
    EXPECT_NE(kill(pid, 0), 0) << "killed and reaped";
}

}  // namespace
