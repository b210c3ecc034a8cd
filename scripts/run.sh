#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the window.
# Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/bin/glimmerpane ]; then
  exec build/bin/glimmerpane "$@"
fi
# Without the window, show the command-line companion on a sample it makes itself.
sample=$(mktemp -d)/sample.png
convert -size 320x200 gradient:red-blue "$sample"
build/bin/glimmerpane-thumb --width 96 --height 96 "$sample" "${sample%.png}-thumb.png"
echo "Thumbnail written to ${sample%.png}-thumb.png"
