// SPDX-License-Identifier: GPL-2.0-or-later
// The trace of the Linux platform (KELVOR_TRACE): every port access with its
// time, written at every end of the process, on the recording stand-in for
// the system calls and its clock of 1 us a look.
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>

#include "fakesys.h"
#include "linux.h"
#include "platform.h"
#include "sys.h"

using fakesys::pin;
using fakesys::pout;

namespace {

struct tracing : ::testing::Test {
    std::unique_ptr<proctree> tree;
    tmpdir dir;
    void SetUp() override {
        fakesys::install();
        tree = std::make_unique<proctree>(std::vector<std::string>{"888\n"});
        procroot = tree->path.c_str();
    }
    void TearDown() override { fakesys::uninstall(); }
};

void accesses(const std::string &path) {
    if (!traceopen(path.c_str())) exit(99);
    fakesys::regs[0x379] = 0xDF;
    pout(0x37A, 2);
    pout(0x378, 5);
    for (int k = 0; k < 3; k++) pin(0x379);
    fakesys::regs[0x379] = 0x5F;
    pin(0x379);  // another value
    traceio(true, 0x37A, 0);  // another register
    pin(0x379);
    pin(0x379);
    pout(0x378, 5);  // a write between
    pin(0x379);
}

TEST_F(tracing, everyAccessWrittenAtEveryEnd) {
    for (const fakesys::ending &e : fakesys::endings) {
        std::string path = dir.at(std::string("t-") + e.name);
        int st;
        std::string log = fakesys::inchild(
            [&] {
                accesses(path);
                fakesys::endby(e);
            },
            &st);
        EXPECT_TRUE(fakesys::endedby(st, e)) << e.name << ": dies of its signal, or exits with its status";
        EXPECT_EQ(slurp(path), "1000 o 37a 02\n2000 o 378 05\n3000 i 379 df *3\n6000 i 379 5f\n7000 i 37a 00\n"
                               "8000 i 379 5f *2\n10000 o 378 05\n11000 i 379 5f\n")
            << e.name;
        // The port is released and the trace closed.
        EXPECT_NE(log.find("ioctl 10 PPRELEASE\n"), std::string::npos) << e.name << log;
        EXPECT_NE(log.find("close file\n"), std::string::npos) << e.name << log;
    }
}

TEST_F(tracing, fileThatCannotBeCreated) {
    struct {
        std::string path;
        int err;  // made to fail so by the fake, 0: by the system
        const char *why;
    } rows[] = {
        {dir.at("no/such/folder/t"), 0, "No such file or directory"},
        {dir.at("t"), EACCES, "Permission denied"},
    };
    for (auto &w : rows) {
        fakesys::install();
        if (w.err) fakesys::openerr[w.path] = w.err;
        EXPECT_FALSE(traceopen(w.path.c_str())) << w.path;
        ASSERT_EQ(fakesys::said.size(), 1u) << w.path;
        EXPECT_EQ(fakesys::said[0], "kelvor: KELVOR_TRACE: cannot write " + w.path + ": " + w.why);
        pout(0x378, 1);  // not recorded: nothing is open
    }
}

// A set-user-ID install creates the trace with the rights of the user only.
TEST_F(tracing, createdAfterThePrivilegesAreGivenUp) {
    std::string path = dir.at("t");
    int st;
    std::string log = fakesys::inchild(
        [&] {
            fakesys::uid[1] = fakesys::uid[2] = 0;
            setenv("KELVOR_TRACE", path.c_str(), 1);
            pinit(0, nullptr);
        },
        &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << log;
    size_t drop = log.find("setresuid 1000 1000 1000\n"), open = log.find("open " + path + "\n");
    ASSERT_NE(drop, std::string::npos) << log;
    ASSERT_NE(open, std::string::npos) << log;
    EXPECT_LT(drop, open) << log;
    EXPECT_EQ(slurp(path), "");
}

}  // namespace
