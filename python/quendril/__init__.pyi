# Types of the quendril package (the extension quendril._quendril).
import os
from typing import Literal, NamedTuple, final

from _typeshed import ReadableBuffer, SupportsRead, SupportsWrite

__version__: str

Version = Literal["1.1", "2.0"]
HelperUse = Literal["off", "when-idle", "always"]
FileMode = Literal["compress", "decompress", "convert"]
Kind = Literal["gif", "qnd-1.1", "qnd-2.0", "qnd-other", "unknown"]
Status = Literal[
    "QUENDRIL_UNKNOWN_FORMAT",
    "QUENDRIL_WRONG_KIND",
    "QUENDRIL_UNKNOWN_VERSION",
    "QUENDRIL_DAMAGED",
    "QUENDRIL_IMAGE_SIZE",
    "QUENDRIL_READ_FAILED",
    "QUENDRIL_WRITE_FAILED",
    "QUENDRIL_OUTPUT_LIMIT",
    "QUENDRIL_BAD_ARGUMENT",
    "QUENDRIL_CHECK_FAILED",
    "QUENDRIL_INPUT_LIMIT",
    "QUENDRIL_CANCELLED",
    "QUENDRIL_BUFFER_TOO_SMALL",
    "QUENDRIL_FILE_FAILED",
]

class Error(Exception):
    """A conversion failed; str() is the program's message, `status` the status name.

    Out of memory is MemoryError, never an Error. After convert_file,
    `console` is the program's console text for the file and `output` the
    path its output got, if any; None otherwise.
    """

    status: Status | None
    console: str | None
    output: str | None

@final
class Canceller:
    """Ends the conversions given it as `cancel`, from another thread; stays cancelled."""

    def cancel(self) -> None: ...
    @property
    def cancelled(self) -> bool: ...

def compress(
    data: ReadableBuffer,
    version: Version = "2.0",
    *,
    max_output: int | None = 1073741824,
    max_input: int | None = 1073741824,
    timeout: float | None = None,
    cancel: Canceller | None = None,
) -> bytes: ...
def decompress(
    data: ReadableBuffer,
    *,
    max_output: int | None = 1073741824,
    max_input: int | None = 1073741824,
    timeout: float | None = None,
    cancel: Canceller | None = None,
) -> bytes: ...
def convert(
    data: ReadableBuffer,
    version: Version,
    *,
    max_output: int | None = 1073741824,
    max_input: int | None = 1073741824,
    timeout: float | None = None,
    cancel: Canceller | None = None,
) -> bytes: ...
def verify(
    original: ReadableBuffer,
    result: ReadableBuffer,
    *,
    max_input: int | None = 1073741824,
    timeout: float | None = None,
    cancel: Canceller | None = None,
) -> None: ...
def compress_stream(
    source: SupportsRead[bytes],
    target: SupportsWrite[bytes],
    version: Version = "2.0",
    *,
    max_output: int | None = 1073741824,
    max_input: int | None = 1073741824,
    timeout: float | None = None,
    cancel: Canceller | None = None,
) -> bytes: ...
def decompress_stream(
    source: SupportsRead[bytes],
    target: SupportsWrite[bytes],
    *,
    max_output: int | None = 1073741824,
    max_input: int | None = 1073741824,
    timeout: float | None = None,
    cancel: Canceller | None = None,
) -> bytes: ...
def convert_stream(
    source: SupportsRead[bytes],
    target: SupportsWrite[bytes],
    version: Version,
    *,
    max_output: int | None = 1073741824,
    max_input: int | None = 1073741824,
    timeout: float | None = None,
    cancel: Canceller | None = None,
) -> bytes: ...
class ConvertedFile(NamedTuple):
    output: str
    console: str

def convert_file(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
    mode: FileMode = "compress",
    version: Version = "2.0",
    *,
    remove: bool = False,
    timeout: float | None = None,
    cancel: Canceller | None = None,
) -> ConvertedFile: ...
def identify(data: ReadableBuffer) -> Kind: ...
def set_helper_thread(use: HelperUse) -> None: ...

__all__ = ["Canceller", "ConvertedFile", "Error", "FileMode", "HelperUse", "Kind", "Status", "Version", "__version__", "compress", "compress_stream", "convert", "convert_file", "convert_stream", "decompress", "decompress_stream", "identify", "set_helper_thread", "verify"]
