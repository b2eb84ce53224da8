"""Ending calls: a timeout ends a long call and no short one; a Canceller
ends the call it is given from another thread, and every later one; out of
memory is MemoryError with the library's text, in a real process whose
address space is cut short."""

import pathlib
import subprocess
import sys
import threading
import time

import pytest

import quendril

PHOTO = (pathlib.Path(__file__).parents[1] / "data" / "photo8.gif").read_bytes()
SCREEN_END = 13 + (3 << ((PHOTO[10] & 7) + 1) if PHOTO[10] & 0x80 else 0)


def repeated(times):
    """The photo's image `times` over: a call that takes a while."""
    return PHOTO[:SCREEN_END] + PHOTO[SCREEN_END:-1] * times + b";"


LONG = repeated(300)


def test_a_timeout_ends_a_long_call_only():
    start = time.monotonic()
    with pytest.raises(quendril.Error) as raised:
        quendril.compress(LONG, timeout=0.001)
    cut_short = time.monotonic() - start
    assert raised.value.status == "QUENDRIL_CANCELLED"
    assert str(raised.value) == "cancelled"
    start = time.monotonic()
    qnd = quendril.compress(LONG)
    assert time.monotonic() - start > cut_short
    # The timeout was the call's own; a generous one lets calls be.
    assert quendril.decompress(qnd, timeout=600) == quendril.decompress(qnd)
    with pytest.raises(quendril.Error, match="^cancelled$"):
        quendril.verify(LONG, qnd, timeout=0.001)


def test_a_canceller_ends_the_call_from_another_thread():
    canceller = quendril.Canceller()
    assert not canceller.cancelled
    started = threading.Event()
    outcome = []

    def convert():
        started.set()
        try:
            quendril.compress(LONG, cancel=canceller)
            outcome.append("finished")
        except quendril.Error as error:
            outcome.append(error.status)

    worker = threading.Thread(target=convert)
    worker.start()
    started.wait()
    time.sleep(0.01)
    canceller.cancel()
    worker.join()
    assert outcome == ["QUENDRIL_CANCELLED"]
    assert canceller.cancelled
    # It stays cancelled: a later call given it ends at once; others run.
    with pytest.raises(quendril.Error, match="^cancelled$"):
        quendril.compress(PHOTO, cancel=canceller)
    assert quendril.decompress(quendril.compress(PHOTO, cancel=quendril.Canceller()))


def test_a_canceller_serves_one_call_at_a_time():
    canceller = quendril.Canceller()
    inner = []

    def convert_inside(*_):
        # A signal handler's call while the outer one runs with the canceller.
        try:
            quendril.compress(PHOTO, cancel=canceller)
        except ValueError as error:
            inner.append(str(error))

    import signal

    previous = signal.signal(signal.SIGUSR1, convert_inside)
    try:
        timer = threading.Timer(0.05, lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1))
        timer.start()
        quendril.compress(repeated(1000), cancel=canceller)
        timer.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert inner == ["a Canceller serves one call at a time"]


OUT_OF_MEMORY = r"""
import pathlib, resource, sys
import quendril
photo = pathlib.Path(sys.argv[1]).read_bytes()
screen_end = 13 + (3 << ((photo[10] & 7) + 1) if photo[10] & 0x80 else 0)
gif = photo[:screen_end] + photo[screen_end:-1] * 1000 + b";"
quendril.set_helper_thread("off")
quendril.compress(photo)
with open("/proc/self/statm") as statm:
    size = int(statm.read().split()[0]) * resource.getpagesize()
# Room for a few MB more, far less than the 20 MB result.
resource.setrlimit(resource.RLIMIT_AS, (size + 8 * 2**20, resource.RLIM_INFINITY))
try:
    quendril.compress(gif)
    print("no error")
except MemoryError as error:
    print(type(error).__name__, str(error))
"""


def test_out_of_memory_is_memory_error():
    photo = pathlib.Path(__file__).parents[1] / "data" / "photo8.gif"
    done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, str(photo)], capture_output=True, text=True)
    assert done.stdout.strip() == "MemoryError unable to allocate enough memory", done.stderr
