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


def environment(limit, allow):
    env = dict(os.environ)
    env.pop("GLIMMERPANE_TEST_SANDBOX_LIMIT", None)
    env.pop("GLIMMERPANE_ALLOW_UNCONFINED", None)
    if limit:
        env["GLIMMERPANE_TEST_SANDBOX_LIMIT"] = limit
    if allow:
        env["GLIMMERPANE_ALLOW_UNCONFINED"] = "1"
    return env


def run_ms(thumb, path, out, env):
    start = time.perf_counter()
    done = subprocess.run([thumb, "--no-cache", path, out], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    elapsed = (time.perf_counter() - start) * 1000
    return elapsed if done.returncode == 0 else None


def main():
    args = sys.argv[1:]
    runs = 30
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    before, after, inputs = args[0], args[1], args[2:]
    rows = [("before", before, "", False)] + [("after, " + n, after, l, a) for n, l, a in SETTINGS]
    # Interleaved: every setting once per round, so that the machine's load changes alike for all.
    times = {(r[0], p): [] for r in rows for p in inputs}
    failures = {(r[0], p): 0 for r in rows for p in inputs}
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.png")
        for round_ in range(runs + 2):
            for path in inputs:
                for name, thumb, limit, allow in rows:
                    ms = run_ms(thumb, path, out, environment(limit, allow))
                    if ms is None:
                        failures[(name, path)] += 1
                    elif round_ >= 2:  # the first rounds warm the page cache
                        times[(name, path)].append(ms)
    names = [os.path.basename(p) for p in inputs]
    print("| build | " + " | ".join(names) + " |")
    print("| --- |" + " ---: |" * len(names))
    for name, _, _, _ in rows:
        cells = []
        for p in inputs:
            t = times[(name, p)]
            cell = "%.2f" % statistics.median(t) if t else "-"
            if failures[(name, p)]:
                cell += " (%d failed)" % failures[(name, p)]
            cells.append(cell)
        print("| %s | " % name + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
