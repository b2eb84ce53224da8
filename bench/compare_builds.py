#!/usr/bin/env python3
"""Runs the Google Benchmark programs of two builds side by side.

    python3 bench/compare_builds.py BEFORE_BUILD AFTER_BUILD [--runs N] [--filter REGEX] [--cpu K]
                                    [--corpus DIR]

BEFORE_BUILD and AFTER_BUILD are build directories of the bench preset
(build/bench of two checkouts). For every program of bench/ (coder_bench,
model_bench, lzw_bench) the two builds run one after the other, N times each,
alternating, so that a change in the machine's speed falls on both alike; the
table gives for every benchmark the median items (or bytes) per second of
each build and their ratio. --cpu K runs every program on processor K alone
(taskset), which steadies the figures where the scheduler moves them about.

--corpus DIR times the two builds' programs (BUILD/quendril) on the GIF files
of DIR instead, one process per file as a batch runs them, compressing to 2.0
and restoring (-D) the files that the before build made, again alternating run
by run on fresh copies: the medians of the wall time and of the processor time
(user and system, of the program's processes alone) over the N runs.
Standard library only.
"""
import argparse
import csv
import glob
import io
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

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


def time_files(program, names, mode, source, scratch):
    """One run over fresh copies: wall seconds and processor seconds."""
    shutil.rmtree(scratch, ignore_errors=True)
    os.mkdir(scratch)
    for name in names:
        shutil.copy(os.path.join(source, name), scratch)
    start = time.perf_counter()
    processor = 0.0
    for name in names:
        args = [program, name] if mode == "compress" else [program, "-D", name]
        child = subprocess.Popen(args, cwd=scratch, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            sys.exit(f"{program} {' '.join(args[1:])} failed")
        processor += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - start, processor


def compare_corpus(builds, corpus, runs):
    programs = {label: os.path.abspath(os.path.join(build, "quendril")) for label, build in builds.items()}
    with tempfile.TemporaryDirectory() as work:
        gifs = sorted(os.path.basename(path) for path in glob.glob(os.path.join(corpus, "*.gif")))
        # The compressed files to restore, made once by the before build.
        coded = os.path.join(work, "coded")
        time_files(programs["before"], gifs, "compress", os.path.abspath(corpus), coded)
        for name in gifs:
            os.remove(os.path.join(coded, name))
        qnds = sorted(os.listdir(coded))
        samples = {}
        for _ in range(runs):
            for mode, names, source in (("compress", gifs, corpus), ("-D", qnds, coded)):
                for label, program in programs.items():
                    result = time_files(program, names, mode, source, os.path.join(work, "run"))
                    samples.setdefault((mode, label), []).append(result)
    print(f"| corpus, {len(gifs)} files, one process each | before | after | after / before |")
    print("|---|---:|---:|---:|")
    for mode in ("compress", "-D"):
        for index, what in ((0, "wall"), (1, "processor")):
            before = statistics.median(sample[index] for sample in samples[(mode, "before")])
            after = statistics.median(sample[index] for sample in samples[(mode, "after")])
            print(f"| {mode}, {what} | {before * 1000:.0f} ms | {after * 1000:.0f} ms | {after / before:.2f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--filter", default=".")
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--corpus")
    args = parser.parse_args()

    builds = {"before": args.before, "after": args.after}
    if args.corpus:
        compare_corpus(builds, args.corpus, args.runs)
        return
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
