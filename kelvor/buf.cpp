// SPDX-License-Identifier: GPL-2.0-or-later
// The image buffer shared by all commands of a run.
#include "kelvor.h"
#include "utl.h"

char *d;
int dsize = 2048;
