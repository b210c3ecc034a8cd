#!/usr/bin/env bash
# What loading the heavy provider modules and their Debian libraries costs a request: the median
# of RUNS (default 31) fresh processes per set, in ms, printed as a Markdown table.
#   bench/load-cost.sh          (after building the bench preset)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build-bench
probe=$build/bin/glimmerpane-load-probe
[[ -x $probe ]] || { echo "build the bench preset first" >&2; exit 1; }

median() {
  local runs=${RUNS:-31}
  for ((i = 0; i < runs; ++i)); do "$probe" "$@"; done | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
count() { ldd "$1" | grep -c '=>'; }

lib=/usr/lib/x86_64-linux-gnu
echo "| loaded | libraries | ms |"
echo "| --- | ---: | ---: |"
for set in "$build/lib/glimmerpane/glimmerpane-video.so" "$build/lib/glimmerpane/debian-ffmpeg/glimmerpane-video-debian.so" "$lib/libavformat.so.59" "$lib/libavcodec.so.59" "$lib/libswscale.so.6" \
  "$lib/libavutil.so.57" "$lib/libhwy.so.1" "$build/lib/glimmerpane/glimmerpane-svg.so" "$lib/librsvg-2.so.2"; do
  [[ -e $set ]] || continue  # the module with Debian's FFmpeg is there only with GP_LEAN_FFMPEG
  echo "| ${set##*/} | $(count "$set") | $(median "$set") |"
done
