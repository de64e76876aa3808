"""examples/dask_decrypt.py on a cluster of two worker processes: a tree of
a few hundred .dnc files decrypted, encrypted back and checked, every
output compared byte for byte, the failures told."""

from __future__ import annotations

import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

import dnc

pytest.importorskip("distributed")

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "dask_decrypt.py"
VECTORS = Path(os.environ.get("DNC_TESTDATA_DIR",
                              HERE.parent / "testdata")) / "vectors"


def run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, str(SCRIPT), *args, "--workers", "2"],
        capture_output=True, text=True, timeout=600)


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """SOURCE with 300 cipher texts (and what they decrypt to), three of
    them damaged, other files beside them, and TARGET with one output that
    exists already."""
    root = tmp_path_factory.mktemp("tree")
    source, target = root / "source", root / "target"
    rng = random.Random(19)
    texts = {}
    for i in range(300):
        folder = source / ["", "a", "a/b", "c d"][i % 4]
        folder.mkdir(parents=True, exist_ok=True)
        size = (2 << 20) + i if i % 100 == 7 else rng.randrange(0, 20000)
        text = rng.randbytes(size) if i % 3 == 0 else bytes(
            rng.choices(b"abc def\n", k=size))
        name = f"file{i}.txt"
        cipher = dnc.encrypt(text, rng.choice(
            [dnc.DEFAULT_KEY, 0, -1, rng.randrange(1 << 32)]))
        (folder / f"{name}.dnc").write_bytes(cipher)
        # The text less the spaces at its end that may be padding.
        texts[(folder / name).relative_to(source)] = dnc.decrypt(cipher)
    # Another encoder's files, with their keys found by a search.
    for name in ("other-key-mid", "search-key-a"):
        (source / "c d" / f"{name}.dnc").write_bytes(
            (VECTORS / f"{name}.dnc").read_bytes())
        texts[Path("c d", name)] = (VECTORS / f"{name}.txt").read_bytes()
    damaged = {}
    for i in (5, 150, 299):
        path = next(source.rglob(f"file{i}.txt.dnc"))
        cipher = bytearray(path.read_bytes())
        cipher[len(cipher) // 2] = ord("G")
        path.write_bytes(cipher)
        with pytest.raises(dnc.Error) as fault:
            dnc.decrypt(bytes(cipher))
        damaged[path.relative_to(source)] = str(fault.value)
        del texts[path.relative_to(source).with_suffix("")]
    (source / "a" / "notes.txt").write_bytes(b"not a cipher text\n")
    (source / "a" / ".hidden.dnc").write_bytes(b"skipped\n")
    existing = Path("a", "file1.txt")
    (target / "a").mkdir(parents=True)
    (target / existing).write_bytes(b"older\n")
    return source, target, texts, damaged, existing


def leftovers(folder: Path):
    return [p for p in folder.rglob("*") if p.name.endswith(".tmp")]


def test_decrypt_writes_every_output_whole_and_tells_the_failures(tree):
    source, target, texts, damaged, existing = tree
    done = run("decrypt", str(source), str(target), "--progress")
    assert done.returncode == 1, done.stderr
    assert "100% Completed" in done.stderr
    failures = done.stdout.splitlines()
    assert f"decrypted {len(texts) - 1} of {len(texts) + 3} files" in \
        failures[0]
    assert failures[1] == "4 failed:"
    told = sorted(failures[2:])
    expected = sorted(
        [f"  {source / p}: {m}" for p, m in damaged.items()] +
        [f"  {source / existing}.dnc: {target / existing} exists "
         "(--force replaces it)"])
    assert told == expected
    for relative, text in texts.items():
        if relative != existing:
            assert (target / relative).read_bytes() == text, relative
    assert (target / existing).read_bytes() == b"older\n"
    for relative in damaged:
        assert not (target / relative.with_suffix("")).exists()
    assert not (target / "a" / "notes.txt").exists()
    assert not (target / "a" / ".hidden").exists()
    assert leftovers(target) == []

    forced = run("decrypt", str(source), str(target), "--force")
    assert forced.returncode == 1 and "3 failed:" in forced.stdout
    assert (target / existing).read_bytes() == texts[existing]


def test_encrypt_and_check_round_trip(tree, tmp_path):
    source, target, texts, damaged, _ = tree
    again = tmp_path / "again"
    done = run("encrypt", str(target), str(again), "-k", "0x1f")
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.startswith(f"encrypted {len(texts)} of {len(texts)} ")
    for relative, text in texts.items():
        path = again / relative.parent / (relative.name + ".dnc")
        assert path.read_bytes() == dnc.encrypt(text, 0x1F), relative
    assert leftovers(again) == []

    checked = run("check", str(again))
    assert checked.returncode == 0, checked.stdout + checked.stderr
    checked = run("check", str(source))
    assert checked.returncode == 1
    assert f"{len(damaged)} failed:" in checked.stdout


def test_wrong_command_lines_are_refused(tmp_path):
    for args in (["check", str(tmp_path), str(tmp_path)],
                 ["decrypt", str(tmp_path)],
                 ["decrypt", str(tmp_path / "missing"), str(tmp_path)]):
        done = run(*args)
        assert done.returncode == 2 and "error:" in done.stderr
