#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The example firmware that reads its own serial number (examples/serial.c)
# in a lot of three chips: kelvor-sim programs them with --serial in
# SDCC's little-endian unsigned long, each chip is read back into Intel HEX,
# and ucsim runs each one: the number the program finds in its code memory
# and copies to internal RAM at 30h is the one the log gives that chip.
#
#   serial.sh KELVOR_SIM S51 SRC_HEX BUILT_IHX SRCMP WORKDIR
set -euo pipefail
sim=$1 s51=$2 hex=$3 ihx=$4 srccmp=$5 work=$6
fail() { echo "serial: $*"; exit 1; }
"$srccmp" -disable-sequence-warnings "$ihx" -intel -disable-sequence-warnings "$hex" -intel ||
  fail "examples/serial.hex does not hold what serial.c builds to"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$hex" serial.hex
printf 'clock = virtual\nchips = c1.bin c2.bin c3.bin\n' >lot.ini
KELVOR_SIM=lot.ini "$sim" cwv serial.hex --repeat=3 --serial=7FC:4:1000:7:le --log=lot.jsonl >lot.out 2>lot.err ||
  { cat lot.out lot.err; fail "the lot did not pass"; }
[ ! -s lot.err ] || { cat lot.err; fail "the lot's run said something on stderr"; }
for k in 1 2 3; do
  want=$(jq -r "select(.chip == $k) | .serial" lot.jsonl)
  [ "$want" = $((1000 + 7 * (k - 1))) ] || fail "chip $k: the log gives serial '$want'"
  printf 'clock = virtual\nimage = c%d.bin\n' "$k" >read.ini
  KELVOR_SIM=read.ini "$sim" r "c$k.hex" >read.out 2>&1 || { cat read.out; fail "chip $k could not be read"; }
  printf 'step 20000\ndump iram 0x30 0x33\nquit\n' | timeout 60 "$s51" -t 51 "c$k.hex" >ucsim.out 2>&1 ||
    { cat ucsim.out; fail "ucsim did not run chip $k"; }
  line=$(grep -E '^0x30 ' ucsim.out) || { cat ucsim.out; fail "ucsim showed no RAM at 30h"; }
  read -r _ b0 b1 b2 b3 _ <<<"$line"
  got=$((0x$b3$b2$b1$b0))
  [ "$got" = "$want" ] || fail "chip $k: the program read $got, the log gives $want"
  echo "chip $k: the program read its serial number $got"
done
