#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Cross-check of the Motorola S-record path against srecord's srec_cat.
#
#   sreccheck.sh KELVOR_SIM SREC_CAT IMAGE BLINK_HEX WORKDIR
#
# IMAGE: random, sparse (random bytes in a few ranges with gaps between
# them) or blink (the example firmware as SDCC built it, BLINK_HEX). srec_cat
# writes the image as S-records in every shape of the table below (S19, S28
# and S37, records of several lengths, LF and CR LF, with and without the S5
# count and the end record); each file is programmed into an erased emulated
# chip with `kelvor-sim cwv`, read back with `kelvor-sim r`, and the 2048
# bytes read must equal srec_cat's own conversion of the same file to a
# binary image with its gaps filled with 00h. The other way round, a chip
# holding the image is read with `kelvor-sim r` into a .s19 name: the file
# must be the one srec_cat writes for the image (S1 records of 16 bytes, an
# empty header, no count, S9), srec_cat must read it back to the image
# without a warning, and `kelvor-sim v` must find no difference.
#
# Exit status: 0 when every shape matches, 1 otherwise (srec_cat missing
# too). WORKDIR is kept when a shape fails.
set -uo pipefail

sim=$1 srec=$2 image=$3 blink=$4 work=$5 fmt=-motorola

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

pick "$image" 1051 0x000 0x002 0x011 0x013 0x080 0x0FF 0x2A0 0x2A1 0x400 0x4C3 0x7F0 0x800

names=([2]=s19 [3]=s28 [4]=s37)
for alen in 2 3 4; do
  for obs in 16 32 250; do
    for tail in count-end none; do
      for eol in lf crlf; do
        opts=(-motorola -address-length=$alen -obs $obs)
        exec=()
        if [ $tail = none ]; then
          opts+=(-disable=data-count)
        else
          exec=(-execution-start-address=0)
        fi
        [ $eol = crlf ] && opts+=(-crlf)
        f=$alen-$obs-$tail-$eol.${names[$alen]}
        "$srec" -disable-sequence-warnings "${input[@]}" "${exec[@]}" -o "$f" "${opts[@]}" || exit 1
        check "${f%.*}" "$f"
      done
    done
  done
done
# Upper-case name, S-records of SDCC's firmware as one tool chain writes them.
"$srec" -disable-sequence-warnings "${input[@]}" -o BLINK.MOT -motorola || exit 1
check upper-case-mot BLINK.MOT
cp BLINK.MOT blink.srec
check srec-name blink.srec

# S1 records of 16 bytes, an empty header, no count, S9.
readback "read into S19" read.s19 -obs 16 -address-length=2 -header "" -disable=data-count \
  -execution-start-address=0

echo "$image: $((total - fails)) passed, $fails failed"
[ $fails -eq 0 ] || exit 1
cd / && rm -rf "$work"
