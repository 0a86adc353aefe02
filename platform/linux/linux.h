// SPDX-License-Identifier: GPL-2.0-or-later
// Pieces of the Linux platform that its set-up and the tests reach.
#pragma once

// Port table: reads the kernel's list of parallel ports once (a later call
// does nothing). LPTn is parport n-1; its base is the first number of
// /proc/sys/dev/parport/parportN/base-addr; a missing or unreadable entry
// is 0.
void lptread();

// Set-user-ID start-up: opens the device of every listed port, or gets
// direct access to its registers where the device cannot be opened, while
// the privileges last. The claim and any diagnostic come on first access.
void lptprep();

// Releases and closes every port; safe in a signal handler.
void lptclose();

// For the tests: closes everything and forgets the table, so that the next
// lptread reads it again.
void lptreset();

// Real-time scheduling and locked memory for the run, where the system
// allows them; silently nothing where it does not. future also locks the
// memory mapped later, which is safe only while the privileges last.
void rtinit(bool future);

// The trace of KELVOR_TRACE. traceopen creates the file (with the rights of
// the user: after any privileges are given up) and starts the recording,
// whose time 0 is now; it says why on standard error and returns false
// when the file cannot be created, or is neither a regular file nor a
// device (a FIFO would hold the run up until someone reads it). traceio records one port access, at the
// time it ended; traceroom gets room for more ready, at a moment when time
// does not matter. The records are written when the process ends, also on
// a fatal signal.
bool traceopen(const char *path);
// The trace given up before a port was touched: closed, and its file
// removed when traceopen made it and it is still an empty regular file.
void traceforget();
void traceio(bool in, int port, int v);
void traceroom();
// A link that queues records its accesses at the times its device makes
// them (t on the monotonic clock, in ns), in order; a note for the first
// line of the trace (an event at time 0) says what its port address
// stands for.
void traceat(long long t, bool in, int port, int v);
void tracenote(const char *line);

// Whether the process runs with set-user-ID or set-group-ID privileges.
bool setid();

// Gives up set-user-ID and set-group-ID privileges for good; false when
// they could not all be given up.
bool dropid();
