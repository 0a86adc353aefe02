// Programmer hardware routines: the link to the box on the parallel port,
// the presence test and signature read, and the chip operations.
//
// Every routine takes a port triple a: a[0] data, a[1] status, a[2] control
// register address.
#pragma once

// Link transactions.
void eset(int *a, int p, int c, int v);  // write v to box register (p, c)
int eget(int *a, int p);                 // read a nibble of register p (1, 2)
int egetd(int *a);                       // read the chip's data byte
void tick(int *a);                       // advance the chip's address counter
void xdl();                              // settle pause between accesses

// Presence test (0: the box answered and is in the rest state, 1: not) and
// the three signature bytes.
int xinit(int *a);
void getsign(int *a, int *s);

// Chip operations on the 2048-byte code memory; each returns the number of
// addresses that failed (xread always 0).
int xclear(int *a);
int xread(int *a, char *d);
int xwrite(int *a, char *d, int lb);
int xverify(int *a, char *d);

// Progress of the chip operations: when set, called with the work done so
// far and the whole work of the operation. Set by the front end.
extern void (*xprog)(int done, int total);

// Ready wait of a byte write: the longest wait for the chip's ready line,
// and the number of bytes in a row whose wait runs out before the write is
// abandoned as a chip that does not answer.
constexpr long long xrdyns = 20000000;
constexpr int xrdymiss = 4;
