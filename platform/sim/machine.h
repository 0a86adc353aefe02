// The emulated PC behind kelvor-sim: its BIOS port table, its I/O ports
// with the programmer box on one of them, its clock, keyboard and heap, and
// what a run leaves behind (the chip's flash image, a trace, statistics).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "box.h"
#include "chip.h"
#include "events.h"
#include "scenario.h"

namespace sim {

// The run's figures, as the statistics file lists them.
struct counts {
    long long portwrites = 0, portreads = 0, busyreads = 0;
    long long delay0 = 0, delayms = 0;
    long long violations = 0;
    long long perkind[int(viol::count)] = {};
    long long pulses = 0, pulsemin = 0, pulsemax = 0;
};

class machine : public sink {
public:
    machine() = default;
    ~machine() override;
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;

    // Sets the machine up from the scenario: loads or creates the flash
    // image, opens the trace and statistics files. False with one line in
    // err when a file cannot be used.
    bool open(const scenario &s, std::string &err);

    // The clock in use, in nanoseconds.
    long long now() const;
    void delay(int ms);

    void out(int port, int v);
    int in(int port);
    int lptword(int k) const { return k >= 0 && k < 4 ? sc.ports[k] : 0; }

    int kbhit();
    int getch();
    char *halloc(int n);
    int random(int n);

    // At exit: writes the flash image and lock bits back when they changed,
    // the statistics, and closes the trace. Runs once.
    void finish();

    // The stderr line on timing violations, "" when there was none.
    std::string summary() const;
    // The statistics as "name value" lines.
    std::string stats() const;

    chip *socket() { return ic.get(); }
    box *programmer() { return bx.get(); }
    const counts &figures() const { return n; }

    // sink
    bool tracing() const override { return tr != nullptr; }
    void event(long long t, const std::string &text) override;
    void violation(long long t, viol v, const std::string &text) override;
    void pulse(long long w) override;
    void busyread() override { n.busyreads++; }

private:
    long long access();       // the time at which a port access ends
    void accessend(long long t);  // waits for that time on the real clock
    int lptof(int port) const;
    void flushtrace();
    bool loadimage(std::string &err);

    scenario sc;
    long long vt = 0, t0 = 0;
    struct lpt {
        int data = 0, ctrl = 0;
    } lpts[4];
    int boxlpt = -1;
    std::unique_ptr<chip> ic;
    std::unique_ptr<box> bx;

    FILE *tr = nullptr, *st = nullptr;
    std::string pending;  // events of the port access under way

    uint8_t saved[flashsize];
    int savedlock = 0;

    long long polls = 0;
    size_t keyread = 0;

    counts n;
    std::vector<long long> widths;  // sample of byte-write pulse widths
    unsigned long long lcg = 1;
    long long firstt = 0;
    std::string first;
    bool done = false;
};

// Writes data to path through a temporary file and a rename.
bool writeatomic(const std::string &path, const void *data, size_t size, std::string &err);

}  // namespace sim
