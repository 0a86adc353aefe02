// SPDX-License-Identifier: GPL-2.0-or-later
// Process set-up of the kelvor executable: real-time scheduling for the
// microsecond pulses, and the privileges of a set-user-ID install.
#include <sys/mman.h>

#include "linux/linux.h"
#include "linux/sys.h"

// The programming pulse of a byte and the read pause of a nibble are a few
// microseconds of busy waiting; a preemption in the middle would stretch a
// pulse to a scheduler tick. SCHED_FIFO at the lowest real-time priority
// keeps ordinary tasks out of them and still lets the kernel's own
// real-time threads in; the kernel's real-time throttling keeps a share of
// every second for other tasks, so a single-core machine stays usable.
// Locked memory keeps page faults out of the pulses. An ordinary user
// usually may do neither, and the program then runs as it is.
void rtinit(bool future) {
    sys.setfifo();
    sys.mlockall(future ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT);
}

bool setid() {
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (sys.getresuid(&ru, &eu, &su) != 0 || sys.getresgid(&rg, &eg, &sg) != 0) return true;
    return ru != eu || ru != su || rg != eg || rg != sg;
}

bool dropid() {
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (sys.getresuid(&ru, &eu, &su) != 0 || sys.getresgid(&rg, &eg, &sg) != 0) return false;
    // The group first: without root the group could no longer be changed.
    if (sys.setresgid(rg, rg, rg) != 0 || sys.setresuid(ru, ru, ru) != 0) return false;
    if (sys.getresuid(&ru, &eu, &su) != 0 || sys.getresgid(&rg, &eg, &sg) != 0) return false;
    return ru == eu && ru == su && rg == eg && rg == sg;
}
