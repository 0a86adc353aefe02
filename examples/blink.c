// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * blink: a LED blinker for the AT89C2051, built with SDCC.
 *
 * The LED hangs from VCC through a resistor (330 ohm or so) on P1.0, so a 0
 * on the pin lights it. P1.0 and P1.1 are the comparator inputs of this
 * part and have no internal pull-ups; the LED and its resistor serve as one.
 *
 * Timer 0 runs in mode 1 (16 bits) and overflows every 50 ms with a 12 MHz
 * crystal (one machine cycle is 12 clocks, 1 us); every tenth overflow turns
 * the LED over, so it is on for half a second and off for half a second.
 * Between interrupts the core idles.
 *
 *   sdcc -mmcs51 --code-size 2048 --iram-size 128 --xram-size 0 blink.c
 */
#include <at89x051.h>

#define XTAL_HZ 12000000UL
#define TICK_US 50000UL                           /* one timer period */
#define RELOAD (65536UL - TICK_US * (XTAL_HZ / 12000000UL))
#define TICKS_PER_TURN 10                         /* 10 x 50 ms = 0.5 s */

static volatile unsigned char ticks;

void timer0_isr(void) __interrupt(TF0_VECTOR)
{
    TH0 = RELOAD >> 8;                            /* mode 1 does not reload */
    TL0 = RELOAD & 0xFF;
    if (++ticks == TICKS_PER_TURN) {
        ticks = 0;
        P1_0 = !P1_0;
    }
}

void main(void)
{
    P1_0 = 0;                                     /* LED on at reset */
    TMOD = (TMOD & 0xF0) | 0x01;                  /* timer 0: 16-bit timer */
    TH0 = RELOAD >> 8;
    TL0 = RELOAD & 0xFF;
    ET0 = 1;
    EA = 1;
    TR0 = 1;
    for (;;)
        PCON |= 0x01;                             /* idle until the next tick */
}
