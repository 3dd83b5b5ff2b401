#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Memory of charshift as a function of its workers, counting every process.

    python3 bench/memory.py --charshift build/release/charshift/charshift \\
        --input build/bench-corpus/mixed.txt --mb 1 100 --threads 1 2 8 32 64

For each input size, transliteration and CHARSHIFT_THREADS value, runs
charshift on the first MB of the input (cut at a line end, written once to
a scratch file) with its output to /dev/null, and samples, every few
milliseconds, the proportional set size (PSS, /proc/PID/smaps_rollup) of the
program and of every process it forked, summed: memory shared between the
calling process and its forked workers (the program, ICU's data, pages not
yet written) is counted once in all, not once per process. With --figure
rss the resident set sizes are summed instead, which count the shared pages
once per process (an upper bound: what the processes would take apart). The
figure is
the largest sum seen over --repeat runs (a peak shorter than the sampling
interval can be missed in one). Also prints the wall time (of the last run,
slowed by the sampling) and how many processes were seen at once.

Run it on an otherwise idle machine: the sampler takes a share of a core.
"""

import argparse
import os
import subprocess
import sys
import time

TRANSLITERATIONS = {
    "plain": ("-x \"\"", ["-x", ""]),
    "any-latin": ("-x Any-Latin", ["-x", "Any-Latin"]),
    "latin-ascii": ("-x Latin-ASCII", ["-x", "Latin-ASCII"]),
}


def descendants(pid):
    """pid and every process below it that can still be read."""
    found = [pid]
    k = 0
    while k < len(found):
        current = found[k]
        k += 1
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    found.extend(int(child) for child in f.read().split())
        except OSError:
            continue
    return found


def set_size_kib(pid, figure):
    """The process's PSS or RSS in KiB (figure: "Pss" or "Rss"); 0 when gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(figure + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def measure(charshift, args, input_path, threads, interval, figure):
    env = {"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"}
    if threads > 0:
        env["CHARSHIFT_THREADS"] = str(threads)
    start = time.monotonic()
    with open(os.devnull, "wb") as sink:
        process = subprocess.Popen([charshift] + args + [input_path], stdout=sink, env=env)
        peak = 0
        most_processes = 0
        while process.poll() is None:
            pids = descendants(process.pid)
            total = sum(set_size_kib(pid, figure) for pid in pids)
            peak = max(peak, total)
            most_processes = max(most_processes, len(pids))
            time.sleep(interval)
    wall = time.monotonic() - start
    if process.returncode != 0:
        raise SystemExit(f"memory: charshift exited with {process.returncode} ({threads} workers)")
    return peak, most_processes, wall


def head_of(input_path, mb, scratch):
    path = os.path.join(scratch, f"memory-{mb}mb.txt")
    if not os.path.exists(path):
        with open(input_path, "rb") as f:
            text = f.read(mb * 1000 * 1000)
        if len(text) < mb * 1000 * 1000:
            raise SystemExit(f"memory: {input_path} holds less than {mb} MB")
        text = text[: text.rindex(b"\n") + 1]
        with open(path, "wb") as f:
            f.write(text)
    return path


def main():
    parser = argparse.ArgumentParser(description="Summed PSS of charshift and its workers.")
    parser.add_argument("--charshift", required=True)
    parser.add_argument("--input", required=True, help="UTF-8 text of at least the largest size")
    parser.add_argument("--scratch", default="/tmp", help="where the inputs of each size are written")
    parser.add_argument("--mb", type=int, nargs="+", default=[1, 100])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 8, 32, 64],
                        help="CHARSHIFT_THREADS values; 0 leaves it unset (the default)")
    parser.add_argument("--figure", choices=["pss", "rss"], default="pss", help="the set size summed")
    parser.add_argument("--interval", type=float, default=0.002, help="seconds between samples")
    parser.add_argument("--kinds", nargs="+", choices=sorted(TRANSLITERATIONS), default=["plain", "any-latin"])
    parser.add_argument("--repeat", type=int, default=3, help="runs of each setting; the largest peak counts")
    args = parser.parse_args()
    figure = args.figure.capitalize()
    print(f"| input | transliteration | CHARSHIFT_THREADS | peak summed {figure.upper()} MiB | processes at once | wall s |")
    print("|---|---|---|---|---|---|")
    for mb in args.mb:
        input_path = head_of(args.input, mb, args.scratch)
        for kind in args.kinds:
            title, transliteration = TRANSLITERATIONS[kind]
            for threads in args.threads:
                peak, processes = 0, 0
                for _ in range(args.repeat):
                    one_peak, one_processes, wall = measure(args.charshift, transliteration, input_path, threads,
                                                            args.interval, figure)
                    peak = max(peak, one_peak)
                    processes = max(processes, one_processes)
                setting = threads if threads > 0 else "unset"
                print(f"| {mb} MB | {title} | {setting} | {peak / 1024:.1f} | {processes} | {wall:.2f} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
