#!/usr/bin/env python3
"""Times dnc-encrypt and dnc-decrypt against cat and base64 on tmpfs, dnc on
many small files against a loop of dnc-encrypt and against xargs, dnc's
--info and --check against dnc-decrypt, salvage against dnc-decrypt, and the
C interface against the C++ one.

Usage: bench/run.sh [BUILD_DIR] (default: build), after building it.

Makes a 256 MiB English-like text, 64 MiB of random bytes and 64 MiB of UTF-8
text in many scripts under $BENCH_DIR (default /dev/shm/dnc-bench; kept for
later runs), then times each command RUNS times (default 5) after one warm-up,
the commands of a figure in turn, on all processors and pinned to processor 0
(or $PIN) with taskset. Every command writes a new file: its output is removed
before each run, outside the timed part, in a folder of this run's own. Prints
the median wall times, the peak resident memory of the tools, a scaling table
(both tools on the first 1, 2, 4, 8 and all processors, with taskset), the
filter dnc from a file on standard input against dnc-encrypt on one
processor and on all, and the figures with their goals, among them loops of
$SMALL_RUNS (default 2000) runs of each tool and of base64 on a file of
2 KiB. Where dnc is built, it also times dnc on 5000 files of 2 KiB (cut
from the text) against a shell loop of dnc-encrypt and against xargs -P
"$(nproc)" -n 50 dnc, on all processors and pinned to two ($PAIR, default
0,1). Where bench/capi_bench is built, it also times the C interface against
the C++ one on the first 64 MiB of the text, in one process;
where the build has the Python package, bench/python_bench.py times it against
the tools on the text's cipher text.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
RUNS = int(os.environ.get("RUNS", "5"))
PIN = os.environ.get("PIN", "0")
DIR = os.environ.get("BENCH_DIR", "/dev/shm/dnc-bench")
INPUTS = {
    "text": ("text.txt", 256 << 20),
    "random": ("random.bin", 64 << 20),
    "utf8": ("utf8.txt", 64 << 20),
}
KEY = "77"
SMALL = 2048  # bytes of the small file
SMALL_RUNS = int(os.environ.get("SMALL_RUNS", "2000"))  # runs of one loop
PROCESSORS = sorted(os.sched_getaffinity(0))
CPUS = len(PROCESSORS)
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def tool(name, required=True):
    path = os.path.join(BUILD, name)
    if os.access(path, os.X_OK):
        return path
    if required:
        sys.exit(f"bench: {path} is missing; build {BUILD} first")
    return None


class Command:
    """A command to time, and the file it writes (removed before each run),
    or a function that removes what it writes."""

    def __init__(self, name, argv, output, clean=None, status=0, cpus=None):
        self.name, self.argv, self.output = name, argv, output
        self.clean = clean
        self.status = status  # salvage of a damaged file ends with 1
        self.cpus = cpus  # processors of its own, as taskset -c takes them
        self.walls, self.peak = [], 0.0

    def run(self, pinned, scratch):
        """pinned: False, True for processor PIN, or a list of processors."""
        if self.clean:
            self.clean()
        elif os.path.exists(self.output):
            os.remove(self.output)
        if self.clean:
            self.clean()
        argv = self.argv
        if self.cpus is not None:
            argv = ["taskset", "-c", self.cpus] + argv
        elif pinned:
            cpus = pinned if isinstance(pinned, str) else PIN
            argv = ["taskset", "-c", cpus] + argv
        report = os.path.join(scratch, "time.out")
        if TIME:
            # The peak of a child of this process would start at this
            # process's own: /usr/bin/time, a small process, measures it.
            argv = [TIME, "-f", "%M", "-o", report] + argv
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != self.status:
            sys.exit(f"bench: {' '.join(argv)} failed with status {status}")
        if TIME:
            with open(report) as f:
                peak = int(f.read().split()[-1]) / 1024.0
        else:
            peak = usage.ru_maxrss / 1024.0
        return wall, peak

    def median(self):
        return statistics.median(self.walls)


def measure(commands, pinned, scratch):
    """Runs the commands in turn, RUNS times after one warm-up round."""
    for c in commands:
        c.walls, c.peak = [], 0.0
    for round in range(RUNS + 1):
        for c in commands:
            wall, peak = c.run(pinned, scratch)
            if round > 0:
                c.walls.append(wall)
                c.peak = max(c.peak, peak)
    return {c.name: c for c in commands}


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def make_inputs():
    os.makedirs(DIR, exist_ok=True)
    for kind, (name, size) in INPUTS.items():
        path = os.path.join(DIR, name)
        if os.path.exists(path) and os.path.getsize(path) == size:
            continue
        # Another run may make the same file at the same time.
        fd, partial = tempfile.mkstemp(dir=DIR, prefix=name + ".")
        os.close(fd)
        subprocess.run([tool("bench/make_input"), kind, str(size), partial],
                       check=True)
        os.replace(partial, path)


def sh(command):
    return ["sh", "-c", "exec " + command]


def main():
    encrypt, decrypt = tool("dnc-encrypt"), tool("dnc-decrypt")
    dnc = tool("dnc", required=False)
    make_inputs()
    if "." in DIR:
        sys.exit(f"bench: {DIR} has a '.', which would name dnc-encrypt's "
                 "outputs; choose another BENCH_DIR")
    scratch = tempfile.mkdtemp(dir=DIR, prefix="run-")
    try:
        run_all(encrypt, decrypt, dnc, scratch)
    finally:
        shutil.rmtree(scratch)


def capi_figures():
    """The C interface against the C++ one on the same work, in one process
    (bench/capi_bench): (label, C seconds, C++ seconds) for each figure."""
    bench = tool("bench/capi_bench", required=False)
    if not bench:
        return []
    text = os.path.join(DIR, INPUTS["text"][0])
    lines = subprocess.run([bench, text, str(max(RUNS, 5)), str(64 << 20)],
                           check=True, capture_output=True,
                           text=True).stdout.splitlines()
    rows = []
    for line in lines:
        kind, label, c, cxx = line.split("\t")
        if kind == "capi":
            rows.append((label, float(c), float(cxx)))
    return rows


SMALL_FILES, SMALL_SIZE = 5000, 2048
PAIR = os.environ.get("PAIR", "0,1")


def make_small_files(folder):
    """SMALL_FILES files of SMALL_SIZE bytes of the text, named f0000 and on
    (no '.', so that dnc and dnc-encrypt both write fNNNN.dnc), each ending
    in a line feed (a text that ends in a space gets a warning)."""
    os.makedirs(folder)
    with open(os.path.join(DIR, INPUTS["text"][0]), "rb") as f:
        for i in range(SMALL_FILES):
            piece = bytearray(f.read(SMALL_SIZE))
            piece[-1] = ord("\n")
            with open(os.path.join(folder, f"f{i:04d}"), "wb") as out:
                out.write(piece)


def batch_figures(encrypt, dnc, scratch):
    """dnc on many small files against a shell loop of dnc-encrypt and
    against xargs running dnc on 50 files at a time on every processor, on
    all processors and on two: the rows and the figures."""
    folder = os.path.join(scratch, "small")
    make_small_files(folder)
    names = "f[0-9][0-9][0-9][0-9]"

    def clean():
        for name in os.listdir(folder):
            if name.endswith(".dnc"):
                os.remove(os.path.join(folder, name))

    def in_folder(script, *args):
        return ["sh", "-c", f'cd "$0" && {script}', folder, *args]

    def commands():
        return [
            Command("dnc FILES...",
                    in_folder(f'exec "$1" -k {KEY} {names}', dnc), None,
                    clean),
            Command("loop of dnc-encrypt",
                    in_folder(f'for f in {names}; do "$1" "$f" {KEY} '
                              '>/dev/null || exit 1; done', encrypt),
                    None, clean),
            Command("xargs -P nproc dnc",
                    in_folder(f'printf "%s\\n" {names} | '
                              f'xargs -P "$(nproc)" -n 50 "$1" -k {KEY}',
                              dnc),
                    None, clean),
        ]

    rows, figures, peaks = [], {}, {}
    for pinned in (False, PAIR):
        where = f"pinned to processors {PAIR}" if pinned else "all processors"
        cores = "two cores" if pinned else "all cores"
        r = measure(commands(), pinned, scratch)
        rows.append((f"{SMALL_FILES} files of {SMALL_SIZE // 1024} KiB, "
                     f"{where}", r))
        batch = r["dnc FILES..."].median()
        figures[(5, bool(pinned))] = (
            f"dnc FILES / dnc-encrypt loop, 2 KiB files, {cores}",
            batch / r["loop of dnc-encrypt"].median(), 0.2)
        figures[(6, bool(pinned))] = (
            f"dnc FILES / xargs -P nproc -n 50 dnc, {cores}",
            batch / r["xargs -P nproc dnc"].median(), 1.0)
        peaks[f"dnc FILES..., {cores}"] = r["dnc FILES..."].peak
    # The same bytes as dnc-encrypt, file by file.
    clean()
    subprocess.run(commands()[0].argv, check=True)
    mine = {}
    for i in range(0, SMALL_FILES, 25):
        with open(os.path.join(folder, f"f{i:04d}.dnc"), "rb") as f:
            mine[i] = f.read()
    clean()
    for i in mine:
        subprocess.run([encrypt, os.path.join(folder, f"f{i:04d}"), KEY],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, f"f{i:04d}.dnc"), "rb") as f:
            if f.read() != mine[i]:
                sys.exit(f"bench: dnc FILES wrote other bytes than "
                         f"dnc-encrypt for f{i:04d}")
    shutil.rmtree(folder)
    return rows, figures, peaks


def wasm_package():
    """The WebAssembly build's package and Node, where both are there."""
    package = os.path.join(BUILD, "wasm-build", "package")
    node = shutil.which("node")
    if not node or not os.path.exists(os.path.join(package, "dnc.js")):
        return None
    bench = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                         "wasm_bench.mjs")
    return [node, bench, package]


def wasm_memory(text):
    """The module's largest memory for 1 GiB streams in each direction:
    (label, MiB) for each."""
    node = wasm_package()
    if not node:
        return []
    lines = subprocess.run(node + ["memory", text], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    rows = []
    for line in lines:
        direction, memory, size = line.split("\t")
        rows.append((f"WebAssembly memory (MiB), {int(size) / 2**30:.2f} GiB "
                     f"{direction}ed", int(memory) / 2**20))
    return rows


def python_figures(scratch, text, cipher):
    """The Python package against the tools (bench/python_bench.py, with
    the interpreter that the build's extension is for): its rows, or None
    where the build has no extension."""
    try:
        with open(os.path.join(BUILD, "python", "interpreter")) as f:
            python = f.read().strip()
    except OSError:
        return None
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    here = os.path.dirname(os.path.abspath(__file__))
    lines = subprocess.run(
        [python, os.path.join(here, "python_bench.py"), BUILD, scratch, text,
         cipher, KEY, str(RUNS)], check=True, stdout=subprocess.PIPE,
        text=True, env=env).stdout.splitlines()
    rows = {"python": python, "time": {}}
    for line in lines:
        kind, *fields = line.split("\t")
        if kind == "time":
            rows["time"][fields[0]] = (float(fields[1]), float(fields[2]))
        elif kind == "threads":
            rows["threads"] = (int(fields[0]), float(fields[1]),
                               float(fields[2]))
    return rows


def print_python(py):
    """The Python package's rows and figures."""
    t = py["time"]
    print(f"\nthe Python package ({py['python']}), the text's cipher text, "
          "all processors:")
    for name, (wall, peak) in t.items():
        memory = f"  peak {peak:6.1f} MiB" if peak else ""
        print(f"  {name:24s} {wall:7.3f} s{memory}")
    processors, one, four = py["threads"]
    print(f"  4 files of 32 MiB of text, threads=1 each: one thread "
          f"{one:.3f} s, four threads {four:.3f} s ({processors} processors)")
    print(f"\n{'figures of the Python package (ratios of medians)':54s} "
          "measured  goal")
    tool = t["dnc-decrypt -o"][0]
    for label, value, goal in (
            ("dnc.decrypt(data) / dnc-decrypt -o, all cores",
             t["dnc.decrypt(data)"][0] / tool, 1.15),
            ("dnc.encrypt(data) / dnc-encrypt, all cores",
             t["dnc.encrypt(data)"][0] / t["dnc-encrypt"][0], 1.15),
            ("dnc.open().read(1 MiB) / dnc-decrypt -o, all cores",
             t["dnc.open().read(1 MiB)"][0] / tool, 1.3)):
        print(f"  {label:52s} {value:6.3f}   <= {goal:<4}"
              f" {'met' if value <= goal else 'MISSED'}")
    peak = t["dnc.open().read(1 MiB)"][1]
    if peak:
        print(f"  {'peak resident memory (MiB) of dnc.open() reading':52s}"
              f" {peak:6.1f}    < 100   {'met' if peak < 100 else 'MISSED'}")
    speedup = one / four
    label = f"files a second, 4 threads / 1 ({processors} processors)"
    if processors >= 4:
        print(f"  {label:52s} {speedup:6.3f}   >= 3.0  "
              f"{'met' if speedup >= 3 else 'MISSED'}")
    else:
        print(f"  {label:52s} {speedup:6.3f}   >= 3.0  n/a: fewer than 4 "
              "processors")


def flood_figures(decrypt, scratch):
    """Salvage of a small valid file followed by 10 MB of spaces, or by 10^7
    blank lines: the median wall time and the lines on standard error."""
    text = os.path.join(scratch, "flood.txt")
    if os.path.exists(os.path.join(scratch, "flood.dnc")):
        os.remove(os.path.join(scratch, "flood.dnc"))
    with open(text, "w") as f:
        f.write("A few lines of text, then what an editor or a copy added.\n"
                * 100)
    subprocess.run([tool("dnc-encrypt"), text, KEY], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(scratch, "flood.dnc"), "rb") as f:
        cipher = f.read()
    figures = []
    for label, tail in (("salvage: valid file and 10 MB of spaces", b" "),
                        ("salvage: valid file and 10^7 blank lines", b"\n")):
        damaged = os.path.join(scratch, "flooded.dnc")
        with open(damaged, "wb") as f:
            f.write(cipher + tail * (10 ** 7))
        walls, lines = [], 0
        back = os.path.join(scratch, "flooded.txt")
        for _ in range(RUNS):
            if os.path.exists(back):
                os.remove(back)
            start = time.perf_counter()
            done = subprocess.run([decrypt, "--salvage", "-o", back, damaged],
                                  stderr=subprocess.PIPE)
            walls.append(time.perf_counter() - start)
            lines = done.stderr.count(b"\n")
            if done.returncode != 1 or not same_bytes(text, back):
                sys.exit(f"bench: salvage of {label} failed: "
                         f"{done.stderr[-300:].decode(errors='replace')}")
        figures.append((label, statistics.median(walls), lines))
    return figures


def small_figures(encrypt, decrypt, dnc, scratch):
    """Loops of SMALL_RUNS runs, each on a file of its own that it writes new:
    dnc-encrypt and base64 of a small text, dnc-decrypt of its cipher text,
    dnc --version, in turn. Returns the figure of dnc-encrypt against base64
    and each loop's median."""
    folder = os.path.join(scratch, "small")
    os.makedirs(folder)
    text = os.path.join(DIR, "text.txt")
    with open(text, "rb") as f:
        head = f.read(SMALL)
    head = head[:head.rindex(b"\n") + 1]  # whole lines, no space at the end
    first = os.path.join(folder, "s0.txt")
    with open(first, "wb") as f:
        f.write(head)
    subprocess.run([encrypt, first, KEY], check=True,
                   stdout=subprocess.DEVNULL)
    for i in range(1, SMALL_RUNS):
        os.link(first, os.path.join(folder, f"s{i}.txt"))
        os.link(os.path.join(folder, "s0.dnc"),
                os.path.join(folder, f"s{i}.in.dnc"))
    os.rename(os.path.join(folder, "s0.dnc"), os.path.join(folder, "s0.in.dnc"))

    def clean(ending):
        def remove():
            for name in os.listdir(folder):
                if name.endswith(ending) and not name.endswith(".in.dnc"):
                    os.remove(os.path.join(folder, name))
        return remove

    def loop(body):
        return ["sh", "-c", f'cd "{folder}" && i=0; while [ $i -lt '
                f'{SMALL_RUNS} ]; do {body}; i=$((i+1)); done']

    cmds = [Command("dnc-encrypt", loop(f'"{encrypt}" s$i.txt {KEY} '
                                        '>/dev/null'), "", clean(".dnc")),
            Command("base64", loop('base64 s$i.txt > s$i.b64'), "",
                    clean(".b64")),
            Command("dnc-decrypt -o",
                    loop(f'"{decrypt}" -o s$i.back s$i.in.dnc'), "",
                    clean(".back"))]
    if dnc:
        cmds.append(Command("dnc --version",
                            loop(f'"{dnc}" --version >/dev/null'), ""))
    r = measure(cmds, False, scratch)
    with open(os.path.join(folder, f"s{SMALL_RUNS - 1}.back"), "rb") as f:
        if f.read() != head:
            sys.exit("bench: the small file did not come back")
    figure = (f"dnc-encrypt / base64, {SMALL_RUNS} runs on {len(head)} bytes",
              r["dnc-encrypt"].median() / r["base64"].median(), 1.3)
    return figure, [(c.name, c.median()) for c in r.values()]


def run_all(encrypt, decrypt, dnc, scratch):
    print(f"dnc benchmark: {os.cpu_count()} processors, {RUNS} runs, medians;"
          f" load average {os.getloadavg()[0]:.1f} at the start; {DIR}")
    # The inputs linked into this run's folder, so that dnc-encrypt writes
    # its output there.
    src, dnc_of = {}, {}
    for kind, (name, _) in INPUTS.items():
        src[kind] = os.path.join(scratch, name)
        try:
            os.link(os.path.join(DIR, name), src[kind])
        except OSError:
            shutil.copyfile(os.path.join(DIR, name), src[kind])
        dnc_of[kind] = os.path.join(scratch, name.split(".")[0] + ".dnc")
    ref = {}
    for kind in INPUTS:
        subprocess.run([encrypt, src[kind], KEY], check=True,
                       stdout=subprocess.DEVNULL)
        ref[kind] = dnc_of[kind] + ".ref"
        os.replace(dnc_of[kind], ref[kind])

    def out(name):
        return os.path.join(scratch, name)

    def encrypt_cmd(kind):
        return Command("dnc-encrypt", [encrypt, src[kind], KEY], dnc_of[kind])

    def decrypt_cmd(kind):
        return Command("dnc-decrypt -o",
                       [decrypt, "-o", out("back"), ref[kind]], out("back"))

    def cat_cmd(kind):
        return Command("cat", sh(f'cat "{ref[kind]}" > "{out("cat")}"'),
                       out("cat"))

    peaks = {}
    figures = {}
    wasm_speed = []
    rows = []
    for pinned in (False, True):
        where = f"pinned to processor {PIN}" if pinned else "all processors"
        cores = "one core" if pinned else "all cores"
        cmds = [encrypt_cmd("text"), decrypt_cmd("text"), cat_cmd("text")]
        node = wasm_package()
        if pinned and node:
            # The package's streams in Node, in turn with the tools.
            cmds += [Command("wasm decrypt", node + ["decrypt", ref["text"],
                                                     out("wasm-back")],
                             out("wasm-back")),
                     Command("wasm encrypt", node + ["encrypt", src["text"],
                                                     out("wasm.dnc"), KEY],
                             out("wasm.dnc"))]
        r = measure(cmds, pinned, scratch)
        rows.append((f"text, {where}", "text", r))
        if not same_bytes(src["text"], out("back")):
            sys.exit("bench: the text did not come back")
        cat = r["cat"].median()
        figures[(0, pinned)] = (f"dnc-encrypt / cat of its output, {cores}",
                                r["dnc-encrypt"].median() / cat,
                                1.15 if pinned else 0.7)
        figures[(1, pinned)] = (f"dnc-decrypt -o / cat of its input, {cores}",
                                r["dnc-decrypt -o"].median() / cat,
                                1.4 if pinned else 0.4)
        for c in (r["dnc-encrypt"], r["dnc-decrypt -o"]):
            peaks[f"{c.name}, text, {cores}"] = c.peak
        if "wasm decrypt" in r:
            if not same_bytes(src["text"], out("wasm-back")):
                sys.exit("bench: the WebAssembly build did not give the text back")
            if not same_bytes(ref["text"], out("wasm.dnc")):
                sys.exit("bench: the WebAssembly build wrote other bytes than "
                         "dnc-encrypt")
            for name, tool in (("wasm decrypt", "dnc-decrypt -o"),
                               ("wasm encrypt", "dnc-encrypt")):
                wasm_speed.append(
                    (f"{name} speed / {tool}, one core",
                     r[tool].median() / r[name].median()))
    cmds = [encrypt_cmd("random"),
            Command("base64", sh(f'base64 "{src["random"]}" > "{out("b64")}"'),
                    out("b64")),
            decrypt_cmd("random")]
    r = measure(cmds, False, scratch)
    rows.append(("random bytes, all processors", "random", r))
    figures[(2, False)] = ("dnc-encrypt / base64, random bytes, all cores",
                           r["dnc-encrypt"].median() / r["base64"].median(),
                           0.6)
    for c in (r["dnc-encrypt"], r["dnc-decrypt -o"]):
        peaks[f"{c.name}, random bytes"] = c.peak
    cmds = [encrypt_cmd("utf8"), decrypt_cmd("utf8")]
    r = measure(cmds, False, scratch)
    rows.append(("UTF-8 text in many scripts, all processors", "utf8", r))
    for c in cmds:
        peaks[f"{c.name}, UTF-8 text"] = c.peak
    pipe = None
    if dnc:
        cmds = [encrypt_cmd("text"),
                Command("cat | dnc -k",
                        sh(f'cat "{src["text"]}" | "{dnc}" -k {KEY} > '
                           f'"{out("pipe.dnc")}"'), out("pipe.dnc"))]
        r = measure(cmds, False, scratch)
        rows.append(("text through a pipe, all processors", "text", r))
        pipe = r["cat | dnc -k"].median() / r["dnc-encrypt"].median()
        peaks["cat | dnc -k, text"] = r["cat | dnc -k"].peak
        if not same_bytes(ref["text"], out("pipe.dnc")):
            sys.exit("bench: dnc -k wrote other bytes than dnc-encrypt")

    scaling = []
    counts = sorted({c for c in (1, 2, 4, 8) if c <= CPUS} | {CPUS})
    for name, make in (("dnc-encrypt", encrypt_cmd), ("dnc-decrypt -o",
                                                      decrypt_cmd)):
        cmds = []
        for n in counts:
            c = make("text")
            c.name = f"{name} on {n}"
            c.cpus = ",".join(str(p) for p in PROCESSORS[:n])
            cmds.append(c)
        r = measure(cmds, False, scratch)
        one = r[f"{name} on 1"].median()
        for n in counts:
            scaling.append((name, n, r[f"{name} on {n}"].median(),
                            one / r[f"{name} on {n}"].median()))
    filters = []
    if dnc:
        for pinned in (True, False):
            cmds = [encrypt_cmd("text"),
                    Command("dnc -k < text", sh(f'"{dnc}" -k {KEY} < '
                                                f'"{src["text"]}" > '
                                                f'"{out("filter.dnc")}"'),
                            out("filter.dnc"))]
            r = measure(cmds, pinned, scratch)
            filters.append(("one core" if pinned else "all cores",
                            r["dnc -k < text"].median() /
                            r["dnc-encrypt"].median()))
            if not same_bytes(ref["text"], out("filter.dnc")):
                sys.exit("bench: dnc -k wrote other bytes than dnc-encrypt")
    # Salvage: the text's cipher text re-wrapped at 76 columns (fold -w 76)
    # against the undamaged file, and files that would flood the reports.
    folded = out("folded.dnc")
    with open(folded, "wb") as f:
        subprocess.run(["fold", "-w", "76", ref["text"]], stdout=f, check=True)
    cmds = [decrypt_cmd("text"),
            Command("--salvage, re-wrapped",
                    [decrypt, "--salvage", "-o", out("folded"), folded],
                    out("folded"), status=1),
            Command("--salvage, undamaged",
                    [decrypt, "--salvage", "-o", out("salvaged"), ref["text"]],
                    out("salvaged"))]
    r = measure(cmds, False, scratch)
    rows.append(("salvage of the text, all processors", "text", r))
    for name in ("folded", "salvaged"):
        if not same_bytes(src["text"], out(name)):
            sys.exit(f"bench: salvage gave other bytes than the text ({name})")
    decrypt_time = r["dnc-decrypt -o"].median()
    figures[(3, False)] = ("salvage of fold -w 76 / dnc-decrypt -o, all cores",
                           r["--salvage, re-wrapped"].median() / decrypt_time,
                           2.0)
    figures[(4, False)] = ("salvage undamaged / dnc-decrypt -o, all cores",
                           r["--salvage, undamaged"].median() / decrypt_time,
                           1.1)
    peaks["dnc-decrypt --salvage, re-wrapped text"] = \
        r["--salvage, re-wrapped"].peak
    flood = flood_figures(decrypt, scratch)
    if dnc:
        # Reading without writing: no slower than decrypting.
        cmds = [decrypt_cmd("text"),
                Command("dnc --info", [dnc, "--info", ref["text"]],
                        out("info")),
                Command("dnc --check", [dnc, "--check", ref["text"]],
                        out("check"))]
        r = measure(cmds, False, scratch)
        rows.append(("cipher text of the text, all processors", "text", r))
        for i, name in ((7, "dnc --info"), (8, "dnc --check")):
            figures[(i, False)] = (f"{name} / dnc-decrypt -o, all cores",
                                   r[name].median() /
                                   r["dnc-decrypt -o"].median(), 1.0)
    small = small_figures(encrypt, decrypt, dnc, scratch)
    figures[(9, False)] = small[0]

    capi = capi_figures()
    batch_rows = []
    if dnc:
        batch_rows, batch_figs, batch_peaks = batch_figures(encrypt, dnc,
                                                            scratch)
        figures.update(batch_figs)
    wasm = wasm_memory(src["text"])
    py = python_figures(scratch, src["text"], ref["text"])

    for label, kind, r in rows:
        size = INPUTS[kind][1]
        print(f"\n{label}:")
        for c in r.values():
            print(f"  {c.name:16s} {c.median():7.3f} s  "
                  f"{size / 1e6 / c.median():7.1f} MB/s of input"
                  f"  peak {c.peak:6.1f} MiB")
    for label, r in batch_rows:
        print(f"\n{label}:")
        for c in r.values():
            print(f"  {c.name:20s} {c.median():7.3f} s  "
                  f"{SMALL_FILES / c.median():8.0f} files/s"
                  f"  peak {c.peak:6.1f} MiB")
    if capi:
        print("\nthe C interface and the C++ one, 64 MiB of the text:")
        for label, c, cxx in capi:
            print(f"  {label:44s} C {c:6.3f} s  C++ {cxx:6.3f} s")
    print(f"\ncipher text of the text: {os.path.getsize(ref['text']) / 1e6:.0f}"
          f" MB; load average {os.getloadavg()[0]:.1f} at the end")
    print(f"\na loop of {SMALL_RUNS} runs on a file of about {SMALL} bytes, "
          "all processors:")
    for label, seconds in small[1]:
        print(f"  {label:44s} {seconds:7.3f} s  "
              f"{seconds / SMALL_RUNS * 1e3:6.3f} ms a run")
    if scaling:
        print("\nscaling, text, on the first N processors (taskset):")
        for name, n, wall, speedup in scaling:
            print(f"  {name:16s} on {n:2d}  {wall:7.3f} s  speed-up {speedup:5.2f}")
    print(f"\n{'figures (ratios of medians)':54s} measured  goal")
    for _, (label, value, goal) in sorted(figures.items()):
        verdict = "met" if value <= goal else "MISSED"
        print(f"  {label:52s} {value:6.3f}   <= {goal:<4}  {verdict}")
    for label, seconds, lines in flood:
        verdict = "met" if seconds < 1 and lines <= 5 else "MISSED"
        print(f"  {label:52s} {seconds:6.3f} s < 1, {lines} lines {verdict}")
    for label, value in wasm_speed:
        verdict = "met" if value >= 1 / 3 else "MISSED"
        print(f"  {label:52s} {value:6.3f}   >= 0.33 {verdict}")
    peak = max(peaks.values())
    worst = max(peaks, key=peaks.get)
    print(f"  {'peak resident memory (MiB), any input':52s} {peak:6.1f}    < 64"
          f"    {'met' if peak < 64 else 'MISSED'} ({worst})")
    goals = {("dnc-encrypt", 2): 1.6, ("dnc-decrypt -o", 2): 1.6,
             ("dnc-decrypt -o", 8): 4.5}
    eight = {name: s for name, n, _, s in scaling if n == 8}
    for name, n, _, speedup in scaling:
        if (name, n) in goals:
            goal = goals[(name, n)]
            print(f"  {name + f' speed-up on {n} processors':52s}"
                  f" {speedup:6.3f}   >= {goal:.1f}  "
                  f"{'met' if speedup >= goal else 'MISSED'}")
        elif n == CPUS and n > 8 and name in eight:
            print(f"  {name + f' speed-up on {n} / on 8':52s}"
                  f" {speedup / eight[name]:6.3f}   >= 1.0  "
                  f"{'met' if speedup >= eight[name] else 'MISSED'}")
    for cores, ratio in filters:
        print(f"  {'dnc -k < text / dnc-encrypt text, ' + cores:52s}"
              f" {ratio:6.3f}   <= 1.1  {'met' if ratio <= 1.1 else 'MISSED'}")
    if pipe is not None:
        verdict = "met" if pipe <= 1.3 else "MISSED"
        print(f"  {'cat text | dnc -k / dnc-encrypt text, all cores':52s}"
              f" {pipe:6.3f}   <= 1.3  {verdict}")
    for label, c, cxx in capi:
        name = "C interface / C++: " + label.split(",")[0]
        ratio = c / cxx
        print(f"  {name:52s} {ratio:6.3f}   <= 1.03 "
              f"{' met' if ratio <= 1.03 else ' MISSED'}")
    if batch_rows:
        batchPeak = max(batch_peaks.values())
        print(f"  {'peak resident memory (MiB) of dnc FILES':52s}"
              f" {batchPeak:6.1f}    < 64    "
              f"{'met' if batchPeak < 64 else 'MISSED'}")
    for label, mib in wasm:
        print(f"  {label:52s} {mib:6.1f}    < 64    "
              f"{'met' if mib < 64 else 'MISSED'}")
    if dnc:
        pipePeak = max(v for k, v in peaks.items() if k.startswith("cat | dnc"))
        print(f"  {'peak resident memory (MiB) of dnc in a pipe':52s}"
              f" {pipePeak:6.1f}    < 64    "
              f"{'met' if pipePeak < 64 else 'MISSED'}")
    if py:
        print_python(py)
    else:
        print("\nthe Python package: not built (no Python headers); no "
              "figures")


if __name__ == "__main__":
    main()
