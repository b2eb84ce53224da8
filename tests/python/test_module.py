"""The module quendril: the program's bytes on every corpus file, every kind
of buffer, the errors with the program's messages, and no leak over many
failing calls."""

import array
import gc
import mmap
import pathlib
import subprocess
import sys
import tracemalloc

import pytest

import quendril
from conftest import PROGRAM_MODES, gif_of_size, program_message

SAMPLE = (pathlib.Path(__file__).parents[1] / "data" / "animation.gif").read_bytes()


def module_call(mode):
    kind, version = mode.split("-", 1)
    if kind == "compress":
        return lambda data: quendril.compress(data, version)
    if kind == "restore":
        return quendril.decompress
    return lambda data: quendril.convert(data, version.removeprefix("to-"))


@pytest.mark.parametrize("mode", PROGRAM_MODES)
def test_every_corpus_file_gives_the_program_bytes(mode, program_outputs):
    reads = PROGRAM_MODES[mode][1]
    call = module_call(mode)
    differ = [name for name, data in program_outputs[reads].items() if call(data) != program_outputs[mode][name]]
    assert differ == [], f"{mode}: module and program differ on {differ}"
    # What the -R check of the program says of its own outputs.
    for name, data in program_outputs[reads].items():
        quendril.verify(data, program_outputs[mode][name])


def test_identify_tells_each_output(program_outputs):
    expected = {"compress-2.0": "qnd-2.0", "compress-1.1": "qnd-1.1", "restore-2.0": "gif"}
    for mode, kind in expected.items():
        stored = {name for name, data in program_outputs[mode].items() if data == program_outputs["gif"][name]}
        kinds = {name: quendril.identify(data) for name, data in program_outputs[mode].items() if name not in stored}
        assert set(kinds.values()) == {kind}, mode
    # Stored copies are GIFs; the corpus has some.
    stored = [name for name, data in program_outputs["compress-2.0"].items() if data == program_outputs["gif"][name]]
    assert stored and all(quendril.identify(program_outputs["compress-2.0"][name]) == "gif" for name in stored)
    assert [quendril.identify(data) for data in (b"", b"GIF", b"QN\x30abc", b"hello world")] == [
        "unknown", "unknown", "qnd-other", "unknown"]


def test_every_bytes_like_object_is_read_in_place(tmp_path):
    expected = quendril.compress(SAMPLE)
    path = tmp_path / "sample.gif"
    path.write_bytes(SAMPLE)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert quendril.compress(mapped) == expected
    padded = bytearray(b"xx" + SAMPLE + b"yy")
    for data in (bytearray(SAMPLE), memoryview(padded)[2:-2], array.array("B", SAMPLE)):
        assert quendril.compress(data) == expected
    assert quendril.compress(data=SAMPLE, version="2.0") == expected


# (case, call, exception type, message, status name); the messages of
# quendril.Error are checked against the program's report for the same file.
QND = quendril.compress(SAMPLE)
OTHER_QND = quendril.compress(gif_of_size(1, 1))
ERROR_CASES = [
    ("not a GIF", lambda: quendril.compress(b"hello world"), quendril.Error, "invalid header", "QUENDRIL_UNKNOWN_FORMAT"),
    ("cut header", lambda: quendril.compress(b"GIF8"), quendril.Error, "incomplete header", "QUENDRIL_UNKNOWN_FORMAT"),
    ("truncated QND", lambda: quendril.decompress(QND[:100]), quendril.Error, "unable to read extension block",
     "QUENDRIL_DAMAGED"),
    ("image over the size limit", lambda: quendril.compress(gif_of_size(4000, 300)), quendril.Error,
     "image size out of range (4000x300)", "QUENDRIL_IMAGE_SIZE"),
    ("QND of another version", lambda: quendril.decompress(b"QN\x30abcdefgh"), quendril.Error,
     "unable to decompress this code version (3.0)", "QUENDRIL_UNKNOWN_VERSION"),
    ("QND given to compress", lambda: quendril.compress(QND), quendril.Error, "file appears to be compressed already",
     "QUENDRIL_WRONG_KIND"),
    ("convert to its own version", lambda: quendril.convert(QND, "2.0"), quendril.Error,
     "file is already version 2.0 format", "QUENDRIL_WRONG_KIND"),
    ("verify against another file", lambda: quendril.verify(SAMPLE, OTHER_QND), quendril.Error,
     "unable to verify the new file", "QUENDRIL_CHECK_FAILED"),
    ("bad version", lambda: quendril.compress(SAMPLE, "3.0"), ValueError, 'version must be "1.1" or "2.0", not "3.0"',
     None),
    ("bad version to convert", lambda: quendril.convert(QND, "11"), ValueError,
     'version must be "1.1" or "2.0", not "11"', None),
    ("version not a str", lambda: quendril.compress(SAMPLE, 2.0), TypeError,
     "compress() argument 2 must be str, not float", None),
    ("str for data", lambda: quendril.compress("GIF89a"), TypeError, "a bytes-like object is required, not 'str'", None),
    ("None for data", lambda: quendril.decompress(None), TypeError, "a bytes-like object is required, not 'NoneType'",
     None),
    ("list for data", lambda: quendril.identify([71, 73, 70]), TypeError, "a bytes-like object is required, not 'list'",
     None),
    ("strided memoryview", lambda: quendril.compress(memoryview(SAMPLE)[::2]), BufferError,
     "memoryview: underlying buffer is not C-contiguous", None),
    ("missing version", lambda: quendril.convert(QND), TypeError, "convert() missing required argument 'version' (pos 2)",
     None),
    # max_output, a keyword of every conversion.
    ("compress over max_output", lambda: quendril.compress(SAMPLE, max_output=len(QND) - 1), quendril.Error,
     f"output larger than the limit of {len(QND) - 1} bytes", "QUENDRIL_OUTPUT_LIMIT"),
    ("decompress over max_output", lambda: quendril.decompress(QND, max_output=1), quendril.Error,
     "output larger than the limit of 1 bytes", "QUENDRIL_OUTPUT_LIMIT"),
    ("compress over max_input", lambda: quendril.compress(SAMPLE, max_input=len(SAMPLE) - 1), quendril.Error,
     f"input larger than the limit of {len(SAMPLE) - 1} bytes", "QUENDRIL_INPUT_LIMIT"),
    ("verify over max_input", lambda: quendril.verify(SAMPLE, QND, max_input=len(QND)), quendril.Error,
     f"input larger than the limit of {len(QND)} bytes", "QUENDRIL_INPUT_LIMIT"),
    ("negative max_input", lambda: quendril.decompress(QND, max_input=-5), ValueError,
     "max_input must not be negative", None),
    ("zero timeout", lambda: quendril.decompress(QND, timeout=0), ValueError, "timeout must be above 0", None),
    ("cancel not a Canceller", lambda: quendril.decompress(QND, cancel=True), TypeError,
     "cancel must be a quendril.Canceller, not bool", None),
    ("convert over max_output", lambda: quendril.convert(QND, "1.1", max_output=10), quendril.Error,
     "output larger than the limit of 10 bytes", "QUENDRIL_OUTPUT_LIMIT"),
    ("negative max_output", lambda: quendril.decompress(QND, max_output=-1), ValueError,
     "max_output must not be negative", None),
    ("max_output not a number", lambda: quendril.decompress(QND, max_output="1"), TypeError,
     "'str' object cannot be interpreted as an integer", None),
    ("max_output given by position", lambda: quendril.decompress(QND, 100), TypeError,
     "decompress() takes at most 1 positional argument (2 given)", None),
]


@pytest.mark.parametrize("case, call, kind, message, status", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_errors_say_what_the_program_says(case, call, kind, message, status):
    with pytest.raises(kind) as raised:
        call()
    assert type(raised.value) is kind
    assert str(raised.value) == message
    assert getattr(raised.value, "status", None) == status


def test_max_output_bounds_each_result_at_its_edge():
    restored = quendril.decompress(QND)
    assert quendril.decompress(QND, max_output=len(restored)) == restored
    assert quendril.decompress(QND, max_output=None) == restored
    assert quendril.compress(SAMPLE, "2.0", max_output=len(QND)) == QND
    v11 = quendril.convert(QND, "1.1")
    assert quendril.convert(QND, "1.1", max_output=len(v11)) == v11
    with pytest.raises(quendril.Error):
        quendril.decompress(QND, max_output=len(restored) - 1)
    # The limit is the call's own: the next call has the default again.
    assert quendril.decompress(QND) == restored
    # Any size is a limit, none too large; 0 and None are none, for both.
    for limit in (0, None, 2**64 - 1, 2**64, 2**100):
        assert quendril.decompress(QND, max_output=limit, max_input=limit) == restored
    assert quendril.compress(SAMPLE, max_input=len(SAMPLE)) == QND


def test_an_error_made_by_hand_has_a_status():
    assert quendril.Error("x").status is None
    assert str(quendril.Error("x")) == "x"


def test_the_extension_exports_only_its_init():
    # Its calls of the library are bound inside it: a libquendril.so.1 loaded
    # or preloaded beside it is never called instead.
    import quendril._quendril as extension

    defined = subprocess.run(["nm", "-D", "--defined-only", extension.__file__], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in defined.stdout.splitlines()] == ["PyInit__quendril"]
    undefined = subprocess.run(["nm", "-D", "--undefined-only", extension.__file__], capture_output=True, text=True,
                               check=True)
    assert [line for line in undefined.stdout.splitlines() if "quendril" in line] == []


# The files behind the quendril.Error cases, given to the program itself.
PROGRAM_CASES = [
    ("not a GIF", [], "pic.gif", b"hello world"),
    ("cut header", [], "pic.gif", b"GIF8"),
    ("truncated QND", ["-D"], "pic.qnd", QND[:100]),
    ("image over the size limit", [], "pic.gif", gif_of_size(4000, 300)),
    ("QND of another version", ["-D"], "pic.qnd", b"QN\x30abcdefgh"),
    ("QND given to compress", [], "pic.gif", QND),
    ("convert to its own version", ["-C2.0"], "pic.qnd", QND),
]


@pytest.mark.parametrize("case, options, name, data", PROGRAM_CASES, ids=[c[0] for c in PROGRAM_CASES])
def test_error_messages_are_the_program_messages(case, options, name, data, tmp_path):
    expected = next(c[3] for c in ERROR_CASES if c[0] == case)
    (tmp_path / name).write_bytes(data)
    assert program_message(options, tmp_path / name) == expected


def test_failing_calls_leak_nothing():
    # Inputs kept in variables, so that their reference counts can be seen.
    held = bytearray(QND[:100])
    view = memoryview(held)
    calls = [
        lambda: quendril.compress(b"hello world"),
        lambda: quendril.decompress(held),
        lambda: quendril.decompress(view),
        lambda: quendril.compress(gif_of_size(4000, 300)),
        lambda: quendril.compress(held, "3.0"),
        lambda: quendril.compress(held, 2.0),
        lambda: quendril.convert(held, "2.0"),
        lambda: quendril.verify(held, SAMPLE),
        lambda: quendril.compress("GIF89a"),
        lambda: quendril.compress(memoryview(SAMPLE)[::2]),
    ]
    counts = (sys.getrefcount(held), sys.getrefcount(view))

    def run(times):
        for i in range(times):
            try:
                calls[i % len(calls)]()
            except (quendril.Error, ValueError, TypeError, BufferError):
                pass

    run(1000)
    gc.collect()
    tracemalloc.start()
    objects = len(gc.get_objects())
    before, _ = tracemalloc.get_traced_memory()
    run(10_000)
    gc.collect()
    after, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert after - before < 16 * 1024, f"{after - before} bytes more held after 10000 failing calls"
    assert len(gc.get_objects()) - objects < 50
    assert (sys.getrefcount(held), sys.getrefcount(view)) == counts
    # Every buffer was let go: a held export would forbid the resize.
    view.release()
    held.extend(b"more")


def test_successful_calls_free_their_buffers():
    def resident_kib():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * mmap.PAGESIZE // 1024

    for _ in range(200):
        quendril.decompress(quendril.compress(SAMPLE))
    start = resident_kib()
    for _ in range(1500):
        quendril.decompress(quendril.compress(SAMPLE))
    # Each pair of calls returns 13 KB of the library's memory: 19 MB, if kept.
    assert resident_kib() - start < 8 * 1024

