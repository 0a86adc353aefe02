// SPDX-License-Identifier: GPL-2.0-or-later
// The box self-test: the loop-back of the data lines, the ready line, the
// read path and, with a chip in the socket, how steady its answers are. One
// line per test, naming the DB-25 pins.
//
// The loop-back tests and the reads of a box that failed them write only
// the data lines, never a register: a faulty line could turn any register
// write into another one. Registers are written only once every line has
// looped back both ways, and then RST never leaves 5 V and PROG stays high,
// so a chip in the socket is read, never written.
#include <cstdio>
#include <cstring>

#include "kelvor.h"
#include "platform.h"
#include "utl.h"

namespace {

// DB-25 pins: of D j, and of the status line of the nibble's bit j, with
// its name.
int dpin(int j) { return plines[ld0 + j].pin; }
int spin(int j) { return plines[lnib[j]].pin; }
const char *sname(int j) { return plines[lnib[j]].name; }

// The loop-back tests: each data line alone, then the presence test's two
// patterns.
constexpr int npat = 6;
const int pat[npat] = {1, 2, 4, 8, 5, 10};

// The byte the box drives onto P1 for the read test: its nibbles 5 and 10
// put each status line once high and once low, and neither is the number of
// the register read, which is what the read state shows without a read path.
constexpr int shown = 0xA5;

// What a status line does over the loop-back tests.
enum { fine, low, high, from, shorted, odd };

int bit(int v, int j) { return v >> j & 1; }

// Whether bit j of the nibbles seen is f of each pattern.
template <class F>
bool follows(const int *seen, int j, F f) {
    for (int i = 0; i < npat; i++)
        if (bit(seen[i], j) != f(pat[i])) return false;
    return true;
}

// What status line j did over the nibbles seen; *k is the other data line
// for from (line j shows D k) and shorted (it shows D j and D k together).
int judge(const int *seen, int j, int *k) {
    int ones = 0;
    for (int i = 0; i < npat; i++) ones += bit(seen[i], j);
    if (ones == 0) return low;
    if (ones == npat) return high;
    if (follows(seen, j, [&](int v) { return bit(v, j); })) return fine;
    for (*k = 0; *k < 4; ++*k)
        if (*k != j && follows(seen, j, [&](int v) { return bit(v, *k); })) return from;
    for (*k = 0; *k < 4; ++*k)
        if (*k != j && (follows(seen, j, [&](int v) { return bit(v, j) | bit(v, *k); }) ||
                        follows(seen, j, [&](int v) { return bit(v, j) & bit(v, *k); })))
            return shorted;
    return odd;
}

// Where the read state puts a line that the loop-back found stuck: it
// moves there, so the status line is sound and D j or the box's loop-back
// of it is stuck; or it stays at the stuck level while a sound line reads
// the other level, so the status line itself (or the box's driver of it)
// is the likelier one; or the read cannot tell.
enum { untold, moves, stays };

// The finding on status line j, with side, what the read state told of it.
// A pair is written the same from either line, lower line first.
void finding(char *b, size_t n, const int *kind, const int *other, int j, int side) {
    int k = other[j], x = j < k ? j : k, y = j < k ? k : j;
    switch (kind[j]) {
    case low:
    case high:
        if (side == moves)
            snprintf(b, n, "pin %d (D%d) stuck at %d, or the box's loop-back of it: pin %d (%s) moves in the read "
                     "state",
                     dpin(j), j, kind[j] == high, spin(j), sname(j));
        else if (side == stays)
            snprintf(b, n,
                     "pin %d (%s) stuck at %d, in the read state too: likely the status line, or the box's driver of it",
                     spin(j), sname(j), kind[j] == high);
        else
            snprintf(b, n, "pin %d (D%d) to pin %d (%s) stuck at %d", dpin(j), j, spin(j), sname(j),
                     kind[j] == high);
        return;
    case from:
        if (kind[k] == from && other[k] == j)
            snprintf(b, n, "D%d and D%d swapped: pins %d and %d, or pins %d and %d (%s, %s)", x, y, dpin(x), dpin(y),
                     spin(x), spin(y), sname(x), sname(y));
        else
            snprintf(b, n, "pin %d (%s) shows pin %d (D%d), not pin %d (D%d)", spin(j), sname(j), dpin(k), k, dpin(j),
                     j);
        return;
    case shorted:
        snprintf(b, n, "D%d and D%d shorted together: pins %d and %d, or pins %d and %d (%s, %s)", x, y, dpin(x),
                 dpin(y), spin(x), spin(y), sname(x), sname(y));
        return;
    default:
        snprintf(b, n, "pin %d (%s) does not follow pin %d (D%d)", spin(j), sname(j), dpin(j), j);
    }
}

// Appends the findings of the status lines in mask to line, each once.
void findings(char *line, size_t n, const int *kind, const int *other, int mask, const int *side) {
    char seen[4][200];
    int k = 0;
    for (int j = 0; j < 4; j++) {
        if (!bit(mask, j)) continue;
        finding(seen[k], sizeof seen[k], kind, other, j, side[j]);
        bool again = false;
        for (int i = 0; i < k; i++) again |= !strcmp(seen[i], seen[k]);
        if (again) continue;
        snprintf(line + strlen(line), n - strlen(line), "%s%s", k ? "; " : "", seen[k]);
        k++;
    }
}

// "bit 1, on pin 12 (PAPER END)", "bits 0, 4 and 5, on pins 13 (SELECT) and
// 12 (PAPER END)": the bits of mask, P1's bits as the read gets them, and the
// status lines that carry them.
void bits(char *b, size_t n, int mask) {
    int nb = 0, pins = 0;
    for (int i = 0; i < 8; i++)
        if (bit(mask, i)) nb++, pins |= 1 << (i & 3);
    int np = bit(pins, 0) + bit(pins, 1) + bit(pins, 2) + bit(pins, 3);
    snprintf(b, n, "bit%s", nb > 1 ? "s" : "");
    for (int i = 0, k = 0; i < 8; i++)
        if (bit(mask, i)) {
            k++;
            snprintf(b + strlen(b), n - strlen(b), "%s%d", k == 1 ? " " : k == nb ? " and " : ", ", i);
        }
    snprintf(b + strlen(b), n - strlen(b), ", on pin%s", np > 1 ? "s" : "");
    for (int j = 0, k = 0; j < 4; j++)
        if (bit(pins, j)) {
            k++;
            snprintf(b + strlen(b), n - strlen(b), "%s%d (%s)", k == 1 ? " " : k == np ? " and " : ", ", spin(j),
                     sname(j));
        }
}

int tests, failed;
boxlink *under;  // the link to the box under test
int lost;       // 0, or where it stopped answering: 1 in a test, 2 after the last

// Whether the port still answers. The first time it does not, the test
// whose line is due (name) says so instead of what it saw, and counts as
// failed: what a port reads once it has stopped answering is not the box's.
// The tests after it are not run.
bool answers(const char *name) {
    if (lost) return false;
    if (!under->lost()) return true;
    lost = name ? 1 : 2;
    if (name) {
        tests++;
        failed++;
        cprintf("%s ... not known: the port stopped answering.\n", name);
    }
    return false;
}

// One test's line: its name, then what was seen, or ok for nothing to say.
void report(const char *name, const char *seen, bool bad) {
    if (!answers(name)) return;
    tests++;
    failed += bad;
    cprintf("%s ... %s.\n", name, *seen ? seen : "ok");
}

// The signature three times: whether a chip answers (not FF FF FF each
// time, which an empty socket gives), and its line.
bool signature(box &bx) {
    int s[3][3];
    for (auto &x : s) getsign(bx, x);
    int un = 0, ff = 0;
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 3; i++) un |= s[r][i] ^ s[0][i], ff += s[r][i] == 0xFF;
    char line[300], b[200];
    if (ff == 9) {
        report("Signature, three reads", "FF FF FF each time: no chip in the socket", false);
        return false;
    }
    if (!un) {
        snprintf(line, sizeof line, "%02X %02X %02X each time", s[0][0], s[0][1], s[0][2]);
    } else {
        bits(b, sizeof b, un);
        snprintf(line, sizeof line, "%02X %02X %02X, %02X %02X %02X, %02X %02X %02X: unstable %s", s[0][0], s[0][1],
                 s[0][2], s[1][0], s[1][1], s[1][2], s[2][0], s[2][1], s[2][2], b);
    }
    report("Signature, three reads", line, un != 0);
    // The code memory of the chip that answers steadily is its own size.
    const chipkind *k = un ? nullptr : chipbycode(s[0][1]);
    if (k) bx.kind = k;
    return true;
}

// The code memory twice, compared.
void code(box &bx) {
    static char r0[xmax], r1[xmax];
    xread(bx, r0);
    xread(bx, r1);
    int n = 0, first = -1, un = 0;
    for (int i = 0; i < bx.size(); i++) {
        int x = (unsigned char)(r0[i] ^ r1[i]);
        if (!x) continue;
        n++;
        un |= x;
        if (first < 0) first = i;
    }
    char line[300] = "the same", b[200];
    if (n) {
        bits(b, sizeof b, un);
        snprintf(line, sizeof line, "%d byte%s differ%s, the first at %03X (%02X, then %02X): unstable %s", n,
                 n > 1 ? "s" : "", n > 1 ? "" : "s", first, (unsigned char)r0[first], (unsigned char)r1[first], b);
    }
    report("Code memory, two reads", line, n != 0);
}

}  // namespace

int boxtest(box &bx) {
    tests = failed = 0;
    under = bx.lk;
    lost = 0;
    const char *on = bx.lk->port();
    cprintf("Testing the box on %s:\n", on);
    int st[npat], seen[npat];
    for (int i = 0; i < npat; i++) {
        st[i] = xloop(bx, pat[i]);
        seen[i] = nibbleof(st[i]);
    }
    int kind[4], other[4] = {}, bad = 0;
    for (int j = 0; j < 4; j++) {
        kind[j] = judge(seen, j, &other[j]);
        if (kind[j] != fine) bad |= 1 << j;
    }
    // The read test: with every line sound, of the byte the box drives; else
    // of whatever the box shows, with no register written.
    int r[2];
    bool sound = !bad && xinit(bx) == 0;
    if (sound) xshow(bx, shown);
    r[0] = eget(bx, reglo);
    r[1] = eget(bx, reghi);
    if (sound) xinit(bx);
    int side[4] = {};
    for (int j = 0; j < 4; j++) {
        if (kind[j] != low && kind[j] != high) continue;
        int v = kind[j] == high, same = bit(r[0], j) == v && bit(r[1], j) == v;
        int others = 0;  // sound lines at the other level
        for (int i = 0; i < 4; i++)
            if (kind[i] == fine) others += (bit(r[0], i) != v) + (bit(r[1], i) != v);
        side[j] = !same ? moves : others ? stays : untold;
    }
    // Nothing drives the status lines: no box, or one without its supply.
    bool dead = kind[0] == high && kind[1] == high && kind[2] == high && kind[3] == high && r[0] == 15 && r[1] == 15;

    for (int i = 0; i < npat; i++) {
        char name[100], line[800] = "";
        if (i < 4)
            snprintf(name, sizeof name, "Loop-back of pin %d (D%d) alone", dpin(i), i);
        else
            snprintf(name, sizeof name, "Loop-back of pins %d and %d (D%d, D%d), pattern %d", dpin(i - 4),
                     dpin(i - 2), i - 4, i - 2, pat[i]);
        int wrong = (seen[i] ^ pat[i]) & bad;
        if (dead && wrong)
            snprintf(line, sizeof line, "pins %d, %d, %d and %d all read high: no box on %s, or a box without "
                     "its supply (green LED off)", spin(0), spin(1), spin(2), spin(3), on);
        else
            findings(line, sizeof line, kind, other, wrong, side);
        report(name, line, wrong != 0);
    }

    int rdy = 0;
    for (int i = 0; i < npat; i++) rdy += level(lerror, st[i]);
    const char *ready = dead ? "not checked, as nothing answers on the status lines"
                        : rdy == npat ? ""
                        : rdy == 0    ? "it reads low: stuck at 0, or the chip is busy"
                                      : "it changes from read to read";
    char rname[100];
    snprintf(rname, sizeof rname, "Ready line, pin %d (%s), at rest", plines[lerror].pin, plines[lerror].name);
    report(rname, ready, *ready != 0);

    bool path = true;
    for (int k = 0; k < 2; k++) {
        char name[100], line[400] = "";
        snprintf(name, sizeof name, "Read of register %d (P1.%d-P1.%d)", k + 1, 4 * k, 4 * k + 3);
        if (!sound) {
            snprintf(line, sizeof line, "not checked, as no register is written while the loop-back fails: pins %d, "
                     "%d, %d, %d read %d %d %d %d", spin(0), spin(1), spin(2), spin(3), bit(r[k], 0), bit(r[k], 1),
                     bit(r[k], 2), bit(r[k], 3));
            report(name, line, true);
            path = false;
            continue;
        }
        int want = k ? shown >> 4 : shown & 15;
        if (r[0] == 1 && r[1] == 2) {
            snprintf(line, sizeof line, "no read path: the read state shows the data lines, pins %d to %d, as a "
                     "bare loop-back plug does", dpin(0), dpin(3));
        } else {
            for (int j = 0; j < 4; j++)
                if (bit(r[k], j) != bit(want, j))
                    snprintf(line + strlen(line), sizeof line - strlen(line), "%spin %d (%s) reads %d, P1.%d is %d",
                             *line ? "; " : "", spin(j), sname(j), bit(r[k], j), 4 * k + j, bit(want, j));
            if (*line) snprintf(line + strlen(line), sizeof line - strlen(line), ": the box's read path");
        }
        if (*line) path = false;
        report(name, line, *line != 0);
    }

    if (path && !lost && signature(bx) && !lost) code(bx);
    if (path) xinit(bx);
    answers(nullptr);  // lost in the last accesses, after every test's line

    if (lost == 1)
        cprintf("\nThe port stopped answering: %d of %d tests failed, none run after it.\n", failed, tests);
    else if (lost)
        cprintf("\nThe port stopped answering after the last test: %d of %d tests failed.\n", failed, tests);
    else if (failed)
        cprintf("\n%d of %d tests failed.\n", failed, tests);
    else
        cprintf("\nAll %d tests passed.\n", tests);
    return failed || lost ? exbad : exok;
}
