#!/usr/bin/env python3
"""Runs the Google Benchmark programs of two builds side by side.

    python3 bench/compare_builds.py BEFORE_BUILD AFTER_BUILD [--runs N] [--filter REGEX] [--cpu K]

BEFORE_BUILD and AFTER_BUILD are build directories of the bench preset
(build/bench of two checkouts). For every program of bench/ (coder_bench,
model_bench, lzw_bench) the two builds run one after the other, N times each,
alternating, so that a change in the machine's speed falls on both alike; the
table gives for every benchmark the median items (or bytes) per second of
each build and their ratio. --cpu K runs every program on processor K alone
(taskset), which steadies the figures where the scheduler moves them about.
Standard library only.
"""
import argparse
import csv
import io
import os
import statistics
import subprocess
import sys

PROGRAMS = ["coder_bench", "model_bench", "lzw_bench"]


def run_once(program, filter_regex, cpu):
    command = [program, f"--benchmark_filter={filter_regex}", "--benchmark_format=csv"]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu)] + command
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    # The CSV starts at its header line; anything before it is the library's.
    # A filter that leaves no benchmark of the program gives no CSV at all.
    lines = output.splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("name,")), None)
    if start is None:
        return {}
    rates = {}
    for row in csv.DictReader(io.StringIO("\n".join(lines[start:]))):
        rate = row["items_per_second"] or row["bytes_per_second"]
        if rate:
            rates[row["name"]] = float(rate)
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--filter", default=".")
    parser.add_argument("--cpu", type=int)
    args = parser.parse_args()

    builds = {"before": args.before, "after": args.after}
    print(f"| benchmark | before | after | after / before |")
    print(f"|---|---:|---:|---:|")
    for name in PROGRAMS:
        paths = {label: os.path.join(build, "bench", name) for label, build in builds.items()}
        if not all(os.access(path, os.X_OK) for path in paths.values()):
            print(f"{name}: not built in both builds, left out", file=sys.stderr)
            continue
        samples = {}
        for _ in range(args.runs):
            for label, path in paths.items():
                for benchmark, rate in run_once(path, args.filter, args.cpu).items():
                    samples.setdefault(benchmark, {}).setdefault(label, []).append(rate)
        for benchmark, by_build in samples.items():
            if len(by_build) < 2:
                continue
            before = statistics.median(by_build["before"])
            after = statistics.median(by_build["after"])
            print(f"| {name} {benchmark} | {before / 1e6:.1f} M/s | {after / 1e6:.1f} M/s | {after / before:.2f} |")


if __name__ == "__main__":
    main()
