#!/usr/bin/env python3
"""Times dnc-encrypt and dnc-decrypt against base64 and cat on tmpfs.

Usage: bench/run.sh [BUILD_DIR] (default: build), after building it. Makes a
256 MiB English-like text and 64 MiB of random bytes under /dev/shm/dnc-bench
(kept for later runs), then runs each command RUNS times (default 5, from the
environment) in turn, on all cores and pinned to processor 0 (or $PIN) with taskset,
and prints the median wall time, the throughput in MB of input per second,
the peak resident memory and the ratios of the goals.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
RUNS = int(os.environ.get("RUNS", "5"))
PIN = os.environ.get("PIN", "0")
DIR = "/dev/shm/dnc-bench"
INPUTS = {"text": ("text.txt", 256 << 20), "random": ("random.bin", 64 << 20)}


def tool(name):
    path = os.path.join(BUILD, name)
    if not os.access(path, os.X_OK):
        sys.exit(f"bench: {path} is missing; build {BUILD} first")
    return path


TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run(argv, pinned):
    """Runs argv once; returns (wall seconds, peak resident MiB)."""
    if pinned:
        argv = ["taskset", "-c", PIN] + argv
    report = os.path.join(DIR, "time.out")
    if TIME:
        # The peak of a child of this process would start at this process's
        # own: /usr/bin/time, a small process, measures it instead.
        argv = [TIME, "-f", "%M", "-o", report] + argv
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"bench: {' '.join(argv)} failed with status {status}")
    if TIME:
        with open(report) as f:
            return wall, int(f.read().split()[-1]) / 1024.0
    return wall, usage.ru_maxrss / 1024.0


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def measure(commands, pinned):
    """Runs the commands in turn RUNS times after one warm-up each."""
    walls = {name: [] for name in commands}
    peaks = {name: 0.0 for name in commands}
    for round in range(RUNS + 1):
        for name, argv in commands.items():
            wall, peak = run(argv, pinned)
            if round > 0:
                walls[name].append(wall)
                peaks[name] = max(peaks[name], peak)
    return {n: (statistics.median(w), peaks[n]) for n, w in walls.items()}


def main():
    encrypt, decrypt = tool("dnc-encrypt"), os.path.join(BUILD, "dnc-decrypt")
    has_decrypt = os.access(decrypt, os.X_OK)
    os.makedirs(DIR, exist_ok=True)
    for kind, (name, size) in INPUTS.items():
        path = os.path.join(DIR, name)
        if not os.path.exists(path) or os.path.getsize(path) != size:
            subprocess.run([tool("bench/make_input"), kind, str(size), path],
                           check=True)
    print(f"dnc benchmark: {os.cpu_count()} processors, {RUNS} runs, "
          f"medians; files in {DIR}")
    ratios = []
    peak_all = 0.0
    for kind, (name, size) in INPUTS.items():
        src = os.path.join(DIR, name)
        stem = os.path.join(DIR, name.split(".")[0])
        subprocess.run([encrypt, src], check=True, stdout=subprocess.DEVNULL)
        copy = stem + ".copy"
        shutil.copyfile(stem + ".dnc", copy)
        out_size = os.path.getsize(copy)
        commands = {
            "dnc-encrypt": [encrypt, src],
            "base64": ["sh", "-c", f'exec base64 "{src}" > "{stem}.b64"'],
            "cat": ["sh", "-c", f'exec cat "{copy}" > "{stem}.cat"'],
        }
        if has_decrypt:
            commands["dnc-decrypt"] = [decrypt, "-f", "-o", stem + ".back",
                                       stem + ".dnc"]
        for pinned in (False, True):
            where = f"pinned to processor {PIN}" if pinned else "all processors"
            print(f"\n{kind}: {size >> 20} MiB in, {out_size / 2**20:.0f} MiB "
                  f"of cipher text; {where}")
            result = measure(commands, pinned)
            for n, (wall, peak) in result.items():
                print(f"  {n:12s} {wall:7.3f} s  {size / 1e6 / wall:8.1f} MB/s"
                      f"  peak {peak:6.1f} MiB")
                if n.startswith("dnc"):
                    peak_all = max(peak_all, peak)
            enc = result["dnc-encrypt"][0]
            suffix = f"{kind}, {'pinned' if pinned else 'all cores'}"
            ratios.append((f"encrypt / base64 ({suffix})",
                           enc / result["base64"][0]))
            ratios.append((f"encrypt / cat of the output ({suffix})",
                           enc / result["cat"][0]))
            if has_decrypt:
                ratios.append((f"decrypt / encrypt ({suffix})",
                               result["dnc-decrypt"][0] / enc))
        if has_decrypt:
            same = same_bytes(src, stem + ".back")
            print(f"  round trip {'ok' if same else 'DIFFERS'}")
        for suffix in (".copy", ".cat", ".b64", ".back", ".dnc"):
            if os.path.exists(stem + suffix):
                os.remove(stem + suffix)
    print("\nratios of medians:")
    for label, value in ratios:
        print(f"  {label:52s} {value:6.2f}")
    print(f"  peak resident memory of dnc-encrypt / dnc-decrypt: "
          f"{peak_all:.1f} MiB")


if __name__ == "__main__":
    main()
