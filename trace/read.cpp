// SPDX-License-Identifier: GPL-2.0-or-later
// Trace files: one port access a line, events after '#', read one line at a
// time.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"
#include "trace.h"

namespace tr {

namespace {

// The longest line kept: a port access line is at most this long (every
// line the programs write is far shorter), and of an event line only its
// start is looked at.
constexpr size_t keep = 256;

// Digits of base 10 or 16 from s[i] on, at least one; over is set when the
// value passes max (the digits are all taken all the same).
template <int base>
inline bool number(std::string_view s, size_t &i, unsigned long long max, unsigned long long &v, bool &over) {
    size_t from = i;
    const unsigned long long lim = max / base;
    v = 0;
    over = false;
    for (; i < s.size(); i++) {
        char c = s[i];
        int d = c >= '0' && c <= '9'                 ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
        if (d < 0) break;
        if (!over && (v > lim || (v = v * base + d) > max)) over = true;
    }
    return i > from;
}

inline bool gap(std::string_view s, size_t &i) {
    size_t from = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    return i > from;
}

// The longest time and repeat count of a line.
constexpr unsigned long long maxns = 1ULL << 62, maxcount = 1ULL << 62;

// "<ns> o|i <port> <value>", for a read also " *<count>": 0 when s is one,
// else what is wrong with it.
enum { fine, noaccess, latetime, manyreads };

int parse(std::string_view s, access &x) {
    size_t i = 0;
    unsigned long long t, port, v, n = 1;
    bool over, big = false, many = false;
    if (!number<10>(s, i, maxns, t, big) || !gap(s, i) || i >= s.size()) return noaccess;
    char op = s[i++];
    if ((op != 'o' && op != 'i') || !gap(s, i) || !number<16>(s, i, 0xFFFF, port, over) || over || !gap(s, i) ||
        !number<16>(s, i, 0xFF, v, over) || over)
        return noaccess;
    bool more = gap(s, i);
    if (more && i < s.size() && s[i] == '*' && op == 'i') {
        i++;
        if (!number<10>(s, i, maxcount, n, many) || (n < 1 && !many)) return noaccess;
        more = gap(s, i);
    }
    if (i != s.size()) return noaccess;
    if (big) return latetime;
    if (many) return manyreads;
    x = {(long long)t, (long long)n, int(port), int(v), op == 'i', 0};
    return fine;
}

std::string wrong(int k, std::string_view s) {
    return k == latetime    ? "the time is past " + std::to_string(maxns) + " ns"
           : k == manyreads ? "the repeat count is past " + std::to_string(maxcount)
                            : "not a port access: " + std::string(s.substr(0, 80));
}

// "# <ns> trace full: <n> later port accesses not recorded", the event
// kelvor writes when its record has no more room.
bool fullevent(std::string_view s, long long &t, long long &n) {
    size_t i = 2;
    unsigned long long a, b;
    bool over;
    if (s.substr(0, 2) != "# " || !number<10>(s, i, LLONG_MAX, a, over) || over) return false;
    const std::string_view mid = tracefull, tail = tracelost;
    if (s.substr(i, mid.size()) != mid) return false;
    i += mid.size();
    if (!number<10>(s, i, LLONG_MAX, b, over) || over || s.substr(i) != tail) return false;
    t = (long long)a;
    n = (long long)b;
    return true;
}

// A file that takes what a pipe gives, for the passes after the first: in
// $TMPDIR or /tmp, removed at once, so that it goes with its descriptor.
int scratch(std::string &err) {
    const char *dir = getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/kelvor-trace.XXXXXX";
    int fd = mkostemp(p.data(), O_CLOEXEC);
    if (fd < 0) {
        err = "cannot make a temporary file in " + p.substr(0, p.rfind('/')) + ": " + strerror(errno);
        return -1;
    }
    unlink(p.c_str());
    return fd;
}

}  // namespace

source::~source() {
    if (fd >= 0) close(fd);
    if (copy >= 0) close(copy);
}

int source::fill() {
    at = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        len = (size_t)n;
        if (copy >= 0)
            for (size_t k = 0; k < len;) {
                ssize_t w = write(copy, buf + k, len - k);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return -1;
                k += (size_t)w;
            }
        return n > 0;
    }
}

// The next line into s (its first keep bytes, without the line feed; valid
// until the next call): 1, or 0 at the end of the file, -1 when it cannot be
// read, -2 when the last line has no line feed.
int source::getline(std::string_view &s) {
    const char *p = buf + at, *e = at < len ? (const char *)memchr(p, '\n', len - at) : nullptr;
    if (e) {
        // The whole line in the buffer.
        s = std::string_view(p, std::min(size_t(e - p), keep));
        whole = size_t(e - p) <= keep;
        at += size_t(e - p) + 1;
    } else {
        text.clear();
        size_t all = 0;
        bool any = false;
        for (;;) {
            if (at == len) {
                int r = fill();
                if (r < 0) return -1;
                if (r == 0) return any ? -2 : 0;
            }
            any = true;
            p = buf + at;
            e = (const char *)memchr(p, '\n', len - at);
            size_t n = e ? size_t(e - p) : len - at;
            if (text.size() < keep) text.append(p, std::min(n, keep - text.size()));
            all += n;
            at += n + (e != nullptr);
            if (e) break;
        }
        s = text;
        whole = all <= keep;
    }
    line++;
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return 1;
}

bool source::open(const std::string &name, std::string &err) {
    file = name;
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        err = name + ": " + strerror(errno);
        return false;
    }
    dev = st.st_dev;
    ino = st.st_ino;
    if (!S_ISREG(st.st_mode) && (copy = scratch(err)) < 0) return false;
    long long last = 0;
    std::string_view s;
    for (;;) {
        int r = getline(s);
        if (r == 0) break;
        auto where = [&] { return name + ": line " + std::to_string(line + (r == -2)) + ": "; };
        if (r == -1) {
            err = name + ": cannot read: " + strerror(errno);
            return false;
        }
        if (r == -2) {
            err = where() + "cut short: no line feed at its end";
            return false;
        }
        if (s.empty() || s[0] == '#') {
            long long t, n;
            if (fullevent(s, t, n) && fullat < 0) fullat = t, dropped = n;
            continue;
        }
        access x;
        if (int k = whole ? parse(s, x) : noaccess) {
            err = where() + wrong(k, s);
            return false;
        }
        if (x.t < last) {
            err = where() + "the time goes back";
            return false;
        }
        last = x.t;
        long long &sum = x.in ? reads : writes;
        if (__builtin_add_overflow(sum, x.n, &sum) ||
            (x.in && __builtin_add_overflow(portreads[x.port], x.n, &portreads[x.port]))) {
            err = where() + "the port " + (x.in ? "reads" : "writes") + " add up past " + std::to_string(LLONG_MAX);
            return false;
        }
        accesses++;
        end = x.t;
    }
    lines = line;
    if (copy >= 0) {
        close(fd);
        fd = copy;
        copy = -1;
    }
    return true;
}

bool source::rewind(std::string &err) {
    at = len = 0;
    line = 0;
    count = 0;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        err = file + ": cannot read it again: " + strerror(errno);
        return false;
    }
    return true;
}

bool source::next(access &x, std::string &err) {
    std::string_view s;
    for (;;) {
        int r = getline(s);
        if (r == 1 && (s.empty() || s[0] == '#')) continue;
        if (r == 1 && whole && parse(s, x) == fine) {
            x.line = line;
            count++;
            return true;
        }
        // The first reading took every line: a file that reads otherwise
        // now changed meanwhile.
        if (r == -1)
            err = file + ": cannot read it again: " + strerror(errno);
        else if (r != 0 || count != accesses || line != lines)
            err = file + ": changed while it was read";
        return false;
    }
}

std::vector<std::string> source::linesat(const std::vector<long> &ns) {
    std::vector<std::string> out(ns.size());
    std::string err;
    std::string_view s;
    if (!rewind(err)) return out;
    size_t j = 0;
    while (j < ns.size() && getline(s) == 1)
        for (; j < ns.size() && ns[j] == line; j++) out[j] = std::string(s);
    return out;
}

}  // namespace tr
