#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times what a run costs before its first byte, and a tree of small files.

    python3 bench/many_files.py --build build/release --corpus build/bench-corpus

Start: the CPU time (user + system, of the child alone) of one run on a
1 KB UTF-8 file: charshift with its default NFKD, charshift -x "", and
iconv -f UTF-8 -t UTF-8, interleaved, the median of each over the rounds.
Targets: the default run at most 1.3 times the -x "" run, and that one at
most 3 times iconv.

Tree: the translated man pages that Debian's manpages-fr, manpages-de and
manpages-es ship (`scripts/deps detect` installs them), decompressed, each
cut at a line end to at most 8 KB, those of at least 200 bytes that
windows-1252 can hold, written in windows-1252 into a tree of their folders
(at least 2,000 files). Each is converted to UTF-8 into a new parallel tree
three ways, interleaved over the rounds:
  new     charshift -f windows-1252 -x "" --output-dir OUT --files0-from LIST
  iconv   one iconv per file under xargs -0 -P $(nproc) -n 1, as the xargs
          recipe did (its folders made beforehand, untimed)
  old     the same recipe with one charshift per file (CHARSHIFT_THREADS=1)
The outputs of new and old must equal iconv's, file for file. Target: new at
most 0.1 of iconv's wall time.

Environment: BENCH_ROUNDS (default 5). Exit status 0 when every run and check
passed; missed targets are reported, not failures.
"""

import argparse
import gzip
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

ENV = {"LC_ALL": "C.UTF-8", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
LANGUAGES = ["fr", "de", "es"]
MOST_BYTES = 8192
LEAST_BYTES = 200
LEAST_FILES = 2000


def cpu_of(argv, env):
    """The CPU seconds of one run of argv (its output discarded)."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        pid = os.posix_spawnp(argv[0], argv, env,
                              file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    finally:
        os.close(devnull)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        raise RuntimeError("%s: status %d" % (" ".join(argv), status))
    return usage.ru_utime + usage.ru_stime


def start_costs(charshift, corpus_dir, rounds):
    sample = os.path.join(corpus_dir, "start-1k.txt")
    if not os.path.exists(sample):
        line = "Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade: \ufb01ne \u2460 text.\n"
        text = (line * (1024 // len(line.encode()) + 1)).encode()[:1024]
        with open(sample, "wb") as f:
            f.write(text.decode("utf-8", "ignore").encode())
    runs = {
        "default": [charshift, sample],
        "-x \"\"": [charshift, "-x", "", sample],
        "iconv": ["iconv", "-f", "UTF-8", "-t", "UTF-8", sample],
    }
    times = {name: [] for name in runs}
    # Many runs per round: one is a few milliseconds.
    for _ in range(rounds * 40):
        for name, argv in runs.items():
            times[name].append(cpu_of(argv, ENV))
    medians = {name: statistics.median(values) * 1000 for name, values in times.items()}
    lines = ["Start (CPU of one run on a 1 KB file, median of %d):" % len(times["iconv"])]
    for name, ms in medians.items():
        lines.append("  %-12s %6.2f ms" % (name, ms))
    default_ratio = medians["default"] / medians["-x \"\""]
    plain_ratio = medians["-x \"\""] / medians["iconv"]
    lines.append("  default / -x \"\" = %.2f (target <= 1.3%s)" % (default_ratio, "" if default_ratio <= 1.3 else ", MISSED"))
    lines.append("  -x \"\" / iconv   = %.2f (target <= 3%s)" % (plain_ratio, "" if plain_ratio <= 3 else ", MISSED"))
    return lines


def make_tree(corpus_dir):
    """The windows-1252 tree and its NUL-separated list (relative names)."""
    tree = os.path.join(corpus_dir, "man-tree")
    listing = os.path.join(corpus_dir, "man-tree.list")
    if os.path.exists(listing):
        with open(listing, "rb") as f:
            names = [n for n in f.read().split(b"\0") if n]
        return tree, listing, names
    names = []
    for language in LANGUAGES:
        top = os.path.join("/usr/share/man", language)
        for folder, _, files in sorted(os.walk(top)):
            for file in sorted(files):
                if not file.endswith(".gz"):
                    continue
                try:
                    text = gzip.open(os.path.join(folder, file)).read().decode("utf-8")
                    data = text.encode("windows-1252")
                except (OSError, UnicodeError):
                    continue
                if len(data) > MOST_BYTES:
                    data = data[:data.rfind(b"\n", 0, MOST_BYTES) + 1]
                if len(data) < LEAST_BYTES:
                    continue
                relative = os.path.join(language, os.path.relpath(folder, top), file[:-3])
                os.makedirs(os.path.join(tree, os.path.dirname(relative)), exist_ok=True)
                with open(os.path.join(tree, relative), "wb") as f:
                    f.write(data)
                names.append(relative.encode())
    with open(listing, "wb") as f:
        f.write(b"".join(n + b"\0" for n in names))
    return tree, listing, names


def tree_recipes(charshift, outs):
    """Each recipe: its argv (with its output folder), environment, and
    whether it reads the list on standard input, one process per file."""
    cores = str(os.cpu_count() or 1)

    def xargs_recipe(command, out):
        # xargs appends the name: the script gets the output folder as $0
        # and the name as $1.
        return ["xargs", "-0", "-P", cores, "-n", "1", "sh", "-c", 'exec %s "$1" > "$0/$1"' % command, out]

    return {
        "new": ([charshift, "-f", "windows-1252", "-x", "", "--output-dir", outs["new"], "--files0-from"], ENV, False),
        "iconv": (xargs_recipe("iconv -f WINDOWS-1252 -t UTF-8", outs["iconv"]), ENV, True),
        "old": (xargs_recipe('"$CHARSHIFT" -f windows-1252 -x ""', outs["old"]),
                dict(ENV, CHARSHIFT_THREADS="1", CHARSHIFT=charshift), True),
    }


def run_recipe(name, recipe, tree, listing, names, out):
    argv, env, per_file = recipe
    shutil.rmtree(out, ignore_errors=True)
    if per_file:
        for folder in sorted({os.path.dirname(n) for n in names}):
            os.makedirs(os.path.join(out, folder.decode()), exist_ok=True)
        with open(listing, "rb") as stdin:
            began = time.monotonic()
            done = subprocess.run(argv, stdin=stdin, cwd=tree, env=env)
    else:
        began = time.monotonic()
        done = subprocess.run(argv + [listing], cwd=tree, env=env)
    taken = time.monotonic() - began
    if done.returncode != 0:
        raise RuntimeError("%s: status %d" % (name, done.returncode))
    return taken


def same_trees(a, b, names):
    for n in names:
        with open(os.path.join(a, n.decode()), "rb") as x, open(os.path.join(b, n.decode()), "rb") as y:
            if x.read() != y.read():
                return n.decode()
    return None


def main():
    parser = argparse.ArgumentParser(description="Start costs and a tree of small files.")
    parser.add_argument("--build", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "5")))
    args = parser.parse_args()
    charshift = os.path.abspath(os.path.join(args.build, "charshift", "charshift"))
    corpus_dir = os.path.abspath(args.corpus)
    os.makedirs(corpus_dir, exist_ok=True)

    print("Machine: %s, %d CPUs; load %s" % (platform.processor() or platform.machine(), os.cpu_count() or 1,
                                            " ".join("%.2f" % x for x in os.getloadavg())))
    for line in start_costs(charshift, corpus_dir, args.rounds):
        print(line)

    tree, listing, names = make_tree(corpus_dir)
    sizes = [os.path.getsize(os.path.join(tree, n.decode())) for n in names]
    print("Tree: %d files of %d to %d bytes (%.1f MB), windows-1252 to UTF-8" %
          (len(names), min(sizes), max(sizes), sum(sizes) / 1e6))
    if len(names) < LEAST_FILES:
        print("  fewer than %d files: install the man pages (scripts/deps detect)" % LEAST_FILES)
        return 1
    outs = {name: os.path.join(corpus_dir, "man-out-" + name) for name in ("new", "iconv", "old")}
    recipes = tree_recipes(charshift, outs)
    times = {name: [] for name in recipes}
    order = list(recipes)
    for round_number in range(args.rounds):
        for name in order[round_number % len(order):] + order[:round_number % len(order)]:
            times[name].append(run_recipe(name, recipes[name], tree, listing, names, outs[name]))
    failed = False
    for name in ("new", "old"):
        differing = same_trees(outs[name], outs["iconv"], names)
        if differing is not None:
            print("  %s differs from iconv at %s" % (name, differing))
            failed = True
    ratios = {name: statistics.median(t / i for t, i in zip(times[name], times["iconv"])) for name in recipes}
    for name in recipes:
        print("  %-6s %7.3f s (median of %d)  / iconv recipe: %.3f" %
              (name, statistics.median(times[name]), args.rounds, ratios[name]))
    print("  new / iconv recipe = %.3f (target <= 0.1%s)" % (ratios["new"], "" if ratios["new"] <= 0.1 else ", MISSED"))
    print("Load after: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
