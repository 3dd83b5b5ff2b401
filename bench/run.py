#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times charshift and utf16to8 against the simplest alternatives, in one run.

    python3 bench/run.py --build build/release --corpus build/bench-corpus

Each job runs our program and its alternative on the same corpus (`cat` of
that corpus is the I/O floor), interleaved within each round and in a rotated
order from round to round, so that a change of machine load hits both sides
alike. A job's figure is the median over the rounds of the paired ratio
ours / alternative of the wall times (the CPU-time ratio is shown beside it),
and the peak resident memory of each side (the largest over the rounds).

Before timing, every job runs once with its outputs kept and compared: ours
must equal the alternative byte for byte (iconv for the conversions and for
utf16to8; Python's per-line NFKD for the default run, which equals the
per-paragraph NFKD of charshift because the corpora end their lines with LF
only). Timed runs write to /dev/null.

A charshift job also times charshift with its fast lanes off
(CHARSHIFT_FAST_LANES=0) in the same rounds, so that their gain shows; that
run's output must equal the others too. The lane jobs run charshift on one
thread (CHARSHIFT_THREADS=1): they measure the lanes on one core.

The thread jobs (threads-*) time the same binary with CHARSHIFT_THREADS=2
against CHARSHIFT_THREADS=1; their outputs must be equal, and equal to
iconv's where iconv is timed beside them. From each job's paired ratio r the
serial fraction e = 2r - 1 (Karp-Flatt) and Amdahl's speed-up on 8, 32 and
64 cores are derived, capped by the I/O bound: the one-thread time over the
time `cat` takes to read the corpus. The copy job (ISO-8859-1 to ISO-8859-1,
next to no conversion) on two threads bounds the one-thread parts (reading,
cutting, writing) from above.

With BENCH_SIMD (SIMD tiers, comma-separated: e.g. avx2,ssse3), every lane
job also times charshift with CHARSHIFT_SIMD set to each of those tiers in
the same rounds; each run's output must equal the others, and a second table
gives each tier's ratio to the alternative and, for two tiers, the paired
ratio of the first to the second.

Environment: BENCH_MB (corpus size, default 100), BENCH_ROUNDS (default 5),
BENCH_ONLY (comma-separated job names to run, default all), BENCH_SIMD
(comma-separated tiers, default none).
Exit status: 0 when every job ran and every output check passed, else 1.
Targets missed are reported, not turned into a failure: the figures depend on
the machine and its load.
"""

import argparse
import datetime
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus  # noqa: E402

PYTHON = sys.executable
ENV = {"LC_ALL": "C.UTF-8", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
ONE_THREAD = dict(ENV, CHARSHIFT_THREADS="1")
# The lane jobs measure what the lanes do on one core; the thread jobs
# measure what more cores add.
LANES_OFF = dict(ONE_THREAD, CHARSHIFT_FAST_LANES="0")
TWO_THREADS = dict(ENV, CHARSHIFT_THREADS="2")
MIB = 1024
TIME = "/usr/bin/time"
SCRATCH = None  # set by main: where run() leaves its small files
SIMD_TIERS = []  # set by main: the tiers of CHARSHIFT_SIMD each lane job is timed with too


class Job:
    """One comparison: ours and the alternative on one input."""

    def __init__(self, name, title, corpus_file, ours, alternative, alternative_name, target, aim=None,
                 alternative_reads_stdin=False, lanes=False, ours_env=None, alternative_env=None, extra=None,
                 extra_name=None, memory_mib=10):
        self.name = name
        self.title = title
        self.corpus_file = corpus_file
        self.ours = ours
        self.alternative = alternative
        self.alternative_name = alternative_name
        self.target = target
        self.aim = aim
        self.alternative_reads_stdin = alternative_reads_stdin
        self.lanes = lanes  # ours is charshift, also timed with its fast lanes off
        self.ours_env = ours_env or ENV
        self.alternative_env = alternative_env or ENV
        self.extra = extra  # a third program timed beside the two (iconv beside the thread jobs)
        self.extra_name = extra_name
        self.memory_mib = memory_mib  # the bound on ours' peak memory
        self.samples = {"ours": [], "alt": [], "cat": [], "off": [], "extra": []}
        self.check = None

    @property
    def threads(self):
        return self.name.startswith("threads-")

    @property
    def tiers(self):
        """The SIMD tiers this job times charshift with, beside its default one."""
        return SIMD_TIERS if self.lanes and not self.threads else []


def simd_env(job, tier):
    return dict(job.ours_env, CHARSHIFT_SIMD=tier)


def jobs_for(charshift, utf16to8, corpus_dir):
    def path(f):
        return os.path.join(corpus_dir, f)

    # Every program but the Python script is given the corpus as a file
    # operand; iconv then maps the file instead of copying it in from a pipe,
    # its fastest way to read.
    nfkd = [PYTHON, os.path.join(HERE, "nfkd_lines.py")]
    mixed, ascii_, latin1, sjis, u16 = (path(f) for f in ("mixed.txt", "ascii.txt", "latin1.txt", "sjis.txt",
                                                         "mixed.u16be"))
    return [
        Job("nfkd-mixed", "default run (NFKD), UTF-8 to UTF-8, mixed", mixed,
            [charshift, mixed], nfkd, "Python per-line NFKD", 0.25, alternative_reads_stdin=True, lanes=True,
            ours_env=ONE_THREAD),
        Job("nfkd-ascii", "default run (NFKD), UTF-8 to UTF-8, ASCII", ascii_,
            [charshift, ascii_], nfkd, "Python per-line NFKD", 0.15, alternative_reads_stdin=True, lanes=True,
            ours_env=ONE_THREAD),
        Job("latin1-utf8", '-x "" ISO-8859-1 to UTF-8', latin1,
            [charshift, "-x", "", "-f", "ISO-8859-1", "-t", "UTF-8", latin1],
            ["iconv", "-f", "ISO-8859-1", "-t", "UTF-8", latin1], "iconv", 0.25, lanes=True, ours_env=ONE_THREAD),
        Job("utf8-utf16le", '-x "" UTF-8 to UTF-16LE, mixed', mixed,
            [charshift, "-x", "", "-t", "UTF-16LE", mixed],
            ["iconv", "-f", "UTF-8", "-t", "UTF-16LE", mixed], "iconv", 0.35, lanes=True, ours_env=ONE_THREAD),
        Job("utf16be-utf8", '-x "" UTF-16BE to UTF-8, mixed', u16,
            [charshift, "-x", "", "-f", "UTF-16BE", "-t", "UTF-8", u16],
            ["iconv", "-f", "UTF-16BE", "-t", "UTF-8", u16], "iconv", 0.30, lanes=True, ours_env=ONE_THREAD),
    ] + code_page_jobs(charshift, path) + [
        Job("utf8-utf16le-two-byte", '-x "" UTF-8 to UTF-16LE, Cyrillic and Greek', path("two-byte.txt"),
            [charshift, "-x", "", "-t", "UTF-16LE", path("two-byte.txt")],
            ["iconv", "-f", "UTF-8", "-t", "UTF-16LE", path("two-byte.txt")], "iconv", 0.35, lanes=True,
            ours_env=ONE_THREAD),
        Job("utf8-utf16le-three-byte", '-x "" UTF-8 to UTF-16LE, CJK', path("three-byte.txt"),
            [charshift, "-x", "", "-t", "UTF-16LE", path("three-byte.txt")],
            ["iconv", "-f", "UTF-8", "-t", "UTF-16LE", path("three-byte.txt")], "iconv", 0.35, lanes=True,
            ours_env=ONE_THREAD),
        Job("utf32le-utf8", '-x "" UTF-32LE to UTF-8, mixed head', path("mixed-head.u32le"),
            [charshift, "-x", "", "-f", "UTF-32LE", "-t", "UTF-8", path("mixed-head.u32le")],
            ["iconv", "-f", "UTF-32LE", "-t", "UTF-8", path("mixed-head.u32le")], "iconv", 0.35, lanes=True,
            ours_env=ONE_THREAD),
        Job("utf8-utf32le", '-x "" UTF-8 to UTF-32LE, mixed head', path("mixed-head.txt"),
            [charshift, "-x", "", "-t", "UTF-32LE", path("mixed-head.txt")],
            ["iconv", "-f", "UTF-8", "-t", "UTF-32LE", path("mixed-head.txt")], "iconv", 0.35, lanes=True,
            ours_env=ONE_THREAD),
        Job("utf16-utf8", '-x "" UTF-16 (little-endian signature) to UTF-8, mixed head', path("mixed-head.u16"),
            [charshift, "-x", "", "-f", "UTF-16", "-t", "UTF-8", path("mixed-head.u16")],
            ["iconv", "-f", "UTF-16", "-t", "UTF-8", path("mixed-head.u16")], "iconv", 0.35, lanes=True,
            ours_env=ONE_THREAD),
        Job("utf32-utf8", '-x "" UTF-32 (little-endian signature) to UTF-8, mixed head', path("mixed-head.u32"),
            [charshift, "-x", "", "-f", "UTF-32", "-t", "UTF-8", path("mixed-head.u32")],
            ["iconv", "-f", "UTF-32", "-t", "UTF-8", path("mixed-head.u32")], "iconv", 0.35, lanes=True,
            ours_env=ONE_THREAD),
        Job("utf8-utf16", '-x "" UTF-8 to UTF-16 (with its signature), mixed head', path("mixed-head.txt"),
            [charshift, "-x", "", "-t", "UTF-16", path("mixed-head.txt")],
            ["iconv", "-f", "UTF-8", "-t", "UTF-16", path("mixed-head.txt")], "iconv", 0.35, lanes=True,
            ours_env=ONE_THREAD),
        Job("utf8-utf32", '-x "" UTF-8 to UTF-32 (with its signature), mixed head', path("mixed-head.txt"),
            [charshift, "-x", "", "-t", "UTF-32", path("mixed-head.txt")],
            ["iconv", "-f", "UTF-8", "-t", "UTF-32", path("mixed-head.txt")], "iconv", 0.35, lanes=True,
            ours_env=ONE_THREAD),
        Job("utf16to8", "utf16to8, UTF-16BE to UTF-8, mixed", u16,
            [utf16to8, u16], ["iconv", "-f", "UTF-16BE", "-t", "UTF-8", u16], "iconv", 1.0),
    ] + thread_jobs(charshift, path)


def code_page_jobs(charshift, path):
    """The lanes of the table-driven encodings, on one thread, against iconv;
    the default run on windows-1252 text against itself with the lanes off;
    and 1 KB files (which the tables are never learnt for) against the lanes
    off, which must cost nothing."""

    def iconv_job(name, title, corpus_name, from_code, to_code, iconv_from, iconv_to, target):
        f = path(corpus_name)
        return Job(name, title, f, [charshift, "-x", "", "-f", from_code, "-t", to_code, f],
                   ["iconv", "-f", iconv_from, "-t", iconv_to, f], "iconv", target, lanes=True, ours_env=ONE_THREAD,
                   memory_mib=12)

    def against_lanes_off(name, title, corpus_name, args, target):
        f = path(corpus_name)
        argv = [charshift] + args + [f]
        return Job(name, title, f, argv, argv, "lanes off", target, ours_env=ONE_THREAD, alternative_env=LANES_OFF,
                   memory_mib=12)

    return [
        iconv_job("cp1252-utf8", '-x "" windows-1252 to UTF-8', "cp1252.txt", "windows-1252", "UTF-8", "CP1252",
                  "UTF-8", 0.25),
        iconv_job("utf8-cp1252", '-x "" UTF-8 to windows-1252', "cp1252-utf8.txt", "UTF-8", "windows-1252", "UTF-8",
                  "CP1252", 0.30),
        iconv_job("koi8r-utf16le", '-x "" KOI8-R to UTF-16LE', "koi8r.txt", "KOI8-R", "UTF-16LE", "KOI8-R",
                  "UTF-16LE", 0.30),
        iconv_job("sjis-utf8", '-x "" Shift_JIS to UTF-8', "sjis.txt", "Shift_JIS", "UTF-8", "SHIFT_JIS", "UTF-8",
                  0.25),
        iconv_job("utf8-sjis", '-x "" UTF-8 to Shift_JIS', "sjis-utf8.txt", "UTF-8", "Shift_JIS", "UTF-8",
                  "SHIFT_JIS", 0.35),
        iconv_job("iso2022jp-utf8", '-x "" ISO-2022-JP to UTF-8', "iso2022jp.txt", "ISO-2022-JP", "UTF-8",
                  "ISO-2022-JP", "UTF-8", 0.35),
        iconv_job("gbk-utf8", '-x "" GBK to UTF-8', "gbk.txt", "GBK", "UTF-8", "GBK", "UTF-8", 0.25),
        iconv_job("euckr-utf8", '-x "" EUC-KR to UTF-8', "euckr.txt", "EUC-KR", "UTF-8", "EUC-KR", "UTF-8", 0.25),
        iconv_job("big5-utf8", '-x "" Big5 to UTF-8', "big5.txt", "Big5", "UTF-8", "BIG5", "UTF-8", 0.25),
        iconv_job("utf8-gb18030-4byte", '-x "" UTF-8 to GB18030, 2% four-byte characters', "gb18030-utf8.txt",
                  "UTF-8", "GB18030", "UTF-8", "GB18030", 0.35),
        iconv_job("gb18030-utf8-supplementary", '-x "" GB18030 to UTF-8, 1% supplementary characters',
                  "gb18030.txt", "GB18030", "UTF-8", "GB18030", "UTF-8", 0.35),
        iconv_job("eucjp-0212-utf8", '-x "" EUC-JP to UTF-8, 3% JIS X 0212 kanji', "eucjp-0212.txt", "EUC-JP",
                  "UTF-8", "EUC-JP", "UTF-8", 0.35),
        iconv_job("utf8-ibm037", '-x "" UTF-8 to IBM-037 (EBCDIC), English', "english-utf8.txt", "UTF-8", "IBM-037",
                  "UTF-8", "IBM037", 0.35),
        iconv_job("ibm037-utf8", '-x "" IBM-037 (EBCDIC) to UTF-8, English', "english.ibm037", "IBM-037", "UTF-8",
                  "IBM037", "UTF-8", 0.35),
        iconv_job("ibm939-utf8", '-x "" IBM-939 (shifting EBCDIC) to UTF-8, Japanese', "japanese.ibm939", "IBM-939",
                  "UTF-8", "IBM939", "UTF-8", 0.35),
        iconv_job("utf8-ibm939", '-x "" UTF-8 to IBM-939 (shifting EBCDIC), Japanese', "sjis-utf8.txt", "UTF-8",
                  "IBM-939", "UTF-8", "IBM939", 0.35),
        against_lanes_off("nfkd-cp1252", "default run (NFKD), windows-1252 to UTF-8", "cp1252.txt",
                          ["-f", "windows-1252", "-t", "UTF-8"], 0.5),
        against_lanes_off("small-cp1252", '-x "" windows-1252 to UTF-8, 1 KB', "small-cp1252.txt",
                          ["-x", "", "-f", "windows-1252", "-t", "UTF-8"], 1.05),
        against_lanes_off("small-utf8-sjis", '-x "" UTF-8 to Shift_JIS, 1 KB', "small-sjis-utf8.txt",
                          ["-x", "", "-f", "UTF-8", "-t", "Shift_JIS"], 1.05),
    ]


def write_small_files(corpus_dir):
    """The first kilobyte of two corpora, cut at a line end."""
    for source, target in (("cp1252.txt", "small-cp1252.txt"), ("sjis-utf8.txt", "small-sjis-utf8.txt")):
        with open(os.path.join(corpus_dir, source), "rb") as f:
            head = f.read(1024)
        with open(os.path.join(corpus_dir, target), "wb") as f:
            f.write(head[: head.rindex(b"\n") + 1])


def write_ibm939(corpus_dir):
    """The Japanese text of sjis-utf8.txt in the shifting EBCDIC code page
    IBM-939, as iconv writes it (Python has no codec for it): a word of
    kanji or kana is a shift-out stretch of pairs, the spaces and digits
    between them single bytes. Written anew when sjis-utf8.txt is newer; iconv
    must read it back to the same text."""
    source = os.path.join(corpus_dir, "sjis-utf8.txt")
    target = os.path.join(corpus_dir, "japanese.ibm939")
    if os.path.exists(target) and os.path.getmtime(target) >= os.path.getmtime(source):
        return
    print(f"corpus: writing japanese.ibm939 in {corpus_dir}", file=sys.stderr)
    with open(source, "rb") as f:
        text = f.read()
    encoded = subprocess.run(["iconv", "-f", "UTF-8", "-t", "IBM939"], input=text, capture_output=True, check=True).stdout
    back = subprocess.run(["iconv", "-f", "IBM939", "-t", "UTF-8"], input=encoded, capture_output=True,
                          check=True).stdout
    if back != text:
        raise SystemExit("bench: iconv does not read its IBM939 text back to sjis-utf8.txt")
    with open(target + ".tmp", "wb") as f:
        f.write(encoded)
    os.replace(target + ".tmp", target)


def thread_jobs(charshift, path):
    """charshift on two threads against the same binary on one."""
    mixed, head, sjis, cp1252, latin1 = (path(f) for f in ("mixed.txt", "mixed-head.txt", "sjis.txt", "cp1252.txt",
                                                          "latin1.txt"))

    def job(name, title, corpus_file, args, target, iconv=None):
        argv = [charshift] + args + [corpus_file]
        extra = ["iconv"] + iconv + [corpus_file] if iconv else None
        return Job(name, title, corpus_file, argv, argv, "1 thread", target, ours_env=TWO_THREADS,
                   alternative_env=ONE_THREAD, extra=extra, extra_name="iconv" if iconv else None, memory_mib=24)

    return [
        job("threads-sjis", '-x "" Shift_JIS to UTF-8', sjis, ["-x", "", "-f", "Shift_JIS", "-t", "UTF-8"], 0.60,
            iconv=["-f", "SHIFT_JIS", "-t", "UTF-8"]),
        job("threads-nfkd-mixed", "default run (NFKD), mixed", mixed, [], 0.65),
        job("threads-any-latin", "-x Any-Latin, mixed (the head of the corpus)", head, ["-x", "Any-Latin"], 0.55),
        job("threads-cp1252", '-x "" windows-1252 to UTF-8', cp1252, ["-x", "", "-f", "windows-1252", "-t", "UTF-8"],
            0.65, iconv=["-f", "CP1252", "-t", "UTF-8"]),
        job("threads-copy", '-x "" ISO-8859-1 to ISO-8859-1 (the one-thread parts)', latin1,
            ["-x", "", "-f", "ISO-8859-1", "-t", "ISO-8859-1"], None),
    ]


class Sample:
    def __init__(self, wall, cpu, max_rss_kib, status):
        self.wall = wall
        self.cpu = cpu
        self.max_rss_kib = max_rss_kib
        self.status = status


def run(argv, stdin_path, stdout_path, env=None):
    """Runs argv with the given files as standard input and output; returns
    its wall time, CPU time (user + system), peak RSS and exit status.

    The peak RSS comes from /usr/bin/time: the ru_maxrss that wait4 reports
    to this process would count this interpreter's own memory, which a child
    spawned from it carries until its exec."""
    fd_in = os.open(stdin_path, os.O_RDONLY)
    fd_out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    rss_path = os.path.join(SCRATCH, "maxrss")
    try:
        actions = [(os.POSIX_SPAWN_DUP2, fd_in, 0), (os.POSIX_SPAWN_DUP2, fd_out, 1)]
        command = [TIME, "-f", "%M", "-o", rss_path] + argv
        start = time.perf_counter()
        pid = os.posix_spawn(TIME, command, env or ENV, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.close(fd_in)
        os.close(fd_out)
    with open(rss_path) as f:
        # A failing command gets a line about its status before the figure.
        max_rss_kib = int(f.read().split()[-1])
    return Sample(wall, usage.ru_utime + usage.ru_stime, max_rss_kib, os.waitstatus_to_exitcode(status))


def first_difference(path_a, path_b):
    """None when the files are equal, else the offset of the first differing byte."""
    offset = 0
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        while True:
            block_a = a.read(1 << 20)
            block_b = b.read(1 << 20)
            if block_a != block_b:
                n = min(len(block_a), len(block_b))
                i = next((k for k in range(n) if block_a[k] != block_b[k]), n)
                return offset + i
            if not block_a:
                return None
            offset += len(block_a)


def alternative_stdin(job):
    return job.corpus_file if job.alternative_reads_stdin else os.devnull


def verify(job, out_dir):
    ours_out = os.path.join(out_dir, job.name + ".ours")
    alt_out = os.path.join(out_dir, job.name + ".alt")
    off_out = os.path.join(out_dir, job.name + ".off")
    extra_out = os.path.join(out_dir, job.name + ".extra")
    ours = run(job.ours, os.devnull, ours_out, job.ours_env)
    alt = run(job.alternative, alternative_stdin(job), alt_out, job.alternative_env)
    off = run(job.ours, os.devnull, off_out, LANES_OFF) if job.lanes else None
    extra = run(job.extra, os.devnull, extra_out) if job.extra else None
    tier_outs = {tier: os.path.join(out_dir, job.name + ".simd-" + tier) for tier in job.tiers}
    tier_runs = {tier: run(job.ours, os.devnull, tier_outs[tier], simd_env(job, tier)) for tier in job.tiers}
    if ours.status != 0:
        job.check = f"FAILED: ours exited with {ours.status}"
    elif alt.status != 0:
        job.check = f"FAILED: {job.alternative_name} exited with {alt.status}"
    elif off is not None and off.status != 0:
        job.check = f"FAILED: ours without lanes exited with {off.status}"
    elif extra is not None and extra.status != 0:
        job.check = f"FAILED: {job.extra_name} exited with {extra.status}"
    elif any(r.status != 0 for r in tier_runs.values()):
        job.check = "FAILED: ours with CHARSHIFT_SIMD=" + ", ".join(t for t, r in tier_runs.items() if r.status != 0)
    else:
        diff = first_difference(ours_out, alt_out)
        job.check = "identical" if diff is None else f"FAILED: outputs differ at byte {diff}"
        if diff is None and off is not None:
            diff = first_difference(ours_out, off_out)
            if diff is not None:
                job.check = f"FAILED: without lanes the output differs at byte {diff}"
        if diff is None and extra is not None:
            diff = first_difference(ours_out, extra_out)
            if diff is not None:
                job.check = f"FAILED: {job.extra_name}'s output differs at byte {diff}"
        for tier, tier_out in tier_outs.items():
            if diff is None:
                diff = first_difference(ours_out, tier_out)
                if diff is not None:
                    job.check = f"FAILED: with CHARSHIFT_SIMD={tier} the output differs at byte {diff}"
    for f in [ours_out, alt_out, off_out, extra_out] + list(tier_outs.values()):
        if os.path.exists(f):
            os.remove(f)


def time_round(job, round_number):
    # Rotating the order keeps a slow start or a load change from always
    # falling on the same side.
    sides = ["ours", "alt", "cat"] + (["off"] if job.lanes else []) + (["extra"] if job.extra else [])
    sides += ["simd:" + tier for tier in job.tiers]
    shift = round_number % len(sides)
    for side in sides[shift:] + sides[:shift]:
        if side == "ours":
            sample = run(job.ours, os.devnull, os.devnull, job.ours_env)
        elif side == "off":
            sample = run(job.ours, os.devnull, os.devnull, LANES_OFF)
        elif side == "alt":
            sample = run(job.alternative, alternative_stdin(job), os.devnull, job.alternative_env)
        elif side == "extra":
            sample = run(job.extra, os.devnull, os.devnull)
        elif side.startswith("simd:"):
            sample = run(job.ours, os.devnull, os.devnull, simd_env(job, side[len("simd:"):]))
        else:
            sample = run(["cat", job.corpus_file], os.devnull, os.devnull)
        if sample.status != 0:
            job.check = f"FAILED: {side} exited with {sample.status} in round {round_number + 1}"
        job.samples.setdefault(side, []).append(sample)


def median_ratio(numerators, denominators, key):
    return statistics.median(key(n) / key(d) for n, d in zip(numerators, denominators) if key(d) > 0)


def amdahl(serial, cores):
    serial = min(max(serial, 0.0), 1.0)
    return 1.0 / (serial + (1.0 - serial) / cores)


CORES = (8, 32, 64)


def speed_ups(serial, io_bound):
    return " / ".join(f"{min(amdahl(serial, n), io_bound):.1f}" for n in CORES)


def thread_lines(jobs, runnable, failures):
    """The table of the thread jobs, and what their serial fractions predict."""
    lines = ["", "Two threads against one (CHARSHIFT_THREADS=2 / =1, the same binary):", "",
             "| job | 1 thread s (MB/s) | 2 threads s (MB/s) | ratio wall (target) | ratio CPU | serial fraction "
             "(2r - 1) | Amdahl speed-up on 8 / 32 / 64 cores | I/O bound (1 thread / cat) | iconv s, "
             "2 threads / iconv | peak RSS 2 / 1 thread | output check |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    copy = None
    figures = []
    for job in jobs:
        if not job.threads:
            continue
        if job not in runnable:
            lines.append(f"| {job.name} | | | | | | | | | | {job.check} |")
            continue
        two, one, cat = job.samples["ours"], job.samples["alt"], job.samples["cat"]
        size_mb = os.path.getsize(job.corpus_file) / 1e6
        one_s = statistics.median(s.wall for s in one)
        two_s = statistics.median(s.wall for s in two)
        cat_s = statistics.median(s.wall for s in cat)
        ratio = median_ratio(two, one, lambda s: s.wall)
        cpu_ratio = median_ratio(two, one, lambda s: s.cpu)
        serial = 2 * ratio - 1
        io_bound = one_s / cat_s if cat_s > 0 else float("inf")
        if job.target is None:
            verdict = ""
        else:
            verdict = f" (<= {job.target:.2f}: {'met' if ratio <= job.target else 'MISSED'})"
        extra = job.samples["extra"]
        if extra:
            extra_s = statistics.median(s.wall for s in extra)
            versus = f"{extra_s:.2f}, {median_ratio(two, extra, lambda s: s.wall):.2f}"
        else:
            versus = ""
        two_rss = max(s.max_rss_kib for s in two)
        one_rss = max(s.max_rss_kib for s in one)
        memory = "" if two_rss <= job.memory_mib * MIB else f" MISSED {job.memory_mib} MiB"
        if job.check != "identical":
            failures.append(job.name)
        lines.append(
            f"| {job.name} | {one_s:.2f} ({size_mb / one_s:.0f}) | {two_s:.2f} ({size_mb / two_s:.0f}) | "
            f"{ratio:.2f}{verdict} | {cpu_ratio:.2f} | {serial:.2f} | {speed_ups(serial, io_bound)} | "
            f"{io_bound:.0f} ({size_mb / cat_s:.0f} MB/s) | {versus} | "
            f"{two_rss / MIB:.1f} / {one_rss / MIB:.1f} MiB{memory} | {job.check} |")
        if job.name == "threads-copy":
            copy = (two_s, size_mb)
        else:
            figures.append((job, one_s, size_mb, io_bound))
    if copy and figures:
        copy_s, copy_mb = copy
        lines.append("")
        lines.append(f"One-thread parts (reading, cutting, writing), bounded by the copy on two threads: "
                     f"{copy_s:.2f} s for {copy_mb:.0f} MB ({copy_mb / copy_s:.0f} MB/s). As a share of each "
                     f"job's one-thread time, and Amdahl's speed-up on 8 / 32 / 64 cores with that share:")
        lines.append("")
        for job, one_s, size_mb, io_bound in figures:
            share = copy_s * (size_mb / copy_mb) / one_s
            lines.append(f"- {job.name}: {share:.2f}, {speed_ups(share, io_bound)}")
    return lines


def simd_lines(jobs, runnable):
    """The table of the lane jobs timed with each tier of BENCH_SIMD."""
    timed = [job for job in jobs if job.tiers and job in runnable]
    if not timed:
        return []
    first, second = SIMD_TIERS[0], SIMD_TIERS[1] if len(SIMD_TIERS) > 1 else None
    header = "| job | " + " | ".join(f"{t} s (MB/s) | {t} / alt (target)" for t in SIMD_TIERS)
    header += f" | {first} / {second} wall, CPU | ours (default tier) / alt |" if second else " | ours / alt |"
    lines = ["", "The lane jobs with CHARSHIFT_SIMD=" + ", =".join(SIMD_TIERS) + " (one thread, in the same rounds):",
             "", header, "|---|" + "---|" * (2 * len(SIMD_TIERS) + (2 if second else 1))]
    for job in timed:
        size_mb = os.path.getsize(job.corpus_file) / 1e6
        alt = job.samples["alt"]
        cells = []
        for tier in SIMD_TIERS:
            samples = job.samples["simd:" + tier]
            seconds = statistics.median(s.wall for s in samples)
            ratio = median_ratio(samples, alt, lambda s: s.wall)
            verdict = "met" if ratio <= job.target else "MISSED"
            cells.append(f"{seconds:.2f} ({size_mb / seconds:.0f}) | {ratio:.2f} (<= {job.target:.2f}: {verdict})")
        if second:
            a, b = job.samples["simd:" + first], job.samples["simd:" + second]
            cells.append(f"{median_ratio(a, b, lambda s: s.wall):.2f}, {median_ratio(a, b, lambda s: s.cpu):.2f}")
        cells.append(f"{median_ratio(job.samples['ours'], alt, lambda s: s.wall):.2f}")
        lines.append(f"| {job.name} | " + " | ".join(cells) + " |")
    return lines


def machine_lines():
    model = "unknown"
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") and model == "unknown":
                    model = line.split(":", 1)[1].strip()
                elif line.startswith("flags") and not flags:
                    flags = set(line.split(":", 1)[1].split())
    except OSError:
        pass
    avx512 = all(f in flags for f in ("avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2"))
    best = "avx512" if avx512 else "avx2" if "avx2" in flags else "ssse3" if "ssse3" in flags else "sse2 or portable"
    tier = os.environ.get("CHARSHIFT_SIMD")
    icu = subprocess.run(["pkg-config", "--modversion", "icu-uc"], capture_output=True, text=True).stdout.strip()
    iconv = subprocess.run(["iconv", "--version"], capture_output=True, text=True).stdout.splitlines()[:1]
    return [
        f"- date: {datetime.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M %Z')}",
        f"- machine: {os.cpu_count()} CPUs (nproc), {model}, {platform.system()} {platform.release()}",
        f"- ICU {icu or 'unknown'}; {iconv[0] if iconv else 'iconv'}; Python {platform.python_version()}",
        f"- SIMD: the processor's best tier is {best}"
        + (f"; CHARSHIFT_SIMD={tier} caps the default runs" if tier else "; the default runs use it"),
    ]


def main():
    parser = argparse.ArgumentParser(description="Benchmarks charshift and utf16to8.")
    parser.add_argument("--build", required=True, help="build directory of the release configuration")
    parser.add_argument("--corpus", required=True, help="directory for the generated corpora (reused)")
    parser.add_argument("--out", help="scratch directory for checked outputs (default: CORPUS/out)")
    parser.add_argument("--mb", type=int, default=int(os.environ.get("BENCH_MB", "100")))
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "5")))
    parser.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""))
    parser.add_argument("--simd", default=os.environ.get("BENCH_SIMD", ""),
                        help="SIMD tiers (CHARSHIFT_SIMD values) to time the lane jobs with too, e.g. avx2,ssse3")
    args = parser.parse_args()
    if args.rounds < 1 or args.mb < 1:
        raise SystemExit("bench: rounds and size must be at least 1")

    corpus_dir = os.path.abspath(args.corpus)
    out_dir = os.path.abspath(args.out or os.path.join(corpus_dir, "out"))
    os.makedirs(out_dir, exist_ok=True)
    global SCRATCH
    SCRATCH = out_dir
    SIMD_TIERS.extend(filter(None, args.simd.split(",")))
    if not os.access(TIME, os.X_OK):
        raise SystemExit(f"bench: {TIME} is needed for the peak memory (Debian package: time)")
    subprocess.run([PYTHON, os.path.join(HERE, "corpus.py"), corpus_dir, "--mb", str(args.mb)], check=True)
    write_small_files(corpus_dir)
    write_ibm939(corpus_dir)

    charshift = os.path.abspath(os.path.join(args.build, "charshift", "charshift"))
    utf16to8 = os.path.abspath(os.path.join(args.build, "utf16to8", "utf16to8"))
    jobs = jobs_for(charshift, utf16to8, corpus_dir)
    wanted = set(filter(None, args.only.split(",")))
    if wanted:
        jobs = [j for j in jobs if j.name in wanted]
    time_listing = not wanted or "list-canon" in wanted

    failures = []
    runnable = []
    for job in jobs:
        if not os.access(job.ours[0], os.X_OK):
            job.check = f"not run: {job.ours[0]} is not built"
            failures.append(job.name)
        else:
            runnable.append(job)

    load_before = os.getloadavg()
    for job in runnable:
        print(f"bench: checking {job.name}", file=sys.stderr)
        verify(job, out_dir)
    for r in range(args.rounds):
        print(f"bench: round {r + 1} of {args.rounds}", file=sys.stderr)
        for job in runnable:
            time_round(job, r)

    listing = []
    if time_listing and os.access(charshift, os.X_OK):
        for _ in range(max(args.rounds, 5)):
            listing.append(run([charshift, "-l", "--canon"], os.devnull, os.devnull))
    load_after = os.getloadavg()

    lines = machine_lines()
    lines.append(f"- corpora: {args.mb} MB each (mixed.u16be: the mixed text as UTF-16BE; mixed-head.txt: its first "
                 f"{min(args.mb, corpus.HEAD_MB)} MB; mixed-head.u32le: that head as UTF-32LE), {args.rounds} rounds")
    lines.append("- load average (1, 5, 15 min): before {:.2f} {:.2f} {:.2f}; after {:.2f} {:.2f} {:.2f}".format(
        *load_before, *load_after))
    if any(not job.threads for job in jobs):
        lines.append("")
        lines.append("| job | ours s (MB/s) | alternative | alt s | ratio wall (target) | ratio CPU | "
                     "cat s | ours / cat | lanes off: / alt, / cat | peak RSS ours / off / alt | output check |")
        lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for job in jobs:
        if job.threads:
            continue
        if job not in runnable:
            lines.append(f"| {job.name} | | {job.alternative_name} | | | | | | | | {job.check} |")
            continue
        ours, alt, cat = job.samples["ours"], job.samples["alt"], job.samples["cat"]
        size_mb = os.path.getsize(job.corpus_file) / 1e6
        ours_s = statistics.median(s.wall for s in ours)
        wall_ratio = median_ratio(ours, alt, lambda s: s.wall)
        cpu_ratio = median_ratio(ours, alt, lambda s: s.cpu)
        ours_rss = max(s.max_rss_kib for s in ours)
        alt_rss = max(s.max_rss_kib for s in alt)
        cat_ratio = median_ratio(ours, cat, lambda s: s.wall)
        off = job.samples["off"]
        if off:
            off_rss = max(s.max_rss_kib for s in off)
            off_ratios = (f"{median_ratio(off, alt, lambda s: s.wall):.2f}, "
                          f"{median_ratio(off, cat, lambda s: s.wall):.1f}")
            off_memory = f"{off_rss / MIB:.1f} / "
            ours_rss = max(ours_rss, off_rss)
        else:
            off_ratios, off_memory = "", ""
        verdict = "met" if wall_ratio <= job.target else "MISSED"
        aim = f", aim {job.aim:.2f}" if job.aim else ""
        memory = "" if ours_rss <= job.memory_mib * MIB else f" MISSED {job.memory_mib} MiB"
        ours_rss = max(s.max_rss_kib for s in ours)
        if job.check != "identical":
            failures.append(job.name)
        lines.append(
            f"| {job.name} | {ours_s:.2f} ({size_mb / ours_s:.0f}) | {job.alternative_name} | "
            f"{statistics.median(s.wall for s in alt):.2f} | {wall_ratio:.2f} (<= {job.target:.2f}{aim}: {verdict}) | "
            f"{cpu_ratio:.2f} | {statistics.median(s.wall for s in cat):.3f} | {cat_ratio:.1f} | {off_ratios} | "
            f"{ours_rss / MIB:.1f} / {off_memory}{alt_rss / MIB:.1f} MiB{memory} | {job.check} |")
    lines += simd_lines(jobs, runnable)
    if any(job.threads for job in jobs):
        lines += thread_lines(jobs, runnable, failures)
    if listing:
        listing_s = statistics.median(s.wall for s in listing)
        verdict = "met" if listing_s < 1.0 else "MISSED"
        status = "" if all(s.status == 0 for s in listing) else " (FAILED: non-zero exit)"
        if status:
            failures.append("list-canon")
        lines.append("")
        lines.append(f"`charshift -l --canon`: median {listing_s:.3f} s over {len(listing)} runs "
                     f"(< 1 s: {verdict}), peak RSS {max(s.max_rss_kib for s in listing) / MIB:.1f} MiB{status}")
    elif time_listing:
        lines.append("")
        lines.append(f"`charshift -l --canon`: not run: {charshift} is not built")
        failures.append("list-canon")
    print("\n".join(lines))
    if failures:
        print(f"bench: not clean: {', '.join(sorted(set(failures)))}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
