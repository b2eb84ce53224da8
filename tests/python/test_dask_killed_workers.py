"""examples/dask_compress.py with --remove on a local cluster whose worker
processes are killed in the middle of the run: no file is lost, and nothing
but the program's partial files (and, killed in the instant of a removal,
an input under its private name) is left under a name that is not final."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import time

import pytest

from conftest import copy_corpus
from test_dask_compress import SCRIPT, failures_of

distributed = pytest.importorskip("distributed", reason="Debian's python3-distributed is not installed")

PARTIAL = re.compile(r".+\.qnd\.partial-[0-9A-Za-z]{6}$")
TAKEN_AWAY = re.compile(r"(.+\.gif)\.removing-[0-9A-Za-z]{6}$")


def live_worker_pids(client, killed):
    """The pids of the workers alive now, none of them one killed before (the
    scheduler may still list a killed worker for a moment); at least one. A
    kill need not wait for the killed workers to be back: on a busy machine
    their new processes start slowly, and the run would go on without them."""
    deadline = time.monotonic() + 60
    while True:
        try:
            pids = sorted(set(client.run(os.getpid).values()) - set(killed))
        except Exception:  # a worker that went away during the call
            pids = []
        if pids:
            return pids
        assert time.monotonic() < deadline, "no worker back"
        time.sleep(0.05)


def test_killed_workers_lose_no_file(corpus_dir, program_outputs, tmp_path):
    pics = tmp_path / "pics"
    # Ten copies of the corpus: long enough a run to kill eight workers in its middle,
    # so that kills land in the few milliseconds of writing an output.
    origin = copy_corpus(corpus_dir, pics, copies=10)
    total = len(origin)
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                       local_directory=str(tmp_path / "dask"))
    client = distributed.Client(cluster)
    killed = []
    try:
        run = subprocess.Popen([sys.executable, str(SCRIPT), "--scheduler", cluster.scheduler_address, "--remove",
                                str(pics)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for share in (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8):
            deadline = time.monotonic() + 120
            while sum(1 for p in pics.iterdir() if p.suffix == ".qnd") < share * total:
                assert run.poll() is None, "the run ended before the workers were killed"
                assert time.monotonic() < deadline, "no progress"
                time.sleep(0.005)
            pids = live_worker_pids(client, killed)
            pid = pids[len(killed) % len(pids)]
            assert run.poll() is None, "the run ended before the workers were killed"
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)
        report, _ = run.communicate(timeout=300)
    finally:
        client.close()
        cluster.close()
    assert len(set(killed)) == 8

    # Every file is done (its GIF removed, its QND the program's) or untouched
    # (its GIF as it was; a QND, if any, complete: the file whose output had
    # its name when the worker died, then refused by the task's second run).
    # What else is left is partial files under partial names.
    failures = failures_of(report)
    names = {p.name for p in pics.iterdir()}
    partials = {n for n in names if PARTIAL.match(n)}
    taken_away = {TAKEN_AWAY.match(n).group(1): n for n in names if TAKEN_AWAY.match(n)}
    assert {n for n in names - partials - set(taken_away.values()) if not n.endswith((".gif", ".qnd"))} == set()
    for name, private in taken_away.items():
        assert (pics / private).read_bytes() == program_outputs["gif"][origin[name]], private
    for name, source in origin.items():
        qnd = pathlib.Path(name).with_suffix(".qnd").name
        if qnd in names:
            assert (pics / qnd).read_bytes() == program_outputs["compress-2.0"][source], qnd
        if name in names:
            assert (pics / name).read_bytes() == program_outputs["gif"][source], name
            assert name in failures, f"{name} kept but not reported"
        else:
            assert qnd in names, f"{name} removed without its output"
    # A task run again after its worker died: the output had its name, or the
    # input was already removed, its output complete; or a GIF that -R keeps
    # for its bytes after the trailer.
    for name, message in failures.items():
        assert message.startswith(("will not overwrite existing output file", "unable to open file", "worker lost",
                                   "completed, ")), (name, message)
        if message.startswith("unable to open file"):
            assert name not in names and pathlib.Path(name).with_suffix(".qnd").name in names, (name, message)
    done = total - len(failures)
    assert f"files: {done} done, {len(failures)} failed" in report
    print(f"\n{total} files, 8 workers killed: {done} done, {len(failures)} refused, {len(partials)} partial files left")
