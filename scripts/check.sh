#!/usr/bin/env bash
# The house rules, as CI runs them beside the tests: formatting, the direction of includes
# (scripts/include-rules.txt), the shipped (default) and benchmark (bench) builds, and clang-tidy
# over the shipped code. Each step stops the run at its first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
echo "== formatting" >&2
bash scripts/check-format.sh
echo "== includes" >&2
python3 scripts/check-includes.py
for preset in default bench; do
  echo "== the $preset build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
echo "== clang-tidy" >&2
bash scripts/tidy.sh
