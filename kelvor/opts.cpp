// SPDX-License-Identifier: GPL-2.0-or-later
// Long options: --NAME or --NAME=VALUE, anywhere on the command line after
// the program's name. Each one this table knows is taken out of the line
// before the command word, the file name and the switches are read, so the
// words keep their places as if it had not been there. A word that starts
// with -- and is not in the table stays, and is read as any other word.
#include <cstring>

#include "kelvor.h"

struct options opt;

namespace {

// take: the option's value (nullptr when it has none) into opt; false when
// the value is not one the option takes.
struct lopt {
    const char *name;
    int value;  // 0: none, 1: =VALUE needed, 2: =VALUE may follow
    bool (*take)(const char *v);
};

const lopt table[] = {
    {"skip-ff", 0, [](const char *) { return (opt.skipff = 1), true; }},
};

const lopt *find(const char *w, const char **v) {
    if (strncmp(w, "--", 2)) return nullptr;
    w += 2;
    for (const lopt &o : table) {
        size_t n = strlen(o.name);
        if (strncmp(w, o.name, n)) continue;
        if (w[n] == 0) return *v = nullptr, &o;
        if (w[n] == '=') return *v = w + n + 1, &o;
    }
    return nullptr;
}

}  // namespace

int longopts(int argc, char **argv) {
    int n = 1;
    for (int k = 1; k < argc; k++) {
        const char *v;
        const lopt *o = find(argv[k], &v);
        if (!o) {
            argv[n++] = argv[k];
            continue;
        }
        if ((o->value == 1 && !v) || (o->value == 0 && v) || !o->take(v)) {
            char b[msgsize];
            snprintf(b, sizeof b, "Bad value in option %s.", argv[k]);
            crash(b, 15);
        }
    }
    argv[n] = nullptr;
    return n;
}
