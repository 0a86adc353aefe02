# SPDX-License-Identifier: GPL-2.0-or-later
# What the cross-checks against srec_cat share, sourced after they have set
# sim, srec, work, blink and fmt (srec_cat's name of the format: -intel or
# -motorola): a failure without srec_cat, a fresh WORKDIR to work in with a
# scenario whose chip is WORKDIR/chip/flash.bin, the images, kelvor-sim
# runs that count their failures in fails, and the two checks of a file
# shape: a file programmed and read back, a chip read into a file.

if ! command -v "$srec" >/dev/null 2>&1; then
  echo "srec_cat not found (Debian package srecord, which scripts/deps --tests installs)"
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# Random bytes from a fixed seed, so a failure can be run again as it was.
randbin() {  # FILE SEED
  local i s buf=
  RANDOM=$2
  for ((i = 0; i < 2048; i++)); do
    printf -v s '\\x%02x' $((RANDOM & 255))
    buf+=$s
  done
  printf '%b' "$buf" >"$1"
}

# The image under test as srec_cat input arguments, into input: random
# bytes from SEED, the same bytes of another seed in the ranges CROP gives
# (sparse, with gaps between them), all FFh, all 00h, or the example
# firmware as SDCC built it (blink).
pick() {  # IMAGE SEED CROP...
  local image=$1 seed=$2
  shift 2
  case $image in
    random) randbin rand.bin "$seed"; input=(rand.bin -binary) ;;
    sparse) randbin rand.bin 4051; input=(rand.bin -binary -crop "$@") ;;
    ff) input=(-generate 0 0x800 -constant 0xFF) ;;
    zero) input=(-generate 0 0x800 -constant 0x00) ;;
    blink) input=("$blink" -intel) ;;
    *) echo "unknown image: $image"; exit 1 ;;
  esac
}

cat >scenario.ini <<INI
clock = virtual
image = $work/chip/flash.bin
INI
export KELVOR_SIM=$work/scenario.ini

fails=0 total=0

# Runs kelvor-sim with ARGS; when it fails, says so for WHAT, counts the
# failure and returns 1.
runsim() {  # WHAT ARGS...
  local what=$1 out st
  shift
  out=$(setsid -w "$sim" "$@" </dev/null 2>&1)
  st=$?
  [ $st -eq 0 ] && return 0
  echo "FAIL $what: kelvor-sim $* ended with status $st:"
  echo "$out" | tail -5
  fails=$((fails + 1))
  return 1
}

# Programs FILE (a name that selects the format), reads the chip back and
# compares it with srec_cat's own conversion of FILE to a binary image with
# its gaps filled with 00h.
check() {  # SHAPE FILE
  local shape=$1 file=$2
  total=$((total + 1))
  rm -rf chip read.bin want.bin
  mkdir chip  # a new erased chip: the emulator creates its flash file
  if ! "$srec" -disable-sequence-warnings "$file" "$fmt" -fill 0x00 0 0x800 -o want.bin -binary 2>srec.err ||
     [ "$(stat -c %s want.bin)" != 2048 ]; then
    echo "FAIL $shape: srec_cat cannot convert its own file: $(cat srec.err)"
    fails=$((fails + 1))
    return
  fi
  runsim "$shape" cwv "$file" || return
  runsim "$shape" r read.bin || return
  if ! cmp -s read.bin want.bin; then
    echo "FAIL $shape: the chip differs from srec_cat's image at (offset, chip, srec_cat, octal):"
    cmp -l read.bin want.bin | head -8
    cp "$file" "failed-$shape.${file##*.}"
    fails=$((fails + 1))
    return
  fi
  echo "ok   $shape"
}

# Reads a chip that holds the image (input, as srec_cat arguments) into
# FILE: the file must be the one srec_cat writes for the image with OPTS,
# byte for byte, srec_cat must read it back to the image without a warning,
# and kelvor-sim v must find no difference.
readback() {  # WHAT FILE OPTS...
  local what=$1 file=$2
  shift 2
  total=$((total + 1))
  rm -rf chip "$file" back.bin
  mkdir chip
  "$srec" -disable-sequence-warnings "${input[@]}" -fill 0x00 0 0x800 -o chip/flash.bin -binary || exit 1
  "$srec" chip/flash.bin -binary -o "srec.${file##*.}" "$fmt" "$@" || exit 1
  runsim "$what" r "$file" || return
  if ! cmp -s "$file" "srec.${file##*.}"; then
    echo "FAIL $what: the file differs from srec_cat's for the image:"
    diff "$file" "srec.${file##*.}" | head -8
    fails=$((fails + 1))
    return
  fi
  if ! "$srec" "$file" "$fmt" -o back.bin -binary 2>srec.err || [ -s srec.err ] ||
     ! cmp -s back.bin chip/flash.bin; then
    echo "FAIL $what: srec_cat does not read the file back to the image cleanly: $(cat srec.err)"
    fails=$((fails + 1))
    return
  fi
  runsim "$what" v "$file" || return
  echo "ok   $what"
}
