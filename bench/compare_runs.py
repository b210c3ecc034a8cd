#!/usr/bin/env python3
"""Times glimmerpane-thumb beside the peer thumbnailers on each benchmark input.

Runs are interleaved (one run of every tool per round, the order rotating each round) so that a
change in machine load hits every tool alike; the first rounds are warm-up and not counted.
Wall time is taken around the process and CPU time comes from the kernel's account of the child
and the descendants it reaped, as wait4 returns it. Peak memory comes from GNU time, in rounds
of its own before the timed ones: a child forked from this interpreter would count the
interpreter's pages as its own, and GNU time's start (2 to 3 ms) would be in every wall time.
Prints Markdown tables.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

BOX = 256
TIMEOUT_SECONDS = 60
# Rounds under GNU time for peak memory, run before the warm-up and the timed rounds.
MEMORY_ROUNDS = 3

# Input file name suffix -> the family that decides which peers take it.
FAMILIES = {
    ".jpg": "jpeg", ".png": "png", ".svg": "svg", ".gif": "raster", ".webp": "raster", ".tif": "raster",
    ".mp4": "video", ".avi": "video", ".wmv": "video",
    ".jxl": "jxl", ".dng": "raw", ".psd": "psd",
}

# What each tool is asked for: a thumbnail in a BOX x BOX box, written as PNG.
def command(tool, ours, src, out):
    if tool == "glimmerpane-thumb":
        # The cache would answer every run after the first: each run renders afresh.
        return [ours, "--width", str(BOX), "--height", str(BOX), "--no-cache", "--", src, out]
    if tool == "gdk-pixbuf-thumbnailer":
        return ["gdk-pixbuf-thumbnailer", "-s", str(BOX), src, out]
    if tool == "vipsthumbnail":
        return ["vipsthumbnail", "-s", f"{BOX}x{BOX}", "-o", out, src]
    if tool == "rsvg-convert":
        return ["rsvg-convert", "-w", str(BOX), "-h", str(BOX), "--keep-aspect-ratio", "-o", out, src]
    if tool == "ffmpegthumbnailer":
        return ["ffmpegthumbnailer", "-s", str(BOX), "-i", src, "-o", out]
    if tool in ("dcraw -e + vipsthumbnail", "exiftool + vipsthumbnail"):
        # The camera's preview taken out of the raw, then shrunk: how raws are thumbnailed without libraw.
        extract = "dcraw -e -c" if tool.startswith("dcraw") else "exiftool -b -PreviewImage"
        return ["sh", "-c", f'{extract} "$1" | vipsthumbnail stdin -s {BOX}x{BOX} -o "$2"', "sh", src, out]
    if tool == "convert -thumbnail":
        return ["/usr/bin/convert", f"{src}[0]", "-thumbnail", f"{BOX}x{BOX}", out]
    if tool == "djpeg 1/8":
        return ["djpeg", "-scale", "1/8", "-outfile", os.devnull, src]
    raise ValueError(tool)

PEERS = {
    "jpeg": ["gdk-pixbuf-thumbnailer", "vipsthumbnail"],
    "png": ["gdk-pixbuf-thumbnailer", "vipsthumbnail"],
    "raster": ["gdk-pixbuf-thumbnailer", "vipsthumbnail"],
    "svg": ["gdk-pixbuf-thumbnailer", "vipsthumbnail", "rsvg-convert"],
    "video": ["ffmpegthumbnailer"],
    # Debian's gdk-pixbuf has no JPEG XL loader; libvips reads it through libjxl.
    "jxl": ["vipsthumbnail"],
    "raw": ["vipsthumbnail", "dcraw -e + vipsthumbnail", "exiftool + vipsthumbnail"],
    "psd": ["vipsthumbnail", "convert -thumbnail"],
}
# Not a thumbnailer: the cost of only decoding the JPEG at 1/8 scale, the floor for that input.
LIMITS = {"jpeg": ["djpeg 1/8"]}
# Our JPEG decodes its scans on threads: well below the one-thread decode limit, though ours
# also orients, converts and writes (1.1 until the threads came).
LIMIT_GOAL = 0.6

# Our time as a share of the fastest peer's, per input (the default below for the others), raised
# where we were already well ahead (dense drawing 0.6, JPEG 1.0, video 0.8 before).
TIME_GOALS = {"dense-5000.svg": 0.3, "icon-3k.svg": 0.9}
FAMILY_TIME_GOALS = {"jpeg": 0.5, "video": 0.6}
DEFAULT_TIME_GOAL = 0.8
# Peak memory as a share of the fastest peer's. Where we stream rows (JPEG's reduced-scale
# decoding, PNG without interlacing) we must stay below the peer; elsewhere within a quarter.
STREAMED = {"photo-24mp.jpg", "photo-24mp-progressive.jpg", "phone-12mp-orient6.jpg", "small-800x600.png",
            "rgba-4000.png", "photo-800x600.png", "photo-rgba-4000.png"}
# Photographs saved as PNG by common writers (make-inputs.sh), reported in a table of their own
# beside the synthetic inputs: they compress less, so inflate weighs more in them.
PHOTOGRAPHS = {"photo-16mp-interlaced.png", "photo-800x600.png", "photo-rgba-4000.png"}
MEMORY_GOAL = 1.25


def time_goal(name, family):
    return TIME_GOALS.get(name, FAMILY_TIME_GOALS.get(family, DEFAULT_TIME_GOAL))


def memory_goal(name):
    return 1.0 if name in STREAMED else MEMORY_GOAL


def run_once(argv, out_path, scratch, with_memory):
    """One run: (seconds, peak RSS KiB or None, CPU seconds), or None when the tool failed. Only a
    run with_memory goes through GNU time and gives the peak RSS."""
    if out_path:
        Path(out_path).unlink(missing_ok=True)
    stats = os.path.join(scratch, "time.txt")
    full = ["/usr/bin/time", "-f", "%M", "-o", stats, "--"] + argv if with_memory else argv
    # A blocking wait: subprocess's wait with a timeout polls, which would quantise the times.
    start = time.perf_counter()
    child = subprocess.Popen(full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watchdog = threading.Timer(TIMEOUT_SECONDS, child.kill)
    watchdog.start()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    watchdog.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        return None
    if out_path and (not os.path.exists(out_path) or os.path.getsize(out_path) == 0):
        return None
    # GNU time may put a "Command exited ..." line first; the figure is on the last line.
    rss = int(Path(stats).read_text().split()[-1]) if with_memory else None
    # The kernel's account of the tool (reaped by GNU time in a memory round), with microseconds.
    return elapsed, rss, usage.ru_utime + usage.ru_stime


def measure(inputs, ours, runs, warmup, scratch):
    results = {}  # (input name, tool) -> list of (seconds, rss, cpu) or None after a failure
    for src in inputs:
        family = FAMILIES[src.suffix]
        tools = ["glimmerpane-thumb"] + PEERS[family] + LIMITS.get(family, [])
        print(f"  {src.name}: {', '.join(tools)}", file=sys.stderr, flush=True)
        samples = {tool: [] for tool in tools}
        peaks = {tool: [] for tool in tools}
        for round_index in range(MEMORY_ROUNDS + warmup + runs):
            shift = round_index % len(tools)
            with_memory = round_index < MEMORY_ROUNDS
            for tool in tools[shift:] + tools[:shift]:
                if samples[tool] is None:
                    continue
                out = "" if tool.startswith("djpeg") else os.path.join(scratch, f"{tool.split()[0]}.png")
                sample = run_once(command(tool, ours, str(src), out), out, scratch, with_memory)
                if sample is None:
                    samples[tool] = None
                elif with_memory:
                    peaks[tool].append(sample[1])
                elif round_index >= MEMORY_ROUNDS + warmup:
                    samples[tool].append(sample)
        for tool in tools:
            if samples[tool] is not None:
                peak = statistics.median(peaks[tool])
                samples[tool] = [(seconds, peak, cpu) for seconds, _, cpu in samples[tool]]
            results[(src.name, tool)] = samples[tool]
    return results


def median(samples, index):
    return statistics.median(s[index] for s in samples)


def spread(samples):
    """Interquartile range of the wall times, as a sign of how steady the figure is."""
    times = sorted(s[0] for s in samples)
    q = statistics.quantiles(times, n=4) if len(times) >= 2 else [times[0]] * 3
    return q[2] - q[0]


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def mib(kib):
    return f"{kib / 1024:.1f}"


def in_process_medians(path):
    """Input name -> median ms of LoadShellThumbnail alone, from glimmerpane-bench's JSON."""
    if not path:
        return {}
    import json
    runs = json.loads(Path(path).read_text()).get("benchmarks", [])
    # "PNG/tiny-16.png/real_time" -> "tiny-16.png"
    return {r["run_name"].removesuffix("/real_time").split("/", 1)[1]: r["real_time"] for r in runs
            if r.get("aggregate_name") == "median" and r.get("time_unit") == "ms"}


def report(inputs, results, runs, in_process):
    print(f"\n### Every tool ({runs} interleaved runs each, medians, {BOX} x {BOX} box)\n")
    print("| Input | Tool | Wall ms | IQR ms | CPU ms | Peak RSS MiB |")
    print("| --- | --- | ---: | ---: | ---: | ---: |")
    for src in inputs:
        for (name, tool), samples in results.items():
            if name != src.name:
                continue
            if not samples:
                print(f"| {name} | {tool} | fails | | | |")
                continue
            print(f"| {name} | {tool} | {ms(median(samples, 0))} | {ms(spread(samples))} | "
                  f"{ms(median(samples, 2))} | {mib(median(samples, 1))} |")

    synthetic = [src for src in inputs if src.name not in PHOTOGRAPHS]
    photographs = [src for src in inputs if src.name in PHOTOGRAPHS]
    for title, subset in (("Ours against the fastest peer", synthetic),
                          ("Ours against the fastest peer: photographs saved as PNG", photographs)):
        if subset:
            report_ratios(title, subset, results, in_process)


def report_ratios(title, inputs, results, in_process):
    print(f"\n### {title}\n")
    print("In-process: LoadShellThumbnail alone (glimmerpane-bench), without start-up and PNG writing.\n")
    print("| Input | Ours ms | In-process ms | Fastest peer | Peer ms | Time ratio | Goal | Ours MiB | Peer MiB | "
          "Memory ratio (goal) | vs djpeg 1/8 (goal) | Meets goals |")
    print("| --- | ---: | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |")
    for src in inputs:
        family = FAMILIES[src.suffix]
        ours = results[(src.name, "glimmerpane-thumb")]
        peers = [(tool, results[(src.name, tool)]) for tool in PEERS[family] if results[(src.name, tool)]]
        inside = ""
        if src.name in in_process:
            value = in_process[src.name]
            inside = f"{value:.1f}" if value >= 10 else f"{value:.2f}"
        if not ours:
            print(f"| {src.name} | fails | {inside} | | | | | | | | | no |")
            continue
        if not peers:
            print(f"| {src.name} | {ms(median(ours, 0))} | {inside} | (every peer fails) | | | | "
                  f"{mib(median(ours, 1))} | | | | yes |")
            continue
        tool, best = min(peers, key=lambda p: median(p[1], 0))
        ratio = median(ours, 0) / median(best, 0)
        target = time_goal(src.name, family)
        memory = median(ours, 1) / median(best, 1)
        memory_target = memory_goal(src.name)
        missed = []
        if ratio > target:
            missed.append("time")
        # "Below the peer" is strict; "within a quarter" allows the quarter itself.
        if memory > memory_target or (memory_target == 1.0 and memory >= 1.0):
            missed.append("memory")
        floor = ""
        limit = results.get((src.name, "djpeg 1/8"))
        if limit:
            floor_ratio = median(ours, 0) / median(limit, 0)
            floor = f"{floor_ratio:.2f} (≤ {LIMIT_GOAL})"
            if floor_ratio > LIMIT_GOAL:
                missed.append("limit")
        memory_bound = "< 1" if memory_target == 1.0 else f"≤ {memory_target}"
        print(f"| {src.name} | {ms(median(ours, 0))} | {inside} | {tool} | {ms(median(best, 0))} | {ratio:.2f} | "
              f"≤ {target} | {mib(median(ours, 1))} | {mib(median(best, 1))} | {memory:.2f} ({memory_bound}) | "
              f"{floor} | {'yes' if not missed else 'no: ' + ', '.join(missed)} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("inputs", type=Path, help="folder made by make-inputs.sh")
    parser.add_argument("--ours", required=True, help="path of glimmerpane-thumb")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--in-process", default="", help="JSON written by glimmerpane-bench")
    parser.add_argument("--only", default="", help="comma-separated input names to time")
    args = parser.parse_args()

    inputs = sorted(p for p in args.inputs.iterdir() if p.suffix in FAMILIES and not p.name.startswith("."))
    if args.only:
        wanted = set(args.only.split(","))
        inputs = [p for p in inputs if p.name in wanted]
    with tempfile.TemporaryDirectory(prefix="gp-compare-") as scratch:
        results = measure(inputs, args.ours, args.runs, args.warmup, scratch)
    report(inputs, results, args.runs, in_process_medians(args.in_process))


if __name__ == "__main__":
    main()
