#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""charshift-cluster on its local cluster against the xargs -P recipe of
docs/many-files.md that writes to a parallel tree, on this machine.

    /usr/bin/python3 bench/cluster.py [--build build/release] [--corpus DIR] [--rounds N] [--only small|large]

Two trees of Shift_JIS text (bench/corpus.py's Japanese prose), written once
into DIR (default build/bench-cluster) and reused:

    small/notes   2,000 files of 1-50 KB in 40 folders (a few names with a
                  blank or an accented letter)
    large/notes   10 files of 50 MB

Each round converts each tree to UTF-8 both ways, in alternating order, into
fresh output folders (the outputs of both removed and synced before each
run, untimed):

    recipe   the shell block under "### To a parallel tree" in
             docs/many-files.md, taken from the page, with -f Shift_JIS -x ""
    ours     charshift-cluster notes out -- -f Shift_JIS -x ""

both with the built charshift first on the PATH. The whole command is timed,
the local cluster's start and stop included. The outputs are compared file
by file once, after two untimed runs before the rounds. Prints each run, the median of the paired ratios
(ours / recipe) per tree, and the load average before and after each run.
Then, per tree, files per second and MB per second of both, and the paired
ratios of CPU time (user and system, of every process each command ran),
which other work on the machine disturbs less than wall time. First of all,
the cost of one empty Dask task and of a run on an empty tree (--only
overhead measures only those).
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
TARGETS = {"small": 1.5, "large": 1.2}
OUTPUTS = {"recipe": "utf8", "ours": "cluster-out"}


def recipe():
    """The shell block of docs/many-files.md under "### To a parallel tree"."""
    with open(os.path.join(ROOT, "docs", "many-files.md"), encoding="utf-8") as stream:
        page = stream.read()
    at = page.index("\n### To a parallel tree\n")
    start = page.index("```sh\n", at) + len("```sh\n")
    return page[start:page.index("```", start)]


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
    ours = sum(len([n for n in names if not n.startswith(".charshift-cluster")]) for _, _, names in os.walk(right))
    if count != ours:
        raise SystemExit("%d outputs against %d" % (count, ours))
    return count


def noop(i):
    return i


def task_overhead(tasks=2000):
    """Seconds per empty task, submitted at once and gathered, on a local
    cluster made as charshift-cluster makes it (threads in this process) and
    on a dask-scheduler and a dask-worker of two threads talking TCP on the
    loopback."""
    import tempfile

    from distributed import Client, LocalCluster

    cpus = len(os.sched_getaffinity(0))
    found = {}
    with LocalCluster(n_workers=1, threads_per_worker=cpus, processes=False, dashboard_address=None,
                      scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}) as cluster, Client(cluster) as client:
        client.gather(client.map(noop, range(100), pure=False))
        start = time.monotonic()
        client.gather(client.map(noop, range(tasks), pure=False))
        found["in-process"] = (time.monotonic() - start) / tasks
    with tempfile.TemporaryDirectory() as folder:
        scheduler_file = os.path.join(folder, "scheduler.json")
        processes = [subprocess.Popen(["/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                       "--scheduler-file", scheduler_file], cwd=folder, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)]
        try:
            while not os.path.exists(scheduler_file) or os.path.getsize(scheduler_file) == 0:
                time.sleep(0.1)
            time.sleep(0.1)
            with open(scheduler_file) as stream:
                import json

                address = json.load(stream)["address"]
            processes.append(subprocess.Popen(["/usr/bin/dask-worker", address, "--host", "127.0.0.1", "--nthreads",
                                               str(cpus), "--no-nanny", "--no-dashboard"], cwd=folder,
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            with Client(address) as client:
                client.wait_for_workers(1, timeout=60)
                client.gather(client.map(noop, range(100), pure=False))
                start = time.monotonic()
                client.gather(client.map(noop, range(tasks), pure=False))
                found["tcp"] = (time.monotonic() - start) / tasks
        finally:
            for process in reversed(processes):
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
    return found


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
    shell = recipe()
    program = os.path.join(ROOT, "cluster", "charshift-cluster")
    commands = {
        "recipe": ["sh", "-c", shell],
        "ours": ["/usr/bin/python3", program, "notes", "cluster-out", "--", "-f", "Shift_JIS", "-x", ""],
    }
    print("machine: %d CPUs, %s" % (os.cpu_count(), os.uname().release))
    if args.only in (None, "overhead"):
        before = load()
        overhead = task_overhead()
        print("per empty task: %s  load %s -> %s" %
              (", ".join("%s %.2f ms" % (name, seconds * 1000) for name, seconds in overhead.items()), before, load()),
              flush=True)
        # The fixed cost of a run: Python, Dask's import, the local cluster's
        # start and stop, the check of its worker.
        empty = os.path.join(args.corpus, "empty")
        os.makedirs(os.path.join(empty, "notes"), exist_ok=True)
        runs = [timed(commands["ours"], empty, env) for _ in range(5)]
        print("a run on an empty tree: median %.2f s, CPU %.2f s\n" %
              (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)), flush=True)
    for tree in [] if args.only == "overhead" else ["small", "large"] if args.only is None else [args.only]:
        cwd = os.path.join(args.corpus, tree)
        ratios, cpu_ratios = [], []
        rates = {}
        # The outputs are compared once, in two runs of their own: each timed
        # run removes both commands' outputs first.
        timed(commands["recipe"], cwd, env)
        timed(commands["ours"], cwd, env, keep=OUTPUTS["recipe"])
        files = same_trees(os.path.join(cwd, OUTPUTS["recipe"], "notes"), os.path.join(cwd, OUTPUTS["ours"]))
        print("%s: %d outputs, the same bytes both ways" % (tree, files))
        for round_ in range(args.rounds):
            order = ["recipe", "ours"] if round_ % 2 == 0 else ["ours", "recipe"]
            times, cpus = {}, {}
            for name in order:
                times[name], cpus[name], before, after = timed(commands[name], cwd, env)
                print("%s round %d %-6s %7.2f s  CPU %6.2f s  load %s -> %s" %
                      (tree, round_ + 1, name, times[name], cpus[name], before, after), flush=True)
            ratios.append(times["ours"] / times["recipe"])
            cpu_ratios.append(cpus["ours"] / cpus["recipe"])
            rates[tree] = rates.get(tree, []) + [(name, times[name]) for name in order]
        files, size = tree_size(os.path.join(cwd, "notes"))
        for name in ("recipe", "ours"):
            seconds = statistics.median(t for n, t in rates[tree] if n == name)
            print("%s %-6s median %.2f s: %.0f files/s, %.1f MB/s" % (tree, name, seconds, files / seconds,
                                                                    size / seconds / 1e6))
        print("%s: ratios %s, median %.2f (target at most %.1f); CPU time ratios %s, median %.2f\n" %
              (tree, " ".join("%.2f" % r for r in ratios), statistics.median(ratios), TARGETS[tree],
               " ".join("%.2f" % r for r in cpu_ratios), statistics.median(cpu_ratios)), flush=True)
        for name in OUTPUTS.values():
            shutil.rmtree(os.path.join(cwd, name), ignore_errors=True)


if __name__ == "__main__":
    main()
