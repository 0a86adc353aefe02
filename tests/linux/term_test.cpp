// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal keyboard, on pseudo-terminals. Each case runs in a session
// of its own: a leader that holds the pseudo-terminal as its controlling
// terminal and runs the case as a job, in the foreground or the
// background, as a shell would. The test process stays out of the
// terminal code.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "common/common.h"
#include "support.h"

namespace {

// A safety net against a case that hangs, not a measure of speed.
constexpr int patiencems = 10000;

enum mode { foreground, background, noterminal };

struct job {
    int master = -1;   // the pseudo-terminal's master side
    int watch = -1;    // the slave side, opened by the test to look at it
    pid_t leader = -1;
    pid_t pid = -1;    // the job
    int tojob = -1;    // commands to the job, one byte each
    int fromjob = -1;  // reports of the job, one line each
    int ending = -1;   // the leader's line on how the job ended
};

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// One line from fd, or "timeout".
std::string line(int fd) {
    std::string s;
    char c;
    while (readable(fd, patiencems) && read(fd, &c, 1) == 1) {
        if (c == '\n') return s;
        s += c;
    }
    return "timeout";
}

void say(int fd, const std::string &s) {
    std::string l = s + "\n";
    ssize_t w = write(fd, l.data(), l.size());
    (void)w;
}

// Waits for one command byte from the test.
char heed(int fd) {
    char c = 0;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {
    }
    return c;
}

void tell(const job &j, char c) {
    ssize_t w = write(j.tojob, &c, 1);
    (void)w;
}

job start(mode m, const std::function<void(int in, int out)> &body) {
    // A job that died early must fail its case, not end the test process
    // when it is told something.
    signal(SIGPIPE, SIG_IGN);
    job j;
    int cmd[2], rep[2], end[2], go[2];
    if (pipe(cmd) || pipe(rep) || pipe(end) || pipe(go)) return j;
    std::string slave;
    if (m != noterminal) {
        j.master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(j.master);
        unlockpt(j.master);
        slave = ptsname(j.master);
        j.watch = open(slave.c_str(), O_RDWR | O_NOCTTY);
    }
    j.leader = fork();
    if (j.leader == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        close(cmd[1]);
        close(rep[0]);
        close(end[0]);
        setsid();
        int t = m != noterminal ? open(slave.c_str(), O_RDWR) : open("/dev/null", O_RDWR);
        dup2(t, 0);
        dup2(t, 1);
        dup2(t, 2);
        if (t > 2) close(t);
        if (j.master >= 0) close(j.master);
        if (j.watch >= 0) close(j.watch);
        // The leader outlives a hangup of the terminal, as a shell would.
        signal(SIGHUP, SIG_IGN);
        pid_t p = fork();
        if (p == 0) {
            close(end[1]);
            close(go[1]);
            setpgid(0, 0);
            signal(SIGHUP, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            char c;
            while (read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            close(go[0]);
            say(rep[1], std::to_string(getpid()));
            body(cmd[0], rep[1]);
            exit(0);
        }
        setpgid(p, p);
        if (m == foreground) tcsetpgrp(0, p);
        ssize_t w = write(go[1], "g", 1);
        (void)w;
        int st;
        while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(st))
            say(end[1], "exit " + std::to_string(WEXITSTATUS(st)));
        else
            say(end[1], "signal " + std::to_string(WTERMSIG(st)));
        _exit(0);
    }
    close(cmd[0]);
    close(rep[1]);
    close(end[1]);
    close(go[0]);
    close(go[1]);
    j.tojob = cmd[1];
    j.fromjob = rep[0];
    j.ending = end[0];
    j.pid = atoi(line(j.fromjob).c_str());
    return j;
}

// How the job ended; the leader is reaped, the pseudo-terminal stays open
// for a look at its settings.
std::string ended(job &j) {
    std::string e = line(j.ending);
    if (e == "timeout") {
        kill(j.pid, SIGKILL);
        kill(j.leader, SIGKILL);
    }
    int st;
    waitpid(j.leader, &st, 0);
    return e;
}

void drop(job &j) {
    for (int fd : {j.master, j.watch, j.tojob, j.fromjob, j.ending})
        if (fd >= 0) close(fd);
}

termios now(const job &j) {
    termios t{};
    tcgetattr(j.watch, &t);
    return t;
}

bool same(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && !memcmp(a.c_cc, b.c_cc, sizeof a.c_cc);
}

bool keyboardmode(const termios &t) {
    return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO) && (t.c_lflag & ISIG) && t.c_cc[VMIN] == 1;
}

// Settings of a user's own on the terminal, which must come back exactly.
termios mine(const job &j) {
    termios t = now(j);
    t.c_lflag &= ~ECHOCTL;
    t.c_cc[VERASE] = 8;
    t.c_cc[VMIN] = 4;
    tcsetattr(j.watch, TCSANOW, &t);
    return now(j);
}

// Waits until the terminal is (or is not) in the keyboard's mode.
bool becomes(const job &j, bool kb) {
    for (int i = 0; i < patiencems; i++) {
        if (keyboardmode(now(j)) == kb) return true;
        usleep(1000);
    }
    return false;
}

char state(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(f, s);
    size_t r = s.rfind(')');
    return r == std::string::npos || r + 2 >= s.size() ? '?' : s[r + 2];
}

bool stops(pid_t pid, bool stopped) {
    for (int i = 0; i < patiencems; i++) {
        if ((state(pid) == 'T') == stopped) return true;
        usleep(1000);
    }
    return false;
}

// A job that polls the keyboard when told 'p', ends the keyboard's hold
// when told 'b', and exits when told 'e' (status 0) or 'f' (status 15).
void polls(int in, int out) {
    for (;;) {
        char c = heed(in);
        if (c == 'p') {
            tkbhit();
            say(out, "polled");
        } else if (c == 'b') {
            tkbend();
            say(out, "ended");
        } else if (c == 'f') {
            exit(15);
        } else {
            exit(0);
        }
    }
}

void pollkb(job &j) {
    tell(j, 'p');
    EXPECT_EQ(line(j.fromjob), "polled");
}

struct ending {
    std::string name;
    char cmd;  // told to the job; 0: the signal is sent
    int sig;
    std::string want;
};

// Exit, a fatal error, and every signal that ends a run.
std::vector<ending> endings() {
    std::vector<ending> v = {{"exit 0", 'e', 0, "exit 0"}, {"exit 15", 'f', 0, "exit 15"}};
    for (const namedsig &s : endsignals()) v.push_back({"SIG" + s.name, 0, s.sig, "signal " + std::to_string(s.sig)});
    return v;
}

TEST(term, restoredOnEveryEnd) {
    for (const ending &e : endings()) {
        job j = start(foreground, polls);
        termios before = mine(j);
        pollkb(j);
        EXPECT_TRUE(keyboardmode(now(j))) << e.name;
        if (e.cmd)
            tell(j, e.cmd);
        else
            kill(j.pid, e.sig);
        EXPECT_EQ(ended(j), e.want) << e.name << ": the job ends as it would have";
        EXPECT_TRUE(same(now(j), before)) << e.name;
        drop(j);
    }
}

TEST(term, endedHoldAndTakenAgain) {
    job j = start(foreground, polls);
    termios before = mine(j);
    pollkb(j);
    tell(j, 'b');
    EXPECT_EQ(line(j.fromjob), "ended");
    EXPECT_TRUE(same(now(j), before));
    pollkb(j);
    EXPECT_TRUE(keyboardmode(now(j)));
    tell(j, 'e');
    EXPECT_EQ(ended(j), "exit 0");
    EXPECT_TRUE(same(now(j), before));
    drop(j);
}

int ignoredsig = 0;

// One the process was started with ignored, of those handled since long and
// of those added later: the system's and a real-time one.
TEST(term, ignoredSignalStaysIgnored) {
    for (int sig : {SIGHUP, SIGPWR, SIGSYS, SIGRTMIN + 1, SIGRTMAX}) {
        SCOPED_TRACE(sig);
        ignoredsig = sig;
        job j = start(foreground, [](int in, int out) {
            signal(ignoredsig, SIG_IGN);
            polls(in, out);
        });
        termios before = now(j);
        pollkb(j);
        kill(j.pid, sig);
        pollkb(j);
        tell(j, 'e');
        EXPECT_EQ(ended(j), "exit 0");
        EXPECT_TRUE(same(now(j), before));
        drop(j);
    }
}

TEST(term, stopGivesTheTerminalBack) {
    job j = start(foreground, polls);
    termios before = mine(j);
    pollkb(j);
    kill(j.pid, SIGTSTP);
    EXPECT_TRUE(stops(j.pid, true));
    EXPECT_TRUE(same(now(j), before)) << "while stopped";
    kill(j.pid, SIGCONT);
    EXPECT_TRUE(stops(j.pid, false));
    EXPECT_TRUE(becomes(j, true)) << "going on in the foreground";
    pollkb(j);
    tell(j, 'e');
    EXPECT_EQ(ended(j), "exit 0");
    EXPECT_TRUE(same(now(j), before));
    drop(j);
}

// ---- keys

// A job that polls when told 'p' and, when told 'k', waits for a key and then reads keys as the
// chip wait does, while one is waiting, and reports their codes.
void reads(int in, int out) {
    heed(in);
    tkbhit();
    say(out, "polled");
    heed(in);
    for (int i = 0; i < patiencems && !tkbhit(); i++) usleep(1000);
    std::string codes;
    while (tkbhit()) (codes += codes.empty() ? "" : " ") += std::to_string(tgetch());
    say(out, codes);
    heed(in);
    exit(0);
}

struct typed {
    const char *name;
    std::string bytes;
    const char *codes;
};

const typed typing[] = {
    {"a letter", "a", "97"},
    {"two letters", "ab", "97 98"},
    {"a byte above 7Fh", "\xE9", "233"},
    {"Ctrl-D", "\x04", "4"},
    {"arrow up", "\033[A", "27"},
    {"arrow up, application mode", "\033OA", "27"},
    {"F1", "\033OP", "27"},
    {"F5", "\033[15~", "27"},
    {"F1 on the Linux console", "\033[[A", "27"},
    {"Ctrl-right", "\033[1;5C", "27"},
    {"Alt-x", "\033x", "27"},
    {"Alt-arrow", "\033\033[A", "27"},
    {"arrow then a letter", "\033[Bq", "27 113"},
    {"two arrows", "\033[A\033[B", "27 27"},
};

TEST(term, keys) {
    for (const typed &t : typing) {
        job j = start(foreground, reads);
        termios before = now(j);
        pollkb(j);
        ASSERT_EQ(write(j.master, t.bytes.data(), t.bytes.size()), (ssize_t)t.bytes.size());
        tell(j, 'k');
        EXPECT_EQ(line(j.fromjob), t.codes) << t.name;
        EXPECT_FALSE(readable(j.master, 0)) << t.name << ": nothing echoed";
        tell(j, 'e');
        EXPECT_EQ(ended(j), "exit 0") << t.name;
        EXPECT_TRUE(same(now(j), before)) << t.name;
        drop(j);
    }
}

struct seq {
    const char *bytes;
    bool more;
};

const seq seqs[] = {
    {"\033", true},        {"\033[", true},      {"\033[1", true},       {"\033[1;", true},
    {"\033[1;5", true},    {"\033[1;5C", false}, {"\033[A", false},      {"\033[15~", false},
    {"\033O", true},       {"\033OP", false},    {"\033[[", true},       {"\033[[A", false},
    {"\033x", false},      {"\033\033", true},  {"\033\033[", true},   {"\033\033[A", false},
    {"\033[?", true},      {"\033[ ", true},     {"\033[\x01", false},
};

TEST(term, escapeSequenceLength) {
    for (const seq &q : seqs) {
        const unsigned char *s = (const unsigned char *)q.bytes;
        EXPECT_EQ(tescgoeson(s, (int)strlen(q.bytes)), q.more) << q.bytes + 1;
    }
}

TEST(term, noTerminalNoKey) {
    job j = start(noterminal, [](int, int out) {
        int h = tkbhit();
        int c = tgetch();
        say(out, std::to_string(h) + " " + std::to_string(c));
    });
    EXPECT_EQ(line(j.fromjob), "0 0");
    EXPECT_EQ(ended(j), "exit 0");
    drop(j);
}

TEST(term, backgroundLeavesTheTerminalAlone) {
    job j = start(background, [](int in, int out) {
        heed(in);
        int h = tkbhit();
        int c = tgetch();
        say(out, std::to_string(h) + " " + std::to_string(c));
        heed(in);
    });
    termios before = now(j);
    ASSERT_EQ(write(j.master, "a", 1), 1);
    tell(j, 'k');
    EXPECT_EQ(line(j.fromjob), "0 0");
    EXPECT_TRUE(same(now(j), before));
    tell(j, 'e');
    EXPECT_EQ(ended(j), "exit 0") << "not stopped for touching the terminal";
    drop(j);
}

TEST(term, hangupEndsTheKeys) {
    job j = start(foreground, [](int in, int out) {
        signal(SIGHUP, SIG_IGN);
        heed(in);
        tkbhit();
        say(out, "polled");
        heed(in);
        int a = tkbhit();
        int b = tkbhit();
        int c = tgetch();
        say(out, std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    });
    pollkb(j);
    close(j.master);
    j.master = -1;
    tell(j, 'h');
    EXPECT_EQ(line(j.fromjob), "0 0 0");
    EXPECT_EQ(ended(j), "exit 0");
    drop(j);
}

// ---- line erase

TEST(term, clreolOnlyOnATerminal) {
    for (bool tty : {true, false}) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        job j = start(foreground, [&](int, int) {
            if (!tty) dup2(p[1], STDOUT_FILENO);
            close(p[1]);
            close(p[0]);
            tclreol();
            fflush(stdout);
        });
        close(p[1]);
        EXPECT_EQ(ended(j), "exit 0");
        std::string got;
        char b[64];
        int from = tty ? j.master : p[0];
        while (readable(from, tty ? 200 : patiencems)) {
            ssize_t n = read(from, b, sizeof b);
            if (n <= 0) break;
            got.append(b, (size_t)n);
        }
        close(p[0]);
        EXPECT_EQ(got, tty ? "\033[K" : "") << (tty ? "terminal" : "pipe");
        drop(j);
    }
}

}  // namespace
