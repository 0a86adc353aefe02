// SPDX-License-Identifier: GPL-2.0-or-later
// One box of a gang: the run that the gang's run started for it, on its
// port alone. Its lines go to the gang through its standard output and
// error, which the gang reads; the keys, the serial numbers and the log go
// through a channel, a socket of datagrams:
//
//   to the gang    "ser"                  the next serial number, please
//                  "pend LINE"            the log line of the chip under
//                                         way, should the run end now ("pend"
//                                         alone: none)
//                  "end V SER LINE"       the chip is done: V p (passed) or
//                                         f, SER its serial or -, LINE its
//                                         log line (may be empty)
//   from the gang  "ser N" or "ser -"     the serial number, or none left
//                  "ok"                   the chip's line is in the log
//                  "key C"                a key pressed, code C
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front.h"
#include "platform.h"

namespace {

int chan = -1;
std::string tag;
std::deque<int> keys;

// A message from the gang, waiting for one when block; the keys among
// them queued. "" when none came (or the gang is gone: then *gone).
std::string take(bool block, bool *gone) {
    *gone = false;
    char b[256];
    for (;;) {
        ssize_t n = recv(chan, b, sizeof b, block ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "";
        if (n <= 0) {
            *gone = true;
            return "";
        }
        std::string m(b, size_t(n));
        if (m.rfind("key ", 0) == 0) {
            keys.push_back(atoi(m.c_str() + 4));
            continue;
        }
        return m;
    }
}

[[noreturn]] void lost() { crash("The gang's run has ended: this box stops here.", exfatal); }

void say(const std::string &m) {
    for (;;) {
        ssize_t n = send(chan, m.data(), m.size(), MSG_NOSIGNAL);
        if (n >= 0) return;
        if (errno != EINTR) lost();
    }
}

// The gang's answer of the kind asked for; keys meanwhile are queued.
std::string answer(const char *kind) {
    size_t n = strlen(kind);
    for (;;) {
        bool gone;
        std::string m = take(true, &gone);
        if (gone) lost();
        if (m.compare(0, n, kind) == 0) return m;
    }
}

}  // namespace

void memberinit() {
    const char *c = getenv(gangchan), *t = getenv(gangport);
    if (!c || !*c || !t || !*t) return;
    char *e;
    long fd = strtol(c, &e, 10);
    struct stat st;
    // Only a socket that the gang's run handed down: a stray variable is
    // no channel.
    if (*e != ' ' && *e) return;
    if (fd < 3 || fd > 1000 || fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    chan = int(fd);
    tag = t;
    // The gang shows what this run prints as it comes, a piece of a line too.
    setvbuf(stdout, nullptr, _IONBF, 0);
    logjoin(*e ? e + 1 : "");
}

bool ganged() { return chan >= 0; }

const char *gangtag() { return tag.c_str(); }

int memberkey() {
    kbpace();
    bool gone;
    take(false, &gone);
    if (gone && keys.empty()) lost();
    return !keys.empty();
}

int memberget() {
    if (!memberkey()) return 0;
    int k = keys.front();
    keys.pop_front();
    return k;
}

bool memberserial(unsigned long long *ser) {
    say("ser");
    std::string m = answer("ser ");
    if (m == "ser -") return false;
    *ser = strtoull(m.c_str() + 4, nullptr, 10);
    return true;
}

void memberpend(const std::string &line) { say(line.empty() ? "pend" : "pend " + line); }

void memberend(const chiprec &rec, const std::string &line) {
    std::string m = chipfailed(rec) ? "end f " : "end p ";
    m += rec.serial ? std::to_string(rec.ser) : "-";
    m += " " + line;
    say(m);
    answer("ok");
}
