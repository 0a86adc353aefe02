// SPDX-License-Identifier: GPL-2.0-or-later
// The rig's files: the image's file replaced whole through
// links to the file they name, with its mode kept and nothing left beside
// it, and the checks that make nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform.h"
#include "emu/files.h"
#include "support.h"

using namespace emu;

namespace {

mode_t modeof(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The image is written back through the platform's replacefile: a chain
// of links, relative and absolute, is followed by the kernel to the file it
// names, which is replaced; a dangling link makes that file; a loop is
// refused. The links stay links.
TEST(Replace, ThroughLinksToTheFileTheyName) {
    tmpdir d;
    d.put("real/f.bin", "x");
    d.put("gone/keep", "");
    ASSERT_EQ(symlink("real/f.bin", d.at("rel").c_str()), 0);
    ASSERT_EQ(symlink(d.at("rel").c_str(), d.at("abs").c_str()), 0);
    ASSERT_EQ(symlink("../real/f.bin", d.at("real/up").c_str()), 0);
    ASSERT_EQ(symlink("gone/new.bin", d.at("dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", d.at("loop").c_str()), 0);
    for (const char *l : {"rel", "abs", "real/up"}) {
        SCOPED_TRACE(l);
        EXPECT_EQ(replacefile(d.at(l).c_str(), l, strlen(l), 0644), 0);
        EXPECT_EQ(slurp(d.at("real/f.bin")), l);
    }
    EXPECT_EQ(replacefile(d.at("dangling").c_str(), "new", 3, 0640), 0);
    EXPECT_EQ(slurp(d.at("gone/new.bin")), "new");
    EXPECT_EQ(modeof(d.at("gone/new.bin")), 0640u);
    EXPECT_EQ(replacefile(d.at("loop").c_str(), "x", 1, 0644), ELOOP);
    for (const char *l : {"rel", "abs", "real/up", "dangling", "loop"}) {
        struct stat st;
        ASSERT_EQ(lstat(d.at(l).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << l;
    }
    EXPECT_EQ(listing(d.at("real")), (std::set<std::string>{"f.bin", "up"}));
    EXPECT_EQ(listing(d.at("gone")), (std::set<std::string>{"keep", "new.bin"}));
}

TEST(Replace, WholeFileModeKeptNothingBeside) {
    tmpdir d;
    std::string f = d.at("f.bin");
    spit(f, "old");
    chmod(f.c_str(), 0604);
    EXPECT_EQ(replacefile(f.c_str(), "new bytes", 9, 0644), 0);
    EXPECT_EQ(slurp(f), "new bytes");
    EXPECT_EQ(modeof(f), 0604u);
    EXPECT_EQ(replacefile(d.at("n.bin").c_str(), "n", 1, 0640), 0);
    EXPECT_EQ(modeof(d.at("n.bin")), 0640u) << "a new file gets the mode asked for";
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"f.bin", "n.bin"}));
    // A failure leaves the old file and no temporary file.
    EXPECT_EQ(replacefile(d.at("none/f.bin").c_str(), "x", 1, 0644), ENOENT);
    ASSERT_EQ(mkdir(d.at("dir").c_str(), 0755), 0);
    d.put("dir/keep", "");
    EXPECT_EQ(replacefile(d.at("dir").c_str(), "x", 1, 0644), EISDIR);
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"dir", "f.bin", "n.bin"}));
    EXPECT_EQ(listing(d.at("dir")), std::set<std::string>{"keep"});
}

TEST(Checks, WhatCanBeWrittenAndMadeWithoutMakingIt) {
    tmpdir d;
    d.put("f", "x");
    d.put("sub/g", "");
    struct {
        std::string path;
        int writable;
    } rows[] = {
        {d.at("f"), 0},
        {d.at("new"), 0},
        {d.at("sub"), EISDIR},
        {d.at("none/new"), ENOENT},
        {d.at("f/new"), ENOTDIR},
    };
    for (auto &r : rows) EXPECT_EQ(writable(r.path), r.writable) << r.path;
    EXPECT_EQ(creatable(d.at("a/b/c"), true), 0);
    EXPECT_EQ(creatable(d.at("a/b/c"), false), ENOENT);
    EXPECT_EQ(creatable(d.at("f/b"), true), ENOTDIR);
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"f", "sub"}));
    std::vector<std::string> made;
    EXPECT_TRUE(makefolders(d.at("a/b/c"), &made));
    EXPECT_EQ(made, (std::vector<std::string>{d.at("a"), d.at("a/b"), d.at("a/b/c")}));
    errno = 0;
    EXPECT_FALSE(makefolders(d.at("f/x"), &made));
    EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
