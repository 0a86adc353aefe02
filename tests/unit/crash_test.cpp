// SPDX-License-Identifier: GPL-2.0-or-later
// Fatal exits: the frame, the closing line, the status, the buffer release.
#include <gtest/gtest.h>

#include "fake.h"
#include "kelvor.h"
#include "platform.h"

namespace {

using fake::fatal;

// Expects a message without its own newline: for "x" the two newlines after it end its line and
// leave one empty line before the closing line.
std::string framed(const std::string &m) {
    return "\u00bbCrshMsg\u00bb " + m + "\n\n\u25a0 Terminated.\n\n";
}

// Codes 5, -1 and 1000 pin the fallback text on both sides of the table; code 0 is the one row
// that ends with status 1.
TEST(Crash, CodeTable) {
    struct {
        int code;
        const char *msg;
        int status;
    } t[] = {
        {0, "Normal exit.", 1},
        {1, "Memory allocation error. (heh, something like not enough memory.)", 15},
        {2, "Interrupted by user.", 15},
        {3, "Math error.", 15},
        {4, "Feature error.", 15},
        {5, "Unknown error.", 15},
        {-1, "Unknown error.", 15},
        {1000, "Unknown error.", 15},
    };
    for (auto &c : t) {
        fake::ending e = fatal([&] { crash(c.code); });
        EXPECT_EQ(e.out, framed(c.msg)) << c.code;
        EXPECT_EQ(e.status, c.status) << c.code;
    }
}

TEST(Crash, MessageWithOwnNewlineLeavesTwoEmptyLines) {
    fake::ending e = fatal([] { crash("Cannot open file.\n", 15); });
    EXPECT_EQ(e.out, "\u00bbCrshMsg\u00bb Cannot open file.\n\n\n\u25a0 Terminated.\n\n");
    EXPECT_EQ(e.status, 15);
}

TEST(Crash, ReleasesTheImageBuffer) {
    box bx;
    // crash() takes no box, so this global is how it reaches the buffer.
    endbox = &bx;
    bx.img = halloc(bx.size());
    // Without this check a failed allocation would pass the null test below as a release.
    ASSERT_NE(bx.img, nullptr);
    fake::ending e = fatal([] { crash(2); });
    EXPECT_EQ(bx.img, nullptr);
    EXPECT_EQ(e.status, 15);
    // Before any allocation there is nothing to release.
    e = fatal([] { crash("x", 15); });
    EXPECT_EQ(e.out, framed("x"));
    // bx is a local, so the global must not keep its address after the test.
    endbox = nullptr;
}

}  // namespace
