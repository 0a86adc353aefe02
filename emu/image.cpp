// SPDX-License-Identifier: GPL-2.0-or-later
// The chips' flash images of the rig: checked and locked for the run, made
// when missing, and written back when the run changed them.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/common.h"
#include "common/replace.h"
#include "emu/files.h"
#include "emu/rig.h"

namespace emu {

// The chips of the run: the one of image, or those of chips, each with
// its stuck cells and its image's name; the first in the socket. Their
// images are left for take.
bool rig::makechips(std::string &err) {
    std::vector<std::string> files = setup.chips.empty() ? std::vector<std::string>{setup.image} : setup.chips;
    chips.resize(files.size());
    for (size_t k = 0; k < files.size(); k++) {
        held &h = chips[k];
        h.c = std::make_unique<chip>(chipof(setup, k), this);
        h.given = files[k];
        h.own = setup.ownimage || !setup.chips.empty();
        if (!setup.chips.empty()) h.key = "chips";
        // The same file twice would be two chips in one.
        struct stat a, b;
        bool there = stat(h.given.c_str(), &a) == 0;
        for (size_t j = 0; j < k; j++)
            if (chips[j].given == h.given || (there && stat(chips[j].given.c_str(), &b) == 0 &&
                                              a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
                err = setup.file + ": bad value for key 'chips': " + h.given + " is named twice";
                return false;
            }
    }
    target = chips[0].c.get();
    return true;
}

// The image as it stands: a regular file, locked for this run (a run that
// finds it locked is refused), of the chip's size (2048 bytes for the
// AT89C2051), and its lock bits. A missing image is left for makeimage,
// once the folder it goes into is known to take it. Makes nothing.
bool rig::checkimage(held &h, std::string &err) {
    // Errors name the scenario and its key, or the image itself by default.
    std::string head = setup.file.empty() ? "" : setup.file + ": bad value for key '" + h.key + "': ";
    // The kernel follows a symbolic link to the image, with the protections
    // it gives links: from then on the image is the file it opened, where
    // the kernel says that file stands, and the lock bits go beside it.
    h.imagepath = h.given;
    const std::string &p = h.imagepath;
    // Locked, then checked to be still the file of that name: a run that
    // ends writes its image back under the name as a new file.
    for (int tries = 0; h.fd < 0; tries++) {
        h.imagepath = h.given;
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat ln;
        char fdpath[PATH_MAX];
        if (fd >= 0 && lstat(p.c_str(), &ln) == 0 && S_ISLNK(ln.st_mode) &&
            openedpath(fd, fdpath, sizeof fdpath) > 0)
            h.imagepath = fdpath;
        if (fd < 0 && errno == ENOENT) {
            if (int e = creatable(folderof(p), !h.own)) {
                err = head + "cannot create " + p + ": " + strerror(e);
                return false;
            }
            break;
        }
        struct stat st, now;
        if (fd < 0 || fstat(fd, &st) != 0) {
            err = head + "cannot read " + p + ": " + strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            err = head + p + " is not a regular file";
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            close(fd);
            err = e == EWOULDBLOCK ? p + ": the chip is in use by another run of " + prog
                                   : head + "cannot lock " + p + ": " + strerror(e);
            return false;
        }
        if (stat(p.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            h.fd = fd;
        } else {
            close(fd);
            if (tries == 8) {
                err = p + ": the chip is in use by another run of " + prog;
                return false;
            }
        }
    }
    h.lockpath = h.imagepath + ".lock";
    if (h.fd >= 0) {
        int n = h.c->size();
        uint8_t b[flashmax + 1];
        ssize_t got = pread(h.fd, b, n + 1, 0);
        if (got < 0) {
            err = head + "cannot read " + p + ": " + strerror(errno);
            return false;
        }
        if (got != n) {
            struct stat st;
            long long size = fstat(h.fd, &st) == 0 ? (long long)st.st_size : (long long)got;
            err = head + p + " holds " + std::to_string(size) + " bytes, not " + std::to_string(n);
            return false;
        }
        memcpy(h.c->flash, b, n);
    }
    const std::string &lp = h.lockpath;
    int l = ::open(lp.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (l >= 0) {
        char b[8] = {};
        ssize_t k = read(l, b, sizeof b - 1);
        close(l);
        if (!((k == 1 || (k == 2 && b[1] == '\n')) && b[0] >= '0' && b[0] <= '3')) {
            err = head + lp + " does not hold the lock bits (a digit 0 to 3)";
            return false;
        }
        h.c->lock = b[0] - '0';
    } else if (errno != ENOENT) {
        err = head + "cannot read " + lp + ": " + strerror(errno);
        return false;
    }
    memcpy(h.saved, h.c->flash, h.c->size());
    h.savedlock = h.c->lock;
    return true;
}

// A new image, erased: its folder made for the default image, the file
// written under a temporary name, locked and then linked in under its own,
// so that no other run sees it half made.
bool rig::makeimage(held &h, std::string &err) {
    std::string head = setup.file.empty() ? "" : setup.file + ": bad value for key '" + h.key + "': ";
    const std::string &p = h.imagepath;
    if (!h.own && !makefolders(folderof(p), &made)) {
        err = head + "cannot create the folder " + folderof(p) + ": " + strerror(errno);
        return false;
    }
    std::string tmp = folderof(p) + "/." + std::string(prog) + "-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    int e = fd < 0 ? errno : writeall(fd, h.c->flash, h.c->size());
    if (!e && fchmod(fd, newmode) != 0) e = errno;
    if (!e && fsync(fd) != 0) e = errno;
    if (!e && flock(fd, LOCK_EX | LOCK_NB) != 0) e = errno;
    // A file system without hard links takes a rename instead.
    if (!e && link(tmp.c_str(), p.c_str()) != 0) {
        e = errno;
        if ((e == EPERM || e == EOPNOTSUPP) && rename(tmp.c_str(), p.c_str()) == 0) e = 0;
    }
    if (fd >= 0) unlink(tmp.c_str());
    // A symbolic link to no file: the kernel makes the file it names, with
    // its protections; locked before it is filled, so that another run
    // finds it in use.
    struct stat ln;
    if (e == EEXIST && lstat(p.c_str(), &ln) == 0 && S_ISLNK(ln.st_mode)) {
        close(fd);
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0);
        struct stat st;
        char fdpath[PATH_MAX];
        e = fd < 0 ? errno : flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 || st.st_size ? EEXIST : 0;
        if (!e) e = writeall(fd, h.c->flash, h.c->size());
        if (!e && fchmod(fd, newmode) != 0) e = errno;
        if (!e && fsync(fd) != 0) e = errno;
        if (!e && openedpath(fd, fdpath, sizeof fdpath) > 0) h.imagepath = fdpath;
        h.lockpath = h.imagepath + ".lock";
    }
    if (e) {
        if (fd >= 0) close(fd);
        err = e == EEXIST ? p + ": the chip is in use by another run of " + prog
                          : head + "cannot write " + p + ": " + strerror(e);
        return false;
    }
    made.push_back(p);
    h.fd = fd;
    return true;
}

// The lock bits before the image: a run that takes the image as soon as
// its new file stands under the image's name finds the lock bits that go
// with it.
bool rig::saveimage(held &h) {
    bool ok = true;
    if (h.c->lock != h.savedlock) {
        char b[2] = {char('0' + h.c->lock), '\n'};
        if (int e = replacefile(h.lockpath.c_str(), b, 2, newmode)) {
            cannotwrite(h.lockpath, e);
            ok = false;
        }
    }
    if (memcmp(h.saved, h.c->flash, h.c->size()) != 0) {
        if (int e = replacefile(h.imagepath.c_str(), h.c->flash, h.c->size(), newmode)) {
            cannotwrite(h.imagepath, e);
            ok = false;
        }
    }
    return ok;
}

}  // namespace emu
