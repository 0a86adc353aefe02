#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# gtkwave.sh KELVOR-SIM KELVOR-TRACE DIR: GTKWave, on a virtual screen, opens
# the dump that kelvor-sim writes of a run (scenario key vcd) and the one
# kelvor-trace makes of the run's trace. In each it finds every variable,
# and the first PROG pulse where the trace's event of it says. gtkwave,
# xvfb-run and xauth are among the tests' tools (scripts/deps --tests).
set -eu
sim=$1 trace=$2 dir=$3
for p in gtkwave xvfb-run xauth; do
  command -v $p >/dev/null || { echo "no $p: scripts/deps --tests installs it"; exit 1; }
done
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
printf 'clock = virtual\nimage = chip.bin\ntrace = run.trace\nvcd = run.vcd\n' >s.ini
head -c 2048 /dev/zero >fw.bin
KELVOR_SIM=$PWD/s.ini "$sim" w fw.bin >run.out
"$trace" vcd run.trace replay.vcd
# "# RISE PROG high after WIDTH ns: ..."
set -- $(grep -m1 ' PROG high after ' run.trace)
rise=$2
fall=$(($2 - $6))
cat >look.tcl <<'TCL'
set n [gtkwave::getNumFacs]
for {set i 0} {$i < $n} {incr i} { puts "var [gtkwave::getFacName $i]" }
puts "prog [gtkwave::signalChangeList chip.prog -max 3]"
gtkwave::/File/Quit
TCL
want="chip.addr chip.p1 chip.p1_0 chip.p1_1 chip.p1_2 chip.p1_3 chip.p1_4 chip.p1_5 chip.p1_6 chip.p1_7 chip.p3_3 \
chip.p3_4 chip.p3_5 chip.p3_7 chip.prog chip.rdy chip.rst_v chip.xtal1 port.ack port.autofd port.busy port.d0 \
port.d1 port.d2 port.d3 port.error port.paperend port.select port.strobe "
fail=0
for f in run.vcd replay.vcd; do
  out=$(timeout 120 xvfb-run -a gtkwave --rcvar 'splash_disable on' -S look.tcl "$f" 2>&1) || true
  vars=$(printf '%s\n' "$out" | sed -n 's/^var //p' | sort | tr '\n' ' ')
  prog=$(printf '%s\n' "$out" | grep '^prog ' || true)
  if [ "$vars" != "$want" ]; then
    printf '%s: the variables GTKWave finds:\n%s\nwanted:\n%s\n%s\n' "$f" "$vars" "$want" "$out"
    fail=1
  fi
  if [ "$prog" != "prog 0 1 $fall 0 $rise 1" ]; then
    printf '%s: PROG as GTKWave reads it: %s, wanted low from %s to %s\n' "$f" "$prog" "$fall" "$rise"
    fail=1
  fi
done
exit $fail
