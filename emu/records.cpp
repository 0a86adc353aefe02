// SPDX-License-Identifier: GPL-2.0-or-later
// What a run on the rig records: the trace of its port accesses
// with the box's and chip's events, the waveforms, the statistics and the
// summary of timing violations.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"
#include "emu/files.h"
#include "emu/rig.h"

namespace emu {

namespace {

// Pulse widths kept exactly up to this many; past it a uniform sample.
constexpr size_t keepwidths = 1 << 16;

}  // namespace

text &text::operator<<(const char *s) {
    size_t k = std::min(strlen(s), sizeof b - n);
    memcpy(b + n, s, k);
    n += k;
    return *this;
}

text &text::operator<<(long long v) {
    if (sizeof b - n >= 24) n += size_t(decimal(b + n, v));
    return *this;
}

// The error of a record that cannot be written: the scenario's key that
// names it, the file and why.
bool rig::cannot(std::string &err, const char *key, const std::string &path, int e) const {
    err = setup.file + ": bad value for key '" + key + "': cannot write " + path + ": " + recerror(e);
    return false;
}

namespace {

// Whether a record can go to path: 0, or why not. A FIFO or a socket is
// refused (recopen): its writes would wait for another process.
int fit(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode))
        return enotrec;
    return writable(path);
}

}  // namespace

// The records can be made or written: the trace, the statistics and the
// waveforms. Makes nothing.
bool rig::checkrecords(std::string &err) {
    if (!setup.trace.empty())
        if (int e = fit(setup.trace)) return cannot(err, "trace", setup.trace, e);
    if (!setup.stats.empty())
        if (int e = fit(setup.stats)) return cannot(err, "stats", setup.stats, e);
    if (!setup.vcd.empty())
        if (int e = fit(setup.vcd)) return cannot(err, "vcd", setup.vcd, e);
    return true;
}

// Opens the records that checkrecords found fit, adding those it makes to
// made; false with one line in err.
bool rig::openrecords(std::string &err) {
    struct stat st;
    had.trace = !setup.trace.empty() && stat(setup.trace.c_str(), &st) == 0;
    had.stats = !setup.stats.empty() && stat(setup.stats.c_str(), &st) == 0;
    had.vcd = !setup.vcd.empty() && stat(setup.vcd.c_str(), &st) == 0;
    int e;
    if (!setup.trace.empty()) {
        int fd = recopen(setup.trace.c_str(), realstd.open, e);
        if (fd < 0) return cannot(err, "trace", setup.trace, e);
        tracefile = fdopen(fd, "w");
        if (!tracefile) {
            e = errno;
            close(fd);
            return cannot(err, "trace", setup.trace, e);
        }
        if (!had.trace) made.push_back(setup.trace);
        setvbuf(tracefile, nullptr, _IOFBF, 1 << 16);
    }
    if (!setup.stats.empty()) {
        statsfd = recopen(setup.stats.c_str(), realstd.open, e);
        if (statsfd < 0) return cannot(err, "stats", setup.stats, e);
        if (!had.stats) made.push_back(setup.stats);
    }
    if (!setup.vcd.empty()) {
        int fd = recopen(setup.vcd.c_str(), realstd.open, e);
        if (fd < 0) return cannot(err, "vcd", setup.vcd, e);
        if (!waves.open(fd)) {
            e = errno;
            close(fd);
            return cannot(err, "vcd", setup.vcd, e);
        }
        if (!had.vcd) made.push_back(setup.vcd);
        if (progbox) waves.sample(0, 0, 0, -1, *progbox, target);
    }
    return true;
}

// The rest of the trace, the statistics and the end of the waveforms
// written, and with say the summary line.
bool rig::endrecords(bool say) {
    bool ok = true;
    if (statsfd >= 0) {
        text t;
        statstext(t);
        if (int e = writeall(statsfd, t.b, t.n)) {
            cannotwrite(setup.stats, e);
            ok = false;
        }
    }
    if (tracefile) {
        endreads();
        flushtrace();
        if (fflush(tracefile) != 0 && !traceerr) traceerr = errno;
        if (ferror(tracefile) && !traceerr) traceerr = EIO;
        if (traceerr) {
            cannotwrite(setup.trace, traceerr);
            ok = false;
        }
    }
    if (int e = waves.close(now() - origin)) {
        cannotwrite(setup.vcd, e);
        ok = false;
    }
    if (say && tally.violations) {
        text t;
        summarize(t);
        t << "\n";
        writeall(STDERR_FILENO, t.b, t.n);
    }
    return ok;
}

void rig::putline(long long t, bool in, int port, int v, long long n) {
    char b[tracemax];
    fwrite(b, 1, traceline(b, t - origin, in, port, v, n), tracefile);
    if (!traceerr && ferror(tracefile)) traceerr = errno;
}

void rig::endreads() {
    if (reads.n) putline(reads.t, true, reads.port, reads.value, reads.n);
    reads.n = 0;
}

void rig::flushtrace() {
    if (!pending.empty()) {
        fputs(pending.c_str(), tracefile);
        pending.clear();
        if (!traceerr && ferror(tracefile)) traceerr = errno;
    }
}

// A port write in the trace.
void rig::tracewrite(long long t, int port, int v) {
    endreads();
    putline(t, false, port, v, 1);
}

// A port read in the trace: identical reads of one port in a row are one
// line.
void rig::traceread(long long t, int port, int v) {
    // A read that caused events stands alone, with its events after it.
    if (reads.n && pending.empty() && reads.port == port && reads.value == v) {
        reads.n++;
    } else {
        endreads();
        if (pending.empty()) {
            reads = {t, 1, port, v};
        } else {
            putline(t, true, port, v, 1);
            flushtrace();
        }
    }
}

// The waveforms follow the accesses at the box's port.
void rig::sample(int k, long long t, int status) {
    if (k >= 0 && k == boxslot && waves.isopen())
        waves.sample(t - origin, lpts[k].data, lpts[k].ctrl, status, *progbox, target);
}

void rig::event(long long t, const std::string &text) {
    if (!tracefile) return;
    pending += "# " + std::to_string(t - origin) + " " + text + "\n";
}

void rig::violation(long long t, viol v, const std::string &text) {
    if (tally.violations++ == 0) {
        firsttext = text;
        firstat = t - origin;
    }
    tally.perkind[int(v)]++;
    if (tracefile) pending += "# " + std::to_string(t - origin) + " violation: " + text + " (" + violtext(v) + ")\n";
}

void rig::pulse(long long w) {
    if (tally.pulses++ == 0) tally.pulsemin = tally.pulsemax = w;
    tally.pulsemin = std::min(tally.pulsemin, w);
    tally.pulsemax = std::max(tally.pulsemax, w);
    if (widths.size() < keepwidths) {
        widths.push_back(w);
        return;
    }
    sampler = sampler * 6364136223846793005ULL + 1442695040888963407ULL;
    unsigned long long j = (sampler >> 11) % (unsigned long long)tally.pulses;
    if (j < keepwidths) widths[j] = w;
}

void rig::summarize(text &t) const {
    t << prog << ": " << tally.violations << " timing violation" << (tally.violations > 1 ? "s" : "") << " (";
    bool any = false;
    for (int k = 0; k < int(viol::count); k++) {
        if (!tally.perkind[k]) continue;
        t << (any ? ", " : "") << tally.perkind[k] << " " << violtext(viol(k));
        any = true;
    }
    t << "); first at " << firstat << " ns: " << firsttext;
}

std::string rig::summary() const {
    if (tally.violations == 0) return "";
    text t;
    summarize(t);
    return std::string(t.b, t.n);
}

void rig::statstext(text &s) {
    long long t = now();
    auto line = [&](const char *name, long long v) { s << name << " " << v << "\n"; };
    line("elapsed_ns", t - origin);
    line("port_writes", tally.portwrites);
    line("port_reads", tally.portreads);
    line("busy_reads", tally.busyreads);
    line("delay0", tally.delay0);
    line("delay_ms", tally.delayms);
    long long writes = 0, busy = 0;
    for (auto &h : chips) {
        writes += h.c->writes();
        busy += h.c->busyns(t);
    }
    line("byte_writes", writes);
    line("write_busy_ns", busy);
    line("pulses", tally.pulses);
    line("pulse_min_ns", tally.pulsemin);
    line("pulse_p50_ns", percentile(widths, 50));
    line("pulse_p99_ns", percentile(widths, 99));
    line("pulse_max_ns", tally.pulsemax);
    line("violations", tally.violations);
    for (int k = 0; k < int(viol::count); k++) s << "violations_" << violkey(viol(k)) << " " << tally.perkind[k] << "\n";
}

std::string rig::stats() {
    text t;
    statstext(t);
    return std::string(t.b, t.n);
}

// One stderr line for a file that could not be written.
void rig::cannotwrite(const std::string &path, int e) const {
    text t;
    t << prog << ": cannot write " << path << ": " << strerrordesc_np(e) << "\n";
    writeall(STDERR_FILENO, t.b, t.n);
}

}  // namespace emu
