// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated PC: port dispatch, clock, keyboard, heap, and the files a
// run reads and leaves behind.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"
#include "sim/files.h"
#include "sim/machine.h"

namespace sim {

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

machine::~machine() {
    if (tracefile) fclose(tracefile);
    if (statsfd >= 0) close(statsfd);
    if (imagefd >= 0) close(imagefd);
}

// The image as it stands: a regular file, locked for this run (a run that
// finds it locked is refused), of 2048 bytes, and its lock bits. A missing
// image is left for makeimage, once the folder it goes into is known to
// take it. Makes nothing.
bool machine::checkimage(std::string &err) {
    // Errors name the scenario and its key, or the image itself by default.
    std::string head = setup.file.empty() ? "" : setup.file + ": bad value for key 'image': ";
    imagepath = linked(setup.image);
    lockpath = imagepath.empty() ? "" : linked(imagepath + ".lock");
    if (imagepath.empty() || lockpath.empty()) {
        err = head + "cannot read " + (imagepath.empty() ? setup.image : imagepath + ".lock") + ": " + strerror(errno);
        return false;
    }
    const std::string &p = imagepath;
    // Locked, then checked to be still the file of that name: a run that
    // ends writes its image back under the name as a new file.
    for (int tries = 0; imagefd < 0; tries++) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            if (int e = creatable(emu::folderof(p), !setup.ownimage)) {
                err = head + "cannot create " + p + ": " + strerror(e);
                return false;
            }
            break;
        }
        struct stat st, now;
        if (fd < 0 || fstat(fd, &st) != 0) {
            err = head + "cannot read " + p + ": " + strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            err = head + p + " is not a regular file";
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(fd);
            err = e == EWOULDBLOCK ? p + ": the chip is in use by another run of kelvor-sim"
                                   : head + "cannot lock " + p + ": " + strerror(e);
            return false;
        }
        if (stat(p.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            imagefd = fd;
        } else {
            close(fd);
            if (tries == 8) {
                err = p + ": the chip is in use by another run of kelvor-sim";
                return false;
            }
        }
    }
    if (imagefd >= 0) {
        uint8_t b[emu::flashsize + 1];
        ssize_t got = pread(imagefd, b, sizeof b, 0);
        if (got < 0) {
            err = head + "cannot read " + p + ": " + strerror(errno);
            return false;
        }
        if (got != emu::flashsize) {
            struct stat st;
            long long size = fstat(imagefd, &st) == 0 ? (long long)st.st_size : (long long)got;
            err = head + p + " holds " + std::to_string(size) + " bytes, not 2048";
            return false;
        }
        memcpy(target->flash, b, emu::flashsize);
    }
    const std::string &lp = lockpath;
    int l = ::open(lp.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (l >= 0) {
        char b[8] = {};
        ssize_t k = read(l, b, sizeof b - 1);
        close(l);
        if (!((k == 1 || (k == 2 && b[1] == '\n')) && b[0] >= '0' && b[0] <= '3')) {
            err = head + lp + " does not hold the lock bits (a digit 0 to 3)";
            return false;
        }
        target->lock = b[0] - '0';
    } else if (errno != ENOENT) {
        err = head + "cannot read " + lp + ": " + strerror(errno);
        return false;
    }
    memcpy(savedflash, target->flash, emu::flashsize);
    savedlock = target->lock;
    return true;
}

// A new image, erased: its folder made for the default image, the file
// written under a temporary name, locked and then linked in under its own,
// so that no other run sees it half made.
bool machine::makeimage(std::string &err) {
    std::string head = setup.file.empty() ? "" : setup.file + ": bad value for key 'image': ";
    const std::string &p = imagepath;
    if (!setup.ownimage && !makefolders(emu::folderof(p), &made)) {
        err = head + "cannot create the folder " + emu::folderof(p) + ": " + strerror(errno);
        return false;
    }
    std::string tmp = emu::folderof(p) + "/.kelvor-sim-XXXXXX";
    int fd = mkstemp(tmp.data());
    int e = fd < 0 ? errno : writeall(fd, target->flash, emu::flashsize);
    if (!e && fchmod(fd, newmode) != 0) e = errno;
    if (!e && fsync(fd) != 0) e = errno;
    if (!e && flock(fd, LOCK_EX | LOCK_NB) != 0) e = errno;
    // A file system without hard links takes a rename instead.
    if (!e && link(tmp.c_str(), p.c_str()) != 0) {
        e = errno;
        if ((e == EPERM || e == EOPNOTSUPP) && rename(tmp.c_str(), p.c_str()) == 0) e = 0;
    }
    if (fd >= 0) unlink(tmp.c_str());
    if (e) {
        if (fd >= 0) close(fd);
        err = e == EEXIST ? p + ": the chip is in use by another run of kelvor-sim"
                          : head + "cannot write " + p + ": " + strerror(e);
        return false;
    }
    made.push_back(p);
    imagefd = fd;
    return true;
}

// Removes what open made before it failed: the last made first.
void machine::undo() {
    if (tracefile) fclose(tracefile);
    tracefile = nullptr;
    waves.close(0);
    if (imagefd >= 0) close(imagefd);
    imagefd = -1;
    for (size_t k = made.size(); k-- > 0;)
        if (unlink(made[k].c_str()) != 0 && errno == EISDIR) rmdir(made[k].c_str());
    made.clear();
}

bool machine::open(const emu::scenario &s, std::string &err) {
    setup = s;
    vclock = 0;
    origin = now();
    mode_t mask = umask(0);
    umask(mask);
    newmode = 0666 & ~mask;
    if (setup.haschip) {
        target = std::make_unique<emu::chip>(setup.chip, this);
        if (!checkimage(err)) return false;
    }
    if (setup.boxlpt >= 1 && setup.ports[setup.boxlpt - 1] != 0) {
        boxslot = setup.boxlpt - 1;
        // A loop-back plug has no socket: the chip, if any, is not wired to the port.
        progbox = std::make_unique<emu::box>(setup.box, setup.box.plug ? nullptr : target.get(), this);
    }
    std::string head = setup.file + ": bad value for key '";
    auto cannot = [&](const char *key, const std::string &path, int e) {
        err = head + key + "': cannot write " + path + ": " + strerror(e);
        return false;
    };
    struct stat st;
    bool hadtrace = !setup.trace.empty() && stat(setup.trace.c_str(), &st) == 0;
    bool hadstats = !setup.stats.empty() && stat(setup.stats.c_str(), &st) == 0;
    bool hadvcd = !setup.vcd.empty() && stat(setup.vcd.c_str(), &st) == 0;
    if (!setup.trace.empty())
        if (int e = writable(setup.trace)) return cannot("trace", setup.trace, e);
    if (!setup.stats.empty())
        if (int e = writable(setup.stats)) return cannot("stats", setup.stats, e);
    if (!setup.vcd.empty())
        if (int e = writable(setup.vcd)) return cannot("vcd", setup.vcd, e);
    // All is checked: now the files are made.
    if (target && imagefd < 0 && !makeimage(err)) {
        undo();
        return false;
    }
    if (!setup.trace.empty()) {
        tracefile = fopen(setup.trace.c_str(), "we");
        if (!tracefile) {
            cannot("trace", setup.trace, errno);
            undo();
            return false;
        }
        if (!hadtrace) made.push_back(setup.trace);
        setvbuf(tracefile, nullptr, _IOFBF, 1 << 16);
    }
    if (!setup.stats.empty()) {
        statsfd = ::open(setup.stats.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (statsfd < 0) {
            cannot("stats", setup.stats, errno);
            undo();
            return false;
        }
        if (!hadstats) made.push_back(setup.stats);
    }
    if (!setup.vcd.empty()) {
        std::string e;
        if (!waves.open(setup.vcd, e)) {
            err = head + "vcd': " + e;
            undo();
            return false;
        }
        if (!hadvcd) made.push_back(setup.vcd);
        if (progbox) waves.sample(0, 0, 0, -1, *progbox, target.get());
    }
    made.clear();
    opened = true;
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

void machine::pass(long long ns) {
    if (setup.virtclock && ns > 0) vclock += ns;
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
    if (!traceerr && ferror(tracefile)) traceerr = errno;
}

void machine::endreads() {
    if (reads.n) putline(reads.t, true, reads.port, reads.value, reads.n);
    reads.n = 0;
}

void machine::flushtrace() {
    if (!pending.empty()) {
        fputs(pending.c_str(), tracefile);
        pending.clear();
        if (!traceerr && ferror(tracefile)) traceerr = errno;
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
    sample(k, t, -1);
    accessend(t);
}

// The waveforms follow the accesses at the box's port.
void machine::sample(int k, long long t, int status) {
    if (k >= 0 && k == boxslot && waves.isopen())
        waves.sample(t - origin, lpts[k].data, lpts[k].ctrl, status, *progbox, target.get());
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
    if (k >= 0 && port - setup.ports[k] == 1) sample(k, t, v);
    accessend(t);
    return v;
}

// A scripted key waits from the given poll on until its codes are taken.
bool machine::keydue() const {
    return setup.keypoll > 0 && keypolls >= setup.keypoll && keysread < setup.keycodes.size();
}

bool machine::keyahead() const {
    return setup.scripted && setup.keypoll > 0 && keysread < setup.keycodes.size();
}

// With the virtual clock, a chip wait that no scripted key can end waits as
// on the real clock: each keyboard poll waits until as much real time has
// passed since the first such poll as virtual time has.
void machine::pace() {
    long long r = rclockns();
    if (pacereal < 0) {
        pacereal = r;
        pacevirt = vclock;
        return;
    }
    long long due = pacereal + (vclock - pacevirt);
    if (due - r >= 1000000) rdelay(int((due - r) / 1000000));
}

int machine::kbhit() {
    if (setup.virtclock && !keyahead()) pace();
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

void machine::violation(long long t, emu::viol v, const std::string &text) {
    if (tally.violations++ == 0) {
        firsttext = text;
        firstat = t - origin;
    }
    tally.perkind[int(v)]++;
    if (tracefile) pending += "# " + std::to_string(t - origin) + " violation: " + text + " (" + emu::violtext(v) + ")\n";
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

void machine::summarize(text &t) const {
    t << prog << ": " << tally.violations << " timing violation" << (tally.violations > 1 ? "s" : "") << " (";
    bool any = false;
    for (int k = 0; k < int(emu::viol::count); k++) {
        if (!tally.perkind[k]) continue;
        t << (any ? ", " : "") << tally.perkind[k] << " " << emu::violtext(emu::viol(k));
        any = true;
    }
    t << "); first at " << firstat << " ns: " << firsttext;
}

std::string machine::summary() const {
    if (tally.violations == 0) return "";
    text t;
    summarize(t);
    return std::string(t.b, t.n);
}

void machine::statstext(text &s) {
    long long t = now();
    auto line = [&](const char *name, long long v) { s << name << " " << v << "\n"; };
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
    line("pulse_p50_ns", emu::percentile(widths, 50));
    line("pulse_p99_ns", emu::percentile(widths, 99));
    line("pulse_max_ns", tally.pulsemax);
    line("violations", tally.violations);
    for (int k = 0; k < int(emu::viol::count); k++) s << "violations_" << emu::violkey(emu::viol(k)) << " " << tally.perkind[k] << "\n";
}

std::string machine::stats() {
    text t;
    statstext(t);
    return std::string(t.b, t.n);
}

namespace {

// One stderr line for a file that could not be written, by the program prog.
void cannotwrite(const char *prog, const std::string &path, int e) {
    text t;
    t << prog << ": cannot write " << path << ": " << strerrordesc_np(e) << "\n";
    writeall(STDERR_FILENO, t.b, t.n);
}

}  // namespace

// The lock bits before the image: a run that takes the image as soon as
// its new file stands under the image's name finds the lock bits that go
// with it.
bool machine::finish(bool say) {
    if (finished || !opened) return true;
    finished = true;
    bool ok = true;
    if (target && target->lock != savedlock) {
        char b[2] = {char('0' + target->lock), '\n'};
        if (int e = replace(lockpath.c_str(), b, 2, newmode)) {
            cannotwrite(prog, lockpath, e);
            ok = false;
        }
    }
    if (target && memcmp(savedflash, target->flash, emu::flashsize) != 0) {
        if (int e = replace(imagepath.c_str(), target->flash, emu::flashsize, newmode)) {
            cannotwrite(prog, imagepath, e);
            ok = false;
        }
    }
    if (statsfd >= 0) {
        text t;
        statstext(t);
        if (int e = writeall(statsfd, t.b, t.n)) {
            cannotwrite(prog, setup.stats, e);
            ok = false;
        }
    }
    if (tracefile) {
        endreads();
        flushtrace();
        if (fflush(tracefile) != 0 && !traceerr) traceerr = errno;
        if (ferror(tracefile) && !traceerr) traceerr = EIO;
        if (traceerr) {
            cannotwrite(prog, setup.trace, traceerr);
            ok = false;
        }
    }
    if (int e = waves.close(now() - origin)) {
        cannotwrite(prog, setup.vcd, e);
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

}  // namespace sim
