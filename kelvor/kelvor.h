// SPDX-License-Identifier: GPL-2.0-or-later
// The front end and the image files of the AT89C2051 programmer.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "utl.h"

// Fatal exits: print the framed message, release the run's image buffer
// (endbox's), print the closing line and end the process with status i.
// crash(int) takes an error code of the table below.
[[noreturn]] void crash(const char *s, int i);
[[noreturn]] void crash(int i);

// The run's box, as a fatal end finds it: set by the search.
extern box *endbox;

// The size of a message buffer: a fatal message with a file name in it.
constexpr int msgsize = 128;

// The long options of the run (--NAME[=VALUE]), as longopts found them.
struct options {
    int skipff;  // --skip-ff: the write leaves out the bytes FFh of the image
    int repeat;             // --repeat[=N]: chip after chip, N of them (repeatn, 0: no limit)
    long long repeatn;
    int serial;             // --serial=ADDR:BYTES[:START[:STEP[:FORMAT]]]: a number in each chip's image
    int seraddr, serbytes;  // where it goes
    unsigned long long serstart, serstep;
    int serfmt;             // how: serbe, serle, serbcd, serascii
    int serlog;             // START was log: the highest serial of a passed chip in the log, plus STEP
    const char *lot;        // --lot=TEXT: the lot, in each log line, nullptr none
    const char *log;        // --log=FILE: one JSON line per chip appended, nullptr none
    int wait;               // --wait=SECONDS: the longest wait for the socket, 0 none
    int fill;               // --fill=HH: the byte of what an image file leaves unnamed (00h)
    int fillset;            // --fill was given: a short raw file's rest gets it too
    int port;               // --port=N or /dev/parportN: LPT1..LPT4 alone, 0 for the switches
    const char *link;       // --port=KIND[:NAME]: a link of another kind (linkkinds), nullptr none
    const char *gang;       // --port=PORT,PORT...: a box on each, the list as given; nullptr none
    int chip;               // --chip=: the chip's device code, 0 for the AT89C2051, -1 for auto
    int format;             // --format=: 0 by the file's name, else one of the formats below
    int plain;              // the first of the words left that stood after "--"
};
extern struct options opt;

// The ports of a gang's list (--port=PORT,PORT...) into out: each as given,
// with its tag, the port as the gang's lines and log name it ("LPT2" for
// 2 or /dev/parport1, a link's --port as given); false when one is no port
// that --port takes alone, or names a port again.
struct boxport {
    std::string spec, tag;
};
bool portlist(const char *v, std::vector<boxport> *out);

// The formats of --format: a raw image, Intel HEX, Motorola S-records.
constexpr int fmtraw = 1, fmthex = 2, fmtsrec = 3;

// Why longopts refused the line: the fatal message, and the line for
// standard error before it ("" none); msg is "" when it refused nothing.
struct optfault {
    char msg[msgsize];
    char hint[2 * msgsize];
};

// Takes the long options out of argv (after argv[0]) into opt and returns
// the number of words left, argv[argc] null again. --check-box, --version
// and --help stay among them. A word "--" is taken out too, and no word
// after it is an option: those words are left from opt.plain on. A word
// that starts with -- and is no option, an option that a word with one
// dash spells, a value given after a blank instead of '=', or a value the
// option does not take refuses the line: the rest is not read, and bad
// says why (the run is to end with status 15).
int longopts(int argc, char **argv, optfault *bad);

// The words of the long options of the line that longopts took, the k-th
// from 0 in their order; nullptr past the last.
const char *optword(int k);

// Prints the long options, one line each, for the help of --help.
void longhelp();

// Whether the chip of rec failed: its last clear, write or verify counted.
int chipfailed(const chiprec &rec);

// The serial number's formats: big-endian and little-endian binary, packed
// BCD (two decimal digits a byte, the first the high nibble of the first
// byte) and ASCII decimal digits, zero-padded to the field's width.
enum { serbe, serle, serbcd, serascii };
const char *serfmtname(int f);

// --serial: v into img, opt.serbytes bytes from opt.seraddr in the format
// opt.serfmt; sertop: the largest number that fits them.
void putserial(char *img, unsigned long long v);
unsigned long long sertop();

// The SHA-256 of the bytes of the regular file fn into sha; false for a
// file that is none or cannot be read.
bool filehash(const char *fn, unsigned char *sha);

// The SHA-256 of the n bytes at img into sha (32 bytes).
void imagehash(const char *img, int n, unsigned char *sha);

// What a chip's log line tells of the run besides the chip's record: the
// box's port, the command word, the file (nullptr none), the chip's name
// and the lock bits asked for.
struct logrun {
    const char *port, *cmd, *fn, *chip;
    int lockbits;
};

// --log: logopen opens opt.log for appending, making it when missing;
// logchip appends the line of the chip rec (secs the chip's time) whole or
// not at all, and syncs it to the disk. Either ends the run (status 15) on
// a failure. logstep: the chip rec's sequence is in step now; a run that
// ends before logchip or logdone (a signal, a fatal error) writes its line
// with the verdict interrupted and that step, and says on standard error
// which chip it was and what it holds (begun false: the step had not gone
// to the chip yet, its file still loading) (that note also without --log, in a
// run with --repeat or --serial).
void logopen();
void logchip(const chiprec &rec, const logrun &lr, double secs);
void logstep(const chiprec &rec, const logrun &lr, double secs, const char *step, bool begun = true);
void logdone();
// A gang's log: logput appends a line (with its line end) that a box of the
// gang made, as logchip does; logid is the run's identity in the lines,
// which the boxes' lines share; logjoin, in a box of a gang, takes the
// gang's identity id for its lines.
void logput(std::string line);
const char *logid();
void logjoin(const char *id);

// The highest serial number of a chip that passed in the log file (of the
// lot opt.lot when one is given); false when it holds none, or cannot be
// read (the reason in errno, 0 for none).
bool loghighest(const char *path, unsigned long long *ser);

// A warning on standard error, one line with the program's name before it
// (and in a production run "chip N: " while chip N is worked on, warnchip):
// something the run's report on standard output does not tell.
extern int warnchip;
void warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The lines of the warnings that a run gives once, as given so far.
using saidset = std::set<std::string>;

// warn, once a run: a line that said holds already is not given again
// (said nullptr: every line is given); a line given goes into it.
void warnonce(saidset *said, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// What the S-record reader found that srec_cat warns about too: a line that
// is no record (skipped), a first record that is no header (S0), a second
// header, a header with an address (ignored), a data record without data,
// an address given the byte it had again, records after the end record
// (read as any), a second end record, data in an end record (ignored), no
// data record at all.
enum { swgarbage, swnohead, swhead2, swheadaddr, swempty, swsame, swafter, swend2, swenddata, swnodata, nsw };

// What a reader found besides the image. With span set data past the image
// is no defect: the reader notes where it lies (past: its lowest address,
// -1 none; end: the end of the highest data, whatever its place) and reads
// on, storing what lies inside. srecw: the line where the S-record reader
// first found each of the above (0: not found); same, the address of
// swsame.
struct readnote {
    bool span = false;
    long long past = -1, end = 0;
    long long srecw[nsw] = {};
    long long same = 0;
};

// What a load found that a user should hear of, besides the image: the
// length of a raw file that is not the image's (longer: only its first
// bytes, the image's size, are used; shorter: the bytes past its end keep what the
// buffer held), rawsize -1 when it is or the file is Intel HEX; the byte
// all those kept bytes hold, -1 when they differ; a raw file whose first
// line is an Intel HEX record; an Intel HEX file that ended without its
// end record.
struct loadnote {
    long long rawsize = -1;
    int rest = -1;
    bool rawhex = false;
    bool noend = false;
    bool rawsrec = false;  // a raw file whose first line is an S-record
    bool rawelf = false;   // a raw file that is an ELF file (7F 45 4C 46)
    int err = 0;           // the errno of a file that cannot be opened or read
    bool srec = false;     // an S-record file, whose reader's findings are in rd
    int fill = 0;          // the byte of what the file leaves unnamed
    readnote rd;
};

// An image as the files take it: the buffer b of size bytes (the chip's),
// and the byte fill that what a file leaves unnamed gets; with fillrest the
// rest of a short raw file gets it too (--fill), else it keeps what the
// buffer held. fmt: the format of its files (fmtraw, fmthex, fmtsrec), 0:
// each file's by its name.
struct image {
    char *b;
    int size;
    int fill = 0;
    bool fillrest = false;
    int fmt = 0;
};

// The format of the file fn as im takes it: its fmt, else by the name.
int formatof(const image &im, const char *fn);

// Image files. save writes the whole buffer in the file's format
// (formatof): Intel HEX when the name holds .hex or .ihx, S-records by
// their names, a raw image otherwise, asking for another name when the
// file cannot be created; load fills the buffer from the file in its
// format (Intel HEX whatever the name with hexfile set).
void save(const image &im, const char *fns);
loadnote load(const image &im, const char *fn, int hexfile);

// load without the fatal exit: 0 when the buffer is filled (what it found
// in *note), else 1 with the message the run ends with in msg (msgsize
// characters).
int tryload(const image &im, const char *fn, int hexfile, char *msg, loadnote *note);

// Whether load(im, fn, 0) would fill the buffer, tried in a buffer of its
// own: 0, or 1 with the message the run would end with in msg (msgsize
// characters). A file that gives its bytes once (a pipe, a terminal, a
// device) is read whole by the first load of the run, this one too, and
// every later load of fn in the run takes those bytes.
int loadable(const image &im, const char *fn, char *msg, loadnote *note = nullptr);

// Whether fn, an Intel HEX or S-record file by im's format (formatof),
// holds data past the image's im.size bytes, and where (rn, as a span
// reading notes it; the reading stops at a defect). Only a regular file is
// read: false for any other, and for a raw image.
bool reach(const image &im, const char *fn, readnote *rn);

// The reason a load could not open or read fn, on standard error.
void cannotopen(const char *fn, const loadnote &note);

// Prints what a load of fn into an image of size bytes found on standard
// error, one line each, but the lines that said holds (see warnonce).
void lwarn(const char *fn, int size, const loadnote &note, saidset *said = nullptr);

// Whether fn names an Intel HEX file: it holds .hex or .ihx, in any case.
bool ishex(const char *fn);

// The box self-test on the box b, on its link: one line per test on
// standard output; 0 when every test passed, else 1.
int boxtest(box &b);

// Text reading of the image files, Intel HEX and S-records. The text of a
// file as a reader takes it: the stream, whether a Ctrl-Z has ended it, and
// whether the next character starts a line.
struct textfile {
    FILE *f;
    bool z;
    bool bol;
};

// Reads the next piece of a line into s (at most max characters, up to and
// including its line end, stored as a line feed; s holds max + 1) and
// returns its length; 0
// at the end of the file, at a Ctrl-Z (t->z is set then, and every later
// call returns 0) and on a read error, which the caller finds in the
// stream's error flag.
//
// Carriage returns: a file written with CR LF and then copied through a
// text-mode stream ends its lines with CR CR LF, and old tools end them with
// a CR alone. A run of carriage returns is taken by what stands around it:
//  - after some of a line's text, followed by a line feed: one line end,
//    the line feed included (CR LF, CR CR LF);
//  - after some of a line's text, followed by anything but a line feed or a
//    hex digit (the ':' of the next record, the end of the file): one line
//    end too;
//  - followed by a hex digit, the record goes on after it: it stands inside
//    the line and is dropped;
//  - at the start of a line: dropped, it adds no empty line to the line end
//    before it (LF CR is one line end, LF CR LF two).
int piece(char *s, int max, textfile *t);

// The value of the w hex digits at position p of the piece s of length m;
// -1 when the piece ends before them or holds anything else there.
int hx(const char *s, int m, int p, int w);

// Decodes an Intel HEX stream into img (imgsize bytes, what the file leaves
// unnamed fill); every defect is fatal.
void freadhex(char *img, int imgsize, int fill, FILE *f);

// The same without the fatal exit: 1 after the end record, 0 when the file
// ended without one, -1 on a defect, with the run's message in msg (size
// characters). rn (when given): see readnote.
int hexread(char *img, int imgsize, int fill, FILE *f, char *msg, int size, readnote *rn = nullptr);

// Whether the m characters at s are an Intel HEX record with its checksum.
bool hexrecord(const char *s, int m);

// Writes img (imgsize bytes, at most 64 KB) into out as Intel HEX: records of 16
// bytes from address 0, then the end record; returns the length, at most
// 44 * ((imgsize + 15) / 16) + 12 characters.
int hexwrite(char *out, const char *img, int imgsize);

// Motorola S-records. issrec: whether fn ends in .srec, .s19, .s28, .s37 or
// .mot, in any case. srecread decodes a stream into img (imgsize bytes, what
// the file leaves unnamed fill), as srec_cat reads it: 1 when the file
// ends with an end record (S7, S8, S9; no record after it), 0 when it ends
// without, -1 on a defect, with the run's message in msg (size
// characters); what srec_cat warns about goes into rn (when given; see
// readnote). srecwrite writes img (at most 64
// KB) into out as S19: an empty S0 header, S1 records of 16 bytes from
// address 0, then the S9 end record; it returns the length, at most
// 43 * ((imgsize + 15) / 16) + 22 characters.
bool issrec(const char *fn);
// Whether the m characters at s are an S-record with its checksum, and
// nothing after it.
bool srecrecord(const char *s, int m);
int srecread(char *img, int imgsize, int fill, FILE *f, char *msg, int size, readnote *rn = nullptr);
int srecwrite(char *out, const char *img, int imgsize);
