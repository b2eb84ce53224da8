"""Fixtures of the Python tests: the program, the shared corpus and the
program's own outputs for it, which the module and the Dask example must
match byte for byte.

CTest runs these with PYTHONPATH at the build's python/ folder and sets
QUENDRIL_PROGRAM and QUENDRIL_CORPUS_DIR; run by hand, they fall back to the
release build and ../shared/corpus beside the checkout.
"""

import os
import pathlib
import shutil
import struct
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
PROGRAM = pathlib.Path(os.environ.get("QUENDRIL_PROGRAM", SOURCE_DIR / "build/release/quendril")).resolve()
CORPUS_DIR = pathlib.Path(os.environ.get("QUENDRIL_CORPUS_DIR", SOURCE_DIR.parent / "shared/corpus"))

# The program's modes, as (option, what it reads, what it writes); each
# reads the output of the mode named in `reads`.
PROGRAM_MODES = {
    "compress-2.0": ([], "gif", ".qnd"),
    "compress-1.1": (["-1.1"], "gif", ".qnd"),
    "restore-2.0": (["-D"], "compress-2.0", ".gif"),
    "restore-1.1": (["-D"], "compress-1.1", ".gif"),
    "convert-to-1.1": (["-C1.1"], "compress-2.0", ".qnd"),
    "convert-to-2.0": (["-C2.0"], "compress-1.1", ".qnd"),
}


def run_program(args, cwd):
    """Runs the program; gives its exit status and console report."""
    done = subprocess.run([str(PROGRAM), *args], cwd=cwd, capture_output=True, text=True, errors="replace")
    return done.returncode, done.stdout


def program_message(args, path):
    """The program's last report line for one file: its message for it."""
    path = pathlib.Path(path)
    _, report = run_program([*args, path.name], path.parent)
    return report.rstrip().splitlines()[-1].strip()


def gif_of_size(width, height):
    """A one-image GIF of two colours whose image descriptor says width x height."""
    screen = struct.pack("<HHBBB", width, height, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    image = b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02\x02\x4c\x01\x00"
    return b"GIF89a" + screen + image + b";"


@pytest.fixture(scope="session")
def corpus_dir():
    valid = CORPUS_DIR / "valid"
    if not valid.is_dir():
        pytest.skip(f"the shared GIF corpus is not at {CORPUS_DIR} (it belongs in ../shared/corpus beside the checkout)")
    return CORPUS_DIR


@pytest.fixture(scope="session")
def corpus_gifs(corpus_dir):
    """{name: bytes} of every corpus GIF that the program holds: the valid
    ones, and those of invalid/ that it holds as their tidy twins."""
    held = sorted((corpus_dir / "valid").glob("*.gif")) + [corpus_dir / "invalid" / name for name in sorted(corpus_accepted())]
    return {p.name: p.read_bytes() for p in held}


@pytest.fixture(scope="session")
def program_outputs(corpus_gifs, tmp_path_factory):
    """{mode: {corpus name: bytes the program wrote}} for every mode of PROGRAM_MODES."""
    assert PROGRAM.is_file(), f"no program at {PROGRAM}"
    outputs = {"gif": corpus_gifs}
    for mode, (options, reads, extension) in PROGRAM_MODES.items():
        folder = tmp_path_factory.mktemp(mode)
        source_extension = ".gif" if reads == "gif" else ".qnd"
        for name, data in outputs[reads].items():
            (folder / name).with_suffix(source_extension).write_bytes(data)
        names = sorted(p.name for p in folder.iterdir())
        status, report = run_program([*options, *names], folder)
        assert status == 0, report
        outputs[mode] = {name: (folder / name).with_suffix(extension).read_bytes() for name in corpus_gifs}
    return outputs


def corpus_accepted():
    """The names in the corpus's invalid/ folder that the program holds
    although the manifest lists them as refused (tests/data/corpus_accepted.txt)."""
    lines = (SOURCE_DIR / "tests" / "data" / "corpus_accepted.txt").read_text().splitlines()
    return {line.split("\t")[0] for line in lines if line and not line.startswith("#")}


def copy_corpus(corpus_dir, folder, copies=1, invalid=False):
    """Copies the corpus GIFs (and the invalid ones) into `folder`, `copies`
    times over as name-<k>.gif; gives {copied name: corpus name}."""
    folder.mkdir(parents=True, exist_ok=True)
    origin = {}
    groups = ["valid", "invalid"] if invalid else ["valid"]
    for group in groups:
        for source in sorted((corpus_dir / group).glob("*.gif")):
            for k in range(copies):
                name = source.name if copies == 1 else f"{source.stem}-{k}.gif"
                shutil.copyfile(source, folder / name)
                origin[name] = source.name
    return origin


def large_gif(width, height):
    """A one-image GIF of width x height 8-bit pixels, large enough for the
    helper thread, whose LZW data code every pixel alone: a clear code every
    250 pixels keeps the codes 9 bits wide."""
    pixels = bytes((x * 7 + y * 3 + (x * y) % 5) & 0xFF for y in range(height) for x in range(width))
    codes = []
    for at in range(0, len(pixels), 250):
        codes.append(256)
        codes.extend(pixels[at:at + 250])
    codes.append(257)
    packed = bytearray()
    bits = count = 0
    for code in codes:
        bits |= code << count
        count += 9
        while count >= 8:
            packed.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        packed.append(bits)
    blocks = b"".join(bytes([len(packed[at:at + 255])]) + packed[at:at + 255] for at in range(0, len(packed), 255))
    palette = bytes(v for i in range(256) for v in (i, 255 - i, (i * 3) & 0xFF))
    screen = struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette
    image = b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x08" + blocks + b"\0"
    return b"GIF89a" + screen + image + b";"
