#!/usr/bin/env bash
# Fails on any line of our C and C++ files that clang-format would change (third_party/ is kept
# as its authors wrote it). Fix with: git ls-files '*.cpp' '*.h' '*.c' | grep -v ^third_party/ | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!third_party/' | xargs -0 -r clang-format --dry-run --Werror
