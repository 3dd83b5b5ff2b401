#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Paired timings of two charshift runs that must give the same output.

    python3 bench/pairs.py before-after --before OLD/charshift --after build/release/charshift/charshift \\
        --corpus build/bench-corpus
    python3 bench/pairs.py many-workers --charshift build/release/charshift/charshift --corpus build/bench-corpus

before-after: every charshift job of `make bench` (bench/run.py: the lane
jobs on one thread, the thread jobs on two workers) run by two builds, for a
change that must cost no speed.

many-workers: a 1 MB head of the mixed corpus converted with -x "", the
default NFKD and -x Any-Latin, with CHARSHIFT_THREADS=1024 against 1, for
the promise that asking for many workers never makes a small input slower.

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
    def __init__(self, name, corpus_file, first, first_env, second, second_env):
        self.name = name
        self.corpus_file = corpus_file
        self.sides = [(first, first_env), (second, second_env)]
        self.walls = [[], []]


def before_after_pairs(before, after, corpus_dir):
    pairs = []
    for job in bench.jobs_for(after, "utf16to8", corpus_dir):
        if job.ours[0] != after:
            continue
        old = [before] + job.ours[1:]
        pairs.append(Pair(job.name, job.corpus_file, old, job.ours_env, job.ours, job.ours_env))
    return pairs


def many_workers_pairs(charshift, corpus_dir, scratch):
    head = os.path.join(scratch, "mixed-1mb.txt")
    with open(os.path.join(corpus_dir, "mixed.txt"), "rb") as f:
        text = f.read(1000 * 1000)
    with open(head, "wb") as f:
        f.write(text[: text.rindex(b"\n") + 1])
    one = dict(bench.ENV, CHARSHIFT_THREADS="1")
    many = dict(bench.ENV, CHARSHIFT_THREADS="1024")
    pairs = []
    for name, args in (("1MB -x \"\"", ["-x", ""]), ("1MB NFKD", []), ("1MB -x Any-Latin", ["-x", "Any-Latin"])):
        argv = [charshift] + args + [head]
        pairs.append(Pair(name, head, argv, one, argv, many))
    return pairs


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description="Paired timings of two charshift runs.")
    parser.add_argument("mode", choices=["before-after", "many-workers"])
    parser.add_argument("--before")
    parser.add_argument("--after")
    parser.add_argument("--charshift")
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--scratch", default="/tmp/bench-pairs")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "5")))
    parser.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""))
    args = parser.parse_args()
    os.makedirs(args.scratch, exist_ok=True)
    bench.SCRATCH = args.scratch
    if args.mode == "before-after":
        pairs = before_after_pairs(args.before, args.after, args.corpus)
    else:
        pairs = many_workers_pairs(args.charshift, args.corpus, args.scratch)
    if args.only:
        wanted = set(args.only.split(","))
        pairs = [p for p in pairs if p.name in wanted]
    print(f"load average before: {load()}", flush=True)
    status = 0
    outputs = [os.path.join(args.scratch, "first.out"), os.path.join(args.scratch, "second.out")]
    for pair in pairs:
        for k, (argv, env) in enumerate(pair.sides):
            bench.run(argv, pair.corpus_file, outputs[k], env)
        if bench.first_difference(outputs[0], outputs[1]) is not None:
            print(f"{pair.name}: OUTPUTS DIFFER", flush=True)
            status = 1
    for r in range(args.rounds):
        for pair in pairs:
            order = [0, 1] if r % 2 == 0 else [1, 0]
            for k in order:
                argv, env = pair.sides[k]
                sample = bench.run(argv, pair.corpus_file, os.devnull, env)
                if sample.status != 0:
                    print(f"{pair.name}: exit status {sample.status}", flush=True)
                    status = 1
                pair.walls[k].append(sample.wall)
    print("| pair | first s (median) | second s (median) | ratio second / first (median of paired) | min-max |")
    print("|---|---|---|---|---|")
    for pair in pairs:
        ratios = [b / a for a, b in zip(pair.walls[0], pair.walls[1])]
        print(f"| {pair.name} | {statistics.median(pair.walls[0]):.3f} | {statistics.median(pair.walls[1]):.3f} "
              f"| {statistics.median(ratios):.3f} | {min(ratios):.2f}-{max(ratios):.2f} |")
    print(f"load average after: {load()}")
    return status


if __name__ == "__main__":
    sys.exit(main())
