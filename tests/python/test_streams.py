"""Binary file objects: the stream functions give the buffer functions'
bytes through readinto or read and write, on real files, pipes and objects
of Python's own; QND files back to back are read one call each; a file
object's exception is what the call raises."""

import io
import os
import pathlib
import threading

import pytest

import quendril

DATA = pathlib.Path(__file__).parents[1] / "data"
GIF_A = (DATA / "animation.gif").read_bytes()
GIF_B = (DATA / "photo8.gif").read_bytes()
QND_A = quendril.compress(GIF_A)
QND_B = quendril.compress(GIF_B, "1.1")


class ReadOnly:
    """A source with read() alone, giving at most 1000 bytes a call."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, size):
        piece = self.data[self.at:self.at + min(size, 1000)]
        self.at += len(piece)
        return piece


class ShortWriter:
    """A raw target that takes at most 100 bytes a call."""

    def __init__(self):
        self.data = bytearray()

    def write(self, data):
        self.data += data[:100]
        return min(len(data), 100)


CASES = [
    ("compress", lambda s, t: quendril.compress_stream(s, t), GIF_A, QND_A),
    ("compress 1.1", lambda s, t: quendril.compress_stream(s, t, "1.1"), GIF_B, QND_B),
    ("decompress", lambda s, t: quendril.decompress_stream(s, t), QND_A, quendril.decompress(QND_A)),
    ("convert", lambda s, t: quendril.convert_stream(s, t, "2.0"), QND_B, quendril.convert(QND_B, "2.0")),
    ("restore a stored copy", lambda s, t: quendril.decompress_stream(s, t), GIF_B, GIF_B),
]


@pytest.mark.parametrize("case, call, data, expected", CASES, ids=[c[0] for c in CASES])
def test_file_objects_give_the_buffer_bytes(case, call, data, expected, tmp_path):
    # BytesIO (readinto), an object with read() alone, and a raw writer that takes part of each write.
    target = io.BytesIO()
    assert call(io.BytesIO(data), target) == b""
    assert target.getvalue() == expected
    short = ShortWriter()
    call(ReadOnly(data), short)
    assert bytes(short.data) == expected
    # Real files, opened buffered and unbuffered.
    (tmp_path / "in").write_bytes(data)
    for buffering in (-1, 0):
        with open(tmp_path / "in", "rb", buffering=buffering) as source, open(tmp_path / "out", "wb") as out:
            call(source, out)
        assert (tmp_path / "out").read_bytes() == expected


def test_qnd_files_back_to_back(tmp_path):
    restored_a, restored_b = quendril.decompress(QND_A), quendril.decompress(QND_B)
    # A file that can seek is left just after each.
    (tmp_path / "all").write_bytes(QND_A + QND_B)
    with open(tmp_path / "all", "rb") as source:
        outputs = [io.BytesIO(), io.BytesIO()]
        assert [quendril.decompress_stream(source, out) for out in outputs] == [b"", b""]
        assert source.read() == b""
    assert [out.getvalue() for out in outputs] == [restored_a, restored_b]
    # A pipe cannot: the call gives back what it read past A, the start of B.
    read_end, write_end = os.pipe()
    writer = threading.Thread(target=lambda: (os.write(write_end, QND_A + QND_B), os.close(write_end)))
    writer.start()
    with open(read_end, "rb", buffering=0) as pipe:
        first = io.BytesIO()
        unused = quendril.decompress_stream(pipe, first)
        writer.join()
        rest = unused + pipe.read()
    assert first.getvalue() == restored_a
    assert rest == QND_B
    assert quendril.decompress_stream(io.BytesIO(rest), io.BytesIO()) == b""


class Failing(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, buffer):
        raise OSError(5, "the disk went away")


def test_a_file_objects_exception_is_raised():
    with pytest.raises(OSError, match="the disk went away"):
        quendril.decompress_stream(Failing(), io.BytesIO())

    class Full:
        def write(self, data):
            raise OSError(28, "No space left on device")

    with pytest.raises(OSError, match="No space left"):
        quendril.compress_stream(io.BytesIO(GIF_A), Full())
    with pytest.raises(TypeError, match="source must be a binary file object"):
        quendril.decompress_stream(object(), io.BytesIO())
    with pytest.raises(TypeError, match="target must be a binary file object"):
        quendril.decompress_stream(io.BytesIO(QND_A), object())
    with pytest.raises(quendril.Error) as raised:
        quendril.decompress_stream(io.BytesIO(b"hello world"), io.BytesIO())
    assert raised.value.status == "QUENDRIL_UNKNOWN_FORMAT"


def test_a_source_that_keeps_the_view_cannot_reach_the_buffer():
    kept = []

    class Keeper(io.RawIOBase):
        def __init__(self):
            self.inner = io.BytesIO(QND_A)

        def readinto(self, buffer):
            kept.append(buffer)
            return self.inner.readinto(buffer)

    out = io.BytesIO()
    quendril.decompress_stream(Keeper(), out)
    assert out.getvalue() == quendril.decompress(QND_A)
    with pytest.raises(ValueError):
        kept[0][0]
