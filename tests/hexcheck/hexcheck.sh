#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Cross-check of the Intel HEX path against srecord's srec_cat.
#
#   hexcheck.sh KELVOR_SIM SREC_CAT IMAGE BLINK_HEX WORKDIR
#
# IMAGE names the image under test: random, sparse (random bytes in a few
# ranges with gaps between them), ff, zero, or blink (the example firmware
# BLINK_HEX). srec_cat writes it as Intel HEX in every shape of the table
# below; each file is programmed into an erased emulated chip with
# `kelvor-sim cwv`, read back with `kelvor-sim r`, and the 2048 bytes read
# must equal srec_cat's own conversion of the same file to a binary image
# with its gaps filled with 00h. For blink, the firmware file as SDCC wrote
# it is checked too. The other way round, a chip holding the image is read
# with `kelvor-sim r` into a .hex name: the file must be the one srec_cat
# writes for the image, byte for byte, srec_cat must read it back to the
# image, and `kelvor-sim v` must find no difference.
#
# Exit status: 0 when every shape matches, 1 otherwise (srec_cat missing
# too). WORKDIR is kept when a shape fails.
set -uo pipefail

sim=$1 srec=$2 image=$3 blink=$4 work=$5 fmt=-intel

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# sparse: single bytes, ranges that end inside a record, the very first and
# the very last address.
pick "$image" 2051 0x000 0x003 0x00B 0x00E 0x040 0x0C7 0x123 0x124 0x300 0x3A1 0x5F0 0x700 0x7FF 0x800

# Moves the data records of a HEX file into another order, as a linker
# writes its areas, keeping the records before the first data record (the
# type 04 record) in front and the end record last.
shuffle() {  # IN OUT
  local lines=() head=() data=() tail=() l t
  mapfile -t lines <"$1"
  for l in "${lines[@]}"; do
    t=${l:7:2}
    if [ "$t" = 00 ]; then
      data+=("$l")
    elif [ ${#data[@]} -eq 0 ]; then
      head+=("$l")
    else
      tail+=("$l")
    fi
  done
  {
    [ ${#head[@]} -gt 0 ] && printf '%s\n' "${head[@]}"
    printf '%s\n' "${data[@]}" | shuf --random-source=<(yes kelvor)
    [ ${#tail[@]} -gt 0 ] && printf '%s\n' "${tail[@]}"
  } >"$2"
}

for obs in 16 32 121; do
  for head in with-04 no-04; do
    for eol in lf crlf; do
      opts=(-intel -obs "$obs")
      [ $head = no-04 ] && opts+=(-address-length=2)
      [ $eol = crlf ] && opts+=(-crlf)
      "$srec" -disable-sequence-warnings "${input[@]}" -o sorted.hex "${opts[@]}" || exit 1
      check "$obs-$head-$eol-sorted" sorted.hex
      if [ $eol = crlf ]; then
        tr -d '\r' <sorted.hex >lf.hex
        shuffle lf.hex shuffled-lf.hex
        sed 's/$/\r/' shuffled-lf.hex >shuffled.hex
      else
        shuffle sorted.hex shuffled.hex
      fi
      check "$obs-$head-$eol-shuffled" shuffled.hex
    done
  done
done
readback "read into HEX" read.hex -obs 16 -address-length=2

if [ "$image" = blink ]; then
  cp "$blink" sdcc.hex
  check "as-sdcc-wrote-it" sdcc.hex
fi

echo "$image: $((total - fails)) passed, $fails failed"
[ $fails -eq 0 ] || exit 1
cd / && rm -rf "$work"
