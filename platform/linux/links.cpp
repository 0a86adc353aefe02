// SPDX-License-Identifier: GPL-2.0-or-later
// The kinds of link a Linux PC has besides its parallel ports.
#include "linux/ftdi.h"

const linkkind linkkinds[] = {
    {"ftdi", "FT232H", "USB bridges", ftdilist, ftdiopen},
};
const int nlinkkinds = sizeof linkkinds / sizeof linkkinds[0];
