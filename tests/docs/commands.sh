#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# commands.sh SOURCE BUILD FILE: runs the commands that a document shows as
# runnable, as written, on kelvor-sim, and checks what they print.
#
# In Markdown, a fenced block whose info string is `console` is runnable:
# each line that starts with "$ " is a command, and the lines after it, up
# to the next command or the end of the block, are what it must print
# (standard output and standard error together, as a console shows them);
# a command followed by no lines is only checked for its exit status. In a
# manual page, the lines between a comment line `.\" run` and the next
# .EE or .fi are commands, with roff's escapes \- \(aq \(dq \e undone, and
# their output is not checked.
#
# Every command must end with status 0, unless its line ends with a comment
# that says "exit status N". A comment line `<!-- sim: KEY = VALUE -->`
# before a block (`.\" sim: KEY = VALUE` in a page) adds that line to the
# scenario of the block's commands, in place of a default of that key.
#
# The commands of one document run one after another in one fresh folder,
# as a user would type them: it holds a copy of examples/, and the emulated
# chip's image (chip.bin) persists there from block to block. `kelvor` is
# kelvor-sim there (a wrapper on PATH before the build's programs), on the
# scenario "clock = virtual", "image = chip.bin" and the block's own lines,
# kept in the folder as .scenario.ini (so relative names are the folder's);
# kelvor-sim, kelvor-trace, sdcc, srec_cat and the shell's tools are
# themselves. The build date in the banner is not compared.
set -uo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
doc=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/bin" "$work/steps"
cp -r "$src/examples" "$work/run/examples"
printf '#!/bin/sh\nexec "%s/kelvor-sim" "$@"\n' "$build" >"$work/bin/kelvor"
chmod +x "$work/bin/kelvor"

# Each step N: N.cmd (the command), N.out (what it must print, when shown),
# N.ini (the block's scenario lines).
case "$doc" in
*.md)
  awk -v dir="$work/steps" '
    function flush() { if (cur) close(dir "/" cur ".out"); cur = 0 }
    /^<!-- sim: .* -->$/ && !inblock { sub(/^<!-- sim: /, ""); sub(/ -->$/, ""); sim = sim $0 "\n"; next }
    /^```console$/ { inblock = 1; cur = 0; blocksim = sim; sim = ""; next }
    /^```/ && inblock { inblock = 0; flush(); out = ""; next }
    inblock && /^\$ / {
      flush(); cur = ++n
      print substr($0, 3) > (dir "/" n ".cmd"); close(dir "/" n ".cmd")
      printf "%s", blocksim > (dir "/" n ".ini"); close(dir "/" n ".ini")
      next
    }
    inblock && cur { print > (dir "/" cur ".out") }
    !inblock && !/^<!-- sim: / { sim = "" }
  ' "$doc"
  ;;
*)
  awk -v dir="$work/steps" '
    /^\.\\" sim: / { sub(/^\.\\" sim: /, ""); sim = sim $0 "\n"; next }
    /^\.\\" run$/ { inblock = 1; blocksim = sim; sim = ""; next }
    inblock && /^\.(EE|fi)/ { inblock = 0; next }
    inblock && /^\.(EX|nf)/ { next }
    inblock && NF {
      n++
      line = $0
      gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\\(dq/, "\"", line); gsub(/\\e/, "\\", line)
      print line > (dir "/" n ".cmd"); close(dir "/" n ".cmd")
      printf "%s", blocksim > (dir "/" n ".ini"); close(dir "/" n ".ini")
    }
  ' "$doc"
  ;;
esac

steps=$(find "$work/steps" -name '*.cmd' | wc -l)
[ "$steps" -gt 0 ] || { echo "$doc: no runnable command"; exit 1; }

# The banner's build date, [Mmm dd yyyy], is not the document's. A carriage
# return, with which the chip wait rewrites its line, counts as a line end
# where it does not begin one
# (a document shows each pass of the wait on a line of its own). Blanks at
# the end of a line and blank lines at the end are not compared.
nodate() {
  sed 's/^\r//' "$1" | tr '\r' '\n' | sed -E 's/\[[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\]/[DATE]/; s/[ \t]+$//' |
    awk '{ l[NR] = $0 } END { n = NR; while (n > 0 && l[n] == "") n--; for (i = 1; i <= n; i++) print l[i] }'
}

fail=0
for ((k = 1; k <= steps; k++)); do
  cmd=$(cat "$work/steps/$k.cmd")
  # The defaults for the keys the block's own lines leave out, then those
  # lines (which may open sections of their own).
  { grep -qiE '^clock *=' "$work/steps/$k.ini" || echo 'clock = virtual'
    grep -qiE '^(image|chips) *=' "$work/steps/$k.ini" || echo 'image = chip.bin'
    cat "$work/steps/$k.ini"; } >"$work/run/.scenario.ini"
  want=0
  [[ $cmd =~ \#.*exit\ status\ ([0-9]+)[^#]*$ ]] && want=${BASH_REMATCH[1]}
  (cd "$work/run" && env LC_ALL=C.UTF-8 HOME="$work/run" XDG_STATE_HOME="$work/run/.state" \
    KELVOR_SIM="$work/run/.scenario.ini" PATH="$work/bin:$build:$PATH" \
    bash -c "$cmd" </dev/null >"$work/got$k" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ]; then
    printf '%s: "%s" ended with status %d, not %d; it printed:\n' "${doc##*/}" "$cmd" "$got" "$want"
    cat "$work/got$k"
    fail=1
  elif [ -s "$work/steps/$k.out" ] && ! diff -u <(nodate "$work/steps/$k.out") <(nodate "$work/got$k") \
    >"$work/diff$k"; then
    printf '%s: "%s" printed other than the document shows (- shown, + printed):\n' "${doc##*/}" "$cmd"
    cat "$work/diff$k"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "${doc##*/}: $steps commands ran as written"
exit $fail
