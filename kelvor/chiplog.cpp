// SPDX-License-Identifier: GPL-2.0-or-later
// Production runs: the serial number put into each chip's image, and the
// log of chips, one JSON object per line, appended to a file and synced to
// the disk before the next chip is taken.
//
// A line is in the file whole or not at all: room for it is reserved
// before the write, and a write that fails all the same is cut back to the
// file's old length. A file that a crash left ending inside a line gets
// the next line on a line of its own. While a chip's sequence runs, the
// line it would get if the run ended now (verdict interrupted, the step
// under way) stands ready, so that the end of the run, a fatal signal's
// too, writes it with nothing but system calls.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <nettle/sha2.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front.h"
#include "platform.h"

namespace {

int logfd = -1;
bool logreg = false;   // a regular file: room reserved, a failed write cut back
bool logcut = false;   // the file ends inside a line
std::string runid;     // shared by the lines of one run
std::string hostname;

// The line and the stderr note of the chip under way, as the end of the run
// writes them: two buffers, one of which is published (ready: 1 or 2, 0
// none) while the other is filled, so that a signal finds a whole one.
std::string pend[2], pnote[2];
volatile sig_atomic_t ready = 0;

[[noreturn]] void logfail(const char *what) {
    char b[msgsize + 256];
    snprintf(b, sizeof b, "Cannot %s the log '%s': %s.", what, opt.log, strerror(errno));
    crash(b, exfatal);
}

// s as a JSON string: quotes and backslashes escaped, control characters
// as \u00XX, bytes that are not UTF-8 taken as Latin-1 so that the line
// stays valid JSON.
void jstr(std::string &o, const char *s) {
    o += '"';
    for (const unsigned char *p = (const unsigned char *)s; *p;) {
        unsigned c = *p;
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        bool ok = n >= 0 && !(n == 1 && c < 0xC2) && !(c > 0xF4);
        for (int k = 1; ok && k <= n; k++) ok = (p[k] & 0xC0) == 0x80;
        if (ok && n == 2) ok = !(c == 0xE0 && p[1] < 0xA0) && !(c == 0xED && p[1] >= 0xA0);
        if (ok && n == 3) ok = !(c == 0xF0 && p[1] < 0x90) && !(c == 0xF4 && p[1] >= 0x90);
        char b[8];
        if (!ok || c < 0x20 || c == 0x7F) {
            snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
            p++;
        } else if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
            p++;
        } else {
            o.append((const char *)p, size_t(n + 1));
            p += n + 1;
        }
    }
    o += '"';
}

void jhex(std::string &o, const unsigned char *p, int n) {
    char b[4];
    o += '"';
    for (int k = 0; k < n; k++) {
        snprintf(b, sizeof b, "%02x", p[k]);
        o += b;
    }
    o += '"';
}

// s as jstr gives it, null for nullptr; the n bytes at p as jhex gives
// them, null for nullptr.
void jstrornull(std::string &o, const char *s) {
    if (s)
        jstr(o, s);
    else
        o += "null";
}

void jhexornull(std::string &o, const unsigned char *p, int n) {
    if (p)
        jhex(o, p, n);
    else
        o += "null";
}

// The n bytes at p appended whole or not at all, and synced: only system
// calls, for the end of a run in a signal handler too. 0, or the errno of
// the failure, after which the file has its old length again.
int putline(const char *p, size_t n) {
    bool locked = logreg && flock(logfd, LOCK_EX) == 0;
    off_t old = -1;
    struct stat st;
    if (logreg && fstat(logfd, &st) == 0) old = st.st_size;
    int e = 0;
    // Room first: a disk that is full refuses it before a byte is written.
    if (old >= 0) {
        int r = fallocate(logfd, FALLOC_FL_KEEP_SIZE, old, (off_t)n);
        if (r != 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) e = errno;
    }
    if (!e) e = writeall(logfd, p, n);
    if (e && old >= 0 && ftruncate(logfd, old) == 0) fsync(logfd);
    if (!e && fsync(logfd) != 0 && errno != EINVAL && errno != EROFS) e = errno;
    if (locked) flock(logfd, LOCK_UN);
    return e;
}

// The end of the run with a chip's sequence under way: its line, then the
// note on standard error.
void logstop() {
    int k = ready;
    if (!k) return;
    ready = 0;
    if (logfd >= 0) putline(pend[k - 1].data(), pend[k - 1].size());
    const std::string &t = pnote[k - 1];
    writeall(STDERR_FILENO, t.data(), t.size());
}

// What a chip holds when the step it was cut off in is step.
const char *holds(const char *step) {
    if (!strcmp(step, "read")) return "it is as it was, only read";
    if (!strcmp(step, "clear")) return "it is half erased: run cwv again";
    if (!strcmp(step, "write")) return "it is half written: run cwv again";
    if (!strcmp(step, "verify")) return "it is written but not verified: run v again (cwv if it fails)";
    return "it is written and verified, without its lock bits: run cwv again";
}

void makeid() {
    unsigned char b[16];
    if (getrandom(b, sizeof b, GRND_NONBLOCK) != (ssize_t)sizeof b) {
        long long t = clockns() ^ (long long)getpid() << 32 ^ (long long)time(nullptr);
        for (unsigned char &x : b) x = (unsigned char)(t >>= 3);
    }
    char s[40];
    for (int k = 0; k < 16; k++) snprintf(s + 2 * k, 3, "%02x", b[k]);
    runid = s;
    char h[HOST_NAME_MAX + 1] = {};
    if (gethostname(h, sizeof h - 1) == 0) hostname = h;
}

}  // namespace

unsigned long long sertop() {
    int n = opt.serbytes;
    auto pow10 = [](int k) {
        unsigned long long p = 1;
        for (int i = 0; i < k; i++) p *= 10;
        return p;
    };
    switch (opt.serfmt) {
    case serbcd: return n >= 10 ? ~0ULL : pow10(2 * n) - 1;
    case serascii: return pow10(n) - 1;
    default: return (1ULL << (8 * n)) - 1;
    }
}

void putserial(char *img, unsigned long long v) {
    int n = opt.serbytes;
    char *p = img + opt.seraddr;
    switch (opt.serfmt) {
    case serle:
        for (int k = 0; k < n; k++) p[k] = (char)(v >> (8 * k));
        break;
    case serbcd:
        for (int k = n - 1; k >= 0; k--, v /= 100) p[k] = (char)((v % 100 / 10) << 4 | v % 10);
        break;
    case serascii:
        for (int k = n - 1; k >= 0; k--, v /= 10) p[k] = (char)('0' + v % 10);
        break;
    default:
        for (int k = 0; k < n; k++) p[k] = (char)(v >> (8 * (n - 1 - k)));
    }
}

const char *serfmtname(int f) {
    static const char *const names[] = {"be", "le", "bcd", "ascii"};
    return f >= 0 && f < 4 ? names[f] : "be";
}

void imagehash(const char *img, int n, unsigned char *sha) {
    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, (size_t)n, (const uint8_t *)img);
    sha256_digest(&c, SHA256_DIGEST_SIZE, sha);
}

bool filehash(const char *fn, unsigned char *sha) {
    int fd = open(fn, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    sha256_ctx c;
    sha256_init(&c);
    char b[65536];
    ssize_t k;
    while ((k = read(fd, b, sizeof b)) > 0 || (k < 0 && errno == EINTR))
        if (k > 0) sha256_update(&c, (size_t)k, (const uint8_t *)b);
    close(fd);
    if (k < 0) return false;
    sha256_digest(&c, SHA256_DIGEST_SIZE, sha);
    return true;
}

// O_CREAT without O_EXCL, with no second try: an existing file is opened
// under the kernel's rules for sticky folders (fs.protected_regular,
// fs.protected_symlinks), which an open without O_CREAT would step around.
// Without blocking: a FIFO that no process reads is refused at once. An
// empty file, just made or not, has its folder synced, so that its name
// survives a loss of power with its first line.
void logopen() {
    makeid();
    logfd = open(opt.log, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (logfd < 0) {
        struct stat st;
        if (errno == ENXIO && stat(opt.log, &st) == 0 && S_ISFIFO(st.st_mode)) {
            char b[msgsize + 256];
            snprintf(b, sizeof b, "Cannot open the log '%s': it is a FIFO that no process reads.", opt.log);
            crash(b, exfatal);
        }
        logfail("open");
    }
    int fl = fcntl(logfd, F_GETFL);
    if (fl >= 0) fcntl(logfd, F_SETFL, fl & ~O_NONBLOCK);
    struct stat st;
    logreg = fstat(logfd, &st) == 0 && S_ISREG(st.st_mode);
    logcut = false;
    if (logreg && st.st_size == 0) {
        std::string f = opt.log;
        size_t k = f.rfind('/');
        f = k == std::string::npos ? "." : k == 0 ? "/" : f.substr(0, k);
        int dfd = open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    } else if (logreg) {
        int rfd = open(opt.log, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        char c = '\n';
        if (rfd >= 0) {
            if (pread(rfd, &c, 1, st.st_size - 1) != 1) c = '\n';
            close(rfd);
        }
        if (c != '\n') {
            logcut = true;
            warn("the log '%s' ends inside a line, which a run cut off while writing it: the next line starts on "
                 "a line of its own",
                 opt.log);
        }
    }
    patend(logstop);
}

namespace {

// The line of the chip rec, with the verdict given (nullptr: its own).
std::string chipjson(const chiprec &rec, const logrun &lr, double secs, const char *cut) {
    char b[160];
    std::string o = "{\"time\":";
    time_t when = (time_t)rec.when;
    tm t;
    gmtime_r(&when, &t);
    strftime(b, sizeof b, "\"%Y-%m-%dT%H:%M:%SZ\"", &t);
    o += b;
    snprintf(b, sizeof b, ",\"chip\":%d,\"port\":", rec.n);
    o += b;
    jstr(o, lr.port);
    snprintf(b, sizeof b, ",\"signature\":\"%02X %02X %02X\",\"command\":", rec.sgn[0], rec.sgn[1], rec.sgn[2]);
    o += b;
    jstr(o, lr.cmd);
    o += ",\"file\":";
    jstrornull(o, lr.fn);
    o += ",\"sha256\":";
    jhexornull(o, rec.hashed ? rec.sha : nullptr, 32);
    o += ",\"serial\":";
    o += rec.serial ? std::to_string(rec.ser) : "null";
    o += ",\"steps\":{";
    for (int k = 0; k < rec.nsteps; k++) {
        snprintf(b, sizeof b, "%s\"%s\":{\"result\":\"%s\",\"count\":%d}", k ? "," : "", rec.step[k],
                 rec.count[k] ? "failed" : "passed", rec.count[k]);
        o += b;
    }
    bool failed = !cut && chipfailed(rec);
    snprintf(b, sizeof b, "},\"verdict\":\"%s\",\"seconds\":%.3f", cut ? "interrupted" : failed ? "failed" : "passed",
             secs);
    o += b;
    // The keys added since: the step that failed or was cut off, and the
    // first addresses where the chip differs from the image.
    o += ",\"step\":";
    if (cut || failed)
        jstr(o, cut ? cut : rec.step[rec.last]);
    else
        o += "null";
    o += ",\"differences\":";
    if (failed && rec.ndiff) {
        o += '[';
        for (int k = 0; k < rec.ndiff && k < xdiffmax; k++) {
            snprintf(b, sizeof b, "%s{\"address\":\"%03X\",\"chip\":\"%02X\",\"file\":\"%02X\"}", k ? "," : "",
                     rec.diff[k].addr, rec.diff[k].chip, rec.diff[k].file);
            o += b;
        }
        o += ']';
    } else {
        o += "null";
    }
    snprintf(b, sizeof b, ",\"version\":\"%1.2f\",\"chip_name\":", (double)KELVOR_VERSION);
    o += b;
    jstr(o, lr.chip ? lr.chip : "");
    snprintf(b, sizeof b, ",\"lock_bits\":[%s%s%s]", lr.lockbits & 1 ? "1" : "", lr.lockbits == 3 ? "," : "",
             lr.lockbits & 2 ? "2" : "");
    o += b;
    snprintf(b, sizeof b, ",\"fill\":\"%02X\",\"skip_ff\":%s", opt.fill, opt.skipff ? "true" : "false");
    o += b;
    o += ",\"path\":";
    char abs[PATH_MAX];
    jstrornull(o, lr.fn ? realpath(lr.fn, abs) : nullptr);
    o += ",\"file_sha256\":";
    jhexornull(o, rec.fhashed ? rec.fsha : nullptr, 32);
    o += ",\"serial_format\":";
    o += rec.serial ? std::string("\"") + serfmtname(opt.serfmt) + "\"" : "null";
    o += ",\"run\":";
    jstr(o, runid.c_str());
    o += ",\"host\":";
    jstr(o, hostname.c_str());
    if (opt.lot) {
        o += ",\"lot\":";
        jstr(o, opt.lot);
    }
    o += "}\n";
    return o;
}

}  // namespace

void logchip(const chiprec &rec, const logrun &lr, double secs) {
    ready = 0;
    if (ganged()) {
        memberend(rec, opt.log ? chipjson(rec, lr, secs, nullptr) : std::string());
        return;
    }
    if (logfd < 0) return;
    logput(chipjson(rec, lr, secs, nullptr));
}

void logput(std::string o) {
    if (logfd < 0) return;
    if (logcut) o.insert(0, "\n");
    if (int e = putline(o.data(), o.size())) {
        errno = e;
        logfail("write");
    }
    logcut = false;
}

void logjoin(const char *id) {
    makeid();
    runid = id;
    patend(logstop);
}

const char *logid() { return runid.c_str(); }

void logstep(const chiprec &rec, const logrun &lr, double secs, const char *step, bool begun) {
    bool any = logfd >= 0 || opt.repeat || opt.serial || (ganged() && opt.log);
    if (!any) return;
    int k = ready == 1 ? 1 : 0;  // the buffer not published
    pend[k].clear();
    if (ganged() && opt.log) {
        memberpend(chipjson(rec, lr, secs, step));
    } else if (logfd >= 0) {
        pend[k] = chipjson(rec, lr, secs, step);
        if (logcut) pend[k].insert(0, "\n");
    }
    std::string &t = pnote[k];
    t = opt.repeat ? "kelvor: chip " + std::to_string(rec.n) : std::string("kelvor: the chip");
    if (rec.serial) t += " (serial " + std::to_string(rec.ser) + ")";
    if (begun)
        t += std::string(" was cut off in its ") + step + ": " + holds(step) + "\n";
    else
        t += std::string(" was cut off before its ") + step + " reached it: " +
             (rec.nsteps ? "it is as its " + std::string(rec.step[rec.nsteps - 1]) + " left it" : std::string("it is as it was")) +
             "; run " + lr.cmd + " again\n";
    ready = k + 1;
}

void logdone() { ready = 0; }

// Lines that are no JSON object (one a crash cut off, another program's)
// are passed over.
bool loghighest(const char *path, unsigned long long *ser) {
    std::ifstream in(path);
    if (!in) return false;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        auto v = j.find("verdict"), n = j.find("serial");
        if (v == j.end() || *v != "passed" || n == j.end() || !n->is_number_unsigned()) continue;
        if (opt.lot) {
            auto l = j.find("lot");
            if (l == j.end() || !l->is_string() || *l != opt.lot) continue;
        }
        unsigned long long x = n->get<unsigned long long>();
        if (!found || x > *ser) *ser = x;
        found = true;
    }
    errno = in.bad() ? EIO : 0;
    return found;
}

int chipfailed(const chiprec &rec) {
    return rec.last >= 0 && rec.count[rec.last] != 0;
}
