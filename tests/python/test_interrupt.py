"""Ctrl-C during a long conversion: SIGINT sent to a real Python process
interrupts the call with KeyboardInterrupt long before it would have
ended, and the thread's context serves the next call. A signal handler
that converts, run from within a conversion, gets a context of its own."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import quendril

CHILD = r"""
import pathlib, sys, time
import quendril

photo = pathlib.Path(sys.argv[1]).read_bytes()
screen_end = 13 + (3 << ((photo[10] & 7) + 1) if photo[10] & 0x80 else 0)
# The photo's image a thousand times over: a call of a second or more.
gif = photo[:screen_end] + photo[screen_end:-1] * 1000 + b";"
start = time.monotonic()
qnd = quendril.compress(gif)
print("full", time.monotonic() - start, flush=True)
for call in (lambda: quendril.compress(gif), lambda: quendril.decompress(qnd)):
    print("go", flush=True)
    start = time.monotonic()
    try:
        call()
        print("finished", time.monotonic() - start, flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - start, flush=True)
    sys.stdin.readline()
print("next", len(quendril.compress(photo)), flush=True)
"""

PHOTO = pathlib.Path(__file__).parents[1] / "data" / "photo8.gif"


def test_ctrl_c_interrupts_a_long_call():
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(PHOTO)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True, env=os.environ)
    try:
        label, full = child.stdout.readline().split()
        assert label == "full"
        full = float(full)
        # Two conversions, each interrupted a tenth of the way in.
        for _ in range(2):
            assert child.stdout.readline().strip() == "go"
            time.sleep(full / 10)
            child.send_signal(signal.SIGINT)
            outcome, took = child.stdout.readline().split()
            assert outcome == "interrupted"
            # It ended within a small part of the whole call, not at its end.
            assert float(took) < full / 2, (took, full)
            child.stdin.write("\n")
            child.stdin.flush()
        label, size = child.stdout.readline().split()
        assert label == "next" and int(size) > 0
        assert child.wait(timeout=60) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def test_a_handler_that_converts_runs_within_a_long_call():
    photo = PHOTO.read_bytes()
    screen_end = 13 + (3 << ((photo[10] & 7) + 1) if photo[10] & 0x80 else 0)
    gif = photo[:screen_end] + photo[screen_end:-1] * 300 + b";"
    expected = quendril.compress(gif)
    expected_small = quendril.compress(photo)
    made = []

    def handler(signum, frame):
        made.append(quendril.compress(photo))

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
        result = quendril.compress(gif)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert result == expected
    assert made and all(small == expected_small for small in made)
