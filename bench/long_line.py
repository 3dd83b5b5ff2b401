#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Memory and output of charshift on one line with no line end.

    python3 bench/long_line.py --charshift build/release/charshift/charshift --mb 1000

Writes --mb MB of UTF-8 text without any paragraph end (ASCII words, letters
that the forms decompose and compose, combining marks out of canonical
order, compatibility characters, Hangul syllables and jamo, supplementary
characters that decompose) to a scratch file, runs charshift on it under
the default transliteration (NFKD) with LC_ALL=C.UTF-8 and its output into
a pipe that is hashed as it comes, and samples the summed PSS of charshift
and its workers as bench/memory.py does (--threads sets CHARSHIFT_THREADS).
Then normalises the same text whole with Python's unicodedata.normalize and
compares the digests. The text is a random block of about 1.4 MB repeated;
Python's normaliser sees it in pieces of 16 MB cut before ASCII letters
(see python_digest).

Prints one line per run: size, threads, peak summed PSS in MiB, wall time
and whether the output equals Python's.
"""

import argparse
import hashlib
import os
import random
import string
import subprocess
import sys
import threading
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from memory import descendants, set_size_kib  # noqa: E402

PIECES = (
    ["the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dogs ", "and ", "rests "] * 6
    + ["caf\u00e9 ", "\u00c5ngstr\u00f6m ", "e\u0301\u0323", "a\u0323\u0301\u0308", "\ufb01", "\u00bd", "\u2126",
       "\uac00\u11a8", "\u1100\u1161", "\u3000", "\u1e9b\u0323", "\u0345\u0301", "\u0f73", "\ud55c\uad6d",
       "\U0001d400", "\U0001d15e", "\u2460", "\uff76\uff9e", "x\u0308\u0301\u0316"]
)


def write_text(path, mb):
    random.seed(30)
    block = "".join(random.choice(PIECES) for _ in range(200000))
    block = "A" + block.replace("\n", " ")
    data = block.encode()
    size = mb * 1000 * 1000
    with open(path, "wb") as f:
        written = 0
        while written < size:
            part = data[: size - written]
            if len(part) < len(data):
                # A copy cut short ends at a character boundary.
                part = part.decode("utf-8", "ignore").encode()
            f.write(part)
            written += len(part)
            if len(part) < len(data):
                break
    return path


def run(charshift, path, threads, interval):
    env = {"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin", "CHARSHIFT_THREADS": str(threads)}
    digest = hashlib.sha256()
    start = time.monotonic()
    process = subprocess.Popen([charshift, path], stdout=subprocess.PIPE, env=env)

    def drain():
        while True:
            chunk = process.stdout.read(1 << 20)
            if not chunk:
                return
            digest.update(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    peak = 0
    while process.poll() is None:
        peak = max(peak, sum(set_size_kib(pid, "Pss") for pid in descendants(process.pid)))
        time.sleep(interval)
    reader.join()
    wall = time.monotonic() - start
    if process.returncode != 0:
        raise SystemExit(f"long_line: charshift exited with {process.returncode}")
    return peak, wall, digest.hexdigest()


def python_digest(path, piece=16 << 20):
    """Python's NFKD of the whole text, normalised a piece at a time: each
    piece ends just before an ASCII letter, where no form can join what is on
    either side (the letter is its own decomposition, and canonical ordering
    moves only marks of a non-zero combining class, never across it), so the
    pieces' forms put end to end are the whole text's. (One call on the whole
    text needs several GB of memory for 1000 MB, and hours.)"""
    digest = hashlib.sha256()
    rest = ""
    with open(path, encoding="utf-8", newline="") as f:
        while True:
            text = f.read(piece)
            if any(c in text for c in "\n\r\x85\u2028\u2029"):
                raise SystemExit("long_line: the text holds a line end")
            if not text:
                digest.update(unicodedata.normalize("NFKD", rest).encode())
                return digest.hexdigest()
            text = rest + text
            cut = max(text.rfind(letter) for letter in string.ascii_letters)
            if cut <= 0:
                rest = text
                continue
            digest.update(unicodedata.normalize("NFKD", text[:cut]).encode())
            rest = text[cut:]


def main():
    parser = argparse.ArgumentParser(description="charshift on one long line under NFKD.")
    parser.add_argument("--charshift", required=True)
    parser.add_argument("--scratch", default="/tmp")
    parser.add_argument("--mb", type=int, default=1000)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--interval", type=float, default=0.01, help="seconds between samples")
    args = parser.parse_args()
    path = write_text(os.path.join(args.scratch, f"long-line-{args.mb}mb.txt"), args.mb)
    try:
        results = [(threads, run(args.charshift, path, threads, args.interval)) for threads in args.threads]
        expected = python_digest(path)
    finally:
        os.unlink(path)
    print("| input | CHARSHIFT_THREADS | peak summed PSS MiB | wall s | output = Python's NFKD |")
    print("|---|---|---|---|---|")
    for threads, (peak, wall, digest) in results:
        print(f"| {args.mb} MB, one line | {threads} | {peak / 1024:.1f} | {wall:.1f} | {digest == expected} |")
    return 0 if all(digest == expected for _, (_, _, digest) in results) else 1


if __name__ == "__main__":
    sys.exit(main())
