// SPDX-License-Identifier: GPL-2.0-or-later
// Production runs: the serial number put into each chip's image, and the
// log of chips, one JSON object per line, appended to a file and synced to
// the disk before the next chip is taken.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <string>
#include <unistd.h>

#include "kelvor.h"
#include "platform.h"

namespace {

int logfd = -1;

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

}  // namespace

void putserial(char *img, unsigned long long v) {
    for (int k = opt.serbytes - 1, i = opt.seraddr; k >= 0; k--, i++) img[i] = (char)(v >> (8 * k));
}

void imagehash(const char *img, int n, unsigned char *sha) {
    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, (size_t)n, (const uint8_t *)img);
    sha256_digest(&c, SHA256_DIGEST_SIZE, sha);
}

// The file is made when missing, and then its folder synced too, so that
// the file's name survives a loss of power with its first line.
void logopen() {
    logfd = open(opt.log, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    bool made = logfd >= 0;
    if (!made && errno == EEXIST) logfd = open(opt.log, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (logfd < 0) logfail("open");
    if (made) {
        std::string f = opt.log;
        size_t k = f.rfind('/');
        f = k == std::string::npos ? "." : k == 0 ? "/" : f.substr(0, k);
        int dfd = open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    }
}

// One line, written by one write and synced; a log that is no file that
// can be synced (a pipe, a terminal) has nothing to sync.
void logchip(const chiprec &rec, const char *port, const char *cmd, const char *fn, double secs) {
    if (logfd < 0) return;
    char b[160];
    std::string o = "{\"time\":";
    time_t when = (time_t)rec.when;
    tm t;
    gmtime_r(&when, &t);
    strftime(b, sizeof b, "\"%Y-%m-%dT%H:%M:%SZ\"", &t);
    o += b;
    snprintf(b, sizeof b, ",\"chip\":%d,\"port\":", rec.n);
    o += b;
    jstr(o, port);
    snprintf(b, sizeof b, ",\"signature\":\"%02X %02X %02X\",\"command\":", rec.sgn[0], rec.sgn[1], rec.sgn[2]);
    o += b;
    jstr(o, cmd);
    o += ",\"file\":";
    if (fn)
        jstr(o, fn);
    else
        o += "null";
    o += ",\"sha256\":";
    if (rec.hashed) {
        o += '"';
        for (unsigned char x : rec.sha) {
            snprintf(b, sizeof b, "%02x", x);
            o += b;
        }
        o += '"';
    } else {
        o += "null";
    }
    o += ",\"serial\":";
    o += rec.serial ? std::to_string(rec.ser) : "null";
    o += ",\"steps\":{";
    for (int k = 0; k < rec.nsteps; k++) {
        snprintf(b, sizeof b, "%s\"%s\":{\"result\":\"%s\",\"count\":%d}", k ? "," : "", rec.step[k],
                 rec.count[k] ? "failed" : "passed", rec.count[k]);
        o += b;
    }
    snprintf(b, sizeof b, "},\"verdict\":\"%s\",\"seconds\":%.3f}\n", chipfailed(rec) ? "failed" : "passed", secs);
    o += b;
    for (size_t at = 0; at < o.size();) {
        ssize_t k = write(logfd, o.data() + at, o.size() - at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (k == 0) errno = ENOSPC;
            logfail("write");
        }
        at += (size_t)k;
    }
    if (fsync(logfd) != 0 && errno != EINVAL && errno != EROFS) logfail("sync");
}

int chipfailed(const chiprec &rec) {
    return rec.last >= 0 && rec.count[rec.last] != 0;
}
