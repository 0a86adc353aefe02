// The emulated PC: port dispatch, clock, keyboard, heap, and the files a
// run reads and leaves behind.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "common/common.h"
#include "sim/files.h"
#include "sim/machine.h"

namespace sim {

namespace {

// Pulse widths kept exactly up to this many; past it a uniform sample.
constexpr size_t keepwidths = 1 << 16;

}  // namespace

long long percentile(std::vector<long long> &v, int pct) {
    if (v.empty()) return 0;
    size_t k = (v.size() * pct + 99) / 100;
    if (k < 1) k = 1;
    std::nth_element(v.begin(), v.begin() + (k - 1), v.end());
    return v[k - 1];
}

machine::~machine() {
    if (tracefile) fclose(tracefile);
    if (statsfile) fclose(statsfile);
}

bool machine::loadimage(std::string &err) {
    // Errors name the scenario and its key, or the image itself by default.
    std::string head = "kelvor-sim: " + (setup.file.empty() ? "" : setup.file + ": bad value for key 'image': ");
    const std::string &p = setup.image;
    if (!setup.ownimage && !makefolders(folderof(p))) {
        err = head + "cannot create the folder " + folderof(p) + ": " + strerror(errno);
        return false;
    }
    FILE *f = fopen(p.c_str(), "rb");
    if (!f) {
        if (errno != ENOENT) {
            err = head + "cannot read " + p + ": " + strerror(errno);
            return false;
        }
        std::string e;
        if (!writeatomic(p, target->flash, flashsize, e)) {
            err = head + e;
            return false;
        }
    } else {
        size_t got = fread(target->flash, 1, flashsize, f);
        int extra = fgetc(f);
        bool rerr = ferror(f);
        fclose(f);
        if (rerr) {
            err = head + "cannot read " + p;
            return false;
        }
        if (got != flashsize || extra != EOF) {
            struct stat s;
            long long size = stat(p.c_str(), &s) == 0 ? (long long)s.st_size : (long long)got;
            err = head + p + " holds " + std::to_string(size) + " bytes, not 2048";
            return false;
        }
    }
    std::string lp = p + ".lock";
    if (FILE *l = fopen(lp.c_str(), "r")) {
        char b[8] = {};
        size_t k = fread(b, 1, sizeof b - 1, l);
        fclose(l);
        if (!((k == 1 || (k == 2 && b[1] == '\n')) && b[0] >= '0' && b[0] <= '3')) {
            err = head + lp + " does not hold the lock bits (a digit 0 to 3)";
            return false;
        }
        target->lock = b[0] - '0';
    } else if (errno != ENOENT) {
        err = head + "cannot read " + lp + ": " + strerror(errno);
        return false;
    }
    memcpy(savedflash, target->flash, flashsize);
    savedlock = target->lock;
    return true;
}

bool machine::open(const scenario &s, std::string &err) {
    setup = s;
    vclock = 0;
    origin = now();
    if (setup.haschip) {
        target = std::make_unique<chip>(setup.chip, this);
        if (!loadimage(err)) return false;
    }
    if (setup.boxlpt >= 1 && setup.ports[setup.boxlpt - 1] != 0) {
        boxslot = setup.boxlpt - 1;
        // A loop-back plug has no socket: the chip, if any, is not wired to the port.
        progbox = std::make_unique<box>(setup.box, setup.box.plug ? nullptr : target.get(), this);
    }
    std::string head = "kelvor-sim: " + setup.file + ": bad value for key '";
    if (!setup.trace.empty()) {
        tracefile = fopen(setup.trace.c_str(), "w");
        if (!tracefile) {
            err = head + "trace': cannot write " + setup.trace + ": " + strerror(errno);
            return false;
        }
        setvbuf(tracefile, nullptr, _IOFBF, 1 << 16);
    }
    if (!setup.stats.empty()) {
        statsfile = fopen(setup.stats.c_str(), "w");
        if (!statsfile) {
            err = head + "stats': cannot write " + setup.stats + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

long long machine::now() const { return setup.virtclock ? vclock : rclockns(); }

// A port access takes port_access_ns: the virtual clock moves on by it; on
// the real clock the access ends that long after it began, and the
// emulator's own work for it is done inside that time (see accessend()).
long long machine::access() {
    if (setup.virtclock) return vclock += setup.accessns;
    return rclockns() + setup.accessns;
}

void machine::accessend(long long t) {
    if (!setup.virtclock) rspin(t);
}

void machine::delay(int ms) {
    if (ms <= 0) {
        tally.delay0++;
        if (setup.virtclock)
            vclock += d0ns;
        else
            rdelay(0);
        return;
    }
    tally.delayms += ms;
    if (setup.virtclock)
        vclock += (long long)ms * 1000000;
    else
        rdelay(ms);
}

int machine::lptof(int port) const {
    for (int k = 0; k < 4; k++)
        if (setup.ports[k] && port >= setup.ports[k] && port <= setup.ports[k] + 2) return k;
    return -1;
}

void machine::putline(long long t, bool in, int port, int v, long long n) {
    char b[tracemax];
    fwrite(b, 1, traceline(b, t - origin, in, port, v, n), tracefile);
}

void machine::endreads() {
    if (reads.n) putline(reads.t, true, reads.port, reads.value, reads.n);
    reads.n = 0;
}

void machine::flushtrace() {
    if (!pending.empty()) {
        fputs(pending.c_str(), tracefile);
        pending.clear();
    }
}

void machine::out(int port, int v) {
    long long t = access();
    tally.portwrites++;
    if (tracefile) {
        endreads();
        putline(t, false, port, v, 1);
    }
    int k = lptof(port);
    if (k >= 0) {
        int r = port - setup.ports[k];
        if (r == 0) {
            lpts[k].data = v & 0xFF;
            if (k == boxslot) progbox->data(v, t);
        } else if (r == 2) {
            lpts[k].ctrl = v & 0xFF;
            if (k == boxslot) progbox->control(v, t);
        }
    }
    if (tracefile) flushtrace();
    accessend(t);
}

int machine::in(int port) {
    long long t = access();
    tally.portreads++;
    int v = 0xFF;  // nothing on the bus
    int k = lptof(port);
    if (k >= 0) {
        int r = port - setup.ports[k];
        if (r == 0)
            v = lpts[k].data;
        else if (r == 1)
            v = k == boxslot ? progbox->status(t) : 0x7F;
        else
            v = (lpts[k].ctrl & 0x3F) | 0xC0;
    }
    if (tracefile) {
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
    accessend(t);
    return v;
}

// A scripted key waits from the given poll on until its codes are taken.
bool machine::keydue() const {
    return setup.keypoll > 0 && keypolls >= setup.keypoll && keysread < setup.keycodes.size();
}

int machine::kbhit() {
    if (!setup.scripted) return tkbhit();
    keypolls++;
    return keydue();
}

int machine::getch() {
    if (!setup.scripted) return tgetch();
    if (keydue()) return setup.keycodes[keysread++];
    return 0;
}

char *machine::halloc(int size) { return setup.heapfail ? nullptr : (char *)malloc(size); }

int machine::random(int range) {
    if (setup.random < 0) return rscale(rnd15(), range);
    return std::min(setup.random, std::max(range - 1, 0));
}

void machine::event(long long t, const std::string &text) {
    if (!tracefile) return;
    pending += "# " + std::to_string(t - origin) + " " + text + "\n";
}

void machine::violation(long long t, viol v, const std::string &text) {
    if (tally.violations++ == 0) {
        firsttext = text;
        firstat = t - origin;
    }
    tally.perkind[int(v)]++;
    if (tracefile) pending += "# " + std::to_string(t - origin) + " violation: " + text + " (" + violtext(v) + ")\n";
}

void machine::pulse(long long w) {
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

std::string machine::summary() const {
    if (tally.violations == 0) return "";
    std::string s = "kelvor-sim: " + std::to_string(tally.violations) + " timing violation" +
                    (tally.violations > 1 ? "s" : "") + " (";
    bool any = false;
    for (int k = 0; k < int(viol::count); k++) {
        if (!tally.perkind[k]) continue;
        s += (any ? ", " : "") + std::to_string(tally.perkind[k]) + " " + violtext(viol(k));
        any = true;
    }
    return s + "); first at " + std::to_string(firstat) + " ns: " + firsttext;
}

std::string machine::stats() const {
    std::vector<long long> w = widths;
    long long t = now();
    std::string s;
    auto line = [&](const std::string &name, long long v) { s += name + " " + std::to_string(v) + "\n"; };
    line("elapsed_ns", t - origin);
    line("port_writes", tally.portwrites);
    line("port_reads", tally.portreads);
    line("busy_reads", tally.busyreads);
    line("delay0", tally.delay0);
    line("delay_ms", tally.delayms);
    line("byte_writes", target ? target->writes() : 0);
    line("write_busy_ns", target ? target->busyns(t) : 0);
    line("pulses", tally.pulses);
    line("pulse_min_ns", tally.pulsemin);
    line("pulse_p50_ns", percentile(w, 50));
    line("pulse_p99_ns", percentile(w, 99));
    line("pulse_max_ns", tally.pulsemax);
    line("violations", tally.violations);
    for (int k = 0; k < int(viol::count); k++) line(std::string("violations_") + violkey(viol(k)), tally.perkind[k]);
    return s;
}

void machine::finish() {
    if (finished) return;
    finished = true;
    std::string err;
    bool changed = target && memcmp(savedflash, target->flash, flashsize) != 0;
    if (changed && !writeatomic(setup.image, target->flash, flashsize, err))
        fprintf(stderr, "kelvor-sim: %s\n", err.c_str());
    if (target && target->lock != savedlock) {
        char b[2] = {char('0' + target->lock), '\n'};
        if (!writeatomic(setup.image + ".lock", b, 2, err)) fprintf(stderr, "kelvor-sim: %s\n", err.c_str());
    }
    if (statsfile) {
        fputs(stats().c_str(), statsfile);
        fclose(statsfile);
        statsfile = nullptr;
    }
    if (tracefile) {
        endreads();
        fclose(tracefile);
        tracefile = nullptr;
    }
    std::string s = summary();
    if (!s.empty()) fprintf(stderr, "%s\n", s.c_str());
}

}  // namespace sim
