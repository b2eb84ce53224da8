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

convert_file converts a file on the disk as the `quendril` program does,
with the program's names, messages and safety:

    done = quendril.convert_file("pic.gif", remove=True)   # `quendril -R pic.gif`
    done.output, done.console   # "pic.qnd", the program's lines for the file
"""

import os
from typing import Literal, NamedTuple, Optional, Union

from quendril._quendril import (
    _VERSION_KINDS,
    _VERSIONS,
    _convert_file,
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
FileMode = Union[Literal["compress"], Literal["decompress"], Literal["convert"]]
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
    Literal["QUENDRIL_FILE_FAILED"],
]


class ConvertedFile(NamedTuple):
    """What convert_file made: the path the output got, and the console text
    the program prints for the file (from "file pic.gif:" to its result line)."""

    output: str
    console: str


def convert_file(
    path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
    mode: FileMode = "compress",
    version: Version = "2.0",
    *,
    remove: bool = False,
    timeout: Optional[float] = None,
    cancel: Optional[Canceller] = None,
) -> ConvertedFile:
    """Convert the file `path` as the program does: "compress" to a QND file of
    `version` (the program's default, or -1.1), "decompress" (-D) or "convert"
    to `version` (-C1.1, -C2.0, the old file kept as NAME.bak); remove=True is
    the program's -R, which removes the old file only after the new one is read
    back and checked. The output gets the program's name (pic.gif -> pic.qnd,
    "pic" is completed to pic.gif as on the command line), is written under a
    partial name beside it and takes its name without ever replacing a file.
    Returns a ConvertedFile when the program would count the file as done;
    otherwise raises quendril.Error with the program's message (the old file
    is where the message says; error.console and error.output tell the
    rest), MemoryError when memory is short, and ValueError for an unknown
    mode or version. `timeout` and `cancel` are as for compress; Ctrl-C
    interrupts it with KeyboardInterrupt, and a process killed during it
    leaves at most the partial file, beside the old file as it was."""
    output, console = _convert_file(os.fspath(path), mode, version, remove=remove, timeout=timeout, cancel=cancel)
    return ConvertedFile(output, console)

__all__ = ["Canceller", "ConvertedFile", "Error", "FileMode", "HelperUse", "Kind", "Status", "Version", "__version__", "compress", "compress_stream", "convert", "convert_file", "convert_stream", "decompress", "decompress_stream", "identify", "set_helper_thread", "verify"]
