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
// SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF),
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

// Console set-up: standard output unbuffered on a terminal.
void coninit();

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
