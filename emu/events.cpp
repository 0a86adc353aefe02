// SPDX-License-Identifier: GPL-2.0-or-later
// The timing violations' names and texts, and the percentile of a run's
// figures.
#include <algorithm>

#include "emu/events.h"

namespace emu {

// Maps each violation kind to the word that ends its statistics key and to the phrase the trace
// and summary print, and picks a percentile from a run's figures. A new kind needs a case in both
// switches, or its lines show "?".
const char *violkey(viol v) {
    switch (v) {
    case viol::bytewidth: return "byte_pulse_width";
    case viol::lockwidth: return "lock_pulse_width";
    case viol::erasetime: return "erase_time";
    case viol::vppsetup: return "vpp_setup";
    case viol::vpphold: return "vpp_hold";
    case viol::datasetup: return "data_setup";
    case viol::datahold: return "data_hold";
    case viol::datalow: return "data_while_prog_low";
    case viol::xtalrdy: return "xtal1_after_ready";
    case viol::xtalbusy: return "xtal1_while_busy";
    case viol::progbusy: return "prog_while_busy";
    case viol::unsettled: return "unsettled_read";
    default: return "?";
    }
}

const char *violtext(viol v) {
    switch (v) {
    case viol::bytewidth: return "PROG low width for a byte write outside 1 to 110 us";
    case viol::lockwidth: return "PROG low width for a lock-bit write under 1 us";
    case viol::erasetime: return "PROG low time for chip erase under 10 ms";
    case viol::vppsetup: return "VPP under 10 us before PROG falls";
    case viol::vpphold: return "VPP held under 10 us after PROG rises";
    case viol::datasetup: return "data on P1 under 1 us before PROG falls";
    case viol::datahold: return "data on P1 held under 1 us after PROG rises";
    case viol::datalow: return "data on P1 changed while PROG is low";
    case viol::xtalrdy: return "XTAL1 rise under 1 us after RDY rises";
    case viol::xtalbusy: return "XTAL1 rise while busy";
    case viol::progbusy: return "PROG pulse while busy";
    case viol::unsettled: return "nibble read before it settled";
    default: return "?";
    }
}

long long percentile(std::vector<long long> &v, int pct) {
    if (v.empty()) return 0;
    // Adding 99 rounds the division up: 7 values at pct 50 give 449 / 100 = 4, the fourth
    // smallest. A pct above 100 could put the rank past the end.
    size_t k = (v.size() * pct + 99) / 100;
    // With pct 0 the rank comes out as 0, and k - 1 would wrap round, size_t being unsigned.
    if (k < 1) k = 1;
    // Puts just the wanted element in its sorted place, which costs less than a full sort.
    std::nth_element(v.begin(), v.begin() + (k - 1), v.end());
    return v[k - 1];
}

}  // namespace emu
