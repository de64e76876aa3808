"""dnc.open(): every mode, paths and file objects, every way of reading,
faults met while reading, writing, and what closing lets go of."""

from __future__ import annotations

import io
import os
import pathlib
import pickle
import threading

import pytest

import dnc
from conftest import FAULTS, LETTER, LETTER_TEXT, some_text, threads_now

TEXT = some_text((3 << 20) + 1234, seed=5)  # past the parallel start
CIPHER = dnc.encrypt(TEXT, 77)


class OnlyRead:
    """A binary file object with read() and no readinto()."""

    def __init__(self, data: bytes, piece: int) -> None:
        self.data, self.at, self.piece = data, 0, piece

    def read(self, size: int = -1) -> bytes:
        size = min(size, self.piece)
        chunk = self.data[self.at:self.at + size]
        self.at += len(chunk)
        return chunk


def sources(tmp_path: pathlib.Path, cipher: bytes):
    """cipher as every kind of file that open() takes, by name."""
    path = tmp_path / "in.dnc"
    path.write_bytes(cipher)
    yield "str path", str(path)
    yield "bytes path", os.fsencode(path)
    yield "PathLike", path
    yield "BytesIO", io.BytesIO(cipher)
    yield "buffered file", open(path, "rb")
    yield "raw file", open(path, "rb", buffering=0)
    yield "read() in small pieces", OnlyRead(cipher, 777)


def read_in_pieces(f, size: int) -> bytes:
    parts = []
    while True:
        part = f.read(size)
        if not part:
            return b"".join(parts)
        parts.append(part)


READERS = {
    "read()": lambda f: f.read(),
    "read(None)": lambda f: f.read(None),
    "read(1 MiB)": lambda f: read_in_pieces(f, 1 << 20),
    "read(7)": lambda f: read_in_pieces(f, 7),
    "read1()": lambda f: b"".join(iter(f.read1, b"")),
    "readinto": lambda f: readinto_all(f, 65536),
    "readline()": lambda f: b"".join(iter(f.readline, b"")),
    "readline(100)": lambda f: b"".join(iter(lambda: f.readline(100), b"")),
    "iteration": lambda f: b"".join(f),
    "readlines()": lambda f: b"".join(f.readlines()),
    "peek and read": lambda f: peek_and_read(f),
}


def readinto_all(f, size: int) -> bytes:
    out = bytearray()
    buffer = bytearray(size)
    while True:
        n = f.readinto(buffer)
        if n == 0:
            return bytes(out)
        out += buffer[:n]


def peek_and_read(f) -> bytes:
    out = bytearray()
    while True:
        ahead = f.peek()
        if not ahead:
            return bytes(out)
        assert f.read(len(ahead)) == ahead
        out += ahead


class TestReading:
    @pytest.mark.parametrize("how", READERS)
    def test_every_way_of_reading_gives_the_text(self, how):
        with dnc.open(io.BytesIO(CIPHER)) as f:
            assert READERS[how](f) == TEXT
            assert f.read() == b"" and f.tell() == len(TEXT)

    def test_readline_gives_each_line(self):
        parts = TEXT.split(b"\n")  # lines end at b"\n" alone
        lines = [part + b"\n" for part in parts[:-1]] + [parts[-1]]
        with dnc.open(io.BytesIO(CIPHER)) as f:
            assert [f.readline() for _ in lines] == lines
            assert f.readline() == b""
        with dnc.open(io.BytesIO(CIPHER)) as f:
            for line in lines[:2000]:
                head = f.readline(50)
                assert head == line[:50]
                if len(line) > 50:
                    assert f.readline() == line[50:]
        with dnc.open(io.BytesIO(CIPHER)) as f:
            assert f.readlines(len(lines[0]) + 1) == lines[:2]
            assert f.readline(0) == b""

    def test_every_kind_of_file_gives_the_text(self, tmp_path):
        for name, source in sources(tmp_path, CIPHER):
            with dnc.open(source, "rb") as f:
                assert read_in_pieces(f, 100000) == TEXT, name

    def test_a_read_far_larger_than_the_text_takes_the_text(self):
        with dnc.open(io.BytesIO(CIPHER)) as f:
            assert f.read(1) == TEXT[:1]
            assert f.read(1 << 40) == TEXT[1:]
            assert f.read(1 << 40) == b""

    def test_a_key_given(self, tmp_path):
        (tmp_path / "x.dnc").write_bytes(CIPHER)
        for source in (tmp_path / "x.dnc", io.BytesIO(CIPHER)):
            with dnc.open(source, "r", key=77) as f:
                assert f.read() == TEXT

    def test_the_vectors_read_back(self):
        from conftest import ALL_VECTORS
        for v in ALL_VECTORS:
            with dnc.open(io.BytesIO(v.cipher), key=v.key) as f:
                assert f.read() == v.text, v.name

    def test_a_text_ending_in_spaces_keeps_them_with_keep_padding(self):
        cipher = dnc.encrypt(b"abcd\n")
        with dnc.open(io.BytesIO(cipher)) as f:
            assert f.read() == b"abcd\n"
        with dnc.open(io.BytesIO(cipher), keep_padding=True) as f:
            assert f.read() == b"abcd\n  "

    @pytest.mark.parametrize("threads", [1, 2])
    def test_a_path_on_few_threads(self, tmp_path, threads):
        (tmp_path / "x.dnc").write_bytes(CIPHER)
        with dnc.open(tmp_path / "x.dnc", threads=threads) as f:
            assert f.read() == TEXT

    def test_the_object_says_what_it_is(self, tmp_path):
        (tmp_path / "x.dnc").write_bytes(CIPHER)
        with dnc.open(tmp_path / "x.dnc") as f:
            assert isinstance(f, io.BufferedIOBase)
            assert (f.readable(), f.writable(), f.seekable()) == (True, False,
                                                                 False)
            assert f.name == str(tmp_path / "x.dnc") and f.mode == "rb"
            assert f.fileno() >= 0
            assert "x.dnc" in repr(f)
            with pytest.raises(io.UnsupportedOperation):
                f.write(b"x")
            with pytest.raises(io.UnsupportedOperation):
                f.seek(0)
        assert f.closed
        for call in (f.read, f.readline, f.peek, f.tell, f.readable,
                     lambda: f.readinto(bytearray(1))):
            with pytest.raises(ValueError, match="closed"):
                call()
        f.close()  # again: nothing happens


def text_then_fault(f, how: str):
    """What READERS[how] gets from f before the fault, and the fault."""
    got = bytearray()

    class Recorder:
        def __getattr__(self, name):
            method = getattr(f, name)

            def call(*args):
                result = method(*args)
                if isinstance(result, bytes) and name != "peek":
                    got.extend(result)
                elif isinstance(result, list):
                    got.extend(b"".join(result))
                return result
            return call

        def __iter__(self):
            for line in f:
                got.extend(line)
                yield line

    recorder = Recorder()
    with pytest.raises(dnc.Error) as caught:
        if how == "readinto":
            buffer = bytearray(1000)
            while True:
                n = f.readinto(buffer)
                got.extend(buffer[:n])
                if n == 0:
                    break
        else:
            # The text before the fault ends a read as the end would; the
            # next read raises.
            for _ in range(2):
                READERS[how](recorder)
    return bytes(got), caught.value


class TestFaults:
    @pytest.mark.parametrize("how", READERS)
    @pytest.mark.parametrize("f", [f for f in FAULTS if f.key is None],
                             ids=lambda f: f.name)
    def test_the_text_before_a_fault_comes_first(self, f, how):
        with dnc.open(io.BytesIO(f.cipher)) as file:
            before, e = text_then_fault(file, how)
        assert before == f.text_before
        assert (type(e), str(e), e.line, e.column, e.token) == (
            f.error, f.message, f.line, f.column, f.token)

    @pytest.mark.parametrize("how", ["read(1 MiB)", "read()", "readline()",
                                     "readinto"])
    def test_a_fault_deep_in_a_large_file(self, tmp_path, how):
        at = CIPHER.index(b" ", len(CIPHER) - 5000)
        damaged = CIPHER[:at] + b"G" + CIPHER[at + 1:]
        with pytest.raises(dnc.Error) as whole:
            dnc.decrypt(damaged)
        (tmp_path / "bad.dnc").write_bytes(damaged)
        for source in (tmp_path / "bad.dnc", io.BytesIO(damaged)):
            with dnc.open(source) as f:
                before, e = text_then_fault(f, how)
            # Token 5 holds the text's first byte, each token after it three.
            assert before == TEXT[:1 + (e.token - 6) * 3]
            assert len(before) > (3 << 20) - 10000
            assert (str(e), e.line, e.token) == (str(whole.value),
                                                 whole.value.line,
                                                 whole.value.token)

    def test_the_fault_stays(self):
        with dnc.open(io.BytesIO(FAULTS[0].cipher)) as f:
            assert f.read() == FAULTS[0].text_before
            for _ in range(2):
                with pytest.raises(dnc.Error, match="upper-case"):
                    f.read(1)

    def test_a_wrong_key_raises_from_the_first_read(self):
        with dnc.open(LETTER, key=1) as f:
            with pytest.raises(dnc.WrongKeyError, match="file's key is 6172"):
                f.read(1)


class BrokenFile(io.RawIOBase):
    """A file whose readinto() does what failure() does after some bytes."""

    def __init__(self, data: bytes, after: int, failure) -> None:
        self.data, self.after, self.failure = data, after, failure
        self.at = 0

    def readable(self) -> bool:
        return True

    def readinto(self, buffer):
        if self.at >= self.after:
            return self.failure(buffer)
        n = min(len(buffer), self.after - self.at)
        buffer[:n] = self.data[self.at:self.at + n]
        self.at += n
        return n


def raise_eio(buffer):
    raise OSError(5, "Input/output error")


kept_views: list = []


def keep_view(buffer):
    """Keeps a buffer taken of the view: its memory is the library's."""
    kept_views.append(pickle.PickleBuffer(buffer))
    return 0


class TestFileFailures:
    @pytest.mark.parametrize("failure, error, message", [
        (raise_eio, OSError, "Input/output error"),
        (lambda b: None, BlockingIOError, "non-blocking"),
        (lambda b: "x", TypeError, "should return an int"),
        (lambda b: len(b) + 1, ValueError, "returned"),
        (lambda b: -1, ValueError, "returned"),
        (keep_view, BufferError, ""),
    ])
    def test_what_the_file_does_wrong_is_raised(self, failure, error,
                                                message):
        with dnc.open(BrokenFile(CIPHER, 100000, failure)) as f:
            with pytest.raises(error, match=message):
                f.read()
            with pytest.raises(OSError, match="failed before"):
                f.read()
        kept_views.clear()

    def test_a_file_cut_short_while_it_is_read(self, tmp_path):
        text = some_text(40 << 20, seed=8)
        path = tmp_path / "x.dnc"
        path.write_bytes(dnc.encrypt(text))
        with dnc.open(path) as f:
            assert f.read(1 << 20) == text[:1 << 20]
            os.truncate(path, path.stat().st_size // 2)
            with pytest.raises((OSError, dnc.Error)) as caught:
                while f.read(1 << 20):
                    pass
        assert str(caught.value)

    def test_a_text_file_is_a_type_error(self, tmp_path):
        (tmp_path / "x.dnc").write_bytes(LETTER.read_bytes())
        with open(tmp_path / "x.dnc") as text, dnc.open(text) as f:
            with pytest.raises(TypeError):
                f.read()

    @pytest.mark.parametrize("file, error", [
        ("missing.dnc", FileNotFoundError), (".", IsADirectoryError),
        (42, TypeError), (None, TypeError)])
    def test_what_cannot_be_opened(self, tmp_path, monkeypatch, file, error):
        monkeypatch.chdir(tmp_path)
        with pytest.raises(error):
            dnc.open(file)

    @pytest.mark.parametrize("mode, error", [
        ("rt", ValueError), ("r+", ValueError), ("wt", ValueError),
        ("", ValueError), ("rbb", ValueError), ("br", None), (5, TypeError)])
    def test_modes(self, mode, error):
        if error is None:
            with dnc.open(io.BytesIO(LETTER.read_bytes()), mode) as f:
                assert f.read() == LETTER_TEXT
        else:
            with pytest.raises(error):
                dnc.open(io.BytesIO(), mode)


class TestWriting:
    @pytest.mark.parametrize("mode", ["wb", "w", "xb", "x"])
    def test_writing_gives_the_bytes_of_encrypt(self, tmp_path, mode):
        with dnc.open(tmp_path / "out.dnc", mode, key=77) as f:
            assert f.writable() and not f.readable()
            at = 0
            for size in [0, 1, 2, 3, 1000, 1 << 20, 5, 3 << 20]:
                assert f.write(TEXT[at:at + size]) == len(TEXT[at:at + size])
                at += size
            f.write(memoryview(TEXT)[at:])
            assert f.tell() == len(TEXT)
        assert (tmp_path / "out.dnc").read_bytes() == CIPHER

    def test_any_buffer_can_be_written(self):
        out = io.BytesIO()
        with dnc.open(out, "wb") as f:
            f.write(bytearray(b"Dear reader,\n"))
            f.write(memoryview(b"this is a letter.\n"))
            f.write(b"\tRegards\n")
            with pytest.raises(TypeError):
                f.write("text")
            with pytest.raises(io.UnsupportedOperation):
                f.read()
        assert out.getvalue() == LETTER.read_bytes()
        assert not out.closed  # the caller's file stays open

    def test_the_default_key_and_a_negative_key(self):
        for key, bits in ((None, dnc.DEFAULT_KEY), (-1, 0xFFFFFFFF)):
            out = io.BytesIO()
            with dnc.open(out, "wb", key=key) as f:
                f.write(LETTER_TEXT)
            assert out.getvalue() == dnc.encrypt(LETTER_TEXT, bits)

    def test_exclusive_creation_leaves_an_existing_file(self, tmp_path):
        (tmp_path / "x.dnc").write_bytes(b"older")
        with pytest.raises(FileExistsError):
            dnc.open(tmp_path / "x.dnc", "xb")
        assert (tmp_path / "x.dnc").read_bytes() == b"older"

    def test_appending_goes_after_the_end(self, tmp_path):
        path = tmp_path / "x.dnc"
        for mode in ("ab", "a"):
            with dnc.open(path, mode) as f:
                f.write(LETTER_TEXT)
        assert path.read_bytes() == LETTER.read_bytes() * 2
        # One cipher text to a file: the second reads as damage to the first.
        with dnc.open(path) as f:
            assert f.read().startswith(LETTER_TEXT)
            with pytest.raises(dnc.Error, match="token 20"):
                f.read()

    @pytest.mark.parametrize("key, error", [
        (1 << 32, ValueError), ("1", TypeError), (1.5, TypeError)])
    def test_a_bad_key_creates_no_file(self, tmp_path, key, error):
        with pytest.raises(error):
            dnc.open(tmp_path / "x.dnc", "wb", key=key)
        assert not (tmp_path / "x.dnc").exists()

    def test_keep_padding_is_for_reading(self, tmp_path):
        with pytest.raises(ValueError, match="keep_padding"):
            dnc.open(tmp_path / "x.dnc", "wb", keep_padding=True)
        assert not (tmp_path / "x.dnc").exists()

    def test_closing_writes_the_last_block_and_closes_the_path(self, tmp_path):
        f = dnc.open(tmp_path / "x.dnc", "wb")
        f.write(b"ab")  # "b" is held back until its block is complete
        f.flush()
        flushed = (tmp_path / "x.dnc").read_bytes()
        whole = dnc.encrypt(b"ab")
        assert whole.startswith(flushed) and len(flushed) < len(whole)
        f.close()
        assert (tmp_path / "x.dnc").read_bytes() == whole
        assert f._fileobj is None
        with pytest.raises(ValueError, match="closed"):
            f.write(b"x")


class TestLettingGo:
    def test_closing_in_the_middle_stops_the_threads(self, tmp_path):
        (tmp_path / "x.dnc").write_bytes(CIPHER)
        before = threads_now()
        for source in (tmp_path / "x.dnc", io.BytesIO(CIPHER)):
            f = dnc.open(source)
            assert f.read(1000) == TEXT[:1000]
            assert threads_now() > before
            f.close()
            assert threads_now() == before
            g = dnc.open(source if isinstance(source, pathlib.Path)
                         else io.BytesIO(CIPHER))
            g.read(10)
            del g  # closed when collected
            assert threads_now() == before

    def test_a_file_used_by_two_threads_at_once_refuses_the_second(self):
        r, w = os.pipe()
        waiting = threading.Event()

        class Pipe(io.FileIO):
            def readinto(self, buffer):
                waiting.set()
                return super().readinto(buffer)

        with Pipe(r, "rb") as pipe, dnc.open(pipe) as f:
            result: list = []
            first = threading.Thread(target=lambda: result.append(f.read()))
            first.start()
            waiting.wait()  # the first read waits in the pipe
            try:
                with pytest.raises(RuntimeError, match="in use"):
                    f.read(1)
            finally:
                os.write(w, LETTER.read_bytes())
                os.close(w)
                first.join()
            assert result == [LETTER_TEXT]
