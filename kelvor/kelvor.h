// The front end and the image files of the AT89C2051 programmer.
#pragma once

#include <cstdio>

// The image buffer: dsize bytes, byte i is chip code address i. Null until
// the search stage allocates it.
extern char *d;
extern int dsize;

// The port table: data, status and control register addresses of LPT1..LPT4;
// a data address of 0 stands for a port that is not installed.
extern int lptadr[4][3];

// Fills the port table from the machine's list of parallel ports and prints
// the line that lists them.
void getlptadrs(int (*a)[3]);

// Fatal exits: print the framed message, release the image buffer, print the
// closing line and end the process with status i. crash(int) takes an error
// code of the table below.
[[noreturn]] void crash(const char *s, int i);
[[noreturn]] void crash(int i);

// A warning on standard error, one line with the program's name before it:
// something the run's report on standard output does not tell.
void warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Image files. save writes the whole buffer as a raw image, asking for
// another name when the file cannot be created; load fills the buffer from a
// raw image or, by its name (or hexfile set), from an Intel HEX file.
void save(char *d, const char *fns);
int load(char *d, const char *fn, int hexfile);

// Decodes an Intel HEX stream into d (dsize bytes); every defect is fatal.
void freadhex(char *d, int dsize, FILE *f);
