// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * serial: firmware for the AT89C2051 that reads the serial number kelvor
 * put into its code memory, built with SDCC.
 *
 * The number sits in the last four bytes of the 2 KB code memory, 7FCh to
 * 7FFh, little-endian as SDCC keeps an unsigned long, so that kelvor's
 *
 *   kelvor cwv serial.hex --repeat --serial=7FC:4:1000:1:le --log=lot.jsonl
 *
 * gives each chip its own. The program declares the place without giving
 * it bytes, so the file leaves it to the serial number. At start it copies
 * the number to internal RAM at 30h (where a debugger or ucsim finds it)
 * and shows its low byte on P1, then stays in a loop.
 *
 *   sdcc -mmcs51 --code-size 2048 --iram-size 128 --xram-size 0 serial.c
 */
#include <at89x051.h>

__code __at(0x7FC) unsigned long serial;
__data __at(0x30) volatile unsigned long copy;

void main(void)
{
    copy = serial;
    P1 = (unsigned char)serial;
    for (;;)
        ;
}
