// SPDX-License-Identifier: GPL-2.0-or-later
// Progress bar of the chip operations, drawn on standard error after the
// step's progress text while the step runs, only when standard error is a
// terminal, and erased before the step's result text. Standard output never
// sees it.
#pragma once

#include "utl.h"

void barstart(box &b);  // before a chip operation: hands b the progress callback
void barstop(box &b);   // after it: erases the bar
