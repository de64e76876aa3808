#!/usr/bin/env python3
"""Runs the examples of the README and the man pages as a reader would.

Every line "$ COMMAND" of an example is run by bash, in a fresh folder for
each document and in the order given, with the built tools first on PATH;
it must end with status 0, and where the document shows the lines that it
prints, standard output must be those lines.

Usage: tests/doc_examples.py BUILD_DIR DOCUMENT...
"""
import os
import re
import subprocess
import sys
import tempfile

ROFF = [(r"\-", "-"), (r"\(aq", "'"), (r"\(dq", '"'), (r"\&", ""),
        (r"\e", "\\")]


def man_examples(text):
    """The (command, shown output) pairs of the .EX blocks of a man page."""
    examples, block = [], None
    for line in text.splitlines():
        if line.startswith(".EX"):
            block = []
        elif line.startswith(".EE"):
            examples += pairs(block)
            block = None
        elif block is not None and not line.startswith("."):
            for roff, plain in ROFF:
                line = line.replace(roff, plain)
            block.append(line)
    return examples


def readme_examples(text):
    """The (command, shown output) pairs of the README's indented blocks
    that hold commands."""
    examples, block = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        else:
            if any(b.startswith("$ ") for b in block):
                examples += pairs(block)
            block = []
    return examples


def pairs(lines):
    out = []
    for line in lines:
        if line.startswith("$ "):
            out.append([line[2:], []])
        elif out:
            out[-1][1].append(line)
    return [(command, shown) for command, shown in out]


def main():
    build, documents = os.path.abspath(sys.argv[1]), sys.argv[2:]
    env = dict(os.environ, PATH=build + os.pathsep + os.environ["PATH"])
    failures = 0
    for document in documents:
        with open(document, encoding="utf-8") as f:
            text = f.read()
        examples = (man_examples(text) if re.search(r"\.\d$", document)
                    else readme_examples(text))
        if not examples:
            print(f"{document}: no examples")
            failures += 1
        with tempfile.TemporaryDirectory() as folder:
            for command, shown in examples:
                run = subprocess.run(["bash", "-o", "pipefail", "-c", command],
                                     cwd=folder, env=env, capture_output=True,
                                     text=True, errors="replace")
                expected = "".join(line + "\n" for line in shown)
                if run.returncode != 0 or (shown and run.stdout != expected):
                    failures += 1
                    print(f"{document}: $ {command}\n  status {run.returncode}"
                          f"\n  stdout {run.stdout!r}\n  stderr {run.stderr!r}"
                          + (f"\n  shown  {expected!r}" if shown else ""))
        print(f"{document}: {len(examples)} examples")
    sys.exit(1 if failures else 0)


main()
