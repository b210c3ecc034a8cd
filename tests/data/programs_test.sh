#!/bin/bash
# Every installed program says its name and the project's one version, gives its usage on
# standard output with status 0, and refuses an unknown word with status 2 on standard error.
# Usage: programs_test.sh VERSION PROGRAM...
set -u
version=$1
shift
failed=0
fail() { echo "FAIL: $*"; failed=1; }
for program in "$@"; do
  name=$(basename "$program")
  got=$("$program" --version 2>&1)
  [ "$?" -eq 0 ] && [ "$got" = "$name $version" ] || fail "$name --version said '$got'"
  out=$("$program" --help 2>/dev/null)
  [ "$?" -eq 0 ] && [[ $out == "usage: $name"* ]] || fail "$name --help gave '$out'"
  [ -z "$("$program" --help 2>&1 >/dev/null)" ] || fail "$name --help wrote to standard error"
done
# The window hands unknown words to Qt; the two others refuse them.
for program in "$@"; do
  name=$(basename "$program")
  [ "$name" = glimmerpane ] && continue
  out=$("$program" --sideways 2>/dev/null)
  status=$?
  [ "$status" -eq 2 ] && [ -z "$out" ] || fail "$name --sideways: status $status, standard output '$out'"
done
[ "$failed" -eq 0 ] && echo "PASS: $*"
exit "$failed"
