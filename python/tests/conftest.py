"""What the dnc package's tests share: the known-answer vectors, damaged
cipher texts, texts of any size, and the check that the dnc under test is
the one that the build made."""

from __future__ import annotations

import os
import pathlib
import random
import subprocess
from dataclasses import dataclass
from typing import Dict, List

import pytest

import dnc

HERE = pathlib.Path(__file__).resolve().parent
TESTDATA = pathlib.Path(os.environ.get("DNC_TESTDATA_DIR",
                                       HERE.parents[1] / "testdata"))
VECTORS = TESTDATA / "vectors"
SANITIZED = os.environ.get("DNC_SANITIZED") == "1"


def pytest_sessionstart(session: pytest.Session) -> None:
    expected = os.environ.get("DNC_PACKAGE_DIR")
    found = pathlib.Path(dnc.__file__).parent
    if expected and not found.samefile(expected):
        raise pytest.UsageError(f"the tests import dnc from {found}, not "
                                f"from the build's {expected}")


@dataclass(frozen=True)
class Vector:
    name: str
    key: int
    text: bytes
    cipher: bytes
    ours: bool  # this tool's marker

    @property
    def searched(self) -> bool:
        """Finding its key takes the search of 2^25 keys."""
        return not self.ours and self.key >= 1 << 28


def _vectors() -> List[Vector]:
    found: Dict[str, Vector] = {}
    for index, ours in (("vectors.tsv", True), ("other-marker.tsv", False),
                        ("search.tsv", False)):
        for line in (VECTORS / index).read_text().splitlines():
            if line.startswith("#") or not line.strip():
                continue
            name, key = line.split("\t")[:2]
            found[name] = Vector(name, int(key),
                                 (VECTORS / f"{name}.txt").read_bytes(),
                                 (VECTORS / f"{name}.dnc").read_bytes(), ours)
    return list(found.values())


ALL_VECTORS = _vectors()

LETTER = VECTORS / "letter.dnc"
LETTER_TEXT = (VECTORS / "letter.txt").read_bytes()


def letter_with(old: bytes, new: bytes) -> bytes:
    """letter.dnc with its first old replaced by new."""
    cipher = LETTER.read_bytes()
    assert old in cipher
    return cipher.replace(old, new, 1)


@dataclass(frozen=True)
class Fault:
    """A damaged letter.dnc and what reading it must say."""
    name: str
    cipher: bytes
    key: object
    error: type
    message: str
    line: object
    column: object
    token: object
    text_before: bytes


FAULTS = [
    Fault("upper-case digit", letter_with(b"a734de", b"A734de"), None,
          dnc.Error, "line 2, column 17 (token 13): upper-case hex digit 'A'",
          2, 17, 13, b"Dear reader,\nthis is a"),
    Fault("wrong key", LETTER.read_bytes(), 1, dnc.WrongKeyError,
          "line 1, column 1 (token 1): the key does not match the file's key "
          "token; the file's key is 6172", 1, 1, 1, b""),
    Fault("key not found", letter_with(b"190b5a1", b"190b5a2"), None,
          dnc.KeyNotFoundError,
          "the key cannot be found from the file (its marker is not this "
          "tool's or is damaged, and no key decodes it); give the key with -k "
          "KEY", None, None, None, b""),
    Fault("cut short", LETTER.read_bytes()[:20], None, dnc.Error,
          "line 1, column 21 (token 3): the file ends inside a token (no "
          "space after it)", 1, 21, 3, b""),
    Fault("too few tokens", LETTER.read_bytes()[:6], None, dnc.Error,
          "line 1, column 7: the file ends after 1 token; a cipher text has "
          "at least five", 1, 7, None, b""),
    Fault("empty", b"", None, dnc.Error,
          "line 1, column 1: the file holds no token; a cipher text has at "
          "least five", 1, 1, None, b""),
]


def some_text(size: int, seed: int = 1) -> bytes:
    """size bytes of English-like text with some bytes of every value."""
    rng = random.Random(seed)
    words = [b"the ", b"cipher ", b"text ", b"of ", b"a ", b"letter ",
             b"reads ", b"back ", b"dnc, ", b"line\n", b"\t", b"zero\0 ",
             bytes(range(256))]
    parts, total = [], 0
    while total < size:
        word = words[rng.randrange(len(words))]
        parts.append(word)
        total += len(word)
    return b"".join(parts)[:size]


def tool(name: str) -> str:
    path = os.environ.get(f"DNC_{name.upper()}")
    if not path:
        pytest.skip(f"DNC_{name.upper()} names no dnc-{name}")
    return path


def encrypt_with_tool(tmp_path: pathlib.Path, text: bytes, *key: str) -> bytes:
    """What dnc-encrypt writes for a file that holds text."""
    source = tmp_path / "input.txt"
    source.write_bytes(text)
    subprocess.run([tool("encrypt"), str(source), *key], check=True,
                   capture_output=True)
    return (tmp_path / "input.dnc").read_bytes()


def threads_now() -> int:
    """The threads of this process, the library's included."""
    return len(os.listdir("/proc/self/task"))
