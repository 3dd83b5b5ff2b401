#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a random text in one encoding and what it must become in another.

usage: conversion_oracle.py SEED CHARACTERS FROM_CODEC TO_CODEC INPUT EXPECTED UNICODE_VERSION

INPUT receives about CHARACTERS characters encoded with FROM_CODEC; EXPECTED
receives the same text with every paragraph (ended by LF, CR, CR LF, NEL, LS
or PS) brought to NFKD on its own, encoded with TO_CODEC. Only characters
assigned in this Python's Unicode data are used, and only those whose round
trip through both codecs, after NFKD for the second, is exact.

UNICODE_VERSION is the version of the Unicode data of the implementation
under test. The decomposition of an assigned character never changes from
one version to the next, so Python's data is a fair reference as long as it
is not newer; when it is, the script exits with status 77 (nothing to
compare) and says why.
"""

import random
import sys
import unicodedata

PARAGRAPH_ENDS = ["\n", "\r", "\r\n", "\x85", "\u2028", "\u2029"]
# Not paragraph ends: they must stay inside their paragraph.
OTHER_CONTROLS = ["\f", "\v", "\t"]
COMBINING_MARKS = ["\u0300", "\u0301", "\u0327", "\u0323", "\u0308", "\u031b", "\u0345"]
# Where an encoding's published tables part ways (JIS against Microsoft for
# Shift_JIS: U+2212 or U+FF0D for 81 7C, and others), the other library may
# follow either; only characters on which the variants agree are used.
VARIANTS = {"shift_jis": ["cp932"]}


def round_trips(text, codec):
    try:
        encoded = text.encode(codec)
        if encoded.decode(codec) != text:
            return False
        return all(text.encode(v) == encoded and encoded.decode(v) == text for v in VARIANTS.get(codec, []))
    except UnicodeError:
        return False


def usable(ch, from_codec, to_codec):
    return round_trips(ch, from_codec) and round_trips(unicodedata.normalize("NFKD", ch), to_codec)


def build_pool(from_codec, to_codec):
    pool = []
    for code in range(0x20, 0x110000):
        ch = chr(code)
        # Unassigned, surrogate, private-use and format characters (U+FEFF
        # among them, whose handling at the start is a separate matter) stay
        # out; so do controls, which come only as chosen below.
        if unicodedata.category(ch) in ("Cn", "Cs", "Co", "Cf", "Cc"):
            continue
        if usable(ch, from_codec, to_codec):
            pool.append(ch)
    return pool


def generate(rng, count, pool, from_codec, to_codec):
    ends = [e for e in PARAGRAPH_ENDS if usable(e, from_codec, to_codec)]
    controls = [c for c in OTHER_CONTROLS if usable(c, from_codec, to_codec)]
    marks = [m for m in COMBINING_MARKS if usable(m, from_codec, to_codec)]
    ascii_letters = [c for c in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 " if c in pool]
    pieces = []
    while sum(len(p) for p in pieces) < count:
        roll = rng.random()
        if roll < 0.06 and ends:
            pieces.append(rng.choice(ends))
        elif roll < 0.08 and controls:
            pieces.append(rng.choice(controls))
        elif roll < 0.18 and marks:
            # Marks out of canonical order, so NFKD has to reorder them.
            pieces.append(rng.choice(ascii_letters) + "".join(rng.choice(marks) for _ in range(rng.randint(1, 3))))
        elif roll < 0.55:
            pieces.append(rng.choice(ascii_letters))
        else:
            pieces.append(rng.choice(pool))
    return "".join(pieces)


def paragraphs(text):
    start = 0
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\r" and i + 1 < len(text) and text[i + 1] == "\n":
            i += 2
            yield text[start:i]
            start = i
        elif ch in "\n\r\x85\u2028\u2029":
            i += 1
            yield text[start:i]
            start = i
        else:
            i += 1
    if start < len(text):
        yield text[start:]


def version_tuple(text):
    parts = [int(p) for p in text.split(".")]
    return tuple(parts + [0] * (4 - len(parts)))


def main():
    seed, count, from_codec, to_codec, input_path, expected_path, tested_version = sys.argv[1:]
    if version_tuple(unicodedata.unidata_version) > version_tuple(tested_version):
        print("Python's Unicode data (%s) is newer than that under test (%s)"
              % (unicodedata.unidata_version, tested_version))
        sys.exit(77)
    rng = random.Random(int(seed))
    pool = build_pool(from_codec, to_codec)
    text = generate(rng, int(count), pool, from_codec, to_codec)
    expected = "".join(unicodedata.normalize("NFKD", p) for p in paragraphs(text))
    with open(input_path, "wb") as f:
        f.write(text.encode(from_codec))
    with open(expected_path, "wb") as f:
        f.write(expected.encode(to_codec))


if __name__ == "__main__":
    main()
