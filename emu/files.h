// SPDX-License-Identifier: GPL-2.0-or-later
// The files of the rig: folders made on demand, and what can
// be written. The image is written back by the platform's replacefile.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace emu {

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

}  // namespace emu
