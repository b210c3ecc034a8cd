#!/usr/bin/env python3
"""The peak memory of a process and all its descendants, for the service benchmarks.

    tree-memory.py PID STOP_FILE [INTERVAL_MS]

Every INTERVAL_MS (default 1) until STOP_FILE exists, walks the tree below PID through
/proc/P/task/T/children (no scan of all of /proc, so a sweep takes about a millisecond and a
worker that lives 30 ms is seen many times) and sums, over every process in it, the proportional
set size of /proc/P/smaps_rollup (a page shared by n processes counts 1/n in each: the host's
pages are not counted again in every forked worker) and the process's page tables (VmPTE, which
PSS leaves out). Prints one line of JSON: the peak of that sum in KiB, the peak of its part that
is the tree's own (anonymous, shared memory and page tables: a file page's share also depends on
how many processes elsewhere map the file, such as the libraries other programs load) and, at the
peak, the sum split by process (the root, its direct children by program, the rest as "workers")
and by kind of page (anonymous, file, shared memory, page tables).
"""
import json
import os
import sys
import time


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found.extend(int(c) for c in f.read().split())
    except OSError:
        pass
    return found


def tree(root):
    seen, todo = [], [(root, 0)]
    while todo:
        pid, depth = todo.pop()
        seen.append((pid, depth))
        todo.extend((c, depth + 1) for c in children(pid))
    return seen


def read(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        return os.read(fd, 8192)
    finally:
        os.close(fd)


def field(text, key):
    at = text.index(key) + len(key)
    return int(text[at:text.index(b"kB", at)])


def usage(pid):
    """KiB by kind, or None once the process has gone."""
    try:
        rollup = read(f"/proc/{pid}/smaps_rollup")
        status = read(f"/proc/{pid}/status")
        return {"anon": field(rollup, b"Pss_Anon:"), "file": field(rollup, b"Pss_File:"),
                "shmem": field(rollup, b"Pss_Shmem:"), "pte": field(status, b"VmPTE:")}
    except (OSError, ValueError):
        return None


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def main():
    root, stop = int(sys.argv[1]), sys.argv[2]
    interval = (float(sys.argv[3]) if len(sys.argv) > 3 else 1.0) / 1000
    peak, at_peak, sweeps, most_processes, private_peak = 0, {}, 0, 0, 0
    names = {}
    began = time.monotonic()
    while not os.path.exists(stop):
        total, private, parts = 0, 0, {}
        processes = tree(root)
        most_processes = max(most_processes, len(processes))
        for pid, depth in processes:
            kinds = usage(pid)
            if kinds is None:
                continue
            if depth == 0:
                who = "service"
            elif depth == 1:
                who = names.setdefault(pid, name(pid))
            else:
                who = "workers"
            part = parts.setdefault(who, {"anon": 0, "file": 0, "shmem": 0, "pte": 0, "processes": 0})
            for kind, kib in kinds.items():
                part[kind] += kib
                total += kib
                if kind != "file":
                    private += kib
            part["processes"] += 1
        sweeps += 1
        if total > peak:
            peak, at_peak = total, parts
        private_peak = max(private_peak, private)
        time.sleep(interval)
    sweep_ms = round((time.monotonic() - began) * 1000 / max(sweeps, 1), 1)
    print(json.dumps({"peak_kib": peak, "private_peak_kib": private_peak, "sweeps": sweeps, "ms_per_sweep": sweep_ms, "most_processes": most_processes, "at_peak": at_peak}))


if __name__ == "__main__":
    main()
