// The emulated PC: port dispatch, clock, keyboard, heap, and the files a
// run reads and leaves behind.
#include "machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/common.h"

namespace sim {

namespace {

// Pulse widths kept exactly up to this many; past it a uniform sample.
constexpr size_t keepwidths = 1 << 16;

std::string dirof(const std::string &p) {
    size_t k = p.rfind('/');
    return k == std::string::npos ? "." : k == 0 ? "/" : p.substr(0, k);
}

bool mkdirs(const std::string &d) {
    if (d.empty() || d == "/" || d == ".") return true;
    struct stat s;
    if (stat(d.c_str(), &s) == 0) return S_ISDIR(s.st_mode);
    if (!mkdirs(dirof(d))) return false;
    return mkdir(d.c_str(), 0777) == 0 || errno == EEXIST;
}

long long rank(std::vector<long long> &v, int pct) {
    if (v.empty()) return 0;
    size_t k = (v.size() * pct + 99) / 100;
    if (k < 1) k = 1;
    std::nth_element(v.begin(), v.begin() + (k - 1), v.end());
    return v[k - 1];
}

}  // namespace

bool writeatomic(const std::string &path, const void *data, size_t size, std::string &err) {
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    FILE *f = fopen(tmp.c_str(), "wb");
    bool ok = f && fwrite(data, 1, size, f) == size;
    if (f && fclose(f) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    err = "cannot write " + path + ": " + strerror(errno);
    unlink(tmp.c_str());
    return false;
}

machine::~machine() {
    if (tr) fclose(tr);
    if (st) fclose(st);
}

bool machine::loadimage(std::string &err) {
    // Errors name the scenario and its key, or the image itself by default.
    std::string head = "kelvor-sim: " + (sc.file.empty() ? "" : sc.file + ": bad value for key 'image': ");
    const std::string &p = sc.image;
    if (!sc.ownimage && !mkdirs(dirof(p))) {
        err = head + "cannot create the folder " + dirof(p) + ": " + strerror(errno);
        return false;
    }
    FILE *f = fopen(p.c_str(), "rb");
    if (!f) {
        if (errno != ENOENT) {
            err = head + "cannot read " + p + ": " + strerror(errno);
            return false;
        }
        std::string e;
        if (!writeatomic(p, ic->flash, flashsize, e)) {
            err = head + e;
            return false;
        }
    } else {
        size_t got = fread(ic->flash, 1, flashsize, f);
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
        ic->lock = b[0] - '0';
    } else if (errno != ENOENT) {
        err = head + "cannot read " + lp + ": " + strerror(errno);
        return false;
    }
    memcpy(saved, ic->flash, flashsize);
    savedlock = ic->lock;
    return true;
}

bool machine::open(const scenario &s, std::string &err) {
    sc = s;
    vt = 0;
    t0 = now();
    if (sc.chip) {
        chipcfg c;
        for (int k = 0; k < 3; k++) c.sig[k] = (uint8_t)sc.sig[k];
        c.devcodes = sc.devcodes;
        c.writens = sc.writens;
        c.neverready = sc.neverready;
        c.stuck.assign(flashsize, -1);
        for (auto &[a, v] : sc.stuck) c.stuck[a] = v;
        c.strict = sc.strict;
        ic = std::make_unique<chip>(c, this);
        if (!loadimage(err)) return false;
    }
    if (sc.box >= 1 && sc.ports[sc.box - 1] != 0) {
        boxlpt = sc.box - 1;
        boxcfg b;
        b.power = sc.power;
        b.settlens = sc.settlens;
        b.strict = sc.strict;
        bx = std::make_unique<box>(b, ic.get(), this);
    }
    std::string head = "kelvor-sim: " + sc.file + ": bad value for key '";
    if (!sc.trace.empty()) {
        tr = fopen(sc.trace.c_str(), "w");
        if (!tr) {
            err = head + "trace': cannot write " + sc.trace + ": " + strerror(errno);
            return false;
        }
        setvbuf(tr, nullptr, _IOFBF, 1 << 16);
    }
    if (!sc.stats.empty()) {
        st = fopen(sc.stats.c_str(), "w");
        if (!st) {
            err = head + "stats': cannot write " + sc.stats + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

long long machine::now() const { return sc.virt ? vt : rclockns(); }

// A port access takes port_access_ns: the virtual clock moves on by it; on
// the real clock the access ends that long after it began, and the
// emulator's own work for it is done inside that time (see accessend()).
long long machine::access() {
    if (sc.virt) return vt += sc.accessns;
    return rclockns() + sc.accessns;
}

void machine::accessend(long long t) {
    if (!sc.virt) rspin(t);
}

void machine::delay(int ms) {
    if (ms <= 0) {
        n.delay0++;
        if (sc.virt)
            vt += d0ns;
        else
            rdelay(0);
        return;
    }
    n.delayms += ms;
    if (sc.virt)
        vt += (long long)ms * 1000000;
    else
        rdelay(ms);
}

int machine::lptof(int port) const {
    for (int k = 0; k < 4; k++)
        if (sc.ports[k] && port >= sc.ports[k] && port <= sc.ports[k] + 2) return k;
    return -1;
}

void machine::flushtrace() {
    if (!pending.empty()) {
        fputs(pending.c_str(), tr);
        pending.clear();
    }
}

void machine::out(int port, int v) {
    long long t = access();
    n.portwrites++;
    if (tr) fprintf(tr, "%lld o %03x %02x\n", t - t0, port, v & 0xFF);
    int k = lptof(port);
    if (k >= 0) {
        int r = port - sc.ports[k];
        if (r == 0) {
            lpts[k].data = v & 0xFF;
            if (k == boxlpt) bx->data(v, t);
        } else if (r == 2) {
            lpts[k].ctrl = v & 0xFF;
            if (k == boxlpt) bx->control(v, t);
        }
    }
    if (tr) flushtrace();
    accessend(t);
}

int machine::in(int port) {
    long long t = access();
    n.portreads++;
    int v = 0xFF;  // nothing on the bus
    int k = lptof(port);
    if (k >= 0) {
        int r = port - sc.ports[k];
        if (r == 0)
            v = lpts[k].data;
        else if (r == 1)
            v = k == boxlpt ? bx->status(t) : 0x7F;
        else
            v = (lpts[k].ctrl & 0x3F) | 0xC0;
    }
    if (tr) {
        fprintf(tr, "%lld i %03x %02x\n", t - t0, port, v);
        flushtrace();
    }
    accessend(t);
    return v;
}

int machine::kbhit() {
    if (!sc.scripted) return tkbhit();
    polls++;
    return sc.keys > 0 && polls >= sc.keys && keyread < sc.keycodes.size();
}

int machine::getch() {
    if (!sc.scripted) return tgetch();
    if (sc.keys > 0 && polls >= sc.keys && keyread < sc.keycodes.size()) return sc.keycodes[keyread++];
    return 0;
}

char *machine::halloc(int size) { return sc.heapfail ? nullptr : (char *)malloc(size); }

int machine::random(int range) {
    if (sc.random < 0) return rscale(rnd15(), range);
    return std::min(sc.random, std::max(range - 1, 0));
}

void machine::event(long long t, const std::string &text) {
    if (!tr) return;
    pending += "# " + std::to_string(t - t0) + " " + text + "\n";
}

void machine::violation(long long t, viol v, const std::string &text) {
    if (n.violations++ == 0) {
        first = text;
        firstt = t - t0;
    }
    n.perkind[int(v)]++;
    if (tr) pending += "# " + std::to_string(t - t0) + " violation: " + text + " (" + violtext(v) + ")\n";
}

void machine::pulse(long long w) {
    if (n.pulses++ == 0) n.pulsemin = n.pulsemax = w;
    n.pulsemin = std::min(n.pulsemin, w);
    n.pulsemax = std::max(n.pulsemax, w);
    if (widths.size() < keepwidths) {
        widths.push_back(w);
        return;
    }
    lcg = lcg * 6364136223846793005ULL + 1442695040888963407ULL;
    unsigned long long j = (lcg >> 11) % (unsigned long long)n.pulses;
    if (j < keepwidths) widths[j] = w;
}

std::string machine::summary() const {
    if (n.violations == 0) return "";
    std::string s = "kelvor-sim: " + std::to_string(n.violations) + " timing violation" +
                    (n.violations > 1 ? "s" : "") + " (";
    bool any = false;
    for (int k = 0; k < int(viol::count); k++) {
        if (!n.perkind[k]) continue;
        s += (any ? ", " : "") + std::to_string(n.perkind[k]) + " " + violtext(viol(k));
        any = true;
    }
    return s + "); first at " + std::to_string(firstt) + " ns: " + first;
}

std::string machine::stats() const {
    std::vector<long long> w = widths;
    long long t = now();
    std::string s;
    auto line = [&](const char *name, long long v) { s += std::string(name) + " " + std::to_string(v) + "\n"; };
    line("elapsed_ns", t - t0);
    line("port_writes", n.portwrites);
    line("port_reads", n.portreads);
    line("busy_reads", n.busyreads);
    line("delay0", n.delay0);
    line("delay_ms", n.delayms);
    line("byte_writes", ic ? ic->writes() : 0);
    line("write_busy_ns", ic ? ic->busyns(t) : 0);
    line("pulses", n.pulses);
    line("pulse_min_ns", n.pulsemin);
    line("pulse_p50_ns", rank(w, 50));
    line("pulse_p99_ns", rank(w, 99));
    line("pulse_max_ns", n.pulsemax);
    line("violations", n.violations);
    for (int k = 0; k < int(viol::count); k++) s += std::string("violations_") + violkey(viol(k)) + " " + std::to_string(n.perkind[k]) + "\n";
    return s;
}

void machine::finish() {
    if (done) return;
    done = true;
    std::string err;
    if (ic && memcmp(saved, ic->flash, flashsize) != 0 && !writeatomic(sc.image, ic->flash, flashsize, err))
        fprintf(stderr, "kelvor-sim: %s\n", err.c_str());
    if (ic && ic->lock != savedlock) {
        char b[2] = {char('0' + ic->lock), '\n'};
        if (!writeatomic(sc.image + ".lock", b, 2, err)) fprintf(stderr, "kelvor-sim: %s\n", err.c_str());
    }
    if (st) {
        fputs(stats().c_str(), st);
        fclose(st);
        st = nullptr;
    }
    if (tr) {
        fclose(tr);
        tr = nullptr;
    }
    std::string s = summary();
    if (!s.empty()) fprintf(stderr, "%s\n", s.c_str());
}

}  // namespace sim
