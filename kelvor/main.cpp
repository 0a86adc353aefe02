// SPDX-License-Identifier: GPL-2.0-or-later
// kelvor: programmer of the AT89C2051 on a PC parallel port.
//
// One run: the command line, the search for the box and the chip, then the
// commands of the command word in the fixed order read, clear, write, verify.
#include <cstring>
#include <unistd.h>
#include <vector>

#include "front.h"
#include "platform.h"

int main(int argc, char **argv) {
    pinit(argc, argv);
    memberinit();
    static run r;  // reached by the end of the run, after main has returned
    // The line as given: the long options' reading reorders argv.
    static std::vector<char *> line(argv, argv + argc + 1);
    r.nline = argc;
    r.line = line.data();
    if (!cmdline(r, argc, argv)) return exok;
    if (!strcmp(r.cmd, checkopt) || !strcmp(r.cmd, listopt)) {
        pready();
        return strcmp(r.cmd, checkopt) ? listports(r) : checkbox(r);
    }
    // A box of a gang: the gang's run has looked at the file, opened the
    // log and planned the serial numbers.
    if (!ganged()) lookahead(r);
    // A read into a file that was there before the run, when w or v then
    // loads it: they take the chip's content, not that file.
    r.replaces = r.fn && strchr(r.cmd, 'r') && strpbrk(r.cmd, "wv") && access(r.fn, F_OK) == 0;
    if (!ganged()) {
        if (opt.log) logopen();
        serialplan();
    }
    if (opt.gang) {
        pnoports();
        return gang(r);
    }
    pready();
    search(r);
    return opt.repeat ? batch(r) : commands(r);
}
