// SPDX-License-Identifier: GPL-2.0-or-later
// The box through an FTDI FT232H on USB (libftdi1, MPSSE mode): the link
// kind "ftdi" of the Linux platform (links.cpp holds its row).
#pragma once

#include "link.h"

// The FT232H devices plugged in, and the link to the one devstr names, as
// linkkind's list and open take them. devstr is "" (the one there is),
// d:BUS/DEV (decimal, as lsusb shows them), i:VID:PID[:INDEX] (hex, as
// lsusb shows them; the INDEX-th of that product, from 0) or
// s:VID:PID:SERIAL.
int ftdilist(void (*each)(const char *tag, const char *devstr, const char *about, void *to), void *to);
boxlink *ftdiopen(const char *devstr);

// The port address under which a trace records the bridge's accesses: the
// levels it puts on the box's lines, as a parallel port at that address
// would carry them in its registers.
constexpr int ftdiport = 0x378;
