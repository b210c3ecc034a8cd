#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) over the shipped code, or over the files given, with the
# default build's compile_commands.json (configured here when it is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || cmake --preset default >/dev/null
if [ $# -gt 0 ]; then
  printf '%s\n' "$@"
else
  git ls-files -- '*.cpp' '*.c' ':!third_party/' ':!tests/' ':!bench/' ':!fuzz/'
fi | xargs -r -P "$(nproc)" -n 4 clang-tidy -p build --quiet
