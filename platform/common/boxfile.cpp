// SPDX-License-Identifier: GPL-2.0-or-later
// The names of the record files of one box of a gang.
#include <cctype>
#include <cstring>
#include <string>

#include "platform.h"

bool boxfile(const char *path, const char *tag, char *out, size_t n) {
    std::string p = path, t = tag;
    for (char &c : t)
        if (!isalnum((unsigned char)c) && c != '.' && c != '_' && c != '-') c = '_';
    size_t base = p.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = p.rfind('.');
    // A dot that starts the name (".trace") is no extension's.
    if (dot == std::string::npos || dot <= base) dot = p.size();
    std::string o = p.substr(0, dot) + "-" + t + p.substr(dot);
    if (o.size() + 1 > n) return false;
    memcpy(out, o.c_str(), o.size() + 1);
    return true;
}
