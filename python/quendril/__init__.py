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
Out of memory raises MemoryError. The conversions take at most max_input
bytes and return at most max_output bytes (keywords; 1 GiB unless given,
None or 0 for no limit). A call ends with quendril.Error of status
QUENDRIL_CANCELLED after timeout= seconds, or when another thread calls
cancel() on the quendril.Canceller given as cancel=. Ctrl-C interrupts a
long call with KeyboardInterrupt.
"""

from typing import Literal, Union

from quendril._quendril import (
    _VERSION_KINDS,
    _VERSIONS,
    Canceller,
    Error,
    __version__,
    compress,
    compress_stream,
    convert,
    convert_stream,
    decompress,
    decompress_stream,
    identify,
    set_helper_thread,
    verify,
)

# The values of the calls' texts, for annotations (quendril.Version, ...):
# what the stub's Literal of several values means, one Literal per value.
# The versions and their kinds come from the library's table of versions.
Version = Union[tuple(Literal[name] for name in _VERSIONS)]
HelperUse = Union[Literal["off"], Literal["when-idle"], Literal["always"]]
Kind = Union[tuple(Literal[kind] for kind in ("gif", *_VERSION_KINDS, "qnd-other", "unknown"))]
Status = Union[
    Literal["QUENDRIL_UNKNOWN_FORMAT"],
    Literal["QUENDRIL_WRONG_KIND"],
    Literal["QUENDRIL_UNKNOWN_VERSION"],
    Literal["QUENDRIL_DAMAGED"],
    Literal["QUENDRIL_IMAGE_SIZE"],
    Literal["QUENDRIL_READ_FAILED"],
    Literal["QUENDRIL_WRITE_FAILED"],
    Literal["QUENDRIL_OUTPUT_LIMIT"],
    Literal["QUENDRIL_BAD_ARGUMENT"],
    Literal["QUENDRIL_CHECK_FAILED"],
    Literal["QUENDRIL_INPUT_LIMIT"],
    Literal["QUENDRIL_CANCELLED"],
    Literal["QUENDRIL_BUFFER_TOO_SMALL"],
]

__all__ = ["Canceller", "Error", "HelperUse", "Kind", "Status", "Version", "__version__", "compress", "compress_stream", "convert", "convert_stream", "decompress", "decompress_stream", "identify", "set_helper_thread", "verify"]
