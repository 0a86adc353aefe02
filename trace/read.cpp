// SPDX-License-Identifier: GPL-2.0-or-later
// Trace files: one port access a line, events after '#'.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "trace.h"

namespace tr {

namespace {

// Digits of base 10 or 16 from s[i] on, at least one, at most max.
bool number(const std::string &s, size_t &i, int base, unsigned long long max, unsigned long long &v) {
    size_t from = i;
    v = 0;
    for (; i < s.size(); i++) {
        int d = s[i] >= '0' && s[i] <= '9'   ? s[i] - '0'
                : base == 16 && s[i] >= 'a' && s[i] <= 'f' ? s[i] - 'a' + 10
                : base == 16 && s[i] >= 'A' && s[i] <= 'F' ? s[i] - 'A' + 10
                                                           : -1;
        if (d < 0) break;
        v = v * base + d;
        if (v > max) return false;
    }
    return i > from;
}

bool gap(const std::string &s, size_t &i) {
    size_t from = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    return i > from;
}

// "<ns> o|i <port> <value>", for a read also " *<count>".
bool parse(const std::string &s, access &x) {
    size_t i = 0;
    unsigned long long t, port, v, n = 1;
    if (!number(s, i, 10, 1ULL << 62, t) || !gap(s, i) || i >= s.size()) return false;
    char op = s[i++];
    if ((op != 'o' && op != 'i') || !gap(s, i) || !number(s, i, 16, 0xFFFF, port) || !gap(s, i) ||
        !number(s, i, 16, 0xFF, v))
        return false;
    bool more = gap(s, i);
    if (more && i < s.size() && s[i] == '*' && op == 'i') {
        i++;
        if (!number(s, i, 10, 1ULL << 62, n) || n < 1) return false;
        more = gap(s, i);
    }
    if (i != s.size()) return false;
    x = {(long long)t, (long long)n, int(port), int(v), op == 'i', 0};
    return true;
}

}  // namespace

bool readtrace(const std::string &file, trace &tr, std::string &err) {
    tr = trace{};
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err = file + ": " + strerror(errno);
        return false;
    }
    long long last = 0;
    for (std::string s; std::getline(in, s);) {
        tr.lines++;
        if (!s.empty() && s.back() == '\r') s.pop_back();
        if (s.empty() || s[0] == '#') continue;
        access x;
        if (!parse(s, x)) {
            err = file + ": line " + std::to_string(tr.lines) + ": not a port access: " + s.substr(0, 80);
            return false;
        }
        if (x.t < last) {
            err = file + ": line " + std::to_string(tr.lines) + ": the time goes back";
            return false;
        }
        last = x.t;
        x.line = tr.lines;
        tr.a.push_back(x);
    }
    if (in.bad()) {
        err = file + ": cannot read";
        return false;
    }
    return true;
}

std::vector<std::string> linesof(const std::string &file, const std::vector<long> &ns) {
    std::vector<std::string> out(ns.size());
    std::ifstream in(file, std::ios::binary);
    long k = 0;
    std::string s;
    for (size_t j = 0; j < ns.size(); j++) {
        while (k < ns[j] && std::getline(in, s)) k++;
        if (k != ns[j]) break;
        if (!s.empty() && s.back() == '\r') s.pop_back();
        out[j] = s;
    }
    return out;
}

}  // namespace tr
