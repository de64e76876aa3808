#!/usr/bin/env python3
"""Writes the known-answer vectors of the .dnc format into vectors/.

An independent model of the format, kept apart from the C++ code: Python's
float is an IEEE-754 double and math.fmod is exact, so the key token is the
same double-precision computation; block tokens use exact integer powers.
Run it from anywhere; it rewrites vectors/ beside this file.
"""
import math
import os

EXPONENT = 20613757
MODULUS = 31260847
MARKER = b"dnc-format1"


def power_mod_double(base, exponent, modulus):
    m, b, p, r = float(modulus), float(base), 1, 1.0
    while exponent > p:
        p *= 2
    while True:
        r = math.fmod(r * r, m)
        if exponent & p:
            r = math.fmod(b * r, m)
        p >>= 1
        if p == 0:
            return int(r)


def encode(text, key, marker=MARKER):
    tokens = [power_mod_double(key, EXPONENT, MODULUS)]
    stream = marker + (text if text else b" ")
    stream += b" " * (-len(stream) % 3)
    for i in range(0, len(stream), 3):
        block = (stream[i] << 16) | (stream[i + 1] << 8) | stream[i + 2]
        tokens.append(pow(block, EXPONENT, MODULUS) ^ key)
    out = b""
    for number, token in enumerate(tokens, 1):
        out += b"%x " % token
        if number % 10 == 0:
            out += b"\n"
    return out


VECTORS = [
    # name, text, key
    ("empty", b"", 6172),
    ("one-byte", b"A", 6172),
    ("two-bytes", b"AB", 6172),
    ("three-bytes", b"ABC", 6172),
    ("four-bytes", b"ABCD", 6172),
    ("ten-tokens", b"fourteen bytes", 6172),
    ("ten-tokens-16", b"sixteen bytes..\n", 6172),
    ("eleven-tokens", b"seventeen bytes!\n", 6172),
    ("letter", b"Dear reader,\nthis is a letter.\n\tRegards\n", 6172),
    ("binary", bytes([0, 1, 0x7F, 0x80, 0xFF, 0, 0xC3, 0xA9, 0x0D, 0x0A]), 6172),
    ("key-zero", b"zero key\n", 0),
    ("key-below-2-28", b"hello\n", (1 << 28) - 1),
    ("key-2-28", b"hello\n", 1 << 28),
    ("key-int32-max", b"hello\n", 0x7FFFFFFF),
    ("key-top-bit", b"hello\n", 0x80000000),
    ("key-all-bits", b"hello\n", 0xFFFFFFFF),
]

# Files as another encoder of the format writes them, with its own marker.
# Below 2^28 their key is found from the key token and the marker; above it
# only a given key decodes them.
OTHER_MARKER = b"ciphertext:"
OTHER_VECTORS = [
    ("other-small-key", b"another encoder\n", 6172),
    ("other-key-zero", b"zero\n", 0),
    ("other-empty", b"", 99),
    ("other-key-mid", b"mid-range key, two lines\nof text\n", 0x0ABCDEF1),
    ("other-below-2-28", b"just below\n", (1 << 28) - 1),
    ("other-key-2-28", b"at the limit\n", 1 << 28),
    ("other-key-all-bits", b"all bits\n", 0xFFFFFFFF),
]

# Files with another marker whose key is 2^28 or more, which only a search of
# every key with the file's top key bits finds; listed in search.tsv with
# other-key-2-28 and other-key-all-bits above.
SECOND_MARKER = b"begin text:"
SEARCH_VECTORS = [
    # name, text, key, marker
    ("search-key-2-31", b"top bit only\n", 1 << 31, OTHER_MARKER),
    ("search-key-a", b"a search\n", 0x1D3C5A97, OTHER_MARKER),
    ("search-key-b", b"another search,\nover two lines\n", 0x6B2E90F1,
     OTHER_MARKER),
    ("search-key-c", b"third\n", 0xA4F7C3D5, SECOND_MARKER),
    ("search-key-d", b"", 0xE01B2C3F, SECOND_MARKER),
]
SEARCH_ALSO = ["other-key-2-28", "other-key-all-bits"]


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vectors")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vectors.tsv"), "w") as index:
        index.write("# name\tkey (decimal)\n")
        for name, text, key in VECTORS:
            with open(os.path.join(folder, name + ".txt"), "wb") as f:
                f.write(text)
            with open(os.path.join(folder, name + ".dnc"), "wb") as f:
                f.write(encode(text, key))
            index.write("%s\t%d\n" % (name, key))
    with open(os.path.join(folder, "other-marker.tsv"), "w") as index:
        index.write("# name\tkey (decimal); marker %s\n"
                    % OTHER_MARKER.decode())
        for name, text, key in OTHER_VECTORS:
            with open(os.path.join(folder, name + ".txt"), "wb") as f:
                f.write(text)
            with open(os.path.join(folder, name + ".dnc"), "wb") as f:
                f.write(encode(text, key, OTHER_MARKER))
            index.write("%s\t%d\n" % (name, key))
    keys = dict((name, key) for name, _, key in OTHER_VECTORS)
    with open(os.path.join(folder, "search.tsv"), "w") as index:
        index.write("# name\tkey (decimal); another marker, keys of 2^28 "
                    "and more\n")
        for name in SEARCH_ALSO:
            index.write("%s\t%d\n" % (name, keys[name]))
        for name, text, key, marker in SEARCH_VECTORS:
            with open(os.path.join(folder, name + ".txt"), "wb") as f:
                f.write(text)
            with open(os.path.join(folder, name + ".dnc"), "wb") as f:
                f.write(encode(text, key, marker))
            index.write("%s\t%d\n" % (name, key))


if __name__ == "__main__":
    main()
