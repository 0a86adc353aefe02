// SPDX-License-Identifier: GPL-2.0-or-later
// Build date and time, fixed by the compiler (SOURCE_DATE_EPOCH honoured).
#include "platform.h"

const char *builddate() { return __DATE__; }
const char *buildtime() { return __TIME__; }
