#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Paired timings of two charshift runs that must give the same output.

    python3 bench/pairs.py before-after --before OLD/charshift --after build/release/charshift/charshift \\
        --corpus build/bench-corpus
    python3 bench/pairs.py many-workers --charshift build/release/charshift/charshift --corpus build/bench-corpus
    python3 bench/pairs.py workers --charshift build/release/charshift/charshift --corpus build/bench-corpus

before-after: every charshift job of `make bench` (bench/run.py: the lane
jobs on one thread, the thread jobs on two workers) run by two builds, for a
change that must cost no speed.

many-workers: a 1 MB head of the mixed corpus converted with -x "", the
default NFKD and -x Any-Latin, with CHARSHIFT_THREADS=1024 against 1, for
the promise that asking for many workers never makes a small input slower.

workers: heads of the mixed corpus (--mb, default 1 and 20 MB, cut at a line
end) converted with -x "" and -x Any-Latin (--x, "NFKD" for the default),
each with CHARSHIFT_THREADS at 2, 1024 and unset (the default) against 1,
all four in one round; the ratios of both the wall and the CPU time (user +
system, of every process) to those of one worker.

Each round runs both sides of every pair, in an order that alternates from
round to round, so that a change of machine load hits both alike; the
figure of a pair is the median over the rounds of the ratio of the wall
times (second / first). The outputs of both sides are compared once before
timing. The load average is printed before and after.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run as bench  # noqa: E402


class Pair:
    """Two or more runs of one input; every side is set against the first."""

    def __init__(self, name, corpus_file, first, first_env, second, second_env, labels=None):
        self.name = name
        self.corpus_file = corpus_file
        self.sides = [(first, first_env), (second, second_env)]
        self.labels = labels
        self.walls = [[], []]
        self.cpus = [[], []]

    def add_side(self, argv, env):
        self.sides.append((argv, env))
        self.walls.append([])
        self.cpus.append([])


def before_after_pairs(before, after, corpus_dir):
    bench.write_small_files(corpus_dir)
    pairs = []
    for job in bench.jobs_for(after, "utf16to8", corpus_dir):
        if job.ours[0] != after:
            continue
        old = [before] + job.ours[1:]
        pairs.append(Pair(job.name, job.corpus_file, old, job.ours_env, job.ours, job.ours_env))
    return pairs


def mixed_head(corpus_dir, scratch, mb):
    """The first `mb` MB of the mixed corpus, cut at a line end."""
    head = os.path.join(scratch, f"mixed-{mb}mb.txt")
    with open(os.path.join(corpus_dir, "mixed.txt"), "rb") as f:
        text = f.read(mb * 1000 * 1000)
    if len(text) < mb * 1000 * 1000:
        raise SystemExit(f"pairs: the mixed corpus in {corpus_dir} holds less than {mb} MB")
    with open(head, "wb") as f:
        f.write(text[: text.rindex(b"\n") + 1])
    return head


def many_workers_pairs(charshift, corpus_dir, scratch):
    head = mixed_head(corpus_dir, scratch, 1)
    one = dict(bench.ENV, CHARSHIFT_THREADS="1")
    many = dict(bench.ENV, CHARSHIFT_THREADS="1024")
    pairs = []
    for name, args in (("1MB -x \"\"", ["-x", ""]), ("1MB NFKD", []), ("1MB -x Any-Latin", ["-x", "Any-Latin"])):
        argv = [charshift] + args + [head]
        pairs.append(Pair(name, head, argv, one, argv, many))
    return pairs


def workers_pairs(charshift, corpus_dir, scratch, sizes, transliterations):
    settings = ("1", "2", "1024", None)
    pairs = []
    for mb in sizes:
        path = mixed_head(corpus_dir, scratch, mb)
        for transliteration in transliterations:
            shown = {"NFKD": "NFKD", "": '-x ""'}.get(transliteration, f"-x {transliteration}")
            name = f"{mb} MB {shown}"
            args = [] if transliteration == "NFKD" else ["-x", transliteration]
            argv = [charshift] + args + [path]
            envs = [dict(bench.ENV, CHARSHIFT_THREADS=t) if t else dict(bench.ENV) for t in settings]
            pair = Pair(name, path, argv, envs[0], argv, envs[1],
                        labels=[t or "unset" for t in settings])
            for env in envs[2:]:
                pair.add_side(argv, env)
            pairs.append(pair)
    return pairs


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description="Paired timings of two charshift runs.")
    parser.add_argument("mode", choices=["before-after", "many-workers", "workers"])
    parser.add_argument("--before")
    parser.add_argument("--after")
    parser.add_argument("--charshift")
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--scratch", default="/tmp/bench-pairs")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "5")))
    parser.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""))
    parser.add_argument("--mb", type=int, nargs="+", default=[1, 20], help="workers: the input sizes")
    parser.add_argument("--x", nargs="+", default=["", "Any-Latin"], help="workers: the transliterations")
    args = parser.parse_args()
    os.makedirs(args.scratch, exist_ok=True)
    bench.SCRATCH = args.scratch
    if args.mode == "before-after":
        pairs = before_after_pairs(args.before, args.after, args.corpus)
    elif args.mode == "many-workers":
        pairs = many_workers_pairs(args.charshift, args.corpus, args.scratch)
    else:
        pairs = workers_pairs(args.charshift, args.corpus, args.scratch, args.mb, args.x)
    if args.only:
        wanted = set(args.only.split(","))
        pairs = [p for p in pairs if p.name in wanted]
    print(f"load average before: {load()}", flush=True)
    status = 0
    first_output = os.path.join(args.scratch, "first.out")
    other_output = os.path.join(args.scratch, "other.out")
    for pair in pairs:
        for k, (argv, env) in enumerate(pair.sides):
            bench.run(argv, pair.corpus_file, first_output if k == 0 else other_output, env)
            if k > 0 and bench.first_difference(first_output, other_output) is not None:
                print(f"{pair.name}: OUTPUTS DIFFER (side {k + 1})", flush=True)
                status = 1
    for r in range(args.rounds):
        for pair in pairs:
            # Each side first as often as the others: the order turns by
            # one from round to round, and runs backwards every other time.
            count = len(pair.sides)
            order = [(k + r) % count for k in range(count)]
            if (r // count) % 2 == 1:
                order.reverse()
            for k in order:
                argv, env = pair.sides[k]
                sample = bench.run(argv, pair.corpus_file, os.devnull, env)
                if sample.status != 0:
                    print(f"{pair.name}: exit status {sample.status}", flush=True)
                    status = 1
                pair.walls[k].append(sample.wall)
                pair.cpus[k].append(sample.cpu)
        print(f"round {r + 1} done, load average {load()}", file=sys.stderr, flush=True)
    if all(pair.labels is None for pair in pairs):
        print("| pair | first s (median) | second s (median) | ratio second / first (median of paired) | min-max |")
        print("|---|---|---|---|---|")
        for pair in pairs:
            ratios = [b / a for a, b in zip(pair.walls[0], pair.walls[1])]
            print(f"| {pair.name} | {statistics.median(pair.walls[0]):.3f} | {statistics.median(pair.walls[1]):.3f} "
                  f"| {statistics.median(ratios):.3f} | {min(ratios):.2f}-{max(ratios):.2f} |")
    else:
        print("| input | CHARSHIFT_THREADS | wall s (median) | wall / one worker (median of paired) | min-max "
              "| CPU s (median) | CPU / one worker |")
        print("|---|---|---|---|---|---|---|")
        for pair in pairs:
            for k in range(len(pair.sides)):
                wall = statistics.median(pair.walls[k])
                cpu = statistics.median(pair.cpus[k])
                if k == 0:
                    print(f"| {pair.name} | {pair.labels[k]} | {wall:.3f} | 1 | | {cpu:.3f} | 1 |")
                    continue
                ratios = [b / a for a, b in zip(pair.walls[0], pair.walls[k])]
                cpu_ratios = [b / a for a, b in zip(pair.cpus[0], pair.cpus[k]) if a > 0]
                cpu_ratio = f"{statistics.median(cpu_ratios):.2f}" if cpu_ratios else "-"
                print(f"| {pair.name} | {pair.labels[k]} | {wall:.3f} | {statistics.median(ratios):.3f} "
                      f"| {min(ratios):.2f}-{max(ratios):.2f} | {cpu:.3f} | {cpu_ratio} |")
    print(f"load average after: {load()}")
    return status


if __name__ == "__main__":
    sys.exit(main())
