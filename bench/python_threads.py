#!/usr/bin/python3
"""Throughput of the Python module quendril in one process, by number of
threads: files per second and MB/s (10^6 bytes of GIF input) compressing
every GIF of a folder, read into memory first, `--rounds` times over.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_threads.py ../shared/corpus/valid

Each count of threads runs `--repeat` times; the median is shown.
"""

import argparse
import concurrent.futures
import os
import pathlib
import statistics
import time

import quendril


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--threads", default="1,2,4,8", help="counts of threads, comma-separated (default 1,2,4,8)")
    parser.add_argument("--rounds", type=int, default=10, help="times over the folder per run (default 10)")
    parser.add_argument("--repeat", type=int, default=5, help="runs per count of threads (default 5)")
    parser.add_argument("--mode", choices=("compress", "decompress"), default="compress")
    args = parser.parse_args()

    gifs = [p.read_bytes() for p in sorted(args.folder.iterdir()) if p.suffix.lower() == ".gif"]
    inputs = gifs if args.mode == "compress" else [quendril.compress(g) for g in gifs]
    call = quendril.compress if args.mode == "compress" else quendril.decompress
    work = inputs * args.rounds
    megabytes = sum(map(len, gifs)) * args.rounds / 1e6
    print(f"{len(work)} {args.mode} calls, {megabytes:.1f} MB of GIF, {os.cpu_count()} cores")
    print("| threads | files/s | MB/s | speed-up |\n|---:|---:|---:|---:|")
    base = None
    for threads in map(int, args.threads.split(",")):
        times = []
        for _ in range(args.repeat):
            with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
                pool.submit(call, inputs[0]).result()  # every thread's context is made before the clock starts
                start = time.perf_counter()
                for _ in pool.map(call, work, chunksize=4):
                    pass
                times.append(time.perf_counter() - start)
        seconds = statistics.median(times)
        base = base or seconds
        print(f"| {threads} | {len(work) / seconds:.0f} | {megabytes / seconds:.1f} | {base / seconds:.1f} |")


if __name__ == "__main__":
    main()
