// SPDX-License-Identifier: GPL-2.0-or-later
// The end hooks around a step that must end whole: a fatal signal that comes
// during it waits for its end, then runs the hooks (which a second signal
// does not cut short) and ends the process by itself.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/common.h"

namespace {

int report = -1;  // the child's pipe to the test

void put(const char *s) {
    ssize_t w = write(report, s, strlen(s));
    (void)w;
}

void hook() {
    put(endsignal() == SIGTERM ? "hook:TERM " : endsignal() == 0 ? "hook:exit " : "hook:? ");
    // A second signal while the hooks run waits for them.
    raise(SIGINT);
    put("whole ");
}

// Runs body in a child with the hook in place; what it reported, and how
// it ended.
std::pair<std::string, std::string> run(void (*body)()) {
    int p[2];
    if (pipe(p) != 0) return {"pipe", ""};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        report = p[1];
        endhook(hook);
        body();
        _exit(9);
    }
    close(p[1]);
    std::string got;
    char b[256];
    for (ssize_t k; (k = read(p[0], b, sizeof b)) > 0;) got.append(b, size_t(k));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    std::string how = WIFSIGNALED(st) ? "signal " + std::to_string(WTERMSIG(st)) : "exit " + std::to_string(WEXITSTATUS(st));
    return {got, how};
}

TEST(end, aSignalDuringAHeldStepEndsTheProcessWhenItIsOver) {
    auto [got, how] = run([] {
        endhold();
        raise(SIGTERM);
        put("held ");
        endhold();
        endgo();
        put("inner ");
        endgo();
        put("never ");
    });
    EXPECT_EQ(got, "held inner hook:TERM whole ");
    EXPECT_EQ(how, "signal " + std::to_string(SIGTERM));
}

TEST(end, aSignalOutsideAHeldStepEndsTheProcessAtOnce) {
    auto [got, how] = run([] {
        endhold();
        endgo();
        raise(SIGTERM);
        put("never ");
    });
    EXPECT_EQ(got, "hook:TERM whole ");
    EXPECT_EQ(how, "signal " + std::to_string(SIGTERM));
}

TEST(end, atExitNoSignal) {
    auto [got, how] = run([] { exit(3); });
    // The SIGINT a hook raises at exit comes after the hooks, and they do
    // not run again for it.
    EXPECT_EQ(got, "hook:exit whole ");
    EXPECT_EQ(how, "signal " + std::to_string(SIGINT));
}

}  // namespace
