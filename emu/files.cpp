// SPDX-License-Identifier: GPL-2.0-or-later
// The files of the rig: folders made on demand, and what can be written.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emu/scenario.h"
#include "emu/files.h"

namespace emu {

// Creates missing folders from the top down, and tests beforehand, without creating anything,
// whether a folder or file could be written, climbing to the nearest existing folder where that is
// allowed.
bool makefolders(const std::string &folder, std::vector<std::string> *made) {
    if (folder.empty() || folder == "/" || folder == ".") return true;
    struct stat s;
    if (stat(folder.c_str(), &s) == 0) {
        if (S_ISDIR(s.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    // Parents come first because mkdir makes one level; for a/b/c, made receives a, a/b, a/b/c.
    if (!makefolders(folderof(folder), made)) return false;
    if (mkdir(folder.c_str(), 0777) == 0) {
        if (made) made->push_back(folder);
        return true;
    }
    // Something took the name after the stat above; it counts as success but stays out of made.
    return errno == EEXIST;
}

int creatable(const std::string &folder, bool mayadd) {
    struct stat s;
    std::string f = folder;
    while (stat(f.c_str(), &s) != 0) {
        if (errno != ENOENT || !mayadd || f == "/" || f == ".") return errno;
        f = folderof(f);
    }
    if (!S_ISDIR(s.st_mode)) return ENOTDIR;
    // Adding an entry to a folder takes both write and search permission.
    return access(f.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int writable(const std::string &path) {
    struct stat s;
    if (stat(path.c_str(), &s) == 0) {
        if (S_ISDIR(s.st_mode)) return EISDIR;
        return access(path.c_str(), W_OK) == 0 ? 0 : errno;
    }
    return errno == ENOENT ? creatable(folderof(path), false) : errno;
}

}  // namespace emu
