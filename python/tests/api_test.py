"""The whole-buffer functions of dnc: the vectors, the tools' bytes, keys,
errors with their positions, bytes-like inputs, salvage and threads."""

from __future__ import annotations

import array
import io
import pickle
import subprocess
import sys
import threading

import pytest

import dnc
from conftest import (ALL_VECTORS, FAULTS, LETTER, LETTER_TEXT,
                      encrypt_with_tool, letter_with, some_text, tool)


@pytest.mark.parametrize("v", ALL_VECTORS, ids=lambda v: v.name)
def test_vectors(v):
    if v.ours:
        assert dnc.encrypt(v.text, v.key) == v.cipher
        if v.key >= 1 << 31:  # the same bits, written negative
            assert dnc.encrypt(v.text, v.key - (1 << 32)) == v.cipher
    assert dnc.decrypt(v.cipher, v.key) == v.text
    assert dnc.decrypt(v.cipher) == v.text
    dnc.check(v.cipher)
    info = dnc.info(v.cipher)
    assert (info.key, info.marker_is_ours, info.well_formed, info.fault) == (
        v.key, v.ours, True, None)
    assert (info.marker == b"dnc-format1") == v.ours
    assert info.text_length <= len(v.text) <= info.text_length_max
    assert info.line_ends == ("LF" if b"\n" in v.cipher else None)
    assert info.tokens == v.cipher.count(b" ")


def test_crlf_line_ends_are_described():
    info = dnc.info(LETTER.read_bytes().replace(b"\n", b"\r\n"))
    assert (info.line_ends, info.tokens, info.text_length) == ("CR LF", 18, 40)


@pytest.mark.parametrize("size", [0, 1, 29, 30, 31, 5000, (3 << 20) + 7])
@pytest.mark.parametrize("key", [None, "0x1f", "-1"])
def test_encrypt_gives_the_bytes_of_dnc_encrypt(tmp_path, size, key):
    text = some_text(size, seed=size)
    expected = encrypt_with_tool(tmp_path, text, *([key] if key else []))
    args = () if key is None else (int(key, 0),)
    assert dnc.encrypt(text, *args) == expected


def test_version_and_default_key_are_the_tools():
    version = subprocess.run([tool("decrypt"), "--version"], check=True,
                             capture_output=True, text=True).stdout
    assert version.split()[-1] == dnc.__version__
    assert dnc.decrypt(dnc.encrypt(b"x")) == b"x"
    assert dnc.info(dnc.encrypt(b"x")).key == dnc.DEFAULT_KEY


@pytest.mark.parametrize("threads", [0, 1, 4])
def test_large_buffers_on_any_number_of_threads(threads):
    text = some_text((3 << 20) + 11, seed=3)
    cipher = dnc.encrypt(text, 0xDEADBEEF, threads=threads)
    assert cipher == dnc.encrypt(text, 0xDEADBEEF, threads=1)
    assert dnc.decrypt(cipher, threads=threads) == text
    assert dnc.info(cipher, threads=threads).text_length == len(text)


class TestKeys:
    @pytest.mark.parametrize("key, bits", [
        (0, 0), (6172, 6172), (-1, 0xFFFFFFFF), (-(1 << 31), 1 << 31),
        ((1 << 32) - 1, 0xFFFFFFFF), (1 << 31, 1 << 31)])
    def test_a_key_is_its_bits(self, key, bits):
        cipher = dnc.encrypt(b"hello\n", key)
        assert cipher == dnc.encrypt(b"hello\n", bits)
        assert dnc.info(cipher).key == bits
        assert dnc.decrypt(cipher, key) == b"hello\n"

    def test_an_integer_like_key_is_taken(self):
        numpy = pytest.importorskip("numpy")
        assert dnc.encrypt(b"x", numpy.int64(31)) == dnc.encrypt(b"x", 31)

    @pytest.mark.parametrize("key", [1 << 32, -(1 << 31) - 1, 1 << 80])
    def test_a_key_out_of_range_is_a_value_error(self, key):
        message = f"the key {key} is outside -2147483648 to 4294967295"
        with pytest.raises(ValueError, match=message):
            dnc.encrypt(b"x", key)
        with pytest.raises(ValueError, match=message):
            dnc.decrypt(LETTER.read_bytes(), key)

    @pytest.mark.parametrize("key", [1.0, "1", b"1", True, [1]])
    def test_a_key_that_is_not_an_int_is_a_type_error(self, key):
        for call in (lambda: dnc.encrypt(b"x", key),
                     lambda: dnc.decrypt(LETTER.read_bytes(), key),
                     lambda: dnc.check(LETTER.read_bytes(), key)):
            with pytest.raises(TypeError, match="the key must be an int"):
                call()

    def test_encrypt_takes_no_key_none(self):
        with pytest.raises(TypeError):
            dnc.encrypt(b"x", None)


class TestErrors:
    @pytest.mark.parametrize("f", FAULTS, ids=lambda f: f.name)
    def test_every_call_tells_the_fault_and_its_place(self, f):
        for call in (lambda: dnc.decrypt(f.cipher, f.key),
                     lambda: dnc.check(f.cipher, f.key)):
            with pytest.raises(f.error) as caught:
                call()
            e = caught.value
            assert type(e) is f.error
            assert str(e) == f.message
            assert (e.line, e.column, e.token) == (f.line, f.column, f.token)
        fault = dnc.info(f.cipher, f.key).fault
        assert type(fault) is f.error and str(fault) == f.message
        assert not dnc.info(f.cipher, f.key).well_formed

    def test_the_errors_are_value_errors(self):
        assert issubclass(dnc.KeyNotFoundError, dnc.Error)
        assert issubclass(dnc.WrongKeyError, dnc.Error)
        assert issubclass(dnc.Error, ValueError)

    def test_an_error_keeps_its_place_through_pickle(self):
        with pytest.raises(dnc.Error) as caught:
            dnc.decrypt(FAULTS[0].cipher)
        back = pickle.loads(pickle.dumps(caught.value))
        assert (type(back), str(back), back.line, back.column, back.token) == (
            dnc.Error, FAULTS[0].message, 2, 17, 13)

    def test_info_of_a_damaged_marker_has_no_marker(self):
        info = dnc.info(letter_with(b"190b5a1", b"190b5a2"))
        assert (info.marker, info.key, info.well_formed) == (None, None, False)


class TestPadding:
    @pytest.mark.parametrize("text, dropped, kept", [
        # The marker's 11 bytes and the text fill blocks of three.
        (b"ab", b"ab", b"ab  "),            # two spaces of padding
        (b"ab ", b"ab", b"ab  "),           # its own space, lost
        (b"abcd  ", b"abcd ", b"abcd   "),  # one of its own spaces lost
        (b"abcd\n", b"abcd\n", b"abcd\n  "),
        (b"abcdefg  x", b"abcdefg  x", b"abcdefg  x"),  # no padding
    ])
    def test_spaces_at_the_end_may_be_padding(self, text, dropped, kept):
        cipher = dnc.encrypt(text)
        assert dnc.decrypt(cipher) == dropped
        assert dnc.decrypt(cipher, keep_padding=True) == kept
        info = dnc.info(cipher)
        assert (info.text_length, info.text_length_max) == (len(dropped),
                                                            len(kept))


class TestBytesLike:
    def inputs(self, data):
        try:
            import numpy
        except ImportError:
            numpy = None
        yield data
        yield bytearray(data)
        yield memoryview(data)
        yield memoryview(b"<" + data + b">")[1:-1]
        yield array.array("B", data)
        if numpy is not None:
            yield numpy.frombuffer(data, dtype=numpy.uint8)
            if len(data) % 4 == 0:
                yield numpy.frombuffer(data, dtype=numpy.uint32)

    def test_every_function_reads_any_contiguous_buffer(self):
        text = LETTER_TEXT
        cipher = LETTER.read_bytes()
        for data in self.inputs(text):
            assert dnc.encrypt(data) == cipher
        for data in self.inputs(cipher):
            assert dnc.decrypt(data) == text
            dnc.check(data)
            assert dnc.info(data).well_formed
            assert dnc.salvage(data).text == text

    def test_a_buffer_that_is_not_contiguous_is_refused(self):
        with pytest.raises(BufferError):
            dnc.decrypt(memoryview(LETTER.read_bytes())[::2])

    @pytest.mark.parametrize("data", ["text", 7, None, [1, 2]])
    def test_what_is_not_a_buffer_is_a_type_error(self, data):
        for call in (dnc.encrypt, dnc.decrypt, dnc.check, dnc.info,
                     dnc.salvage):
            with pytest.raises(TypeError):
                call(data)

    @pytest.mark.parametrize("threads, error", [
        (-1, ValueError), ("2", TypeError), (1.0, TypeError),
        (True, TypeError)])
    def test_threads_is_a_count(self, threads, error):
        with pytest.raises(error):
            dnc.decrypt(LETTER.read_bytes(), threads=threads)
        with pytest.raises(error):
            dnc.encrypt(b"x", threads=threads)


class TestSalvage:
    def test_a_damaged_token_gives_fill_and_a_fault(self):
        damaged = letter_with(b"a734de", b"zz")
        s = dnc.salvage(damaged, fill=b"#")
        assert s.text == b"Dear reader,\nthis is a###tter.\n\tRegards\n"
        assert (s.lines_filled, s.tokens_filled, s.bytes_filled) == (0, 1, 3)
        [fault] = s.faults
        assert type(fault) is dnc.Error
        assert str(fault) == ("line 2, column 17 (token 13): expected a "
                              "token, found 'z'")
        assert (fault.line, fault.column, fault.token) == (2, 17, 13)
        assert dnc.salvage(damaged).text.count(b"?") == 3

    def test_an_undamaged_cipher_text_comes_back_whole(self):
        s = dnc.salvage(LETTER.read_bytes())
        assert (s.text, s.faults, s.bytes_filled) == (LETTER_TEXT, (), 0)

    def test_damage_that_needs_more_room_than_the_text_gets_it(self):
        # Lines of one byte fill 30 bytes each: more than the room that
        # suffices for an undamaged text.
        header, rest = LETTER.read_bytes().split(b"\n", 1)
        s = dnc.salvage(header + b"\n" + b"x\n" * 12 + rest)
        assert len(s.text) == 16 + 12 * 30 + 24
        assert s.lines_filled == 12 and len(s.faults) == 24

    @pytest.mark.parametrize("fill, error", [
        (b"", ValueError), (b"ab", ValueError), ("?", TypeError)])
    def test_fill_is_one_byte(self, fill, error):
        with pytest.raises(error):
            dnc.salvage(LETTER.read_bytes(), fill=fill)


def released_while(work) -> bool:
    """Whether another thread ran while work() was inside the library.

    The interpreter switches threads only every 1000 s here, so another
    thread runs during work() only when work() lets go of the lock."""
    inside = False
    ran_inside: list = []
    go = threading.Event()

    def other():
        go.wait()
        ran_inside.append(inside)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    thread = threading.Thread(target=other)
    thread.start()
    try:
        go.set()
        for _ in range(50):
            inside = True
            work()
            inside = False
            if ran_inside:
                break
    finally:
        sys.setswitchinterval(interval)
        thread.join()
    return ran_inside == [True]


class TestThreads:
    TEXT = some_text(4 << 20, seed=9)
    CIPHER = dnc.encrypt(TEXT, 99)

    @pytest.mark.parametrize("name, work", [
        ("encrypt", lambda t, c: dnc.encrypt(t, threads=1)),
        ("decrypt", lambda t, c: dnc.decrypt(c, threads=1)),
        ("check", lambda t, c: dnc.check(c, threads=1)),
        ("info", lambda t, c: dnc.info(c, threads=1)),
        ("salvage", lambda t, c: dnc.salvage(c, threads=1)),
        ("writing a file", lambda t, c: dnc.open(io.BytesIO(), "wb").write(t)),
        ("reading a file",
         lambda t, c: dnc.open(io.BytesIO(c), threads=1).read()),
    ])
    def test_the_lock_is_released_during_the_work(self, name, work):
        assert released_while(lambda: work(self.TEXT, self.CIPHER)), name

    def test_threads_on_different_data_at_once(self):
        texts = [some_text((1 << 20) + 4096 * i, seed=i) for i in range(6)]
        results = [None] * len(texts)

        def job(i):
            cipher = dnc.encrypt(texts[i], i, threads=2)
            results[i] = (dnc.decrypt(cipher, threads=2),
                          dnc.decrypt(cipher, i, threads=1),
                          dnc.salvage(cipher).text)

        workers = [threading.Thread(target=job, args=(i,))
                   for i in range(len(texts))]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        assert results == [(t, t, t) for t in texts]
