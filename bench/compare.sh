#!/usr/bin/env bash
# Times glimmerpane-thumb against the thumbnailers people use today, on the large inputs, at a
# 256 x 256 box, and prints Markdown tables of medians, ratios and peak memory.
#   bench/compare.sh [DIR]      DIR: the inputs folder (made here when missing)
# RUNS (default 15) and WARMUP (default 2) set the interleaved rounds; ONLY=a.jpg,b.png limits
# the inputs. Installs the peers (Debian packages) and builds the bench preset first.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
inputs=${1:-$root/build-bench/inputs}

"$here/install-peers.sh"

echo "Building the bench preset" >&2
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --target glimmerpane-thumb glimmerpane-bench >&2)

"$here/make-inputs.sh" "$inputs" >&2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "In-process benchmark" >&2
filter=.
# Benchmark names end in the input's name, then /real_time.
[[ -n ${ONLY:-} ]] && filter="/(${ONLY//,/|})(/real_time)?\$"
"$root/build-bench/bin/glimmerpane-bench" --inputs="$inputs" --benchmark_filter="$filter" --benchmark_min_time=0.5 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/in-process.json" --benchmark_out_format=json >&2

echo "Timing (${RUNS:-15} runs after ${WARMUP:-2} warm-up rounds)" >&2
python3 "$here/compare_runs.py" "$inputs" --ours "$root/build-bench/bin/glimmerpane-thumb" \
  --runs "${RUNS:-15}" --warmup "${WARMUP:-2}" --only "${ONLY:-}" --in-process "$scratch/in-process.json"
