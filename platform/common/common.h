// SPDX-License-Identifier: GPL-2.0-or-later
// Pieces shared by the platform implementations.
#pragma once

#include <csignal>
#include <cstddef>

// Length of the short pause delay(0) makes, in nanoseconds: about what two
// reads of the PC's interval timer took on the ISA bus.
constexpr long long d0ns = 5000;

// The real clock: CLOCK_MONOTONIC in nanoseconds.
long long rclockns();

// The real delay: delay(0) busy-waits d0ns; delay(ms) sleeps to an absolute
// deadline and never returns early.
void rdelay(int ms);

// Busy-waits until the real clock reaches the deadline (nanoseconds).
void rspin(long long until);

// A value 0 .. 32767 from a generator seeded from the system's entropy.
int rnd15();

// random(n) computed from a 0 .. 32767 value as r * n / 32768.
int rscale(int r, int n);

// Terminal keyboard (the controlling terminal, raw, only while polled) and
// line erase.
int tkbhit();
int tgetch();
void tkbstart();
void tclreol();

// Ends the keyboard's hold on the terminal: its own settings come back now
// (a later poll takes it again). Exit and the fatal signals do the same.
void tkbend();

// Whether an escape sequence whose first n bytes are s (s[0] is ESC) goes
// on with more bytes: the keyboard reads an arrow or function key whole.
bool tescgoeson(const unsigned char *s, int n);

// The end of the process. endhook runs f when the process ends: at exit,
// and before the process dies of a fatal signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
// SIGPWR, SIGIO, SIGSYS, SIGSTKFLT, SIGRTMIN to SIGRTMAX),
// in the signal handler (so f may only make calls that are safe there); the
// newest hook runs first. The first hook also sets SIGXFSZ to be ignored.
void endhook(void (*f)());

// Installs h for sig, with the fatal signals, SIGTSTP and SIGCONT held off
// while it runs (sig itself too unless flags has SA_NODEFER). fresh: only
// where sig still has its default action.
void endcatch(int sig, void (*h)(int), int flags, bool fresh);

// A step of the main flow that must end whole (endhold ... endgo, nested):
// a fatal signal that comes during it ends the process when endgo lets the
// last hold go.
void endhold();
void endgo();

// The signal the end hooks run for, 0 when they run at exit.
int endsignal();

// The main flow changes what the handlers touch with those signals held
// off: endhush holds them and returns the mask before, endunhush sets it
// back.
sigset_t endhush();
void endunhush(const sigset_t &old);
// Whether a fatal signal came while endhush held them, and will end the
// process once endunhush lets it through: not one that old (the mask
// before) held already, nor one the process ignores.
bool endcoming(const sigset_t &old);

// write(2) of all n bytes: 0, or the errno of the failure (ENOSPC for a
// write that stops short). Safe in a signal handler.
int writeall(int fd, const void *data, size_t n);

// Console set-up: standard output unbuffered on a terminal. At exit, a
// console text that could not be written completely gets one line on
// standard error and the run ends with status 15 (endbad).
void coninit();

// Something the run produced could not be written completely (its console
// text, a record of it): a run that ends by exit ends with status 15 once
// the end hooks have run. A run that a signal ends still ends by it.
void endbad();

// Standard input, output and error open before the process opens anything
// of its own: a closed one gets /dev/null. Otherwise the first file opened
// would take its number, and what goes to standard output or standard
// error would go into it: a port device (whose registers drive RST and
// PROG), the emulated chip's new image, a trace. The calls are the
// platform's; nullptr when all three are open, else the step that failed,
// with errno.
struct stdcalls {
    int (*isopen)(int fd);  // 1 open, 0 closed (EBADF), -1 error
    int (*open)(const char *path, int flags);
    int (*dup2)(int from, int to);
    int (*close)(int fd);
};
extern const stdcalls realstd;  // the process's own calls
const char *stdopen(const stdcalls &c);

// Opens path (through op, which takes open's flags) to write a record of
// the run into: a trace, statistics, waveforms. It is created when missing
// and cut to nothing. Nothing waits for another process: the open does not
// block, and a file that is neither a regular file nor a device (a FIFO,
// whose writes would wait for a reader) is refused. The descriptor, in
// blocking mode, or -1 with the reason in err: an errno, or enotrec for
// such a file. recerror gives the reason's text.
constexpr int enotrec = -1;
int recopen(const char *path, int (*op)(const char *, int), int &err);
const char *recerror(int err);

// One port access line of a trace, with its line feed, into b (room for
// tracemax bytes); returns its length: "<ns> o 37a 02" for a write,
// "<ns> i 379 07" for a read, and "<ns> i 379 07 *1195" for a run of n > 1
// identical reads of one port in a row, at the time of the first. Safe in a
// signal handler.
constexpr int tracemax = 64;
int traceline(char *b, long long t, bool in, int port, int v, long long n);
// The event line of a record that ran out of room, as kelvor writes it and
// kelvor-trace reads it: "# <ns>" tracefull "<n>" tracelost, for the time of
// the first access not recorded and their number.
constexpr const char *tracefull = " trace full: ", *tracelost = " later port accesses not recorded";
// The decimal digits of v >= 0 into b (room for 20), without a terminating
// 0; returns their number. Safe in a signal handler.
int decimal(char *b, long long v);
