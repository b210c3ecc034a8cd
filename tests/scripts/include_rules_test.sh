#!/usr/bin/env bash
# The include checker on two small trees made here: one whose includes point down passes, one
# whose provider includes the thumbnail service fails and names the include.
set -euo pipefail
checker=$1
source_rules=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/providers/png" "$tree/providers/core" "$tree/service/host" "$tree/base"
cp "$source_rules" "$tree/scripts/include-rules.txt"
echo '#include "base/UniqueFd.h"' >"$tree/providers/core/Registry.cpp"
printf '#include "providers/core/Registry.h"\n#include "providers/png/PngFamily.h"\n' >"$tree/providers/png/PngProvider.cpp"
echo '#include "providers/core/Registry.h"' >"$tree/service/host/HostServer.cpp"
python3 "$checker" "$tree" || { echo "a tree whose includes point down was refused" >&2; exit 1; }
echo '#include "service/ThumbnailService.h"' >>"$tree/providers/png/PngProvider.cpp"
if out=$(python3 "$checker" "$tree"); then
  echo "a provider including the service passed" >&2
  exit 1
fi
grep -q 'providers/png/PngProvider.cpp: includes "service/ThumbnailService.h"' <<<"$out" || {
  echo "the refusal does not name the include: $out" >&2
  exit 1
}
