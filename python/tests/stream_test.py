"""A 1 GiB text through dnc.open() both ways, in a process of its own whose
peak resident memory must be that of a far smaller text."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import SANITIZED

# Writes argv[1] MiB of text into dnc.open(pipe, "wb") on one thread and
# reads it back through dnc.open(pipe) on another, comparing every MiB;
# prints the peak resident memory in KiB.
CHILD = r"""
import fcntl, os, random, sys, threading
import dnc

SIZE, BLOCK = int(sys.argv[1]) << 20, 1 << 20
words = [b"the ", b"cipher ", b"text ", b"of ", b"a ", b"letter ", b"line\n",
         b"zero\0 ", bytes(range(256))]
blocks = []
for seed in range(7):
    rng = random.Random(seed)
    block = b"".join(rng.choice(words) for _ in range(BLOCK // 4))
    blocks.append(block[:BLOCK])

r, w = os.pipe()
fcntl.fcntl(w, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)

def write():
    with os.fdopen(w, "wb") as pipe, dnc.open(pipe, "wb", key=0xC0FFEE) as f:
        for i in range(SIZE // BLOCK):
            f.write(blocks[i % len(blocks)])

writer = threading.Thread(target=write)
writer.start()
count = 0
with os.fdopen(r, "rb", buffering=0) as pipe, dnc.open(pipe) as f:
    while True:
        text = f.read(BLOCK)
        if not text:
            break
        if text != blocks[count % len(blocks)]:
            sys.exit(f"MiB {count} of the text came back other")
        count += 1
writer.join()
if count != SIZE // BLOCK:
    sys.exit(f"{count} MiB of the text came back")
with open("/proc/self/status") as status:
    for line in status:
        if line.startswith("VmHWM:"):
            print(line.split()[1])
"""


def peak_mib(mib: int) -> float:
    child = subprocess.run([sys.executable, "-c", CHILD, str(mib)],
                           env=os.environ, capture_output=True, text=True,
                           timeout=600)
    assert child.returncode == 0, child.stderr
    return int(child.stdout) / 1024


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' memory is not ours")
def test_a_gibibyte_through_open_in_fixed_memory():
    small, large = peak_mib(16), peak_mib(1024)
    print(f"peak resident memory: {small:.1f} MiB for 16 MiB of text, "
          f"{large:.1f} MiB for 1 GiB")
    # The encoder's table of tokens grows with the distinct blocks met,
    # up to 16 MiB; the rest does not grow at all.
    assert large < small + 16
    assert large < 128
