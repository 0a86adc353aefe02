// SPDX-License-Identifier: GPL-2.0-or-later
// The front end of one run: the command line, the search for the port, the
// box and the chip, the wait for the chip, the command sequence and the
// production loop. Each stage takes the run it works on.
#pragma once

#include "kelvor.h"

// One run, as its stages hand it on.
struct run {
    const char *cmd = nullptr;       // the command word, lower-cased, or "--check-box"
    const char *fn = nullptr;        // the file name, nullptr none
    int lockbits = 0;                // /B1 bit 0, /B2 bit 1
    int lpt = 0;                     // the port named (1 to 4), 0: the search tries them in turn
    const chipkind *want = nullptr;  // the chip waited for; nullptr: any of the family
    bool replaces = false;           // a read into a file that stood, which w or v then load
    int ports[4] = {};               // the port table: base addresses of LPT1..LPT4, 0 none
    box bx;                          // the box found, with its chip
    saidset said;                    // the warnings about the files given so far: each once a run
    bool overlapseen = false;        // the serial's place in the file looked at, once a run
    long long chipt0 = 0;            // when the chip's sequence began, on the machine's clock
    int nline = 0;                   // the command line as given, for a gang's runs
    char **line = nullptr;
};

// The options of the box self-test and of the list of ports, given instead
// of the command word.
extern const char checkopt[], listopt[];

// The command line (cmdline.cpp): the banner, the help, the switches and
// the checks of the command word, the file name and the options into r;
// every word that changes nothing gets a line on standard error. Returns
// false when the run ends here with status 0 (version, help).
bool cmdline(run &r, int argc, char **argv);

// A serial number (--serial) that does not lie inside a chip of size bytes
// ends the run.
void serialfits(int size);

// Fills the port table base (LPT1..LPT4) from the machine's list of
// parallel ports and prints the line that lists them.
void getlptadrs(int *base);

// The search (search.cpp): the port table, the box on the named port or
// on the first port that answers, and the image buffer; the chip's wait
// follows. checkbox: the box self-test on the port named, else on the
// first port whose presence test passes, else on LPT1; returns the exit
// status.
void search(run &r);
int checkbox(run &r);
// The parallel ports and the other links the machine has, with the --port
// that names each; returns the exit status.
int listports(run &r);

// The wait for the chip (wait.cpp). chipwait waits until the chip's device
// code has come three times in a row, then reports the signature, read
// into sgn; a key pressed meanwhile, or the time of --wait run out on a
// pass that found no chip, ends the wait: false in a production run
// (--repeat), else the run ends. emptywait waits until the socket no
// longer holds the chip that answered sgn; false when a key or the time of
// --wait ended the wait. answering ends the run once the box's port has
// stopped answering.
bool chipwait(run &r, int *sgn);
bool emptywait(run &r, const int *sgn);
void answering(box &b);

// The command sequence (sequence.cpp). lookahead: the file that w or v
// loads, when it cannot be read now, gets one line before the search, and
// so does a HEX or S-record file with data past the chip (pastchip: past
// the chip k; with k nullptr, before --chip=auto has found the chip, past
// the largest of the family; again by onechip once it is known).
// onechip: the chip just taken, number n with signature sgn: a new record,
// the sequence run on it, and its line in the log; returns the count of
// the last clear, write or verify. commands: one run on one chip; returns
// the exit status.
void lookahead(run &r);
void pastchip(run &r, const chipkind *k);
int onechip(run &r, int n, const int *sgn);
int commands(run &r);

// A production run (production.cpp, --repeat): chip after chip; returns
// the exit status.
int batch(run &r);

// The serial numbers of the run (--serial), before the search: START log
// taken from the log; with --repeat=N, N numbers that do not fit the field
// refused now.
void serialplan();
// The line of a production run whose serial numbers are used up.
void usedup();
// In a gang the gang hands out the serial numbers (a failed chip's to the
// next chip of any box): the next into the box's chip record, before the
// chip's sequence; false, with the line of usedup, when none is left. True
// at once outside a gang or without --serial.
bool gangserial(run &r);

// The closing line of a run, "\n\376 Terminated.\n\n"; a box of a gang
// leaves it to the gang.
void closing();

// A gang (gang.cpp): --port with a list of ports. The run starts the
// program once per box, on that port alone, and owns the console, the
// keyboard, the serial numbers and the log: each box's lines with its port
// before them, the chips' lines in the log as they end, one summary line
// for each box and one for the gang. Returns the exit status: 15 when a
// box met a fatal error, else 1 when a chip failed or a box did fewer
// chips than asked for, else 0.
int gang(run &r);
// The number of ports of the list (--port), 0 without one.
int gangsize();

// One box of a gang (member.cpp): the run that the gang started for it.
// memberinit, first thing: whether this run is one (the environment names
// its channel); ganged: whether it is. gangtag: its box's port as the
// gang's lines and log name it. memberkey, memberget: the keys the gang
// sends (kbhit, getch). memberserial: the next serial number of the gang
// into *ser, false when they are used up. memberpend: the log line of the
// chip under way ("" none), which the gang writes when the run ends before
// memberend; memberend: the chip's line for the gang's log ("" none), with
// its verdict and serial, once the gang has it.
void memberinit();
bool ganged();
const char *gangtag();
int memberkey();
int memberget();
bool memberserial(unsigned long long *ser);
void memberpend(const std::string &line);
void memberend(const chiprec &rec, const std::string &line);
