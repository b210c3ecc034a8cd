#!/bin/bash
# desktop-file-validate knows desktop entries, not thumbnailer entries: the lines the two formats
# share (TryExec, MimeType) are checked in a desktop entry made around them. 77: not installed.
set -euo pipefail
entry=$1
command -v desktop-file-validate >/dev/null || { echo "SKIP: desktop-file-validate is not installed (desktop-file-utils)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '[Desktop Entry]\nType=Application\nName=Glimmerpane thumbnailer\nNoDisplay=true\nExec=glimmerpane-thumb\n'
  grep -E '^(TryExec|MimeType)=' "$entry"
} >"$work/glimmerpane-thumbnailer.desktop"
grep -qx '\[Thumbnailer Entry\]' "$entry"
report=$(desktop-file-validate "$work/glimmerpane-thumbnailer.desktop" 2>&1)
if [[ -n $report ]]; then
  echo "$report"
  exit 1
fi
