#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# mancheck.sh PAGE: formats a manual page with groff (all warnings) and with
# man at 80 and 120 columns as lintian does, and reads its NAME line as
# mandb does. Any message, or a NAME line that cannot be read, fails.
page=$1
fail=0
say() {  # WHAT OUTPUT
  [ -z "$2" ] && return
  printf '%s:\n%s\n' "$1" "$2"
  fail=1
}
say "groff -man -ww -z" "$(groff -man -ww -z "$page" 2>&1)"
for w in 80 120; do
  say "man --warnings at $w columns" "$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$w \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
done
LC_ALL=C.UTF-8 lexgrog "$page" >/dev/null || { echo "lexgrog cannot read the NAME line"; fail=1; }
exit $fail
