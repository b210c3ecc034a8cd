#!/usr/bin/env python3
"""Two builds of glimmerpane-thumb and one peer, interleaved on the same files: medians of wall
time, each build's ratio to the peer, and whether the two builds' thumbnails are the same bytes.
For a change that should only make a request faster (bench/results/lean-ffmpeg.md):

  bench/compare_builds.py --before build-bench-debian/bin/glimmerpane-thumb \\
      --after build-bench/bin/glimmerpane-thumb --peer ffmpegthumbnailer FILE...
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BOX = 256


def command(tool, path, src, out):
    if tool == "ffmpegthumbnailer":
        return ["ffmpegthumbnailer", "-s", str(BOX), "-i", src, "-o", out]
    # The cache would answer every run after the first: each run renders afresh.
    return [path, "--width", str(BOX), "--height", str(BOX), "--no-cache", "--", src, out]


def run_once(argv, out):
    Path(out).unlink(missing_ok=True)
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, _ = os.wait4(child.pid, 0)  # a blocking wait: polling would quantise the times
    elapsed = time.perf_counter() - start
    ok = os.waitstatus_to_exitcode(status) == 0 and os.path.exists(out) and os.path.getsize(out) > 0
    return elapsed if ok else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--peer", default="ffmpegthumbnailer")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    tools = [("before", args.before), ("after", args.after), (args.peer, args.peer)]
    print(f"load average at the start: {os.getloadavg()[0]:.1f}", file=sys.stderr)
    print(f"| file | before ms | after ms | {args.peer} ms | before / peer | after / peer | same thumbnail |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | --- |")
    with tempfile.TemporaryDirectory() as scratch:
        for src in args.files:
            times = {name: [] for name, _ in tools}
            for round_index in range(args.warmup + args.runs):
                shift = round_index % len(tools)
                for name, path in tools[shift:] + tools[:shift]:
                    if times[name] is None:
                        continue
                    out = os.path.join(scratch, f"{name}.png")
                    elapsed = run_once(command(name, path, src, out), out)
                    if elapsed is None:
                        times[name] = None
                    elif round_index >= args.warmup:
                        times[name].append(elapsed)
            before, after = (Path(scratch, f"{n}.png") for n in ("before", "after"))
            same = before.exists() and after.exists() and before.read_bytes() == after.read_bytes()
            medians = {n: statistics.median(t) * 1000 if t else None for n, t in times.items()}

            def cell(value):
                return f"{value:.1f}" if value is not None else "fails"

            def ratio(name):
                peer = medians[args.peer]
                return f"{medians[name] / peer:.2f}" if medians[name] and peer else "-"

            print(f"| {Path(src).name} | {cell(medians['before'])} | {cell(medians['after'])} | "
                  f"{cell(medians[args.peer])} | {ratio('before')} | {ratio('after')} | {'yes' if same else 'NO'} |",
                  flush=True)
    print(f"load average at the end: {os.getloadavg()[0]:.1f}", file=sys.stderr)


if __name__ == "__main__":
    main()
