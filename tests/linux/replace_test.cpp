// SPDX-License-Identifier: GPL-2.0-or-later
// replacefile through the recording stand-in of its system calls: the
// kernel alone follows a symbolic link, and what it opened is written where
// the kernel says it stands; the ways to write in place, with the room
// reserved before the first byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "fakesys.h"
#include "platform.h"
#include "support.h"

namespace {

struct Replace : testing::Test {
    tmpdir d;
    void SetUp() override { fakesys::install(); }
    void TearDown() override { fakesys::uninstall(); }

    // The log with the folder shown as DIR and a descriptor number as N.
    std::vector<std::string> calls() const {
        std::vector<std::string> v;
        for (std::string l : fakesys::log) {
            for (size_t k; (k = l.find(d.path)) != std::string::npos;) l.replace(k, d.path.size(), "DIR");
            v.push_back(std::regex_replace(l, std::regex("/proc/self/fd/[0-9]+"), "/proc/self/fd/N"));
        }
        return v;
    }
};

using strings = std::vector<std::string>;

// The steps of a replacement of NAME in DIR/FOLDER through a new file of
// n bytes and mode MODE.
strings renamed(const std::string &folder, const std::string &name, int n, const std::string &mode) {
    return {"readlink /proc/self/fd/N",
            "open " + folder + " folder",
            "fstatat " + name,
            "openat .kelvor-*",
            "write " + std::to_string(n),
            "fchmod " + mode,
            "fsync .kelvor-*",
            "fstatat " + name,
            "renameat .kelvor-* " + name,
            "fsync " + folder};
}

// The steps of a write in place of n bytes into the file opened by name.
strings inplace(const std::string &name, int n) {
    return {"fallocate " + std::to_string(n), "write " + std::to_string(n), "ftruncate " + std::to_string(n),
            "fsync " + name};
}

strings operator+(strings a, const strings &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A symbolic link is the kernel's to follow: one that it refuses (as
// fs.protected_symlinks refuses another user's link in a sticky folder) is
// refused, with nothing resolved by hand; one that it follows has the file
// it opened replaced in that file's own folder, and stays a link.
TEST_F(Replace, TheKernelFollowsLinks) {
    d.put("secret.bin", "secret");
    d.put("sub/real.bin", "old");
    ASSERT_EQ(mkdir(d.at("st").c_str(), 01777), 0);
    ASSERT_EQ(symlink("../secret.bin", d.at("st/victim.bin").c_str()), 0);
    ASSERT_EQ(symlink("sub/real.bin", d.at("l.bin").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.bin", d.at("dangling.bin").c_str()), 0);

    fakesys::openerr[d.at("st/victim.bin")] = EACCES;
    EXPECT_EQ(replacefile(d.at("st/victim.bin").c_str(), "new", 3, 0644), EACCES);
    EXPECT_EQ(calls(), strings{"open DIR/st/victim.bin"});
    EXPECT_EQ(slurp(d.at("secret.bin")), "secret");

    fakesys::log.clear();
    EXPECT_EQ(replacefile(d.at("l.bin").c_str(), "new", 3, 0644), 0);
    EXPECT_EQ(calls(), strings{"open DIR/l.bin"} + renamed("DIR/sub", "real.bin", 3, "644"));
    EXPECT_EQ(slurp(d.at("sub/real.bin")), "new");

    // A link to no file: the kernel makes the file it names, empty, and the
    // new file takes its place.
    fakesys::log.clear();
    EXPECT_EQ(replacefile(d.at("dangling.bin").c_str(), "new!", 4, 0640), 0);
    strings made{"open DIR/dangling.bin", "open DIR/dangling.bin creat"};
    EXPECT_EQ(calls(), made + renamed("DIR/sub", "new.bin", 4, "640"));
    EXPECT_EQ(slurp(d.at("sub/new.bin")), "new!");
    struct stat st;
    for (const char *l : {"l.bin", "dangling.bin", "st/victim.bin"}) {
        ASSERT_EQ(lstat(d.at(l).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << l;
    }
    EXPECT_EQ(listing(d.at("sub")), (std::set<std::string>{"new.bin", "real.bin"}));
}

// Written in place, with the room for the new content reserved before the
// first byte: a file with two names; one that the kernel does not say
// where it stands; one whose folder refuses the rename, or whose
// attribute the new file cannot be given. A reservation that fails leaves
// the old content whole.
TEST_F(Replace, InPlace) {
    struct {
        const char *what;
        const char *call;  // the call that fails
        int err;
        bool twonames, attr;
        strings before;  // the calls before those in place
        int status;
    } t[] = {
        {"two names", "", 0, true, false, {}, 0},
        {"two names, a full disk", "fallocate", ENOSPC, true, false, {}, ENOSPC},
        {"two names, past the file size limit", "fallocate", EFBIG, true, false, {}, EFBIG},
        {"no /proc", "readlink", ENOENT, false, false, {"readlink /proc/self/fd/N"}, 0},
        {"a folder that takes no new file", "openat", EACCES, false, false,
         {"readlink /proc/self/fd/N", "open DIR folder", "fstatat f.bin", "openat .kelvor-*"}, 0},
        {"a rename refused", "renameat", EPERM, false, false,
         {"readlink /proc/self/fd/N", "open DIR folder", "fstatat f.bin", "openat .kelvor-*", "write 3",
          "fchmod 644", "fsync .kelvor-*", "fstatat f.bin", "renameat .kelvor-* f.bin", "unlinkat .kelvor-*"},
         0},
        {"an attribute the new file cannot get", "fsetxattr", EPERM, false, true,
         {"readlink /proc/self/fd/N", "open DIR folder", "fstatat f.bin", "openat .kelvor-*", "write 3",
          "fsetxattr user.kelvor", "unlinkat .kelvor-*"},
         0},
    };
    for (auto &c : t) {
        SCOPED_TRACE(c.what);
        unlink(d.at("g.bin").c_str());
        d.put("f.bin", "old content");
        chmod(d.at("f.bin").c_str(), 0644);
        if (c.twonames) {
            ASSERT_EQ(link(d.at("f.bin").c_str(), d.at("g.bin").c_str()), 0);
        }
        if (c.attr) {
            if (setxattr(d.at("f.bin").c_str(), "user.kelvor", "x", 1, 0) != 0) {
                ADD_FAILURE() << "the test folder takes no user attributes";
                continue;
            }
        }
        struct stat before, after;
        ASSERT_EQ(stat(d.at("f.bin").c_str(), &before), 0);
        fakesys::install();
        fakesys::fileerr[c.call] = c.err;
        EXPECT_EQ(replacefile(d.at("f.bin").c_str(), "new", 3, 0644), c.status);
        strings want = strings{"open DIR/f.bin"} + c.before;
        want = c.status ? want + strings{"fallocate 3"} : want + inplace("DIR/f.bin", 3);
        EXPECT_EQ(calls(), want);
        EXPECT_EQ(slurp(d.at("f.bin")), c.status ? "old content" : "new");
        ASSERT_EQ(stat(d.at("f.bin").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        std::set<std::string> names{"f.bin"};
        if (c.twonames) names.insert("g.bin");
        EXPECT_EQ(listing(d.path), names);
    }
}

}  // namespace
