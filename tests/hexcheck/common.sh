# SPDX-License-Identifier: GPL-2.0-or-later
# What the cross-checks against srec_cat share, sourced after they have set
# sim, srec and work: a failure without srec_cat, a fresh WORKDIR to work in
# with a scenario whose chip is WORKDIR/chip/flash.bin, random images and
# kelvor-sim runs that count their failures in fails.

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
