// SPDX-License-Identifier: GPL-2.0-or-later
// A gang of boxes (--port with a list): the program runs once per box, on
// that box's port alone, each run putting its own box at rest whatever
// ends it; this run owns the console, the keyboard, the serial numbers and
// the log. Each box's run writes its lines to a pipe of its own and speaks
// to this one through a channel (member.cpp has the messages); this run
// shows each line with the box's port before it, as the line is complete,
// and on a terminal a status line per box with the line under way.
//
// A key pressed goes to every box, ending its wait for a chip; a fatal
// signal goes to every box, and this run ends by it once they all have
// ended at rest. A box whose run met a fatal error stops with its lines,
// and the others go on.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "front.h"
#include "platform.h"

namespace {

// One box of the gang and its run.
struct member {
    std::string spec, tag;  // its --port, and its port as the lines name it
    pid_t pid = -1;
    int out = -1, err = -1, chan = -1;  // its standard output and error, its channel
    std::string outpart, errpart;       // the line under way on each
    std::string pend;                   // the log line of its chip under way
    bool holds = false;                 // a serial number is out with its chip
    unsigned long long ser = 0;
    int chips = 0, passed = 0, failed = 0;
    int status = -1;                    // as waitpid gives it, -1 while it runs
};

// The gang's serial numbers: the next one not handed out, and those a
// failed chip gave back, the lowest first.
struct serials {
    unsigned long long next = 0, top = 0;
    bool over = false;  // next is past the last that fits
    std::set<unsigned long long> back;
};

// The gang's run: its boxes, its serial numbers, its console (a terminal
// with the status lines, and how many are on the screen now) and the
// gang's sequence number of the last log line.
struct gangrun {
    std::vector<member> ms;
    serials sr;
    bool term = false;
    int drawn = 0;
    long long seq = 0;
};

void out(const std::string &s) {
    fflush(stdout);
    writeall(STDOUT_FILENO, s.data(), s.size());
}

// The status lines off the screen, before a line is shown above them.
std::string unstatus(gangrun &g) {
    std::string s;
    if (g.drawn) s = "\r\033[" + std::to_string(g.drawn) + "A\033[J";
    g.drawn = 0;
    return s;
}

// The status lines, one per box: the line it is on.
std::string status(gangrun &g) {
    std::string s;
    int w = conwidth();
    for (const member &m : g.ms) {
        std::string t = m.tag + ": " + (m.status >= 0 ? "done." : m.outpart);
        // Never the last column: a line that wrapped would move the cursor.
        if (w > 1 && (int)t.size() > w - 1) t.resize(size_t(w - 1));
        s += t + "\033[K\n";
        g.drawn++;
    }
    return s;
}

// The n bytes at b that the box's run has written on its standard output
// or error (toerr), shown line by line with its port before each; part is
// the line under way there. What follows the last carriage return of a
// line is what it says in the end. Empty lines are left out.
void lines(gangrun &g, member &m, std::string &part, const char *b, size_t n, bool toerr) {
    std::string done;
    for (size_t k = 0; k < n; k++) {
        char c = b[k];
        if (c == '\r') {
            part.clear();
        } else if (c == '\n') {
            if (!part.empty()) done += m.tag + ": " + part + "\n";
            part.clear();
        } else {
            part += c;
        }
    }
    if (done.empty() && !g.term) return;
    std::string s = g.term ? unstatus(g) : "";
    if (toerr) {
        out(s);
        s.clear();
        fflush(stderr);
        writeall(STDERR_FILENO, done.data(), done.size());
    } else {
        s += done;
    }
    if (g.term) s += status(g);
    out(s);
}

void tell(member &m, const std::string &msg) {
    if (m.chan >= 0) send(m.chan, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A box's chip line into the log, with the gang's sequence number, as the
// lines come.
void logged(gangrun &g, const std::string &line) {
    if (line.empty() || !opt.log) return;
    std::string l = line;
    size_t k = l.rfind('}');
    if (k == std::string::npos) return;
    l.insert(k, ",\"gang\":" + std::to_string(++g.seq));
    if (l.back() != '\n') l += '\n';
    logput(l);
}

// A message of the box's run.
void heard(gangrun &g, member &m, const std::string &msg) {
    serials &sr = g.sr;
    if (msg == "ser") {
        unsigned long long v = 0;
        bool got = false;
        if (!sr.back.empty()) {
            v = *sr.back.begin();
            sr.back.erase(sr.back.begin());
            got = true;
        } else if (!sr.over) {
            v = sr.next;
            got = true;
            if (opt.serstep > sr.top - sr.next)
                sr.over = true;
            else
                sr.next += opt.serstep;
        }
        m.holds = got;
        m.ser = v;
        tell(m, got ? "ser " + std::to_string(v) : std::string("ser -"));
    } else if (msg == "pend") {
        m.pend.clear();
    } else if (msg.rfind("pend ", 0) == 0) {
        m.pend = msg.substr(5);
    } else if (msg.rfind("end ", 0) == 0 && msg.size() > 6) {
        bool ok = msg[4] == 'p';
        size_t sp = msg.find(' ', 6);
        std::string line = sp == std::string::npos ? "" : msg.substr(sp + 1);
        m.chips++;
        (ok ? m.passed : m.failed)++;
        if (m.holds && !ok) sr.back.insert(m.ser);
        m.holds = false;
        m.pend.clear();
        logged(g, line);
        tell(m, "ok");
    }
}

// Starts the box's run: the program again, on its port alone, with the
// channel and the box's tag in its environment (by which it names its
// record files for the box), its standard input empty, and a process
// group of its own, so that a key or a Ctrl-C at the terminal reaches this
// run alone, which hands it on.
bool start(member &m, const run &r, const sigset_t &mask) {
    int o[2], e[2], c[2];
    if (pipe2(o, O_CLOEXEC) != 0) return false;
    if (pipe2(e, O_CLOEXEC) != 0) return false;
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, c) != 0) return false;
    std::vector<std::string> words;
    bool plain = false;
    for (int k = 0; k < r.nline; k++) {
        std::string w = r.line[k];
        if (k > 0 && !plain && w == "--") plain = true;
        if (k > 0 && !plain && w.rfind("--port=", 0) == 0) w = "--port=" + m.spec;
        words.push_back(w);
    }
    std::string chan = std::to_string(3) + " " + logid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nul < 0 || dup2(nul, 0) < 0 || dup2(o[1], 1) < 0 || dup2(e[1], 2) < 0 || dup2(c[1], 3) < 0) _exit(127);
        // Kept over the exec, also one that dup2 found in its place already.
        for (int fd = 0; fd <= 3; fd++) fcntl(fd, F_SETFD, 0);
        setenv(gangchan, chan.c_str(), 1);
        setenv(gangport, m.tag.c_str(), 1);
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        execv("/proc/self/exe", argv.data());
        const char msg[] = "kelvor: cannot start the run of this box\n";
        if (write(2, msg, sizeof msg - 1) < 0) _exit(127);
        _exit(127);
    }
    close(o[1]);
    close(e[1]);
    close(c[1]);
    m.pid = pid;
    m.out = o[0];
    m.err = e[0];
    m.chan = c[0];
    return true;
}

// A box's run's status as the gang counts it: its exit status, where a
// run that a signal ended, but for the one handed on, met a fatal end.
int statusof(const member &m, int handed) {
    if (WIFSIGNALED(m.status)) return WTERMSIG(m.status) == handed ? exbad : exfatal;
    int s = WIFEXITED(m.status) ? WEXITSTATUS(m.status) : exfatal;
    return s == exok || s == exbad ? s : exfatal;
}

}  // namespace

int gangsize() {
    std::vector<boxport> l;
    return opt.gang && portlist(opt.gang, &l) ? (int)l.size() : 0;
}

int gang(run &r) {
    gangrun g;
    std::vector<member> &ms = g.ms;
    std::vector<boxport> l;
    portlist(opt.gang, &l);
    for (const boxport &b : l) {
        ms.emplace_back();
        ms.back().spec = b.spec;
        ms.back().tag = b.tag;
    }
    if (opt.serial) {
        g.sr.next = opt.serstart;
        g.sr.top = sertop();
    }
    g.term = conwidth() > 0;
    sigset_t fatal, mask;
    pfatals(&fatal);
    sigaddset(&fatal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &fatal, &mask);
    int sfd = signalfd(-1, &fatal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0) crash("Cannot start the gang: no signal descriptor.", exfatal);
    for (member &m : ms)
        if (!start(m, r, mask)) {
            char b[msgsize];
            snprintf(b, sizeof b, "Cannot start the run of the box on %s: %s.", m.tag.c_str(), strerror(errno));
            for (member &x : ms)
                if (x.pid > 0) kill(x.pid, SIGTERM);
            crash(b, exfatal);
        }
    kbstart();
    if (g.term) out(status(g));
    int handed = 0;  // the fatal signal handed on to the boxes
    for (;;) {
        std::vector<pollfd> p;
        std::vector<std::pair<member *, int>> who;
        for (member &m : ms)
            for (int *fd : {&m.out, &m.err, &m.chan})
                if (*fd >= 0) {
                    p.push_back({*fd, POLLIN, 0});
                    who.emplace_back(&m, fd == &m.out ? 0 : fd == &m.err ? 1 : 2);
                }
        bool running = std::any_of(ms.begin(), ms.end(), [](const member &m) { return m.status < 0; });
        if (p.empty() && !running) break;
        p.push_back({sfd, POLLIN, 0});
        poll(p.data(), p.size(), 20);
        for (size_t k = 0; k + 1 < p.size(); k++) {
            if (!p[k].revents) continue;
            member &m = *who[k].first;
            int kind = who[k].second;
            int &fd = kind == 0 ? m.out : kind == 1 ? m.err : m.chan;
            char b[65536];
            ssize_t n = kind == 2 ? recv(fd, b, sizeof b, MSG_DONTWAIT) : read(fd, b, sizeof b);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                close(fd);
                fd = -1;
                continue;
            }
            if (kind == 2)
                heard(g, m, std::string(b, size_t(n)));
            else
                lines(g, m, kind == 0 ? m.outpart : m.errpart, b, size_t(n), kind == 1);
        }
        signalfd_siginfo si;
        while (read(sfd, &si, sizeof si) == (ssize_t)sizeof si) {
            if ((int)si.ssi_signo == SIGCHLD) continue;
            if (!handed) handed = (int)si.ssi_signo;
            for (member &m : ms)
                if (m.status < 0) kill(m.pid, (int)si.ssi_signo);
        }
        for (member &m : ms) {
            if (m.status >= 0) continue;
            int st;
            if (waitpid(m.pid, &st, WNOHANG) == m.pid) {
                m.status = st;
                if (g.term) {
                    std::string t = unstatus(g);
                    out(t + status(g));
                }
            }
        }
        // A box whose run has ended and left nothing more to read: the
        // line of its chip under way, cut off, into the log, and its serial
        // number back for the other boxes.
        for (member &m : ms)
            if (m.status >= 0 && m.out < 0 && m.err < 0 && m.chan < 0) {
                logged(g, m.pend);
                m.pend.clear();
                if (m.holds) g.sr.back.insert(m.ser);
                m.holds = false;
            }
        // Keys go to every box.
        while (!handed && kbhit()) {
            int c = getch();
            for (member &m : ms) tell(m, "key " + std::to_string(c));
        }
    }
    kbend();
    std::string s = g.term ? unstatus(g) : "";
    // What a box left on a line of its own without its end.
    for (member &m : ms)
        for (std::string *part : {&m.outpart, &m.errpart})
            if (!part->empty()) s += m.tag + ": " + *part + "\n";
    out(s);
    hfree(r.bx.img);
    r.bx.img = nullptr;
    int done = 0, passed = 0, failed = 0;
    std::string stopped;
    for (const member &m : ms) {
        done += m.chips;
        passed += m.passed;
        failed += m.failed;
        if (statusof(m, handed) == exfatal) stopped += (stopped.empty() ? "" : ", ") + m.tag;
    }
    cprintf("\nGang of %d boxes: %d chip%s, %d passed, %d failed", (int)ms.size(), done, done == 1 ? "" : "s", passed,
            failed);
    if (!stopped.empty()) cprintf("; stopped on a fatal error: %s", stopped.c_str());
    cprintf(".\n");
    if (!handed) closing();
    fflush(stdout);
    if (handed) {
        // Ends by the signal as a run of one box does: the end hooks run.
        close(sfd);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, handed);
        raise(handed);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
    }
    // The worst of the boxes': a fatal end over a chip that failed over none.
    int st = exok;
    for (const member &m : ms) st = std::max(st, statusof(m, handed));
    return st;
}
