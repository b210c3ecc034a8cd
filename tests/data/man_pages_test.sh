#!/bin/bash
# The built man pages render without a warning from groff, and each page names every option its
# program's --help names. 77: man-db is not installed.
# Usage: man_pages_test.sh PAGE.gz=PROGRAM...
set -u
command -v man >/dev/null || { echo "SKIP: man (man-db) is not installed"; exit 77; }
failed=0
for pair in "$@"; do
  page=${pair%%=*}
  program=${pair#*=}
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "FAIL: $page: $warnings"; failed=1; }
  text=$(MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
  for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || { echo "FAIL: $page does not name $option"; failed=1; }
  done
done
[ "$failed" -eq 0 ] && echo "PASS: $*"
exit "$failed"
