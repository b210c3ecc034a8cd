#!/usr/bin/env python3
"""Cost of the worker's confinement per request: `glimmerpane-thumb --no-cache` run N times on
each input, median wall time from spawn to reap, for a build before the confinement and for this
one with each layer taken away in turn (GLIMMERPANE_TEST_SANDBOX_LIMIT, read by builds compiled
with GP_SANDBOX_TEST_SWITCH: configure the default preset with
-DCMAKE_CXX_FLAGS=-DGP_SANDBOX_TEST_SWITCH=1 for this measurement).

  bench/confinement-cost.py BEFORE_THUMB AFTER_THUMB INPUT... [--runs N]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

SETTINGS = [
    ("all layers", "", False),
    ("without seccomp", "seccomp=none", True),
    ("without Landlock", "landlock=none", False),
    ("without namespaces", "namespaces=none", False),
    ("limits and hygiene only", "namespaces=none,landlock=none,seccomp=none", True),
]


def median_ms(thumb, path, runs, limit, allow):
    env = dict(os.environ)
    env.pop("GLIMMERPANE_TEST_SANDBOX_LIMIT", None)
    env.pop("GLIMMERPANE_ALLOW_UNCONFINED", None)
    if limit:
        env["GLIMMERPANE_TEST_SANDBOX_LIMIT"] = limit
    if allow:
        env["GLIMMERPANE_ALLOW_UNCONFINED"] = "1"
    times = []
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.png")
        for run in range(runs + 2):
            start = time.perf_counter()
            done = subprocess.run([thumb, "--no-cache", path, out], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            elapsed = (time.perf_counter() - start) * 1000
            if done.returncode != 0:
                return None
            if run >= 2:  # the first runs warm the page cache
                times.append(elapsed)
    return statistics.median(times)


def main():
    args = sys.argv[1:]
    runs = 30
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    before, after, inputs = args[0], args[1], args[2:]
    names = [os.path.basename(p) for p in inputs]
    print("| build | " + " | ".join(names) + " |")
    print("| --- |" + " ---: |" * len(names))
    row = [median_ms(before, p, runs, "", False) for p in inputs]
    print("| before (no namespaces, deny-list filter, folder rule) | " +
          " | ".join("%.2f" % v if v is not None else "failed" for v in row) + " |")
    for name, limit, allow in SETTINGS:
        row = [median_ms(after, p, runs, limit, allow) for p in inputs]
        print("| after, %s | " % name + " | ".join("%.2f" % v if v is not None else "failed" for v in row) + " |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
