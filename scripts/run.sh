#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the window.
# Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/bin/glimmerpane "$@"
