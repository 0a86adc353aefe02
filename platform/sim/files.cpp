// SPDX-License-Identifier: GPL-2.0-or-later
// The files of the emulated machine.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emu/scenario.h"
#include "sim/files.h"

namespace sim {

// Follows links, makes folders, tests beforehand whether a write could work, and replaces whole
// files. The tests create nothing, so a later write can still fail. The rename in replace acts on
// the name it is given, so a symbolic link there would itself be replaced; its path has to go
// through linked first. Failures are told in two ways: linked and makefolders leave the reason in
// errno, the others return it.
std::string linked(const std::string &path) {
    std::string p = path;
    for (int k = 0; k < 40; k++) {
        struct stat l;
        if (lstat(p.c_str(), &l) != 0 || !S_ISLNK(l.st_mode)) return p;
        char to[PATH_MAX];
        ssize_t m = readlink(p.c_str(), to, sizeof to);
        if (m <= 0 || m == (ssize_t)sizeof to) break;
        // A relative link is taken from the link's own folder.
        std::string t(to, size_t(m));
        p = t[0] == '/' || p.find('/') == std::string::npos ? t : emu::folderof(p) + "/" + t;
    }
    errno = ELOOP;
    return "";
}

bool makefolders(const std::string &folder, std::vector<std::string> *made) {
    if (folder.empty() || folder == "/" || folder == ".") return true;
    struct stat s;
    if (stat(folder.c_str(), &s) == 0) {
        if (S_ISDIR(s.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    // Parents are made first, so made lists the folders from the outermost in; removing them has
    // to go backwards.
    if (!makefolders(emu::folderof(folder), made)) return false;
    if (mkdir(folder.c_str(), 0777) == 0) {
        if (made) made->push_back(folder);
        return true;
    }
    // EEXIST means the name appeared after the stat; it stays out of made, which holds only
    // folders created here.
    return errno == EEXIST;
}

int creatable(const std::string &folder, bool mayadd) {
    struct stat s;
    std::string f = folder;
    // With mayadd, climbs to the nearest ancestor that exists, since that is where the first mkdir
    // would happen. Errors other than ENOENT end the climb.
    while (stat(f.c_str(), &s) != 0) {
        if (errno != ENOENT || !mayadd || f == "/" || f == ".") return errno;
        f = emu::folderof(f);
    }
    if (!S_ISDIR(s.st_mode)) return ENOTDIR;
    return access(f.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int writable(const std::string &path) {
    struct stat s;
    if (stat(path.c_str(), &s) == 0) {
        if (S_ISDIR(s.st_mode)) return EISDIR;
        return access(path.c_str(), W_OK) == 0 ? 0 : errno;
    }
    return errno == ENOENT ? creatable(emu::folderof(path), false) : errno;
}

int writeall(int fd, const void *data, size_t n) {
    const char *p = (const char *)data;
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errno;
        if (k == 0) return ENOSPC;
        p += k;
        n -= size_t(k);
    }
    return 0;
}

int replace(const char *path, const void *data, size_t n, mode_t mode) {
    // The temporary file's name: the folder of path, then a tail.
    const char tail[] = ".kelvor-sim-XXXXXX";
    char tmp[PATH_MAX + sizeof tail];
    const char *slash = strrchr(path, '/');
    size_t dl = slash ? size_t(slash - path) + 1 : 0;
    if (dl + sizeof tail > sizeof tmp) return ENAMETOOLONG;
    memcpy(tmp, path, dl);
    memcpy(tmp + dl, tail, sizeof tail);
    // Made in the folder of path, so that the rename stays within one file system and swaps the
    // files in one step.
    int fd = mkstemp(tmp);
    if (fd < 0) return errno;
    struct stat old;
    bool had = stat(path, &old) == 0;
    int e = writeall(fd, data, n);
    // Owner and group as they were, where the process may give them; then
    // the mode, which a change of owner may have cut.
    if (!e && had && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
        e = errno;
    if (!e && fchmod(fd, had ? old.st_mode & 07777 : mode) != 0) e = errno;
    // The data must be on the disk before the rename, or a crash could leave path naming an
    // incomplete file.
    if (!e && fsync(fd) != 0) e = errno;
    if (close(fd) != 0 && !e) e = errno;
    if (!e && rename(tmp, path) != 0) e = errno;
    if (e) {
        unlink(tmp);
        return e;
    }
    // The rename itself on the disk: the folder synced.
    const char *folder = dl == 0 ? "." : dl == 1 ? "/" : tmp;
    // Cuts the temporary name, free since the rename, back to its folder: for /a/b, dl is 3 and
    // tmp becomes /a.
    tmp[dl > 1 ? dl - 1 : 0] = 0;
    int dfd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

}  // namespace sim
