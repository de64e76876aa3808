"""Functions that encrypt texts into .dnc cipher text and read it back.

The .dnc format is an RSA-style cipher on 24-bit blocks, printed as
lowercase hexadecimal tokens, ten to a line. This module gives its texts
and cipher texts as bytes, as the gzip and bz2 modules give theirs:

    encrypt(data, key=DEFAULT_KEY)   the cipher text, exactly dnc-encrypt's
    decrypt(data, key=None)          the text, as dnc-decrypt gives it
    check(data, key=None)            raises unless data is well formed
    info(data, key=None)             what dnc --info says, as an Info
    salvage(data, key=None)          the text of a damaged cipher text
    open(file, mode="rb")            a file object that decrypts as it is
                                     read, or encrypts as it is written

Without a key, the key is found from the cipher text itself, as the tools
find it. A key is an int from -2147483648 to 4294967295; a negative key
stands for its two's-complement bits (-1 is 0xffffffff), as with dnc -k.

A cipher text that breaks the format raises Error (a ValueError) with the
tools' message and the fault's line, column and token. The reading is
strict: see doc/format.md of the dnc sources. The format has no checksum:
a change that keeps the grammar decodes, without a word, to other text.
And the format does not record the text's length: decrypting drops up to
two spaces at the very end of the text, which may be padding, unless
keep_padding is true.

The whole-buffer functions read any bytes-like object in place, run on
all the processors for large inputs (threads=N sets how many; 0 is all),
and release the interpreter's lock, so that threads working on different
data run in parallel.
"""

from __future__ import annotations

import builtins
import io
import operator
import os
import stat
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Callable, Optional, Tuple, Union

from dnc import _dnc
from dnc._errors import Error, KeyNotFoundError, WrongKeyError

__all__ = [
    "DEFAULT_KEY", "DncFile", "Error", "Info", "KeyNotFoundError",
    "Salvaged", "WrongKeyError", "check", "decrypt", "encrypt", "info",
    "open", "salvage",
]

__version__: str = _dnc.VERSION

#: The key that dnc-encrypt uses when none is given.
DEFAULT_KEY: int = _dnc.DEFAULT_KEY

# A path, or bytes-like data, as the functions take them.
_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Buffer = Any  # any object with the buffer protocol

_KEY_MIN, _KEY_MAX = -(1 << 31), (1 << 32) - 1


def _key(key: Any) -> int:
    """key as the library takes it: an int from 0 to 2**32 - 1."""
    if isinstance(key, bool):
        raise TypeError("the key must be an int, not bool")
    try:
        value = operator.index(key)
    except TypeError:
        raise TypeError(
            f"the key must be an int, not {type(key).__name__}") from None
    if not _KEY_MIN <= value <= _KEY_MAX:
        raise ValueError(
            f"the key {value} is outside -2147483648 to 4294967295")
    return value & 0xFFFFFFFF


def _optional_key(key: Any) -> Optional[int]:
    return None if key is None else _key(key)


def _threads(threads: Any) -> int:
    if isinstance(threads, bool):
        raise TypeError("threads must be an int, not bool")
    value = operator.index(threads)
    if value < 0:
        raise ValueError("threads must be 0 (all processors) or more")
    return value


def encrypt(data: _Buffer, key: int = DEFAULT_KEY, *,
            threads: int = 0) -> bytes:
    """Return the cipher text of data under key.

    The bytes are exactly those that dnc-encrypt writes for a file that
    holds data. Every byte of data is text, NUL bytes included. A text that
    ends in spaces gets them back from decrypt() only with keep_padding,
    since the last block is padded with spaces.
    """
    return _dnc.encrypt(data, _key(key), _threads(threads))


def decrypt(data: _Buffer, key: Optional[int] = None, *,
            keep_padding: bool = False, threads: int = 0) -> bytes:
    """Return the text of the cipher text data, as dnc-decrypt writes it.

    Without key, the key is found from the cipher text. The first fault
    raises Error with its position; KeyNotFoundError when no key (or more
    than one) decodes the cipher text's marker, WrongKeyError when key does
    not match it. Up to two spaces at the very end of the text are dropped
    as padding unless keep_padding is true.
    """
    return _dnc.decrypt(data, _optional_key(key), bool(keep_padding),
                        _threads(threads))


def check(data: _Buffer, key: Optional[int] = None, *,
          threads: int = 0) -> None:
    """Raise Error unless data is a well-formed cipher text.

    Well formed means its form and its key: the format has no checksum to
    check its content by.
    """
    _dnc.check(data, _optional_key(key), _threads(threads))


_LINE_ENDS = {0: None, _dnc.LINE_ENDS_LF: "LF", _dnc.LINE_ENDS_CRLF: "CR LF"}


@dataclass(frozen=True)
class Info:
    """What a cipher text is, as dnc --info describes it.

    marker is the cipher text's 11 marker bytes, None where they cannot be
    decoded; marker_is_ours tells whether they are this tool's,
    b"dnc-format1". key is None where it cannot be found. line_ends is
    "LF", "CR LF", or None for a cipher text without a line end. tokens
    counts the tokens read before the end or the first fault, the key
    token included. text_length is the length that decrypt() gives, and
    text_length_max that with keep_padding, which is longer when the text
    ends in spaces that may be padding; both are None unless well_formed.
    fault is the first fault, None for a well-formed cipher text.
    """

    marker: Optional[bytes]
    marker_is_ours: bool
    key: Optional[int]
    line_ends: Optional[str]
    tokens: int
    text_length: Optional[int]
    text_length_max: Optional[int]
    well_formed: bool
    fault: Optional[Error]


def info(data: _Buffer, key: Optional[int] = None, *,
         threads: int = 0) -> Info:
    """Return an Info that describes the cipher text data.

    A cipher text that is not well formed, or that key does not match,
    gives an Info all the same: its fault is then the Error that decrypt()
    would raise.
    """
    (marker, ours, found, line_ends, tokens, plain, spaces, well_formed,
     fault) = _dnc.describe(data, _optional_key(key), _threads(threads))
    return Info(
        marker=marker, marker_is_ours=ours, key=found,
        line_ends=_LINE_ENDS[line_ends], tokens=tokens,
        text_length=plain - spaces if well_formed else None,
        text_length_max=plain if well_formed else None,
        well_formed=well_formed, fault=fault)


@dataclass(frozen=True)
class Salvaged:
    """What salvage() kept of a damaged cipher text.

    text holds every byte of text that could be kept, in its place, and the
    fill byte for each that could not. faults are the faults found, each an
    Error with its position, in the order of the file. lines_filled counts
    the lines of text filled whole, tokens_filled the other tokens filled
    (three bytes each), bytes_filled the fill bytes in all.
    """

    text: bytes = field(repr=False)
    faults: Tuple[Error, ...]
    lines_filled: int
    tokens_filled: int
    bytes_filled: int


def salvage(data: _Buffer, key: Optional[int] = None, *,
            fill: bytes = b"?", threads: int = 0) -> Salvaged:
    """Return what can be kept of the damaged cipher text data.

    As dnc-decrypt --salvage does, the whole cipher text is read whatever
    it holds, and every line of it keeps its 30 bytes of text in place:
    a token that does not decode gives three fill bytes, a line that does
    not split into its tokens its 30. Faults do not raise: they are the
    result's faults. fill is one byte.
    """
    fill_byte = bytes(fill)
    if len(fill_byte) != 1:
        raise ValueError(f"fill must be one byte, not {len(fill_byte)}")
    text, faults, lines, tokens, filled = _dnc.salvage(
        data, _optional_key(key), fill_byte[0], _threads(threads))
    return Salvaged(text, tuple(faults), lines, tokens, filled)


# Text read at a time for readline() and peek().
_LINE_CHUNK = 64 << 10
# Text read at a time by read() of everything.
_ALL_CHUNK = 1 << 20


class DncFile(io.BufferedIOBase):
    """A .dnc file, decrypted as it is read or encrypted as it is written.

    open() makes these; see there. Reading decrypts on threads of the
    library's own as the text is asked for, in memory that does not depend
    on the file's size; writing encrypts on the calling thread. A DncFile
    is used by one thread at a time.
    """

    _fileobj: Optional[BinaryIO] = None
    _reader: Any = None
    _encoder: Any = None

    def __init__(self, file: Union[_Path, BinaryIO], mode: str = "rb", *,
                 key: Optional[int] = None, keep_padding: bool = False,
                 threads: int = 0) -> None:
        if not isinstance(mode, str):
            raise TypeError(f"mode must be a str, not {type(mode).__name__}")
        kind = mode.replace("b", "", 1) if mode.count("b") <= 1 else mode
        if kind not in ("r", "w", "x", "a"):
            raise ValueError(f"invalid mode {mode!r}: a .dnc file is opened "
                             "with 'rb', 'wb', 'xb' or 'ab'")
        reading = kind == "r"
        if not reading and keep_padding:
            raise ValueError("keep_padding applies to reading")
        self.mode = kind + "b"
        if reading:
            threads = _threads(threads)
            key = _optional_key(key)
        else:
            key = DEFAULT_KEY if key is None else key
            key = _key(key)
        if isinstance(file, (str, bytes)) or hasattr(file, "__fspath__"):
            self.name: Any = os.fspath(file)
            fileobj: Any = builtins.open(file, self.mode,
                                         buffering=0 if reading else -1)
            self._owns = True
        elif hasattr(file, "read" if reading else "write"):
            self.name = getattr(file, "name", "")
            fileobj = file
            self._owns = False
        else:
            raise TypeError("file must be a str, bytes or os.PathLike object "
                            "or a binary file object, not "
                            f"{type(file).__name__}")
        try:
            if reading and self._owns and stat.S_ISREG(
                    os.fstat(fileobj.fileno()).st_mode):
                # The library's threads read their pieces themselves, as
                # the tools read a regular file.
                self._reader = _dnc.Reader(fileobj, key, bool(keep_padding),
                                           threads, at_offsets=True)
            elif reading:
                self._reader = _dnc.Reader(_readinto_of(fileobj), key,
                                           bool(keep_padding), threads)
            else:
                self._encoder = _dnc.Encoder(key)
        except BaseException:
            if self._owns:
                fileobj.close()
            raise
        self._fileobj = fileobj
        self._buffer = b""  # text read ahead, from _offset on
        self._offset = 0
        self._pending: Optional[Exception] = None  # raised by a later read
        self._position = 0   # of the text, for tell()

    def __repr__(self) -> str:
        return f"<dnc.DncFile name={self.name!r} mode={self.mode!r}>"

    @property
    def closed(self) -> bool:
        return self._fileobj is None

    def readable(self) -> bool:
        self._check_open()
        return self._reader is not None

    def writable(self) -> bool:
        self._check_open()
        return self._encoder is not None

    def seekable(self) -> bool:
        return False

    def fileno(self) -> int:
        """The file descriptor of the underlying file."""
        self._check_open()
        return self._fileobj.fileno()  # type: ignore[union-attr]

    def tell(self) -> int:
        """The position in the text: bytes read or written so far."""
        self._check_open()
        return self._position

    def close(self) -> None:
        """Finish the cipher text when writing, and close the file.

        A file object given to open() is flushed, not closed. Closing a
        file being read stops its decryption.
        """
        fileobj = self._fileobj
        if fileobj is None:
            return
        self._fileobj = None
        try:
            if self._encoder is not None:
                encoder, self._encoder = self._encoder, None
                fileobj.write(encoder.finish())
                fileobj.flush()
            elif self._reader is not None:
                reader, self._reader = self._reader, None
                reader.close()
        finally:
            self._buffer, self._pending = b"", None
            if self._owns:
                fileobj.close()

    def _check_open(self) -> None:
        if self._fileobj is None:
            raise ValueError("I/O operation on a closed dnc file")

    def _take(self, size: int) -> bytes:
        """Up to size bytes of the text read ahead."""
        start = self._offset
        end = min(start + size, len(self._buffer))
        self._offset = end
        return self._buffer[start:end]

    def _start_read(self) -> None:
        """Checks a read, and raises what a read before kept for it: a
        fault that came after text, once that text is all returned."""
        self._check_open()
        if self._reader is None:
            raise io.UnsupportedOperation("read on a dnc file opened for "
                                          "writing")
        if self._pending is not None and self._offset == len(self._buffer):
            pending, self._pending = self._pending, None
            raise pending

    def _more(self, size: int, have: bool) -> bytes:
        """The next size bytes of text, fewer only at the end or before a
        fault. When the read raises and the caller has text to return
        (have), the exception is kept for the next read and b"" returned."""
        if self._pending is not None:
            return b""
        try:
            return self._reader.read(size)
        except Exception as e:
            if not have:
                raise
            self._pending = e
            return b""

    def read(self, size: Optional[int] = -1) -> bytes:
        """Read and return up to size bytes of text; all of it when size is
        None or negative.

        Fewer bytes come back only at the end of the text or before a
        fault, which the next read raises as Error.
        """
        self._start_read()
        if size is None or size < 0:
            parts = [self._take(len(self._buffer))]
            while True:
                part = self._more(_ALL_CHUNK, any(parts))
                if not part:
                    break
                parts.append(part)
            text = b"".join(parts)
        else:
            text = self._take(size)
            if size - len(text) > _ALL_CHUNK:
                # In pieces: memory for the text there is, whatever size.
                parts = [text]
                left = size - len(text)
                while left > 0:
                    want = min(left, _ALL_CHUNK)
                    part = self._more(want, any(parts))
                    parts.append(part)
                    left -= len(part)
                    if len(part) < want:
                        break
                text = b"".join(parts)
            elif len(text) < size:
                text += self._more(size - len(text), bool(text))
        self._position += len(text)
        return text

    def read1(self, size: int = -1) -> bytes:
        """Read up to size bytes of text: the text read ahead, or else the
        text of one read."""
        self._start_read()
        if self._offset < len(self._buffer):
            text = self._take(len(self._buffer) if size < 0 else size)
        else:
            text = self._more(_ALL_CHUNK if size < 0 else size, False)
        self._position += len(text)
        return text

    def readinto(self, b: Any) -> int:
        """Read text into the writable buffer b; return the bytes read."""
        self._start_read()
        with memoryview(b) as view, view.cast("B") as target:
            head = self._take(len(target))
            n = len(head)
            target[:n] = head
            if n < len(target) and self._pending is None:
                try:
                    n += self._reader.readinto(target[n:])
                except Exception as e:
                    if n == 0:
                        raise
                    self._pending = e
        self._position += n
        return n

    readinto1 = readinto

    def peek(self, size: int = 0) -> bytes:
        """The text read ahead, without moving; reads some when there is
        none."""
        self._start_read()
        if self._offset == len(self._buffer):
            self._buffer, self._offset = self._more(_LINE_CHUNK, False), 0
        return self._buffer[self._offset:]

    def readline(self, size: Optional[int] = -1) -> bytes:
        """Read and return one line of text, with its b"\\n"; at most size
        bytes when size is not negative."""
        self._start_read()
        limit = -1 if size is None else size
        while True:
            end = self._buffer.find(b"\n", self._offset) + 1
            held = len(self._buffer) - self._offset
            if end > 0 and (limit < 0 or end - self._offset <= limit):
                line = self._take(end - self._offset)
                break
            if 0 <= limit <= held:
                line = self._take(limit)
                break
            more = self._more(_LINE_CHUNK, held != 0)
            if not more:
                line = self._take(held)  # the end, or the text before a fault
                break
            self._buffer = self._buffer[self._offset:] + more
            self._offset = 0
        self._position += len(line)
        return line

    def readlines(self, hint: Optional[int] = -1) -> list:
        """Read and return the lines of text, up to about hint bytes of
        them when hint is positive; a fault after some lines is raised by
        the next read."""
        lines: list = []
        total = 0
        while hint is None or hint <= 0 or total < hint:
            try:
                line = self.readline()
            except Exception as e:
                if not lines:
                    raise
                self._pending = e
                break
            if not line:
                break
            lines.append(line)
            total += len(line)
        return lines

    def write(self, b: _Buffer) -> int:
        """Encrypt the text b and write its cipher text; return len(b).

        Up to two bytes are held back until the block they begin is
        complete, or the file is closed.
        """
        self._check_open()
        if self._encoder is None:
            raise io.UnsupportedOperation("write on a dnc file opened for "
                                          "reading")
        with memoryview(b) as view:
            cipher = self._encoder.update(view)
            if cipher:
                self._fileobj.write(cipher)  # type: ignore[union-attr]
            self._position += view.nbytes
            return view.nbytes

    def flush(self) -> None:
        """Flush the underlying file (the bytes held back stay so)."""
        self._check_open()
        if self._encoder is not None:
            self._fileobj.flush()  # type: ignore[union-attr]


def _readinto_of(fileobj: Any) -> Callable[[memoryview], Optional[int]]:
    """The readinto() of a binary file object, or one made of its read()."""
    readinto = getattr(fileobj, "readinto", None)
    if readinto is not None:
        return readinto
    read = fileobj.read

    def read_into(buffer: memoryview) -> Optional[int]:
        data = read(len(buffer))
        if data is None:
            return None
        buffer[:len(data)] = data
        return len(data)

    return read_into


def open(file: Union[_Path, BinaryIO], mode: str = "rb", *,
         key: Optional[int] = None, keep_padding: bool = False,
         threads: int = 0) -> DncFile:
    """Open a .dnc file, as gzip.open() opens a gzip file.

    file is a path (str, bytes or os.PathLike), or a binary file object to
    read from or write to (which closing the DncFile does not close).

    "rb" (or "r") decrypts the file as it is read, on threads of the
    library's own (threads of them; 0 is all processors), with key or the
    key found from the file, and keep_padding as decrypt() takes it. Memory
    does not depend on the file's size. A fault raises Error from the read
    that meets it, after the text before it has been returned.

    "wb", "xb" and "ab" (or "w", "x", "a") encrypt what is written under
    key (DEFAULT_KEY when None), into a new file, a file that must not
    exist, or after the end of the file; closing writes the last block.
    The bytes are those of dnc-encrypt for the whole text. A .dnc file
    holds one cipher text: after appending to a file that already holds
    one, reading it gives the first text and raises Error where the second
    cipher text begins.

    OS errors are OSError, as with the built-in open().
    """
    return DncFile(file, mode, key=key, keep_padding=keep_padding,
                   threads=threads)
