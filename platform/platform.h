// SPDX-License-Identifier: GPL-2.0-or-later
// Services the program core takes from the machine it runs on.
//
// Two implementations exist: platform/linux drives real parallel ports,
// platform/sim emulates a PC whose port holds a programmer box with a chip.
// Code shared by both (console text, timing, terminal, random) lives in
// platform/common.
#pragma once

#include <cstdarg>
#include <csignal>
#include <cstddef>
#include <sys/types.h>

// Called once, first thing in main: reads the machine's configuration and
// registers what has to be undone at exit. May end the process on a
// configuration error.
void pinit(int argc, char **argv);

// Called once, as the run goes on to the ports (its command line accepted,
// its log open): the machine makes ready what only a run that uses the box
// needs. May end the process when it cannot.
void pready();

// Called instead of pready by a run that touches no port (a gang's own,
// whose boxes' runs each make their own records): the machine takes back
// what it made for the ports at pinit and left empty (kelvor's trace).
void pnoports();

// Exit statuses: a run that succeeded (and the help); a run whose last
// clear, write or verify counted errors, or whose self-test failed; a fatal
// end.
constexpr int exok = 0;
constexpr int exbad = 1;
constexpr int exfatal = 15;

// Ends the process with the given status; everything registered for exit runs.
[[noreturn]] void pexit(int status);

// The end of the run, for the core. patend runs f once when the run ends:
// at exit (a fatal error too) and on a fatal signal, before the ports are
// released and before the rest of what the platform does at the end (the
// records written, the emulated chip written back). While pwait(1) holds,
// until pwait(0), a fatal signal that comes between two port accesses ends
// the run only at the end of the next one, so that f finds the link where
// a whole access left it; pwait(0) lets one that came meanwhile end it now.
// Every link's access ends whole: a fatal signal that comes meanwhile ends
// the run after it.
void patend(void (*f)());
void pwait(int on);

// The base address of parallel port LPT1..LPT4 (k = 0..3) as the machine's
// port table lists it; 0 where no port is installed. The link to the box
// on such a port is lptlink(k) (link.h).
int lptword(int k);

// The files the machine itself reads or writes in the run (kelvor-sim's
// scenario, its chips' images and records; kelvor's trace), which the run's
// log must not be: the k-th from 0, with what it is in *what ("the
// scenario"); nullptr past the last.
const char *pfile(int k, const char **what);

// What a user can do about a machine whose port table lists no parallel
// port at all, as one line for standard error; nullptr when there is nothing
// to say.
const char *noporthint();

// delay(ms) waits at least ms milliseconds; delay(0) is a pause of a few
// microseconds that never sleeps.
void delay(int ms);

// A monotonic clock in nanoseconds, the one delay() is measured on.
long long clockns();

// Keyboard: kbhit tests for a waiting key without waiting, getch reads one
// key code without echo (0 when no key can arrive).
int kbhit();
int getch();
// A poll of the keyboard by a run that takes its keys from elsewhere (a
// gang's box, whose keys the gang sends): the machine keeps the pace that
// a poll of its own keyboard keeps, and reads no key.
void kbpace();
// The keyboard is polled from here on: it takes the terminal now, and what
// was typed before is dropped.
void kbstart();
// The keyboard is not polled any more: the terminal gets its settings back,
// so that a prompt shows what is typed.
void kbend();

// Console: clreol erases from the cursor to the end of the line; cprintf
// prints a program text written in code page 437 bytes, converted for the
// console, with its arguments written byte for byte as they are.
void clreol();
void cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vcprintf(const char *fmt, va_list ap);
// The column the console's texts have left the cursor in (0 after a line
// feed), and the width in columns of the terminal that standard output and
// standard error share: from the terminal itself, else from COLUMNS; 0 when
// they are not the same terminal or its width is unknown.
int concol();
int conwidth();

// Puts the n bytes of data into the file path names, with the rights and
// the result of a create-or-truncate and write, but never half-written: a
// regular file is replaced whole (or, where it has more than one name or
// its folder takes no new file, written in place once the room is
// reserved), keeping its owner, group, mode and extended attributes; a
// new file gets mode. The kernel follows a symbolic link, with its own
// protections. 0, or the errno of the failure, which leaves the old
// content as it was. Safe in a signal handler.
int replacefile(const char *path, const void *data, size_t n, mode_t mode);

// write(2) of all n bytes to fd: 0, or the errno of the failure (ENOSPC for
// a write that stops short). Safe in a signal handler.
int writeall(int fd, const void *data, size_t n);

// Heap for the image buffer; halloc returns nullptr when it cannot allocate.
char *halloc(int n);
void hfree(char *p);

// random(n) returns 0 .. n-1 from a generator seeded anew on every run.
int random(int n);

// Build date ("Aug 25 1997") and build time ("14:09:24").
const char *builddate();
const char *buildtime();

// A gang (--port with a list of ports): the run that owns the console, the
// keyboard and the log starts one run of the program per box, on that box
// alone. Each has the box's tag in the environment variable gangport
// ("LPT2", or the --port that names a USB bridge), and the channel to the
// run that started it in gangchan (its file descriptor).
constexpr char gangport[] = "KELVOR_GANG_PORT";
constexpr char gangchan[] = "KELVOR_GANG";

// The name of a record file (a trace, statistics, waveforms) of the box tag
// in a gang, in out (n bytes): path with "-TAG" put before the extension of
// its last component ("trace.txt" -> "trace-LPT2.txt"; "trace" ->
// "trace-LPT2"), the characters of TAG other than letters, digits, '.',
// '_' and '-' as '_'. False when it does not fit.
bool boxfile(const char *path, const char *tag, char *out, size_t n);

// The fatal signals, at each of which the run ends with its box at rest
// (see patend), into s.
void pfatals(sigset_t *s);
