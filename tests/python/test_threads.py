"""Threads: many conversions at once in one process give exactly the bytes
of one thread alone. The speed-up is printed for the record (the benchmark
bench/python_threads.py measures it properly)."""

import concurrent.futures
import os
import time

import quendril

THREADS = min(8, os.cpu_count() or 1)
ROUNDS = 2  # each corpus file twice over, so that threads meet on the same files


def jobs_of(corpus_gifs, program_outputs):
    jobs = []
    for name, gif in corpus_gifs.items():
        jobs.append((quendril.compress, gif, "2.0"))
        jobs.append((quendril.compress, gif, "1.1"))
        jobs.append((quendril.decompress, program_outputs["compress-2.0"][name], None))
        jobs.append((quendril.convert, program_outputs["compress-1.1"][name], "2.0"))
    return jobs * ROUNDS


def run(job):
    call, data, version = job
    return call(data) if version is None else call(data, version)


def test_threads_give_the_one_thread_results(corpus_gifs, program_outputs, capsys):
    jobs = jobs_of(corpus_gifs, program_outputs)
    start = time.perf_counter()
    alone = [run(job) for job in jobs]
    one_thread = time.perf_counter() - start
    start = time.perf_counter()
    # A new pool: its threads make their contexts on their first call and free them at the end.
    with concurrent.futures.ThreadPoolExecutor(max_workers=THREADS) as pool:
        together = list(pool.map(run, jobs))
    threads = time.perf_counter() - start
    assert len(together) == len(alone)
    assert [i for i, (a, b) in enumerate(zip(alone, together)) if a != b] == []
    # The first round's results are the program's.
    names = list(corpus_gifs)
    assert alone[0:4 * len(names):4] == [program_outputs["compress-2.0"][n] for n in names]
    with capsys.disabled():
        print(f"\n{len(jobs)} conversions: one thread {one_thread:.2f} s, {THREADS} threads {threads:.2f} s, "
              f"speed-up {one_thread / threads:.1f}")
