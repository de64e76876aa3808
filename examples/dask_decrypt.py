#!/usr/bin/env python3
"""Decrypt, encrypt or check every file of a folder tree with dask.distributed.

    dask_decrypt.py decrypt SOURCE TARGET [options]   every .dnc file of
        SOURCE, decrypted into TARGET (a/b.txt.dnc gives TARGET/a/b.txt)
    dask_decrypt.py encrypt SOURCE TARGET [options]   every other file,
        encrypted into TARGET (a/b.txt gives TARGET/a/b.txt.dnc)
    dask_decrypt.py check SOURCE [options]            every .dnc file read,
        nothing written

One task for each file, streaming it through dnc.open() in fixed memory.
Each output is written to a temporary file beside it and renamed into
place once complete, so that it is there whole or not at all; an existing
output is a failure unless --force replaces it. Dask's progress bar shows
on standard error when it is a terminal (--progress, --no-progress). At the
end a summary tells what failed and why, and the status is 1 when anything
did.

Without --scheduler, the tasks run on a cluster of this machine
(--workers processes of one thread each). With --scheduler ADDRESS (a
dask-scheduler's tcp://HOST:8786), the same tasks run on that cluster's
workers, which must have the dnc package and see SOURCE and TARGET at the
same paths (a shared file system).
"""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
import time
import uuid
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional, Tuple

import dnc

CHUNK = 1 << 20


@dataclass(frozen=True)
class Outcome:
    """What one task did with one file."""
    source: str
    target: Optional[str]
    size: int              # bytes of text
    error: Optional[str]   # why it failed, or None


def _written_whole(target: str, force: bool,
                   write: Callable[[object], int]) -> int:
    """Calls write(file) on a temporary file beside target and gives it
    target's name once write() returns: the file is there whole, or not
    at all. Returns what write() returns."""
    folder = os.path.dirname(target) or "."
    os.makedirs(folder, exist_ok=True)
    temporary = os.path.join(
        folder, f".{os.path.basename(target)}.{uuid.uuid4().hex}.tmp")
    try:
        with open(temporary, "xb") as out:
            size = write(out)
            out.flush()
            os.fsync(out.fileno())
        if force:
            os.replace(temporary, target)
        else:
            os.link(temporary, target)  # fails if target exists
            os.unlink(temporary)
        directory = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(directory)  # the new name, on the disk
        finally:
            os.close(directory)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return size


def _copy(source, target) -> int:
    size = 0
    while True:
        chunk = source.read(CHUNK)
        if not chunk:
            return size
        target.write(chunk)
        size += len(chunk)


def decrypt_file(source: str, target: str, key: Optional[int], threads: int,
                 force: bool) -> Outcome:
    """Decrypts source into target; a task."""
    def write(out) -> int:
        with dnc.open(source, key=key, threads=threads) as f:
            return _copy(f, out)
    return _run(source, target, lambda: _written_whole(target, force, write))


def encrypt_file(source: str, target: str, key: Optional[int], threads: int,
                 force: bool) -> Outcome:
    """Encrypts source into target; a task."""
    def write(out) -> int:
        with open(source, "rb") as f, dnc.open(out, "wb", key=key) as e:
            return _copy(f, e)
    return _run(source, target, lambda: _written_whole(target, force, write))


def check_file(source: str, target: None, key: Optional[int], threads: int,
               force: bool) -> Outcome:
    """Reads source through and writes nothing; a task."""
    def read() -> int:
        with dnc.open(source, key=key, threads=threads) as f:
            size = 0
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    return size
                size += len(chunk)
    return _run(source, None, read)


def _run(source: str, target: Optional[str],
         work: Callable[[], int]) -> Outcome:
    try:
        return Outcome(source, target, work(), None)
    except FileExistsError:
        return Outcome(source, target, 0,
                       f"{target} exists (--force replaces it)")
    except (dnc.Error, OSError) as e:
        return Outcome(source, target, 0, str(e))


TASKS = {"decrypt": decrypt_file, "encrypt": encrypt_file,
         "check": check_file}


def jobs(mode: str, source: Path, target: Optional[Path]
         ) -> List[Tuple[str, Optional[str]]]:
    """The (source, target) of every file that mode works on, in order."""
    found = []
    for folder, folders, files in os.walk(source):
        folders[:] = sorted(f for f in folders if not f.startswith("."))
        for name in sorted(files):
            path = Path(folder, name)
            if name.startswith(".") or not path.is_file():
                continue
            is_cipher = name.endswith(".dnc")
            if is_cipher == (mode == "encrypt"):
                continue
            relative = path.relative_to(source)
            if target is None:
                out = None
            elif mode == "decrypt":
                out = target / relative.parent / name[:-len(".dnc")]
            else:
                out = target / relative.parent / (name + ".dnc")
            found.append((str(path), None if out is None else str(out)))
    return found


def run(client, mode: str, source: Path, target: Optional[Path],
        key: Optional[int] = None, threads: int = 1, force: bool = False,
        show_progress: bool = True) -> List[Outcome]:
    """Runs mode over the files of source on client's cluster; returns
    every file's outcome, in the order of the files."""
    from distributed import progress

    work = jobs(mode, source, target)
    task = TASKS[mode]
    futures = [client.submit(task, s, t, key, threads, force, pure=False)
               for s, t in work]
    if show_progress and futures:
        # Dask's bar, on standard error as the tools' progress line.
        with contextlib.redirect_stdout(sys.stderr):
            progress(futures)
    return client.gather(futures)


def summary(mode: str, outcomes: List[Outcome], seconds: float) -> str:
    failed = [o for o in outcomes if o.error is not None]
    done = len(outcomes) - len(failed)
    text = sum(o.size for o in outcomes)
    verb = {"decrypt": "decrypted", "encrypt": "encrypted",
            "check": "checked"}[mode]
    lines = [f"{verb} {done} of {len(outcomes)} files "
             f"({text / 1e6:.1f} MB of text) in {seconds:.1f} s"]
    if failed:
        lines.append(f"{len(failed)} failed:")
        lines += [f"  {o.source}: {o.error}" for o in failed]
    return "\n".join(lines)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        description="Decrypt, encrypt or check every file of a folder tree "
                    "on a Dask cluster.")
    parser.add_argument("mode", choices=sorted(TASKS))
    parser.add_argument("source", type=Path)
    parser.add_argument("target", type=Path, nargs="?")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler (default: a cluster of "
                             "this machine)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of a cluster of this machine")
    parser.add_argument("-k", "--key", type=lambda k: int(k, 0),
                        help="the key (found from each file when decrypting "
                             "without it; dnc.DEFAULT_KEY when encrypting)")
    parser.add_argument("--threads", type=int, default=1,
                        help="processors of each task (default 1: the tasks "
                             "run side by side)")
    parser.add_argument("-f", "--force", action="store_true",
                        help="replace existing outputs")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction,
                        default=sys.stderr.isatty(),
                        help="show Dask's progress bar on standard error "
                             "(default: when it is a terminal)")
    args = parser.parse_args(argv)
    if (args.target is None) != (args.mode == "check"):
        parser.error("decrypt and encrypt need SOURCE and TARGET; check "
                     "needs SOURCE alone")
    if not args.source.is_dir():
        parser.error(f"{args.source} is not a folder")

    from distributed import Client, LocalCluster

    start = time.monotonic()
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers,
                                     threads_per_worker=1))
    with client:
        outcomes = run(client, args.mode, args.source.resolve(),
                       args.target.resolve() if args.target else None,
                       args.key, args.threads, args.force, args.progress)
    print(summary(args.mode, outcomes, time.monotonic() - start))
    return 1 if any(o.error for o in outcomes) else 0


if __name__ == "__main__":
    sys.exit(main())
