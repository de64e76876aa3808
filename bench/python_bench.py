#!/usr/bin/env python3
"""The Python package against the tools on the same files, for bench/run.py.

Usage: python_bench.py BUILD_DIR SCRATCH TEXT CIPHER KEY RUNS

Run by the interpreter that the build's extension is for, with the build's
python/ folder importable. CIPHER is dnc-encrypt's output for TEXT under
KEY. Each round, after one warm-up, runs in turn dnc-decrypt -o CIPHER,
dnc.decrypt() of CIPHER's bytes (read before, in this process),
dnc.open(CIPHER) read a MiB at a time in a process of its own (timed
inside it, its peak resident memory by /usr/bin/time), dnc-encrypt TEXT and
dnc.encrypt() of TEXT's bytes; then four cipher texts of 32 MiB of text
each are decrypted on one processor each (threads=1), by one thread in
turn and by four threads at once. Checks the bytes once, and prints
tab-separated rows:

    time NAME MEDIAN_SECONDS PEAK_MIB     (PEAK_MIB 0 where not measured)
    threads PROCESSORS ONE_THREAD_SECONDS FOUR_THREADS_SECONDS
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import dnc

BUILD, SCRATCH, TEXT, CIPHER, KEY, RUNS = sys.argv[1:7]
KEY, RUNS = int(KEY), int(RUNS)
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

READ = """
import sys, time, dnc
start = time.perf_counter()
with dnc.open(sys.argv[1]) as f:
    while f.read(1 << 20):
        pass
print(time.perf_counter() - start)
"""


def run_tool(argv, output):
    """Wall seconds and peak MiB of a command that writes output."""
    if os.path.exists(output):
        os.remove(output)
    report = os.path.join(SCRATCH, "python-time.out")
    if TIME:
        argv = [TIME, "-f", "%M", "-o", report] + argv
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.PIPE)
    wall = time.perf_counter() - start
    peak = 0.0
    if TIME:
        with open(report) as f:
            peak = int(f.read().split()[-1]) / 1024
    return wall, peak


def in_process(work, *args):
    start = time.perf_counter()
    result = work(*args)
    return time.perf_counter() - start, result


def read_in_child():
    """Seconds of the read loop, timed in the child, and its peak MiB."""
    report = os.path.join(SCRATCH, "python-time.out")
    argv = [sys.executable, "-c", READ, CIPHER]
    if TIME:
        argv = [TIME, "-f", "%M", "-o", report] + argv
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    peak = 0.0
    if TIME:
        with open(report) as f:
            peak = int(f.read().split()[-1]) / 1024
    return float(out), peak


def main():
    decrypt = os.path.join(BUILD, "dnc-decrypt")
    encrypt = os.path.join(BUILD, "dnc-encrypt")
    back = os.path.join(SCRATCH, "python-back")
    # dnc-encrypt writes NAME up to its first dot, .dnc: a folder of its own.
    folder = tempfile.mkdtemp(dir=SCRATCH, prefix="python-")
    source = os.path.join(folder, "text")
    try:
        os.link(TEXT, source)
    except OSError:
        shutil.copyfile(TEXT, source)
    with open(CIPHER, "rb") as f:
        cipher = f.read()
    with open(TEXT, "rb") as f:
        text = f.read()
    if dnc.decrypt(cipher) != text or dnc.encrypt(text, KEY) != cipher:
        sys.exit("python_bench: the package's bytes differ from the tools'")
    with dnc.open(CIPHER) as f:
        if f.read() != text:
            sys.exit("python_bench: dnc.open() reads other text")

    names = ["dnc-decrypt -o", "dnc.decrypt(data)", "dnc.open().read(1 MiB)",
             "dnc-encrypt", "dnc.encrypt(data)"]
    walls = {name: [] for name in names}
    peaks = {name: 0.0 for name in names}
    for round in range(RUNS + 1):
        results = [
            run_tool([decrypt, "-o", back, CIPHER], back),
            (in_process(dnc.decrypt, cipher)[0], 0.0),
            read_in_child(),
            run_tool([encrypt, source, str(KEY)], source + ".dnc"),
            (in_process(dnc.encrypt, text, KEY)[0], 0.0),
        ]
        if round == 0:
            continue
        for name, (wall, peak) in zip(names, results):
            walls[name].append(wall)
            peaks[name] = max(peaks[name], peak)
    for name in names:
        print(f"time\t{name}\t{statistics.median(walls[name])}\t"
              f"{peaks[name]}")
    os.remove(back)
    shutil.rmtree(folder)
    del cipher

    # Four files on one processor each: in turn, and at once.
    pieces = [dnc.encrypt(text[i << 25:(i + 1) << 25], KEY + i)
              for i in range(4)]
    del text

    def one_thread():
        for piece in pieces:
            dnc.decrypt(piece, threads=1)

    def four_threads():
        workers = [threading.Thread(target=dnc.decrypt, args=(piece,),
                                    kwargs={"threads": 1})
                   for piece in pieces]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    one, four = [], []
    for round in range(RUNS + 1):
        a, _ = in_process(one_thread)
        b, _ = in_process(four_threads)
        if round > 0:
            one.append(a)
            four.append(b)
    print(f"threads\t{len(os.sched_getaffinity(0))}\t"
          f"{statistics.median(one)}\t{statistics.median(four)}")


if __name__ == "__main__":
    main()
