"""Properties over many texts, keys and damaged cipher texts: round trips
come back, and damage gives a dnc.Error with the same place everywhere,
never a crash."""

from __future__ import annotations

import io

from hypothesis import HealthCheck, given, settings, strategies as st

import dnc
from conftest import LETTER, some_text

settings.register_profile(
    "dnc", database=None, deadline=None, max_examples=300,
    suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("dnc")

keys = st.integers(min_value=-(1 << 31), max_value=(1 << 32) - 1)
texts = st.one_of(
    st.binary(max_size=400),
    st.text(max_size=200).map(lambda t: t.encode()),
    st.integers(min_value=0, max_value=100000).map(some_text))
# Cipher texts to damage: of this tool's, small and past one line.
ciphers = st.one_of(
    st.just(LETTER.read_bytes()),
    st.tuples(texts, keys).map(lambda tk: dnc.encrypt(*tk)))


def pieces(data: bytes, sizes: list) -> list:
    out, at = [], 0
    for size in sizes:
        out.append(data[at:at + size])
        at += size
    out.append(data[at:])
    return out


class Pieces(io.RawIOBase):
    """A file that reads data in pieces of the given sizes, cycling."""

    def __init__(self, data: bytes, sizes: list) -> None:
        self.data, self.sizes, self.at, self.calls = data, sizes, 0, 0

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        size = self.sizes[self.calls % len(self.sizes)] if self.sizes else 1
        self.calls += 1
        n = min(len(buffer), size, len(self.data) - self.at)
        buffer[:n] = self.data[self.at:self.at + n]
        self.at += n
        return n


@given(texts, keys, st.lists(st.integers(0, 50), max_size=8))
def test_round_trip(text, key, sizes):
    cipher = dnc.encrypt(text, key)
    padded = dnc.decrypt(cipher, keep_padding=True)
    pad = padded[len(text):]
    assert padded.startswith(text) and len(pad) <= 2 and pad.strip(b" ") == b""
    dropped = min(2, len(padded) - len(padded.rstrip(b" ")))
    assert dnc.decrypt(cipher) == padded[:len(padded) - dropped]
    assert dnc.decrypt(cipher, key) == dnc.decrypt(cipher)
    # The same cipher text written in pieces through a file.
    out = io.BytesIO()
    with dnc.open(out, "wb", key=key) as f:
        for piece in pieces(text, sizes):
            f.write(piece)
    assert out.getvalue() == cipher


damage = st.lists(
    st.tuples(st.sampled_from(["flip", "insert", "delete", "cut"]),
              st.integers(min_value=0), st.binary(min_size=1, max_size=3)),
    min_size=1, max_size=4)


def damaged(cipher: bytes, changes) -> bytes:
    data = bytearray(cipher)
    for kind, where, what in changes:
        at = where % (len(data) + 1)
        if kind == "flip" and at < len(data):
            data[at] ^= what[0] or 1
        elif kind == "insert":
            data[at:at] = what
        elif kind == "delete":
            del data[at:at + len(what)]
        elif kind == "cut":
            del data[at:]
    return bytes(data)


def outcome(call):
    """What call() gives: ("text", value) or ("fault", type, message, place)
    for a dnc.Error; any other exception fails the test."""
    try:
        return ("text", call())
    except dnc.Error as e:
        return ("fault", type(e), str(e), (e.line, e.column, e.token))


# Without a key, damage to the header may take the search of 2^25 keys,
# four times an example: fewer examples.
@settings(max_examples=100)
@given(ciphers, damage, st.lists(st.integers(1, 300), max_size=5),
       st.one_of(st.none(), keys))
def test_damage_is_a_fault_in_every_reading(cipher, changes, sizes, key):
    data = damaged(cipher, changes)
    whole = outcome(lambda: dnc.decrypt(data, key))
    assert outcome(lambda: dnc.check(data, key)) == (
        ("text", None) if whole[0] == "text" else whole)
    info = dnc.info(data, key)
    assert info.well_formed == (whole[0] == "text")
    if whole[0] == "fault":
        assert (type(info.fault), str(info.fault)) == whole[1:3]

    # Through a file read in pieces: the text before the fault, then it.
    got = bytearray()
    with dnc.open(Pieces(data, sizes), key=key) as f:
        def read_all():
            while True:
                text = f.read(97)
                if not text:
                    return bytes(got)
                got.extend(text)
        streamed = outcome(read_all)
    assert streamed[0] == whole[0] and streamed[1:] == whole[1:]
    if whole[0] == "text":
        assert bytes(got) == whole[1]


@given(ciphers, damage, st.binary(min_size=1, max_size=1))
def test_salvage_never_raises_and_keeps_a_well_formed_text(cipher, changes,
                                                           fill):
    data = damaged(cipher, changes)
    s = dnc.salvage(data, fill=fill)
    assert all(isinstance(f, dnc.Error) for f in s.faults)
    if dnc.info(data).well_formed:
        assert (s.text, s.faults) == (dnc.decrypt(data), ())


@given(st.binary(max_size=2000))
def test_any_bytes_are_text_or_a_fault(data):
    outcome(lambda: dnc.decrypt(data))
    dnc.salvage(data)
    dnc.info(data)
