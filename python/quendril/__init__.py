"""QUENDRIL: lossless recompression of GIF files into QND files, in memory.

    import quendril
    gif = open("pic.gif", "rb").read()
    qnd = quendril.compress(gif)        # the bytes `quendril pic.gif` writes
    quendril.verify(gif, qnd)           # the program's -R check; raises on a mismatch
    restored = quendril.decompress(qnd) # the bytes `quendril -D pic.qnd` writes

Every function takes any bytes-like object (bytes, bytearray, memoryview,
mmap) and reads it in place; the conversions let go of the GIL, so threads
convert files at once. The bytes are exactly those of the `quendril` program
for the same file and mode. A failure raises quendril.Error, whose text is
the program's message for the file and whose `status` is the library's
status name (such as "QUENDRIL_DAMAGED"); a version other than "1.1" and
"2.0" raises ValueError, and an argument that is not bytes-like TypeError.
"""

from quendril._quendril import Error, __version__, compress, convert, decompress, identify, verify

__all__ = ["Error", "__version__", "compress", "convert", "decompress", "identify", "verify"]
