"""Forked processes: a pool of workers forked by multiprocessing right after
a large conversion in the parent, whose thread's context has its helper
thread running, converts and exits; before, the workers hung on the
helper that fork does not copy."""

import multiprocessing
import os

import quendril
from conftest import large_gif

ROUNDS = 100


def thread_count():
    return len(os.listdir("/proc/self/task"))


def convert_in_worker(job):
    call, data = job
    return quendril.compress(data) if call == "compress" else quendril.decompress(data)


def test_forked_workers_convert_after_a_large_call_in_the_parent():
    gif = large_gif(400, 300)
    quendril.set_helper_thread("always")
    before = thread_count()
    qnd = quendril.compress(gif)
    # The helper really runs in the parent as it forks.
    assert thread_count() == before + 1
    restored = quendril.decompress(qnd)
    fork = multiprocessing.get_context("fork")
    for round_number in range(ROUNDS):
        assert quendril.decompress(qnd) == restored
        with fork.Pool(2) as pool:
            # A worker that hung would never answer: the round fails instead.
            answers = pool.map_async(convert_in_worker, [("compress", gif), ("decompress", qnd)]).get(timeout=60)
        assert answers == [qnd, restored], f"round {round_number}"


def test_helper_setting_takes_only_its_values():
    for use in ("off", "when-idle", "always"):
        quendril.set_helper_thread(use)
    try:
        quendril.set_helper_thread("sometimes")  # type: ignore[arg-type]
    except ValueError as error:
        assert "sometimes" in str(error)
    else:
        raise AssertionError("no ValueError")
