#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""charshift-cluster on this machine (its default, without a scheduler)
against the xargs -P recipe of docs/many-files.md that writes to a parallel
tree, and against charshift's own per-file mode when the charshift built has
it.

    /usr/bin/python3 bench/cluster.py [--build build/release] [--corpus DIR] [--rounds N] [--only small|large]

Two trees of Shift_JIS text (bench/corpus.py's Japanese prose), written once
into DIR (default build/bench-cluster) and reused:

    small/notes   2,000 files of 1-50 KB in 40 folders (a few names with a
                  blank or an accented letter)
    large/notes   10 files of 50 MB

Each round converts each tree to UTF-8 both ways, in alternating order, into
fresh output folders (the outputs of both removed and synced before each
run, untimed):

    recipe   one charshift per file under xargs -P, writing to a parallel
             tree (RECIPE: the recipe docs/many-files.md gave before
             charshift converted many files in one process)
    ours     charshift-cluster notes out -- -f Shift_JIS -x ""
    per-file find notes -type f -print0 | charshift -f Shift_JIS -x ""
             --files0-from - --output-dir per-file-out (when available)

all with the built charshift first on the PATH. The whole command is timed,
its start and end included. The outputs are compared file
by file once, after two untimed runs before the rounds. Prints each run, the median of the paired ratios
(ours / recipe) per tree, and the load average before and after each run.
Then, per tree, files per second and MB per second of both, and the paired
ratios of CPU time (user and system, of every process each command ran),
which other work on the machine disturbs less than wall time. First of all,
the fixed start of a run: the CPU time of the program's process from its
start to its first task (Python's start, the imports, the lock, the listing,
the check of charshift), and of the two charshift processes of the check
(--only overhead measures only that).
Not part of `make test`: it measures, and the machine's load moves it.
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import corpus  # noqa: E402

SMALL_FILES = 2000
SMALL_BYTES = (1000, 50000)
LARGE_FILES = 10
LARGE_BYTES = 50 * 1000 * 1000
SEED = 20261216
TARGETS = {"small": 0.3, "large": 1.1}
START_TARGET = 0.1
OUTPUTS = {"recipe": "utf8", "ours": "cluster-out", "per-file": "per-file-out"}


# The recipe docs/many-files.md gave for a parallel tree before charshift
# converted many files in one process (it now gives that mode): one charshift
# per file under xargs -P.
RECIPE = """find notes -type f -name '*.txt' -print0 |
  CHARSHIFT_THREADS=1 xargs -0 -P "$(nproc)" -n 1 sh -c '
    mkdir -p "utf8/${1%/*}" &&
      charshift -f Shift_JIS -x "" -o "utf8/$1" "$1" || { printf "%s: not converted\\n" "$1" >&2; exit 1; }
  ' sh
"""


def line_ends(data):
    """The offsets just after each LF of data."""
    ends, at = [], data.find(b"\n")
    while at >= 0:
        ends.append(at + 1)
        at = data.find(b"\n", at + 1)
    return ends


def cut(data, ends, start, size):
    """size bytes or a little more of data from the line end at or after
    start, ending at a line end (wrapping around to the beginning)."""
    import bisect

    first = ends[bisect.bisect_left(ends, start) % len(ends)]
    out = data[first:first + size]
    while len(out) < size:
        out += data[:size - len(out)]
    tail = out.rfind(b"\n")
    return out[:tail + 1] if tail >= 0 else out


def write_trees(directory):
    stamp = os.path.join(directory, "trees.stamp")
    wanted = "trees v1 seed %d %d small %d large\n" % (SEED, SMALL_FILES, LARGE_FILES)
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    os.makedirs(directory, exist_ok=True)
    corpus.write_corpus(directory, "sjis", 60, [("sjis.txt", "shift_jis")], corpus.japanese_vocabulary, 3)
    with open(os.path.join(directory, "sjis.txt"), "rb") as stream:
        data = stream.read()
    ends = line_ends(data)
    rng = random.Random(SEED)
    for tree in ("small", "large"):
        shutil.rmtree(os.path.join(directory, tree), ignore_errors=True)
    for i in range(SMALL_FILES):
        folder = os.path.join(directory, "small", "notes", "part %02d" % (i % 20) if i % 7 == 0 else "part%02d" % (i % 20),
                              "é%d" % (i % 2))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(*SMALL_BYTES)
        with open(os.path.join(folder, "note %04d.txt" % i if i % 11 == 0 else "note%04d.txt" % i), "wb") as stream:
            stream.write(cut(data, ends, rng.randrange(len(data)), size))
    os.makedirs(os.path.join(directory, "large", "notes"), exist_ok=True)
    for i in range(LARGE_FILES):
        with open(os.path.join(directory, "large", "notes", "big%02d.txt" % i), "wb") as stream:
            stream.write(cut(data, ends, i * len(data) // LARGE_FILES, LARGE_BYTES))
    with open(stamp, "w") as stream:
        stream.write(wanted)


def tree_size(root):
    files = size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(folder, name))
    return files, size


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def timed(command, cwd, env, keep=None):
    # Both commands' outputs go before each run, not only this one's: how
    # fast the kernel copies a write into the page cache depends on the
    # memory freed just before (on this virtual machine the system time of
    # the same 500 MB of writes went from 0.3 to 0.9 s with it), and removing
    # only a command's own earlier output gave each command its own pattern.
    for name in OUTPUTS.values():
        if name != keep:
            shutil.rmtree(os.path.join(cwd, name), ignore_errors=True)
    subprocess.run(["sync"], check=True)
    before = load()
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    run = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if run.returncode != 0:
        raise SystemExit("%s failed (%d):\n%s" % (command[0], run.returncode, run.stderr.decode()))
    cpu = after.ru_utime + after.ru_stime - usage.ru_utime - usage.ru_stime
    return seconds, cpu, before, load()


def same_trees(left, right):
    for folder, _, names in os.walk(left):
        for name in names:
            path = os.path.join(folder, name)
            other = os.path.join(right, os.path.relpath(path, left))
            with open(path, "rb") as a, open(other, "rb") as b:
                if a.read() != b.read():
                    raise SystemExit("outputs differ: %s" % path)
    count = sum(len(names) for _, _, names in os.walk(left))
    ours = sum(len(names) for folder, _, names in os.walk(right)
               if os.path.relpath(folder, right).split(os.sep)[0] != ".charshift-cluster")
    if count != ours:
        raise SystemExit("%d outputs against %d" % (count, ours))
    return count


# Runs the program as its launcher does (its compiled modules kept in the
# user's cache), and at its first task prints the
# CPU time of this process since it started and of its children so far.
FIRST_TASK = """
import concurrent.futures, os, sys, time
sys.path.insert(0, sys.argv[1])
cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
sys.pycache_prefix = os.path.join(cache, "charshift-cluster", "bytecode")
def first_task(self, *arguments, **keywords):
    children = os.times()
    sys.stdout.write("%f %f\\n" % (time.process_time(), children.children_user + children.children_system))
    sys.stdout.flush()
    os._exit(0)
concurrent.futures.ThreadPoolExecutor.submit = first_task
from charshift_cluster.main import main
main(["charshift-cluster"] + sys.argv[2:])
"""


def fixed_start(corpus, env, runs=15):
    """Medians of the program's CPU time up to its first task, and of its
    children's (charshift checked), on a tree of one file."""
    folder = os.path.join(corpus, "start")
    os.makedirs(os.path.join(folder, "notes"), exist_ok=True)
    with open(os.path.join(folder, "notes", "one.txt"), "wb") as stream:
        stream.write(b"one\n")
    own, children = [], []
    for _ in range(runs):
        shutil.rmtree(os.path.join(folder, "out"), ignore_errors=True)
        run = subprocess.run(["/usr/bin/python3", "-c", FIRST_TASK, os.path.join(ROOT, "cluster"), "notes", "out",
                              "--", "-f", "Shift_JIS", "-x", ""], cwd=folder, env=env, capture_output=True,
                             check=True)
        first, second = run.stdout.split()
        own.append(float(first))
        children.append(float(second))
    return statistics.median(own), statistics.median(children)


def per_file_mode(env):
    """Whether the charshift on env's PATH converts files on their own into a
    folder (--output-dir, --files0-from)."""
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run(["charshift", "--files0-from", "-", "--output-dir", os.path.join(folder, "out")],
                             input=b"", env=env, capture_output=True)
    return run.returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--corpus", default=os.path.join(ROOT, "build", "bench-cluster"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["small", "large", "overhead"])
    args = parser.parse_args()

    charshift_dir = os.path.join(os.path.abspath(args.build), "charshift")
    env = dict(os.environ, PATH=charshift_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"), LC_ALL="C.UTF-8")
    write_trees(args.corpus)
    shell = RECIPE
    program = os.path.join(ROOT, "cluster", "charshift-cluster")
    commands = {
        "recipe": ["sh", "-c", shell],
        "ours": ["/usr/bin/python3", program, "notes", "cluster-out", "--", "-f", "Shift_JIS", "-x", ""],
        "per-file": ["sh", "-c", 'find notes -type f -print0 | charshift -f Shift_JIS -x "" --files0-from - '
                                 '--output-dir per-file-out'],
    }
    names = ["recipe", "ours"] + (["per-file"] if per_file_mode(env) else [])
    print("machine: %d CPUs, %s; charshift's per-file mode: %s" %
          (os.cpu_count(), os.uname().release, "yes" if "per-file" in names else "not in this charshift"))
    if args.only in (None, "overhead"):
        before = load()
        own, children = fixed_start(args.corpus, env)
        print("fixed start, to the first task: CPU %.3f s (target at most %.1f), the check's charshift %.3f s  "
              "load %s -> %s\n" % (own, START_TARGET, children, before, load()), flush=True)
    for tree in [] if args.only == "overhead" else ["small", "large"] if args.only is None else [args.only]:
        cwd = os.path.join(args.corpus, tree)
        ratios = {name: [] for name in names[1:]}
        cpu_ratios = {name: [] for name in names[1:]}
        rates = []
        # The outputs are compared once, in runs of their own: each timed run
        # removes every command's outputs first.
        timed(commands["recipe"], cwd, env)
        for name in names[1:]:
            timed(commands[name], cwd, env, keep=OUTPUTS["recipe"])
            files = same_trees(os.path.join(cwd, OUTPUTS["recipe"], "notes"),
                               os.path.join(cwd, OUTPUTS[name], "notes" if name == "per-file" else ""))
            print("%s: %d outputs, the same bytes from the recipe and %s" % (tree, files, name))
        for round_ in range(args.rounds):
            # Each command in turn first, middle and last.
            order = names[round_ % len(names):] + names[:round_ % len(names)]
            times, cpus = {}, {}
            for name in order:
                times[name], cpus[name], before, after = timed(commands[name], cwd, env)
                print("%s round %d %-8s %7.2f s  CPU %6.2f s  load %s -> %s" %
                      (tree, round_ + 1, name, times[name], cpus[name], before, after), flush=True)
            for name in names[1:]:
                ratios[name].append(times[name] / times["recipe"])
                cpu_ratios[name].append(cpus[name] / cpus["recipe"])
            rates += [(name, times[name]) for name in order]
        files, size = tree_size(os.path.join(cwd, "notes"))
        for name in names:
            seconds = statistics.median(t for n, t in rates if n == name)
            print("%s %-8s median %.2f s: %.0f files/s, %.1f MB/s" % (tree, name, seconds, files / seconds,
                                                                      size / seconds / 1e6))
        for name in names[1:]:
            print("%s: %s / recipe: ratios %s, median %.2f%s; CPU time ratios %s, median %.2f" %
                  (tree, name, " ".join("%.2f" % r for r in ratios[name]), statistics.median(ratios[name]),
                   " (target at most %.1f)" % TARGETS[tree] if name == "ours" else "",
                   " ".join("%.2f" % r for r in cpu_ratios[name]), statistics.median(cpu_ratios[name])), flush=True)
        print()
        for name in OUTPUTS.values():
            shutil.rmtree(os.path.join(cwd, name), ignore_errors=True)


if __name__ == "__main__":
    main()
