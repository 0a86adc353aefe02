// SPDX-License-Identifier: GPL-2.0-or-later
// Runs of kelvor-sim as a user has them: on a pseudo-terminal of a given
// size (the progress bar, a resize, keys typed ahead), in a pipe (texts as
// they are printed) and on the real clock stopped and continued.
//
// A small screen model stands for the terminal: it takes the bytes the run
// wrote and keeps what a terminal that does not re-wrap its lines would
// show. A run with the bar must leave the same screen as the same run with
// standard error elsewhere, which has no bar.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// A safety net against a run that hangs, not a measure of speed.
constexpr int patiencems = 20000;

long long nowms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// ---- the screen

struct screen {
    int w;
    std::vector<std::u32string> rows{U""};
    int x = 0, y = 0;
    bool pend = false;  // the last column written: the next character wraps
    bool autowrap = true;
    int wraps = 0;
    std::string esc;    // an escape sequence under way
    unsigned cp = 0;
    int more = 0;       // UTF-8 continuation bytes still to come
    explicit screen(int width) : w(width) {}

    std::vector<bool> cont{false};  // a row that a wrap began
    std::u32string &row() {
        while ((int)rows.size() <= y) rows.push_back(U""), cont.push_back(false);
        return rows[y];
    }
    void put(char32_t c) {
        if (pend) {
            x = 0;
            y++;
            pend = false;
            wraps++;
            row();
            cont[y] = true;
        }
        std::u32string &r = row();
        if ((int)r.size() <= x) r.resize(x + 1, U' ');
        r[x] = c;
        if (x == w - 1)
            pend = autowrap;
        else
            x++;
    }
    void control(const std::string &s) {
        char f = s.back();
        int n = atoi(s.c_str() + 1);
        if (f == 'C') {
            x = std::min(x + std::max(n, 1), w - 1);
        } else if (s == "[?7l" || s == "[?7h") {
            autowrap = f == 'h';
        } else if (f == 'K') {
            std::u32string &r = row();
            if ((int)r.size() > x) r.resize(x);
        } else {
            ADD_FAILURE() << "escape sequence the screen does not know: ESC" << s;
        }
        pend = false;
    }
    void feed(const std::string &b) {
        for (unsigned char c : b) {
            if (!esc.empty()) {
                esc += char(c);
                if (esc.size() == 2 && c != '[') {
                    ADD_FAILURE() << "escape ESC " << c;
                    esc.clear();
                } else if (esc.size() > 2 && c >= 0x40) {
                    control(esc.substr(1));
                    esc.clear();
                }
            } else if (more > 0) {
                cp = cp << 6 | (c & 0x3F);
                if (--more == 0) put(cp);
            } else if (c == 27) {
                esc = "\033";
            } else if (c == '\r') {
                x = 0;
                pend = false;
            } else if (c == '\n') {
                y++;
                pend = false;
            } else if (c >= 0xC0) {
                more = c >= 0xE0 ? 2 : 1;
                cp = c & (c >= 0xE0 ? 0x0F : 0x1F);
            } else if (c >= 0x20) {
                put(c);
            }
        }
    }
    // A narrower or wider terminal that cuts its lines and keeps them so.
    void resize(int nw) {
        for (auto &r : rows)
            if ((int)r.size() > nw) r.resize(nw);
        w = nw;
        x = std::min(x, w - 1);
        pend = false;
    }
    // The lines, trailing blanks and empty lines at the end left out, and
    // the lines of the diagnostics on timing (on a busy machine) with the
    // rows they wrapped into.
    std::string text() const {
        std::string o;
        bool skip = false;
        for (size_t k = 0; k < rows.size(); k++) {
            std::u32string r = rows[k];
            while (!r.empty() && r.back() == U' ') r.pop_back();
            std::string l;
            for (char32_t c : r) l += c < 0x80 ? char(c) : '?';
            skip = l.rfind("kelvor", 0) == 0 || (skip && cont[k]);
            if (skip) continue;
            o += l + "\n";
        }
        while (o.size() >= 2 && o.substr(o.size() - 2) == "\n\n") o.pop_back();
        return o;
    }
};

// ---- runs

struct run {
    pid_t pid = -1;
    int master = -1;       // the pseudo-terminal, when the run has one
    int out = -1;          // its standard output, when that is a pipe
    std::string tty, pipe;  // what came from each
    int status = -1;
};

std::vector<std::string> environment(const std::vector<std::string> &extra) {
    std::vector<std::string> e{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TERM=xterm"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

[[noreturn]] void execsim(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<char *> a{(char *)KELVOR_SIM_BIN}, e;
    for (auto &s : args) a.push_back((char *)s.c_str());
    a.push_back(nullptr);
    for (auto &s : env) e.push_back((char *)s.c_str());
    e.push_back(nullptr);
    execve(KELVOR_SIM_BIN, a.data(), e.data());
    _exit(127);
}

enum where { ontty, topipe, tonull };

// Starts kelvor-sim in dir on a pseudo-terminal of cols columns (0: a size
// the terminal does not know), standard output and standard error each on
// it, in a pipe or on /dev/null. typed goes to the terminal before the
// program starts.
run start(const std::string &dir, const std::vector<std::string> &args, const std::vector<std::string> &env,
          int cols, where out = ontty, where err = ontty, const std::string &typed = "") {
    run r;
    int p[2] = {-1, -1};
    if ((out == topipe || err == topipe) && ::pipe(p) != 0) return r;
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = (unsigned short)cols;
    r.pid = forkpty(&r.master, nullptr, nullptr, &ws);
    if (r.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_WRONLY);
        if (out == topipe) dup2(p[1], 1);
        if (out == tonull) dup2(null, 1);
        if (err == tonull) dup2(null, 2);
        if (err == topipe) dup2(p[1], 2);
        if (p[0] >= 0) close(p[0]), close(p[1]);
        // The program starts once what is typed ahead (a whole line) has
        // reached the terminal: it is typed before the run, however late
        // the test gets to type it.
        if (!typed.empty()) {
            pollfd in{0, POLLIN, 0};
            poll(&in, 1, patiencems);
        }
        execsim(args, environment(env));
    }
    if (p[1] >= 0) close(p[1]);
    r.out = p[0];
    if (!typed.empty() && write(r.master, typed.data(), typed.size()) != (ssize_t)typed.size())
        ADD_FAILURE() << "cannot type ahead";
    return r;
}

// Reads what is there (waiting up to ms for something) into the run's
// texts; false when both ends are closed.
bool pump(run &r, int ms) {
    pollfd f[2] = {{r.master, POLLIN, 0}, {r.out, POLLIN, 0}};
    if (poll(f, 2, ms) <= 0) return true;
    for (int k = 0; k < 2; k++) {
        if (f[k].fd < 0) continue;
        if (!(f[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char b[4096];
        ssize_t n = read(f[k].fd, b, sizeof b);
        if (n > 0) {
            (k ? r.pipe : r.tty).append(b, (size_t)n);
        } else {
            close(f[k].fd);
            (k ? r.out : r.master) = -1;
        }
    }
    return r.master >= 0 || r.out >= 0;
}

// Pumps until text shows on the terminal or in the pipe; false on timeout.
bool until(run &r, const std::string &text) {
    for (long long end = nowms() + patiencems; nowms() < end;) {
        if (r.tty.find(text) != std::string::npos || r.pipe.find(text) != std::string::npos) return true;
        if (!pump(r, 50)) break;
    }
    return r.tty.find(text) != std::string::npos || r.pipe.find(text) != std::string::npos;
}

// Pumps to the end of the run and returns its exit status.
int finish(run &r) {
    for (long long end = nowms() + patiencems; nowms() < end && (r.master >= 0 || r.out >= 0);) pump(r, 50);
    if (r.master >= 0 || r.out >= 0) kill(r.pid, SIGKILL);
    int st = 0;
    waitpid(r.pid, &st, 0);
    if (r.master >= 0) close(r.master);
    if (r.out >= 0) close(r.out);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r.status;
}

bool running(const run &r) {
    int st;
    return waitpid(r.pid, &st, WNOHANG) == 0;
}

// A chip to program: the scenario, an erased chip image and a file of
// random bytes (no FFh, so every byte is programmed).
struct bench {
    tmpdir dir;
    explicit bench(const std::string &scenario) {
        dir.put("s.ini", scenario);
        std::string fw;
        for (int i = 0; i < 2048; i++) fw += char((i * 37 + 11) % 255);
        dir.put("fw.bin", fw);
    }
    std::vector<std::string> env() const { return {"KELVOR_SIM=" + dir.at("s.ini")}; }
};

const char *virtualchip = "clock = virtual\nimage = chip.bin\n";
// On the real clock, with a short byte write time: a write of half a second.
const char *realchip = "clock = real\nimage = chip.bin\nwrite_time_us = 100\n";

bool hasbar(const std::string &s) { return s.find("%") != std::string::npos; }

// The write step's text takes 43 columns; its bar is drawn from there.
const std::string writebar = "\r\033[43C\033[?7l";
bool haswritebar(const std::string &s) { return s.find(writebar) != std::string::npos; }

// ---- the progress bar

struct barcase {
    const char *name;
    int cols;         // the terminal's width, 0 unknown
    const char *env;  // COLUMNS=..., or ""
    bool bar;         // whether the write step shows a bar
};

const barcase barcases[] = {
    {"80 columns", 80, "", true},
    {"60 columns", 60, "", true},
    {"10 columns left", 53, "", true},
    {"9 columns left", 52, "", false},
    {"narrower than the text", 30, "", false},
    {"width from COLUMNS", 0, "COLUMNS=70", true},
    {"COLUMNS too narrow", 0, "COLUMNS=50", false},
    {"no width known", 0, "", false},
    {"COLUMNS not a number", 0, "COLUMNS=wide", false},
};

TEST(Bar, SizedToTheColumnsLeftAndErasedWithoutATrace) {
    for (const barcase &c : barcases) {
        bench b(virtualchip);
        std::vector<std::string> env = b.env();
        if (*c.env) env.push_back(c.env);
        int cols = c.cols ? c.cols : 100;  // the screen of a terminal that does not tell its width
        run with = start(b.dir.path, {"cwv", "fw.bin"}, env, c.cols);
        EXPECT_EQ(finish(with), 0) << c.name;
        // The same run, its standard error elsewhere: the screen as it must be.
        run without = start(b.dir.path, {"cwv", "fw.bin"}, env, c.cols, ontty, tonull);
        EXPECT_EQ(finish(without), 0) << c.name;
        EXPECT_EQ(haswritebar(with.tty), c.bar) << c.name;
        EXPECT_FALSE(hasbar(without.tty)) << c.name;
        screen a(cols), z(cols);
        a.feed(with.tty);
        z.feed(without.tty);
        EXPECT_EQ(a.text(), z.text()) << c.name;
        EXPECT_EQ(a.wraps, z.wraps) << c.name << ": the bar wrapped";
        EXPECT_NE(z.text().find("Verifying data ... succesful.\n"), std::string::npos) << c.name;
        // Each drawing stays short of the last column.
        if (c.bar) {
            size_t k = 0;
            int most = 0;
            while ((k = with.tty.find(writebar, k)) != std::string::npos) {
                k += writebar.size();
                size_t e = with.tty.find('\033', k);
                most = std::max(most, int(e - k));
            }
            EXPECT_GT(most, 0) << c.name;
            EXPECT_LE(43 + most, (c.cols ? c.cols : 70) - 1) << c.name;
        }
    }
}

// stdout in a pipe (| tee) or stderr elsewhere: not the same terminal, no bar.
TEST(Bar, OnlyWhenStdoutAndStderrAreTheSameTerminal) {
    struct {
        const char *name;
        where out, err;
    } t[] = {{"stdout in a pipe", topipe, ontty}, {"stderr in a pipe", ontty, topipe}};
    for (auto &c : t) {
        bench b(virtualchip);
        run r = start(b.dir.path, {"cw", "fw.bin"}, b.env(), 80, c.out, c.err);
        EXPECT_EQ(finish(r), 0) << c.name;
        EXPECT_FALSE(hasbar(r.tty)) << c.name;
        EXPECT_FALSE(hasbar(r.pipe)) << c.name;
        if (c.out == topipe) {
            EXPECT_EQ(r.tty.find('\033'), std::string::npos) << c.name;
            EXPECT_EQ(r.pipe.find('\033'), std::string::npos) << c.name;
        }
        EXPECT_NE((c.out == topipe ? r.pipe : r.tty).find("successful (verified)."), std::string::npos) << c.name;
    }
}

// A resize in the middle of the write: the next drawing takes the new width,
// and the erase leaves the screen as the run without a bar leaves it.
TEST(Bar, ErasedAfterAResize) {
    struct {
        int from, to;
    } t[] = {{80, 120}, {120, 80}, {80, 60}, {80, 45}};
    for (auto &c : t) {
        std::string name = std::to_string(c.from) + " to " + std::to_string(c.to);
        bench b(realchip);
        std::string screens[2];
        for (int k = 0; k < 2; k++) {
            run r = start(b.dir.path, {"cw", "fw.bin"}, b.env(), c.from, ontty, k ? tonull : ontty);
            screen s(c.from);
            ASSERT_TRUE(until(r, "Writing to chip")) << name;
            s.feed(r.tty);
            size_t fed = r.tty.size();
            winsize ws{};
            ws.ws_row = 40;
            ws.ws_col = (unsigned short)c.to;
            ioctl(r.master, TIOCSWINSZ, &ws);
            s.resize(c.to);
            EXPECT_TRUE(running(r)) << name << ": the write was over before the resize";
            EXPECT_EQ(finish(r), 0) << name;
            s.feed(r.tty.substr(fed));
            screens[k] = s.text();
            if (k == 0 && c.to >= 53) {
                EXPECT_TRUE(haswritebar(r.tty.substr(fed))) << name << ": a bar after the resize";
            }
        }
        EXPECT_EQ(screens[0], screens[1]) << name;
    }
}

// ---- keys typed ahead

TEST(Keys, TypedAheadAreDropped) {
    bench b("clock = real\nchip = none\n");
    run r = start(b.dir.path, {"c"}, b.env(), 80, ontty, ontty, "\r");
    ASSERT_TRUE(until(r, "Please, insert 89C2051")) << r.tty;
    // The chip wait goes on past several polls of the keyboard.
    for (long long end = nowms() + 400; nowms() < end;) pump(r, 50);
    EXPECT_TRUE(running(r)) << r.tty;
    EXPECT_EQ(r.tty.find("Interrupted"), std::string::npos);
    // A key pressed in the wait still ends it.
    ASSERT_EQ(write(r.master, "x", 1), 1);
    EXPECT_EQ(finish(r), 15);
    EXPECT_NE(r.tty.find("Interrupted by user."), std::string::npos) << r.tty;
}

// A key pressed at once in the chip wait, while its first pass pauses before
// the first poll of the keyboard, ends the run.
TEST(Keys, PressedAtOnceEndsTheWait) {
    bench b("clock = real\nchip = none\n");
    run r = start(b.dir.path, {"c"}, b.env(), 80);
    ASSERT_TRUE(until(r, "Please, insert 89C2051")) << r.tty;
    usleep(10000);
    ASSERT_EQ(write(r.master, "x", 1), 1);
    EXPECT_EQ(finish(r), 15) << r.tty;
    EXPECT_NE(r.tty.find("Please, insert 89C2051 ... \r\n"), std::string::npos) << r.tty;
    EXPECT_NE(r.tty.find("Interrupted by user."), std::string::npos) << r.tty;
}

// ---- texts in a pipe

TEST(Pipe, TextsArriveAsTheyArePrinted) {
    bench b("clock = real\nchip = none\n");
    run r = start(b.dir.path, {"c"}, b.env(), 80, topipe, ontty);
    EXPECT_TRUE(until(r, "Please, insert 89C2051")) << "the pipe got: " << r.pipe;
    // The chip wait prints its line every 100 ms; held in a buffer, the
    // texts would come dozens of lines at once.
    int lines = 0;
    for (size_t k = 0; (k = r.pipe.find("Please, insert", k)) != std::string::npos; k++) lines++;
    EXPECT_LE(lines, 5) << r.pipe;
    EXPECT_TRUE(running(r));
    kill(r.pid, SIGKILL);
    finish(r);
    EXPECT_NE(r.pipe.find("Looking for paralel ports ... LPT1(378).\n"), std::string::npos) << r.pipe;
}

// ---- stopped in the ready wait

// SIGSTOP for half a second, a few times in the write: the ready wait finds
// the chip ready when the process goes on, and no byte fails.
TEST(Clock, StoppedAndContinuedInTheWrite) {
    bench b("clock = real\nimage = chip.bin\n");
    run r = start(b.dir.path, {"cw", "fw.bin"}, b.env(), 80, topipe, tonull);
    ASSERT_TRUE(until(r, "Writing to chip")) << r.pipe;
    for (int k = 0; k < 3; k++) {
        for (long long end = nowms() + 150; nowms() < end;) pump(r, 20);
        kill(r.pid, SIGSTOP);
        usleep(500000);
        kill(r.pid, SIGCONT);
    }
    EXPECT_EQ(finish(r), 0);
    EXPECT_NE(r.pipe.find("Writing to chip (lockbits 1=off 2=off) ... successful (verified).\n"), std::string::npos)
        << r.pipe;
}

}  // namespace
