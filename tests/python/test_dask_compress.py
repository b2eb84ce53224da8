"""examples/dask_compress.py on local clusters of worker processes: the
program's bytes for every corpus file, the damaged files reported with the
program's messages while the others go on, a name already taken, and
restoring. (test_dask_killed_workers.py kills workers during a run.)"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, copy_corpus, corpus_accepted, run_program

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


def kept_by_program_remove(gifs, folder):
    """{GIF name: the program's message} of the GIFs that the program's -R
    keeps (bytes after the trailer that the new file does not hold), each
    run alone in `folder`."""
    folder.mkdir()
    kept = {}
    for name, data in sorted(gifs.items()):
        (folder / name).write_bytes(data)
        status, report = run_program(["-R", name], folder)
        if status != 0:
            kept[name] = report.rstrip().splitlines()[-1].strip()
    return kept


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
    kept = kept_by_program_remove(program_outputs["gif"], tmp_path / "by-program")
    kept.pop(taken, None)
    assert kept, "the corpus has GIFs with bytes after their trailer"
    expected_failures = dict(invalid, **kept, **{
        taken: f"will not overwrite existing output file {(pics / taken).with_suffix('.qnd')}",
        fifo.name: "not a regular file"})
    assert failures_of(report) == expected_failures
    done = [name for name in valid if name != taken and name not in kept]
    assert f"files: {len(done)} done, {len(expected_failures)} failed" in report
    bytes_in = sum(len(program_outputs["gif"][n]) for n in done)
    bytes_out = sum(len(program_outputs["compress-2.0"][n]) for n in done)
    assert f"bytes in: {bytes_in}, bytes out: {bytes_out}" in report
    for name in done:
        assert not (pics / name).exists(), f"{name} not removed"
        assert (pics / name).with_suffix(".qnd").read_bytes() == program_outputs["compress-2.0"][name], name
    # The damaged files, the one whose name was taken and those -R keeps are
    # as they were, the last with their QND beside them.
    for name in kept:
        assert (pics / name).with_suffix(".qnd").read_bytes() == program_outputs["compress-2.0"][name], name
    for name in [*invalid, taken, *kept]:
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
    assert sorted(p.name for p in restored.iterdir()) == sorted([*done, *kept])
    for name in [*done, *kept]:
        assert (restored / name).read_bytes() == program_outputs["restore-2.0"][name], name


def test_outputs_in_another_folder_leave_the_inputs_alone(program_outputs, tmp_path):
    """-o on the inputs' file system (a hard link converted there) and on
    another one (/dev/shm, a copy): the program's bytes, the inputs as they
    were (one with bytes after its trailer among them), nothing else left in
    the output folder; a name taken there fails its file alone; -o with
    --remove is refused."""
    pics = tmp_path / "pics"
    pics.mkdir()
    names = sorted(program_outputs["gif"])[:6]
    inputs = {n: program_outputs["gif"][n] + (b"extra" if n == names[1] else b"") for n in names}
    by_program = tmp_path / "by-program"
    by_program.mkdir()
    for name, data in inputs.items():
        (pics / name).write_bytes(data)
        (by_program / name).write_bytes(data)
    assert run_program(names[1:], by_program)[0] == 0
    shm = pathlib.Path("/dev/shm")
    elsewhere = shm / f"quendril-dask-{os.getpid()}" if shm.is_dir() and shm.stat().st_dev != tmp_path.stat().st_dev else None
    folders = [tmp_path / "out"] + ([elsewhere] if elsewhere is not None else [])
    try:
        for out in folders:
            out.mkdir()
            (out / names[0]).write_bytes(b"in the way")
            status, report = run_script("--workers", 2, "-o", out, pics)
            assert status == 1, report
            assert failures_of(report) == {names[0]: f"will not overwrite existing file {out / names[0]}"}
            expected = {p.name: p.read_bytes() for p in by_program.iterdir() if p.suffix == ".qnd"}
            assert {p.name: p.read_bytes() for p in out.iterdir()} == dict(expected, **{names[0]: b"in the way"})
            assert {p.name: p.read_bytes() for p in pics.iterdir()} == inputs
    finally:
        if elsewhere is not None:
            shutil.rmtree(elsewhere, ignore_errors=True)
    status, _ = run_script("--remove", "-o", tmp_path / "out", pics)
    assert status == 2
    assert sorted(p.name for p in pics.iterdir()) == names
