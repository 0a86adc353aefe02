// SPDX-License-Identifier: GPL-2.0-or-later
// The files of the emulated machine: symbolic links followed, folders made
// on demand, and whole files replaced through a rename.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim {

// The file that path names once its chain of symbolic links is followed,
// whether that file exists or not; "" (errno ELOOP) for a loop of links.
std::string linked(const std::string &path);

// Makes the folder and those above it that are missing, adding each one it
// makes to made. False, with errno, when one cannot be made, or something
// other than a folder stands in the way (ENOTDIR).
bool makefolders(const std::string &folder, std::vector<std::string> *made = nullptr);

// 0 when a folder could be made with makefolders (every part that exists
// a folder, the last of them writable), or when folder exists and is
// writable (mayadd false: it must exist); else the errno why not. Makes
// nothing.
int creatable(const std::string &folder, bool mayadd);

// 0 when path can be written: an existing file that is no folder and that
// the process may write, or a new one in a writable folder; else the errno
// why not. Makes nothing.
int writable(const std::string &path);

// Replaces the file path (one that links were followed to) by n bytes of
// data: a temporary file made by mkstemp beside it gets the data, the old
// file's mode (or mode for a new one) and, where the process may give them,
// its owner and group; it is synced and renamed over path, and the folder
// synced. 0, or the errno of the step that failed, which leaves the old
// file whole and no temporary file. Safe in a signal handler.
int replace(const char *path, const void *data, size_t n, mode_t mode);

// write(2) of all n bytes: 0, or the errno of the failure (ENOSPC for a
// write that stops short). Safe in a signal handler.
int writeall(int fd, const void *data, size_t n);

}  // namespace sim
