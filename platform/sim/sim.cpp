// The platform of kelvor-sim: an emulated PC.
#include <cstdio>
#include <cstdlib>

#include "../common/common.h"
#include "platform.h"

void pinit(int, char **) { coninit(); }

void pexit(int status) { exit(status); }

void delay(int ms) { rdelay(ms); }
long long clockns() { return rclockns(); }

int kbhit() { return tkbhit(); }
int getch() { return tgetch(); }
void clreol() { tclreol(); }

char *halloc(int n) { return (char *)malloc(n); }
void hfree(char *p) { free(p); }

int random(int n) { return rscale(rnd15(), n); }

int lptword(int) { return 0; }
void pout(int, int) {}
int pin(int) { return 0x7F; }
