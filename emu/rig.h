// SPDX-License-Identifier: GPL-2.0-or-later
// The rig: the programmer box on one of a PC's parallel ports, the chips
// that go into its socket with their flash images, the person at the
// socket, the clock the port accesses take their time on, and what a run
// leaves behind (the images, a trace, waveforms, statistics). kelvor-sim's
// emulated PC and the test bed ppdevbed each put one behind their ports.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emu/box.h"
#include "emu/chip.h"
#include "emu/events.h"
#include "emu/scenario.h"
#include "emu/vcd.h"

namespace emu {

// The run's figures, as the statistics file lists them.
struct counts {
    long long portwrites = 0, portreads = 0, busyreads = 0;
    long long delay0 = 0, delayms = 0;
    long long violations = 0;
    long long perkind[int(viol::count)] = {};
    long long pulses = 0, pulsemin = 0, pulsemax = 0;
};

// Text built in a buffer of its own, for the end of a run, which may come
// in a signal handler: no heap, no stdio. What does not fit is left out.
struct text {
    char b[8192];
    size_t n = 0;
    text &operator<<(const char *s);
    text &operator<<(const std::string &s) { return *this << s.c_str(); }
    text &operator<<(long long v);
};

class rig : public sink {
public:
    // prog: the program that the rig's own stderr lines name.
    explicit rig(const char *p) : prog(p) {}
    ~rig() override;
    rig(const rig &) = delete;
    rig &operator=(const rig &) = delete;

    // Sets the rig up from the scenario in two steps. prepare, as the run
    // starts, checks the files the scenario names and makes none. take, once
    // the run goes on to the ports, loads or creates the chips' flash images
    // (with images) and holds them for this run alone, and opens the trace,
    // statistics and waveform files: every file is checked and every image
    // held before any file is made. Each is false with one line in err
    // (for the program to put its name before) when a file cannot be used,
    // and then nothing is left made. open does both, with the images.
    bool prepare(const scenario &s, std::string &err);
    bool take(std::string &err, bool images);
    bool open(const scenario &s, std::string &err) { return prepare(s, err) && take(err, true); }
    // Whether the chips are wired to the port: the box is on a port of the
    // table, with a socket and chips for it.
    bool wired() const { return progbox && !setup.box.plug && !chips.empty(); }

    // The clock in use, in nanoseconds.
    long long now() const;
    void delay(int ms);
    // The virtual clock moves on by ns, time spent outside the rig's
    // own delays and port accesses; the real clock passes by itself.
    void pass(long long ns);

    void out(int port, int v);
    int in(int port);
    // How the scenario's signal reaches the run at the end of its port
    // access: by default raised in this process.
    void (*send)(int sig) = nullptr;
    int lptword(int k) const { return k >= 0 && k < 4 ? setup.ports[k] : 0; }

    // At the end of the run, at exit or on a fatal signal: writes the
    // flash image and lock bits back when they changed, the statistics and
    // the rest of the trace, and (with say) the summary line. False when a
    // file could not be written completely, with one stderr line for each.
    // Runs once, after prepare; safe in a signal handler while no other call of
    // the rig is under way.
    bool finish(bool say = true);

    // The stderr line on timing violations, "" when there was none.
    std::string summary() const;
    // The statistics as "name value" lines.
    std::string stats();

    // The chip in the socket now, nullptr when it is empty.
    chip *socket() { return target; }
    box *programmer() { return progbox.get(); }
    const counts &figures() const { return tally; }

    // sink
    bool tracing() const override { return tracefile != nullptr; }
    void event(long long t, const std::string &text) override;
    void violation(long long t, viol v, const std::string &text) override;
    void pulse(long long w) override;
    void busyread() override { tally.busyreads++; }

protected:
    const scenario &scene() const { return setup; }

private:
    bool signaldue(long long t);  // the scenario's signal comes with this access: its event noted
    void signalsend();
    // The ports and the clock (rig.cpp).
    long long access();       // the time at which a port access ends

    void accessend(long long t);  // waits for that time on the real clock
    int lptof(int port) const;
    void undo();
    void hands(long long t);

    const char *prog;
    scenario setup;
    long long vclock = 0;     // the virtual clock's time
    long long origin = 0;     // the time at open, from which the trace counts
    struct lpt {
        int data = 0, ctrl = 0;  // the data and control registers as written
    } lpts[4];
    int boxslot = -1;         // the LPT (0 to 3) the box is on, -1 none
    chip *target = nullptr;         // the chip in the box's socket, nullptr none
    std::unique_ptr<box> progbox;   // the programmer box
    // The person at the socket (the chips key): the chip in it or the last
    // one out (chips[inx]); whether the program has worked on it (a mode
    // of its code memory: a write, an erase, a lock bit, or a read past its
    // first lookbytes bytes); when it goes out and when the next goes in
    // (never: not yet known).
    size_t inx = 0;
    bool worked = false;
    long long outat = never, inat = never;
    mode_t newmode = 0644;    // the mode of a new file
    std::vector<std::string> made;  // files and folders take has made, while it runs
    bool opened = false;      // prepare went through
    bool taken = false;       // take went through
    bool holding = false;     // and holds the images
    bool finished = false;

    // The chips' flash images (image.cpp). A chip of the run with its
    // files: its image (the scenario's key for it, the name as given, and
    // whether the scenario gave it rather than the default) and its lock
    // bits beside the file it opens; the image held locked for this run;
    // what they held when loaded, to write back a change.
    struct held {
        std::unique_ptr<chip> c;
        const char *key = "image";
        bool own = false;
        std::string given, imagepath, lockpath;
        int fd = -1;
        uint8_t saved[flashmax];
        int savedlock = 0;
    };
    bool makechips(std::string &err);
    bool checkimage(held &h, std::string &err);
    bool makeimage(held &h, std::string &err);
    bool saveimage(held &h);

    std::vector<held> chips;  // in the order they go into the socket

    // The records: trace, waveforms, statistics, summary (records.cpp).
    bool checkrecords(std::string &err);
    bool openrecords(std::string &err);
    bool endrecords(bool say);
    bool cannot(std::string &err, const char *key, const std::string &path, int e) const;
    void cannotwrite(const std::string &path, int e) const;
    void tracewrite(long long t, int port, int v);
    void traceread(long long t, int port, int v);
    void putline(long long t, bool in, int port, int v, long long n);
    void endreads();
    void flushtrace();
    void sample(int k, long long t, int status);
    void summarize(text &t) const;
    void statstext(text &t);

    struct {
        bool trace = false, stats = false, vcd = false;
    } had;                    // the records that stood before take
    FILE *tracefile = nullptr;
    int traceerr = 0;         // errno of the trace's first failed write
    int statsfd = -1;
    wave waves;          // the box's port and the chip's pins, with the vcd key
    std::string pending;      // events of the port access under way
    // Identical reads of one port in a row are one trace line; the run under
    // way is written when something else comes.
    struct {
        long long t = 0, n = 0;  // time of the first read, number of reads
        int port = 0, value = 0;
    } reads;

    counts tally;
    std::vector<long long> widths;  // sample of byte-write pulse widths
    unsigned long long sampler = 1; // the sample's random generator
    long long firstat = 0;    // the first violation: when, and its text
    std::string firsttext;
};

}  // namespace emu
