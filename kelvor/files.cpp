// SPDX-License-Identifier: GPL-2.0-or-later
// Image files: raw binary images, Intel HEX images, and the choice between
// them by name or by --format; the look at a file's data before the search.
//
// save never leaves a half-written image under the target's name, and
// needs the rights a create-or-truncate would: the platform's replacefile
// writes the file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kelvor.h"
#include "platform.h"

namespace {

// Puts the n bytes at b into the file fn: a new file gets the usual rights,
// less the umask. 0, or the errno of the failure.
int put(const char *fn, const char *b, int n) {
    mode_t m = umask(0);
    umask(m);
    return replacefile(fn, b, (size_t)n, 0666 & ~m);
}

// Whether fn holds w, letters compared without case.
bool holds(const char *fn, const char *w) {
    size_t n = strlen(w);
    for (const char *p = fn; *p; p++)
        if (!strncasecmp(p, w, n)) return true;
    return false;
}

}  // namespace

bool ishex(const char *fn) { return holds(fn, ".hex") || holds(fn, ".ihx"); }

int formatof(const image &im, const char *fn) {
    return im.fmt ? im.fmt : issrec(fn) ? fmtsrec : ishex(fn) ? fmthex : fmtraw;
}

void save(const image &im, const char *fns) {
    char *line = nullptr, *text = nullptr;
    size_t cap = 0;
    for (int i = 0;; i = 1) {
        const char *fn = fns;
        size_t len = fn ? strlen(fn) : 0;
        if (i || !fns) {
            cprintf("Enter file name to save : ");
            fflush(stdout);
            ssize_t k = getline(&line, &cap, stdin);
            if (k < 0) {
                // Not an empty answer: no answer can come, and the chip's
                // content would be lost without a word.
                free(line);
                free(text);
                cprintf("\n");
                crash("No file name can be read: standard input has ended. The chip's content is not saved.", exfatal);
            }
            len = (size_t)k;
            if (len && line[len - 1] == '\n') len--;
            if (len && line[len - 1] == '\r') len--;
            line[len] = 0;
            fn = line;
        }
        if (len == 0) break;
        const char *out = im.b;
        int n = im.size;
        int fmt = formatof(im, fn);
        if (fmt != fmtraw) {
            // The Intel HEX text is the longer of the two.
            if (!text) text = (char *)malloc(44 * ((im.size + 15) / 16) + 12);
            if (!text) crash(1);
            n = fmt == fmtsrec ? srecwrite(text, im.b, im.size) : hexwrite(text, im.b, im.size);
            out = text;
        }
        // A name with a NUL in it names no file the system could make.
        int e = strlen(fn) == len ? put(fn, out, n) : EINVAL;
        if (!e) {
            cprintf("Saving to file '%s'... ", fn);
            break;
        }
        cprintf("Cannot create file '%s'.\n", fn);
        warn("cannot create '%s': %s", fn, strerror(e));
    }
    free(line);
    free(text);
}

namespace {

// The bytes of a file that gives them once (a pipe, a terminal, a device):
// the first load of the run reads them whole, so that a writer on the other
// end is not cut off, and every later load of the run takes them from here.
// A device that never ends (/dev/zero) gives the first heldmax bytes.
constexpr size_t heldmax = 1 << 20;
struct {
    char *name = nullptr;
    char *b = nullptr;
    size_t n = 0;
} held;

// Reads the whole content of fd into held, under the name fn; false on a
// read error (or no memory), with held empty.
bool hold(int fd, const char *fn) {
    free(held.name);
    free(held.b);
    held.name = strdup(fn);
    held.b = (char *)malloc(heldmax);
    held.n = 0;
    bool ok = held.name && held.b;
    while (ok && held.n < heldmax) {
        ssize_t k = read(fd, held.b + held.n, heldmax - held.n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            ok = k == 0;
            break;
        }
        held.n += (size_t)k;
    }
    if (!ok) {
        free(held.name);
        free(held.b);
        held = {};
    }
    return ok;
}

// A stream of the bytes a load of fn reads, and in *size their number
// (-1 where it is not known: a device cut at heldmax bytes); null when the
// file cannot be opened or read.
FILE *openload(const char *fn, long long *size) {
    if (!held.name || strcmp(held.name, fn)) {
        int fd = open(fn, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return nullptr;
        struct stat st;
        if (fstat(fd, &st) != 0) {
            close(fd);
            return nullptr;
        }
        // A folder opens, but its reads fail as a load's read.
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            *size = S_ISREG(st.st_mode) ? (long long)st.st_size : 0;
            FILE *f = fdopen(fd, "rb");
            if (!f) close(fd);
            return f;
        }
        bool ok = hold(fd, fn);
        close(fd);
        if (!ok) return nullptr;
    }
    *size = held.n < heldmax ? (long long)held.n : -1;
    return fmemopen(held.b, held.n, "rb");
}

}  // namespace

int tryload(const image &im, const char *fn, int hexfile, char *msg, loadnote *note) {
    char *img = im.b;
    int size0 = im.size;
    *note = loadnote{};
    const char *cannot = "Cannot open file.\n";
    int fmt = hexfile ? fmthex : formatof(im, fn);
    bool srec = fmt == fmtsrec, hex = fmt == fmthex;
    long long size = 0;
    FILE *f = openload(fn, &size);
    if (!f) {
        note->err = errno;
        snprintf(msg, msgsize, "%s", cannot);
        return 1;
    }
    int r = 0;
    size_t k = 0;
    note->srec = srec;
    note->fill = im.fill;
    if (srec)
        r = srecread(img, size0, im.fill, f, msg, msgsize, &note->rd);
    else if (hex)
        r = hexread(img, size0, im.fill, f, msg, msgsize);
    else
        k = fread(img, 1, size0, f);
    // --fill: the rest of a short raw file too.
    if (!hex && !srec && im.fillrest) memset(img + k, im.fill, size0 - k);
    // A file that opens but cannot be read (a directory) is no better than
    // one that does not open.
    bool bad = ferror(f);
    if (bad) note->err = errno;
    fclose(f);
    if (bad) snprintf(msg, msgsize, "%s", cannot);
    if (bad || r < 0) return 1;
    if (hex || srec) {
        note->noend = r == 0;
        return 0;
    }
    if (size > size0) note->rawsize = size;
    if (k < (size_t)size0) {
        note->rawsize = (long long)k;
        note->rest = (unsigned char)img[k];
        for (size_t m = k; m < (size_t)size0 && note->rest >= 0; m++)
            if ((unsigned char)img[m] != note->rest) note->rest = -1;
    }
    size_t m = 0;
    while (m < k && img[m] != '\n' && img[m] != '\r') m++;
    // A raw image that --format asked for gets no word on its format.
    note->rawhex = !im.fmt && hexrecord(img, (int)m);
    note->rawsrec = !im.fmt && srecrecord(img, (int)m);
    note->rawelf = k >= 4 && !memcmp(img, "\x7F" "ELF", 4);
    return 0;
}

int loadable(const image &im, const char *fn, char *msg, loadnote *note) {
    char *s = halloc(im.size);
    if (!s) crash(1);
    loadnote mine;
    image own = im;
    own.b = s;
    int bad = tryload(own, fn, 0, msg, note ? note : &mine);
    hfree(s);
    return bad;
}

bool reach(const image &im, const char *fn, readnote *rn) {
    // A FIFO is not opened, which would let its writer go on and end it
    // (its load reads it); the file is opened without a wait, and read
    // when it is still a regular file.
    int fmt = formatof(im, fn);
    struct stat st;
    if (fmt == fmtraw || stat(fn, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = open(fn, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    FILE *f = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::vector<char> s((size_t)im.size);
    char msg[msgsize];
    rn->span = true;
    if (fmt == fmtsrec)
        srecread(s.data(), im.size, 0, f, msg, msgsize, rn);
    else
        hexread(s.data(), im.size, 0, f, msg, msgsize, rn);
    fclose(f);
    return rn->past >= 0;
}

void cannotopen(const char *fn, const loadnote &note) {
    if (note.err) warn("cannot open '%s': %s", fn, strerror(note.err));
}

// hexfile stays for a caller that knows a file is Intel HEX whatever its name; the commands pass 0.
loadnote load(const image &im, const char *fn, int hexfile) {
    char msg[msgsize];
    loadnote note;
    if (tryload(im, fn, hexfile, msg, &note)) {
        cannotopen(fn, note);
        crash(msg, exfatal);
    }
    return note;
}

void lwarn(const char *fn, int size, const loadnote &note, saidset *said) {
    if (note.rawsize > size)
        warnonce(said, "'%s' holds %lld bytes: only the first %d are used", fn, note.rawsize, size);
    if (note.rawsize >= 0 && note.rawsize < size) {
        char rest[8];
        snprintf(rest, sizeof rest, "%02Xh", note.rest);
        warnonce(said, "'%s' holds %lld bytes, fewer than the chip's %d: the other %lld are %s", fn, note.rawsize,
                 size, size - note.rawsize, note.rest >= 0 ? rest : "kept as they were read from the chip");
    }
    if (note.rawhex)
        warnonce(said,
                 "'%s' begins with an Intel HEX record but is loaded as a raw image; a name with .hex or .ihx, or "
                 "--format=hex, reads it as Intel HEX",
                 fn);
    if (note.rawsrec)
        warnonce(said,
                 "'%s' begins with a Motorola S-record but is loaded as a raw image; a name ending in .srec, .s19, "
                 ".s28, .s37 or .mot, or --format=srec, reads it as S-records",
                 fn);
    if (note.rawelf)
        warnonce(said,
                 "'%s' is an ELF object file, not an image, and is loaded as a raw image; objcopy -O ihex makes an "
                 "Intel HEX file of it",
                 fn);
    if (note.srec) {
        const long long *w = note.rd.srecw;
        if (w[swgarbage])
            warnonce(said, "'%s' line %lld is no S-record and is skipped, as are any other such lines", fn,
                     w[swgarbage]);
        if (w[swnohead]) warnonce(said, "'%s' does not begin with a header record (S0)", fn);
        if (w[swhead2]) warnonce(said, "'%s' line %lld is a second header record (S0)", fn, w[swhead2]);
        if (w[swheadaddr])
            warnonce(said, "'%s' line %lld: the header record (S0) has an address, which is ignored", fn,
                     w[swheadaddr]);
        if (w[swempty]) warnonce(said, "'%s' line %lld is a data record without data", fn, w[swempty]);
        if (w[swsame])
            warnonce(said, "'%s' line %lld gives address %04llXh the byte it had already", fn, w[swsame],
                     note.rd.same);
        if (w[swafter])
            warnonce(said,
                     "'%s' has records after its end record, from line %lld: they are loaded, as srec_cat loads them",
                     fn, w[swafter]);
        if (w[swend2]) warnonce(said, "'%s' line %lld is a second end record", fn, w[swend2]);
        if (w[swenddata])
            warnonce(said, "'%s' line %lld: the end record holds data, which is ignored", fn, w[swenddata]);
        if (w[swnodata]) warnonce(said, "'%s' holds no data record: the image is all %02Xh", fn, note.fill);
    }
    if (note.noend) warnonce(said, "'%s' has no end record: it may be cut short", fn);
}
