#!/usr/bin/env bash
# Times glimmerpane-thumb against the thumbnailers people use today, on the large inputs, at a
# 256 x 256 box, and prints Markdown tables of medians, ratios and peak memory.
#   bench/compare.sh [DIR]      DIR: the inputs folder (made here when missing)
# RUNS (default 15) and WARMUP (default 2) set the interleaved rounds; ONLY=a.jpg,b.png limits
# the inputs. BUSY=1 times everything on a busy machine: a build of a scratch copy of the tree
# (its committed files) with -j of the core count goes on, started again each time it ends, for
# as long as the runs last. OURS=path times another build of glimmerpane-thumb in place of this
# tree's (main's, for a table before and after a change). Installs the peers (Debian packages)
# and builds the bench preset first.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
inputs=${1:-$root/build-bench/inputs}

"$here/install-peers.sh"

echo "Building the bench preset" >&2
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --target glimmerpane-thumb glimmerpane-bench >&2)

"$here/make-inputs.sh" "$inputs" >&2

scratch=$(mktemp -d)
busy_pid=
stop_busy() {
  # The build loop runs in a process group of its own: end it and every compiler it started.
  [[ -n $busy_pid ]] && kill -- "-$busy_pid" 2>/dev/null && wait "$busy_pid" 2>/dev/null
  busy_pid=
}
trap 'stop_busy; rm -rf "$scratch"' EXIT

if [[ ${BUSY:-0} == 1 ]]; then
  echo "Starting the busy build (a scratch copy of the tree, -j$(nproc))" >&2
  mkdir "$scratch/busy"
  git -C "$root" archive HEAD | tar -x -C "$scratch/busy"
  cmake -S "$scratch/busy" -B "$scratch/busy/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGP_BUILD_TESTS=OFF >/dev/null
  setsid bash -c 'while :; do ninja -C "$1" -j"$(nproc)" >/dev/null 2>&1; ninja -C "$1" clean >/dev/null 2>&1; done' \
    busy "$scratch/busy/build" &
  busy_pid=$!
  sleep 5  # the compilers under way before the first run
fi
echo "In-process benchmark" >&2
filter=.
# Benchmark names end in the input's name, then /real_time.
[[ -n ${ONLY:-} ]] && filter="/(${ONLY//,/|})(/real_time)?\$"
"$root/build-bench/bin/glimmerpane-bench" --inputs="$inputs" --benchmark_filter="$filter" --benchmark_min_time=0.5 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/in-process.json" --benchmark_out_format=json >&2

echo "Timing (${RUNS:-15} runs after ${WARMUP:-2} warm-up rounds)" >&2
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "Machine: $(nproc) cores, load average (1, 5, 15 min) $(load) at the start$([[ ${BUSY:-0} == 1 ]] && echo ", with the busy build")."
python3 "$here/compare_runs.py" "$inputs" --ours "${OURS:-$root/build-bench/bin/glimmerpane-thumb}" \
  --runs "${RUNS:-15}" --warmup "${WARMUP:-2}" --only "${ONLY:-}" --in-process "$scratch/in-process.json"
echo
echo "Load average at the end: $(load)."
