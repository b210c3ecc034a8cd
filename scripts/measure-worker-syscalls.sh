#!/bin/sh
# Measures the system calls thumbnail workers make once their filter is loaded, to keep the
# allow-list in service/host/SyscallPolicy.cpp what the decoders need (run it after adding a
# provider family, with its test files). Uses a test build (its sandbox reads
# GLIMMERPANE_TEST_SANDBOX_LIMIT): the filter logs calls outside the list instead of refusing
# them, so decoders run as they would if it allowed everything, and strace records each
# worker's calls from its filter's load on (its threads' too).
#   scripts/measure-worker-syscalls.sh [BUILD_DIR [PATH...]]
# BUILD_DIR defaults to build-test, PATH to ../shared/testdata and fuzz/regressions. Prints each
# call with its count; "NOT LISTED" marks one the filter refuses.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-test}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- "$here/../shared/testdata" "$here/fuzz/regressions"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$@" -type f | while read -r file; do
  GLIMMERPANE_TEST_SANDBOX_LIMIT=seccomp=log strace -f -qq -o "$work/trace" \
    "$build/bin/glimmerpane-thumb" --no-cache "$file" "$work/out.png" >/dev/null 2>&1 || true
  # Filtered: the process whose seccomp(SET_MODE_FILTER) returned 0, and the threads it made.
  awk '
    { pid = $1; line = $0; sub(/^[0-9]+ +/, "", line)
      name = line
      if (name ~ /^<\.\.\. /) { sub(/^<\.\.\. /, "", name); sub(/ resumed>.*/, "", name) } else sub(/\(.*/, "", name)
      if (filtered[pid] && name ~ /^[a-z0-9_]+$/) print name
      if (line ~ /^seccomp\(SECCOMP_SET_MODE_FILTER/ && line ~ /unfinished/) loading[pid] = 1
      if ((line ~ /^seccomp\(SECCOMP_SET_MODE_FILTER/ || (loading[pid] && name == "seccomp")) && line ~ /= 0$/) filtered[pid] = 1
      if (filtered[pid] && name == "clone" && line ~ /= [0-9]+$/) { n = split(line, f, " "); filtered[f[n]] = 1 }
    }' "$work/trace" >>"$work/calls"
done
listed=$(grep -o '"[a-z0-9_]*"' "$here/service/host/SyscallPolicy.cpp" | tr -d '"')
sort "$work/calls" | uniq -c | sort -rn | while read -r count name; do
  case " $(echo $listed) clone kill tgkill prlimit64 sched_setaffinity setrlimit setpriority ioprio_set prctl ioctl " in
    *" $name "*) echo "$count $name" ;;
    *) echo "$count $name NOT LISTED" ;;
  esac
done
