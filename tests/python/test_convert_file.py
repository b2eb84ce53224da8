"""quendril.convert_file against the program: on the corpus in every mode,
with and without remove=True, the same files under the same names and the
same console text as the program run over a copy of the folder, with the
calls on a pool of threads; refusals raise the program's message and keep
the old file; remove=True removes it only once the new file is checked."""

import concurrent.futures
import os
import pathlib
import re

import pytest

import quendril
from conftest import PROGRAM_MODES, gif_of_size, large_gif, program_message, run_program

# What convert_file is given for each of the program's modes.
FILE_MODES = {
    "compress-2.0": ("compress", "2.0"),
    "compress-1.1": ("compress", "1.1"),
    "restore-2.0": ("decompress", "2.0"),
    "restore-1.1": ("decompress", "2.0"),
    "convert-to-1.1": ("convert", "1.1"),
    "convert-to-2.0": ("convert", "2.0"),
}


def contents(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


def file_lines(report):
    """The program's console after its banner and mode line: the files' lines."""
    return "".join(report.splitlines(keepends=True)[4:])


def fill(folder, program_outputs, mode):
    """The mode's inputs in `folder`, as the program reads them; gives their names."""
    _, reads, _ = PROGRAM_MODES[mode]
    extension = ".gif" if reads == "gif" else ".qnd"
    folder.mkdir()
    names = []
    for name, data in sorted(program_outputs[reads].items()):
        target = (folder / name).with_suffix(extension)
        target.write_bytes(data)
        names.append(target.name)
    return names


def convert_quietly(name, mode, version, remove):
    """convert_file's console text, whether the file is done or not."""
    try:
        return quendril.convert_file(name, mode, version, remove=remove).console
    except quendril.Error as error:
        assert error.console is not None
        return error.console


@pytest.mark.parametrize("remove", [False, True], ids=["plain", "remove"])
@pytest.mark.parametrize("mode", FILE_MODES)
def test_every_mode_gives_the_programs_files_and_console(mode, remove, program_outputs, tmp_path, monkeypatch):
    options, _, _ = PROGRAM_MODES[mode]
    by_program = tmp_path / "program"
    by_library = tmp_path / "library"
    names = fill(by_program, program_outputs, mode)
    fill(by_library, program_outputs, mode)
    status, report = run_program([*options, *(["-R"] if remove else []), *names], by_program)
    assert status in (0, 1), report

    # Bare names in the folder, as the program is given them.
    monkeypatch.chdir(by_library)
    how, version = FILE_MODES[mode]
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        consoles = list(pool.map(lambda name: convert_quietly(name, how, version, remove), names))
    assert "".join(consoles) == file_lines(report)
    assert contents(by_library) == contents(by_program)


def small_qnd(tmp_path):
    """A GIF's QND file made by the program, as bytes."""
    folder = tmp_path / "made"
    folder.mkdir()
    (folder / "m.gif").write_bytes(large_gif(64, 64))
    status, report = run_program(["m.gif"], folder)
    assert status == 0, report
    return (folder / "m.qnd").read_bytes()


def test_a_refusal_raises_the_programs_message_and_keeps_the_old_file(tmp_path):
    gif = large_gif(64, 64)
    cases = [
        # (name, bytes, what is in the way, mode, version)
        ("taken.gif", gif, "taken.qnd", "compress", "2.0"),
        ("backup.qnd", small_qnd(tmp_path), "backup.bak", "convert", "1.1"),
        ("wide.gif", gif_of_size(4000, 300), None, "compress", "2.0"),
        ("cut.gif", gif[: len(gif) // 2], None, "compress", "1.1"),
        ("junk.qnd", b"hello world", None, "decompress", "2.0"),
    ]
    for name, data, in_the_way, mode, version in cases:
        folder = tmp_path / name.replace(".", "-")
        folder.mkdir()
        (folder / name).write_bytes(data)
        if in_the_way:
            (folder / in_the_way).write_bytes(b"keep")
        before = contents(folder)
        options = {"compress": [] if version == "2.0" else ["-1.1"], "decompress": ["-D"],
                   "convert": [f"-C{version}"]}[mode]
        with pytest.raises(quendril.Error) as raised:
            quendril.convert_file(folder / name, mode, version, remove=True)
        expected = program_message([*options, "-R"], folder / name)
        if in_the_way:
            # The program was given the bare name; the call, the path.
            expected = expected.replace(in_the_way, str(folder / in_the_way))
        assert str(raised.value) == expected
        assert raised.value.output is None
        console = raised.value.console
        assert console.startswith(f"file {folder / name}:\n") and console.endswith(f"\t{raised.value}\n"), console
        assert contents(folder) == before, name
    # The names' refusals are the file's, the data's the buffer calls'.
    with pytest.raises(quendril.Error, match="will not overwrite existing output file") as raised:
        quendril.convert_file(tmp_path / "taken-gif" / "taken.gif")
    assert raised.value.status == "QUENDRIL_FILE_FAILED"
    with pytest.raises(quendril.Error, match=r"image size out of range \(4000x300\)") as raised:
        quendril.convert_file(tmp_path / "wide-gif" / "wide.gif")
    assert raised.value.status == "QUENDRIL_IMAGE_SIZE"


def test_remove_goes_only_after_the_check(tmp_path):
    gif = large_gif(64, 64)
    # Bytes after the trailer that the new file does not hold: the old file
    # stays, and the file is not done, though its output has its name.
    kept = tmp_path / "kept"
    kept.mkdir()
    (kept / "p.gif").write_bytes(gif + b"extra")
    with pytest.raises(quendril.Error) as raised:
        quendril.convert_file(kept / "p.gif", remove=True)
    assert ", but old file kept: 5 bytes after the GIF trailer, not in the new file" in str(raised.value)
    assert raised.value.status == "QUENDRIL_FILE_FAILED"
    assert raised.value.output == str(kept / "p.qnd")
    assert (kept / "p.gif").read_bytes() == gif + b"extra"
    assert (kept / "p.qnd").is_file()

    done = tmp_path / "done"
    done.mkdir()
    (done / "p.gif").write_bytes(gif)
    made = quendril.convert_file(os.fsencode(done / "p"), remove=True)
    assert made == quendril.ConvertedFile(str(done / "p.qnd"), made.console)
    assert made.console.startswith(f"file {done / 'p.gif'}:\n")
    assert re.search(r"\n\tcompleted, 1 image \(\d+% savings\)\n$", made.console), made.console
    assert sorted(p.name for p in done.iterdir()) == ["p.qnd"]
    back = quendril.convert_file(pathlib.Path(done / "p.qnd"), "decompress", remove=True)
    assert back.output == str(done / "p.gif")
    assert sorted(p.name for p in done.iterdir()) == ["p.gif"]


def test_a_cancelled_call_keeps_the_old_file(tmp_path):
    gif = large_gif(1024, 1024)
    (tmp_path / "big.gif").write_bytes(gif)
    with pytest.raises(quendril.Error, match="^cancelled$") as raised:
        quendril.convert_file(tmp_path / "big.gif", remove=True, timeout=1e-6)
    assert raised.value.status == "QUENDRIL_CANCELLED"
    canceller = quendril.Canceller()
    canceller.cancel()
    with pytest.raises(quendril.Error, match="^cancelled$"):
        quendril.convert_file(tmp_path / "big.gif", cancel=canceller)
    assert [p.name for p in tmp_path.iterdir()] == ["big.gif"]
    assert (tmp_path / "big.gif").read_bytes() == gif


def test_wrong_arguments_raise_before_anything_is_touched(tmp_path):
    (tmp_path / "p.gif").write_bytes(large_gif(64, 64))
    with pytest.raises(ValueError, match='mode must be "compress", "decompress" or "convert", not "shrink"'):
        quendril.convert_file(tmp_path / "p.gif", "shrink")
    with pytest.raises(ValueError, match="version must be"):
        quendril.convert_file(tmp_path / "p.gif", "compress", "3.0")
    with pytest.raises(TypeError):
        quendril.convert_file(42)
    with pytest.raises(ValueError):
        quendril.convert_file("p\0.gif")
    assert [p.name for p in tmp_path.iterdir()] == ["p.gif"]
