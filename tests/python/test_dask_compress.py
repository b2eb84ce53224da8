"""examples/dask_compress.py on local clusters of worker processes: the
program's bytes for every corpus file, the damaged files reported with the
program's messages while the others go on, a name already taken, and
restoring. (test_dask_killed_workers.py kills workers during a run.)"""

import os
import pathlib
import re
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, copy_corpus, corpus_accepted

distributed = pytest.importorskip("distributed", reason="Debian's python3-distributed is not installed")

SCRIPT = SOURCE_DIR / "examples" / "dask_compress.py"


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
    accepted = corpus_accepted()
    for line in (corpus_dir / "MANIFEST.tsv").read_text().splitlines()[1:]:
        fields = line.split("\t")
        found = re.search(r'expected: refuses with "([^"]*)"', fields[-1])
        if fields[0].startswith("invalid/") and found and fields[0].removeprefix("invalid/") not in accepted:
            messages[fields[0].removeprefix("invalid/")] = found.group(1)
    return messages


def test_cluster_outputs_equal_the_program(corpus_dir, program_outputs, tmp_path):
    pics = tmp_path / "pics"
    origin = copy_corpus(corpus_dir, pics, invalid=True)
    valid = sorted(program_outputs["gif"])
    taken = valid[0]
    (pics / taken).with_suffix(".qnd").write_bytes(b"taken")
    # A FIFO named on the command line: refused, not waited on.
    fifo = pics / "fifo.gif"
    os.mkfifo(fifo)

    status, report = run_script("--workers", 3, "--remove", pics, fifo)
    assert status == 1, report
    invalid = manifest_messages(corpus_dir)
    expected_failures = dict(invalid, **{
        taken: f"will not overwrite existing output file {(pics / taken).with_suffix('.qnd')}",
        fifo.name: "not a regular file"})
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
        original = (corpus_dir / "invalid" / origin[name]).read_bytes() if name in invalid else program_outputs["gif"][name]
        assert (pics / name).read_bytes() == original
    assert (pics / taken).with_suffix(".qnd").read_bytes() == b"taken"
    assert fifo.is_fifo() and not fifo.with_suffix(".qnd").exists()
    assert not [p.name for p in pics.iterdir() if ".partial-" in p.name]

    restored = tmp_path / "restored"
    restored.mkdir()
    status, report = run_script("-D", "--workers", 2, "-o", restored, pics)
    assert status == 1, report
    assert failures_of(report) == {pathlib.Path(taken).with_suffix(".qnd").name: "incomplete header"}
    assert sorted(p.name for p in restored.iterdir()) == done
    for name in done:
        assert (restored / name).read_bytes() == program_outputs["restore-2.0"][name], name
