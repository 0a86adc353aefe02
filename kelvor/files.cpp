// Image files: raw binary images and the choice of Intel HEX by name.
//
// save never leaves a half-written image under the target's name: the image
// goes to a temporary file in the target's directory, is synced to the disk
// and then renamed over the target, so a failure at any point leaves the old
// file as it was. Targets that are not regular files (devices, FIFOs, a
// terminal) cannot be replaced that way and are written directly.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvor.h"
#include "platform.h"

namespace {

bool writeall(int fd, const char *p, int n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= (int)k;
    }
    return true;
}

// Writes to a device or FIFO in place. Such files cannot be synced (fsync
// refuses them with EINVAL), which is no failure.
bool putdirect(const char *fn, const char *d, int n) {
    int fd = open(fn, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeall(fd, d, n) && (fsync(fd) == 0 || errno == EINVAL || errno == EROFS);
    return close(fd) == 0 && ok;
}

// Writes the image to a temporary file beside the target and renames it
// over the target. A symbolic link to a regular file keeps the link: the
// file it names is replaced. The new file gets the old one's permissions,
// or those of a newly created file.
bool putreplace(const char *fn, const char *d, int n, const struct stat *old) {
    char *real = nullptr;
    const char *target = fn;
    struct stat l;
    if (old && lstat(fn, &l) == 0 && S_ISLNK(l.st_mode)) {
        real = realpath(fn, nullptr);
        if (!real) return false;
        target = real;
    }
    const char *slash = strrchr(target, '/');
    size_t dl = slash ? slash - target + 1 : 0;
    const char tail[] = ".kelvor-XXXXXX";
    char *tmp = (char *)malloc(dl + sizeof tail);
    if (!tmp) {
        free(real);
        return false;
    }
    memcpy(tmp, target, dl);
    memcpy(tmp + dl, tail, sizeof tail);
    bool ok = false;
    int fd = mkstemp(tmp);
    if (fd >= 0) {
        mode_t mode;
        if (old) {
            mode = old->st_mode & 07777;
        } else {
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        ok = fchmod(fd, mode) == 0 && writeall(fd, d, n) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(tmp, target) == 0;
        if (!ok) unlink(tmp);
    }
    free(tmp);
    free(real);
    return ok;
}

// Puts the n bytes of d into the file fn; false, with the file as it was,
// when that cannot be done.
bool put(const char *fn, const char *d, int n) {
    struct stat st;
    if (stat(fn, &st) == 0) return S_ISREG(st.st_mode) ? putreplace(fn, d, n, &st) : putdirect(fn, d, n);
    return putreplace(fn, d, n, nullptr);
}

// Whether fn holds w, letters compared without case.
bool holds(const char *fn, const char *w) {
    size_t n = strlen(w);
    for (const char *p = fn; *p; p++)
        if (!strncasecmp(p, w, n)) return true;
    return false;
}

}  // namespace

void save(char *d, const char *fns) {
    char *line = nullptr;
    size_t cap = 0;
    for (int i = 0;; i = 1) {
        const char *fn = fns;
        size_t len = fn ? strlen(fn) : 0;
        if (i || !fns) {
            cprintf("Enter file name to save : ");
            fflush(stdout);
            ssize_t k = getline(&line, &cap, stdin);
            if (k < 0) break;
            len = (size_t)k;
            if (len && line[len - 1] == '\n') len--;
            if (len && line[len - 1] == '\r') len--;
            line[len] = 0;
            fn = line;
        }
        if (len == 0) break;
        // A name with a NUL in it names no file the system could make.
        if (strlen(fn) == len && put(fn, d, dsize)) {
            cprintf("Saving to file '%s'... ", fn);
            break;
        }
        cprintf("Cannot create file '%s'.\n", fn);
    }
    free(line);
}

// hexfile stays for a caller that knows a file is Intel HEX whatever its name; the commands pass 0.
int load(char *d, const char *fn, int hexfile) {
    bool hex = hexfile || holds(fn, ".hex") || holds(fn, ".ihx");
    FILE *f = fopen(fn, "rb");
    if (!f) crash("Cannot open file.\n", 15);
    // A file that opens but cannot be read (a directory) is no better than
    // one that does not open.
    if (hex)
        freadhex(d, dsize, f);
    else
        fread(d, 1, dsize, f);
    bool bad = ferror(f);
    fclose(f);
    if (bad) crash("Cannot open file.\n", 15);
    return 0;
}
