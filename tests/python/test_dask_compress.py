"""examples/dask_compress.py on local clusters of worker processes: the
program's bytes for every corpus file, the damaged files reported with the
program's messages while the others go on, restoring, and no file lost when
worker processes are killed in the middle of the run."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import time

import pytest

from conftest import SOURCE_DIR, copy_corpus

distributed = pytest.importorskip("distributed", reason="Debian's python3-distributed is not installed")

SCRIPT = SOURCE_DIR / "examples" / "dask_compress.py"
PARTIAL = re.compile(r".+\.qnd\.partial-[0-9a-f]{6}$")


def run_script(*args):
    done = subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout


def failures_of(report):
    """{file name: message} of the summary's "failed:" lines."""
    lines = report.split("failed:\n", 1)[1].splitlines() if "failed:\n" in report else []
    return {pathlib.Path(line.strip().split(": ", 1)[0]).name: line.strip().split(": ", 1)[1] for line in lines}


def manifest_messages(corpus_dir):
    """{invalid corpus file: the message the program gives for it}, from the corpus's manifest."""
    messages = {}
    for line in (corpus_dir / "MANIFEST.tsv").read_text().splitlines()[1:]:
        fields = line.split("\t")
        found = re.search(r'expected: refuses with "([^"]*)"', fields[-1])
        if fields[0].startswith("invalid/") and found:
            messages[fields[0].removeprefix("invalid/")] = found.group(1)
    return messages


def test_cluster_outputs_equal_the_program(corpus_dir, program_outputs, tmp_path):
    pics = tmp_path / "pics"
    origin = copy_corpus(corpus_dir, pics, invalid=True)
    valid = sorted(program_outputs["gif"])
    taken = valid[0]
    (pics / taken).with_suffix(".qnd").write_bytes(b"taken")

    status, report = run_script("--workers", 3, "--remove", pics)
    assert status == 1, report
    invalid = manifest_messages(corpus_dir)
    expected_failures = dict(invalid, **{taken: f"will not overwrite existing output file {(pics / taken).with_suffix('.qnd')}"})
    assert failures_of(report) == expected_failures
    done = [name for name in valid if name != taken]
    assert f"files: {len(done)} done, {len(expected_failures)} failed" in report
    bytes_in = sum(len(program_outputs["gif"][n]) for n in done)
    bytes_out = sum(len(program_outputs["compress-2.0"][n]) for n in done)
    assert f"bytes in: {bytes_in}, bytes out: {bytes_out}" in report
    for name in done:
        assert not (pics / name).exists(), f"{name} not removed"
        assert (pics / name).with_suffix(".qnd").read_bytes() == program_outputs["compress-2.0"][name], name
    # The damaged files and the one whose name was taken are as they were.
    for name in [*invalid, taken]:
        assert (pics / name).read_bytes() == (corpus_dir / ("invalid" if name in invalid else "valid") / origin[name]).read_bytes()
    assert (pics / taken).with_suffix(".qnd").read_bytes() == b"taken"
    assert not [p.name for p in pics.iterdir() if ".partial-" in p.name]

    restored = tmp_path / "restored"
    restored.mkdir()
    status, report = run_script("-D", "--workers", 2, "-o", restored, pics)
    assert status == 1, report
    assert failures_of(report) == {pathlib.Path(taken).with_suffix(".qnd").name: "incomplete header"}
    assert sorted(p.name for p in restored.iterdir()) == done
    for name in done:
        assert (restored / name).read_bytes() == program_outputs["restore-2.0"][name], name


def live_worker_pids(client, killed, count):
    """The pids of `count` workers, none of them one killed before: the
    scheduler may still list a killed worker for a moment."""
    deadline = time.monotonic() + 60
    while True:
        try:
            pids = sorted(client.run(os.getpid).values())
        except Exception:  # a worker that went away during the call
            pids = []
        if len(pids) == count and not set(pids) & set(killed):
            return pids
        assert time.monotonic() < deadline, f"workers not back: {pids}"
        time.sleep(0.05)


def test_killed_workers_lose_no_file(corpus_dir, program_outputs, tmp_path):
    pics = tmp_path / "pics"
    # Eight copies of the corpus: long enough a run to kill three workers in its middle.
    origin = copy_corpus(corpus_dir, pics, copies=8)
    total = len(origin)
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                       local_directory=str(tmp_path / "dask"))
    client = distributed.Client(cluster)
    killed = []
    try:
        run = subprocess.Popen([sys.executable, str(SCRIPT), "--scheduler", cluster.scheduler_address, "--remove",
                                str(pics)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for share in (0.15, 0.4, 0.65):
            deadline = time.monotonic() + 120
            while sum(1 for p in pics.iterdir() if p.suffix == ".qnd") < share * total:
                assert run.poll() is None, "the run ended before the workers were killed"
                assert time.monotonic() < deadline, "no progress"
                time.sleep(0.005)
            pid = live_worker_pids(client, killed, 4)[len(killed)]
            assert run.poll() is None, "the run ended before the workers were killed"
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)
        report, _ = run.communicate(timeout=300)
    finally:
        client.close()
        cluster.close()
    assert len(set(killed)) == 3

    # Every file is done (its GIF removed, its QND the program's) or untouched
    # (its GIF as it was; a QND, if any, complete: the file whose output had
    # its name when the worker died, then refused by the task's second run).
    # What else is left is partial files under partial names.
    failures = failures_of(report)
    names = {p.name for p in pics.iterdir()}
    partials = {n for n in names if PARTIAL.match(n)}
    assert {n for n in names - partials if not n.endswith((".gif", ".qnd"))} == set()
    for name, source in origin.items():
        qnd = pathlib.Path(name).with_suffix(".qnd").name
        if qnd in names:
            assert (pics / qnd).read_bytes() == program_outputs["compress-2.0"][source], qnd
        if name in names:
            assert (pics / name).read_bytes() == program_outputs["gif"][source], name
            assert name in failures, f"{name} kept but not reported"
        else:
            assert qnd in names, f"{name} removed without its output"
    for name, message in failures.items():
        assert message.startswith(("will not overwrite existing output file", "worker lost")), (name, message)
    done = total - len(failures)
    assert f"files: {done} done, {len(failures)} failed" in report
    print(f"\n{total} files, 3 workers killed: {done} done, {len(failures)} refused, {len(partials)} partial files left")
