#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The labelled corpus of the detection benchmark.

Real translated text that Debian ships (the translated man pages of the
manpages-* packages, and the translations of glib and coreutils for the
languages that have no man pages here), encoded into the encodings people
meet and cut into files of at most 200, 2000 and 20000 bytes, each cut at a
character boundary. Every file is listed in labels.tsv with the encoding it
was written in (a Python codec name). Deterministic: a fixed seed, the
sources in sorted order.
"""

import argparse
import gettext
import gzip
import os
import random
import re
import subprocess
import sys

VERSION = "3"
SEED = 23
SIZES = {"200": 200, "2k": 2000, "20k": 20000}
# Files per encoding and size: enough to see a share of one in twenty, small
# enough that the three detectors go through them in a few minutes.
COUNTS = {"200": 30, "2k": 30, "20k": 12}
TEXT_CHARACTERS = 300_000

# Where the text of each language comes from: the man pages of a package
# (roff source, reduced to its text), or the message catalogues (.mo) of a
# package.
GUI_MESSAGES = "libglib2.0-data libgtk2.0-common xkb-data shared-mime-info"
SOURCES = {
    "en": ("man", "manpages", "/usr/share/man/man"),
    "fr": ("man", "manpages-fr", "/usr/share/man/fr/"),
    "de": ("man", "manpages-de", "/usr/share/man/de/"),
    "pl": ("man", "manpages-pl", "/usr/share/man/pl/"),
    "ru": ("man", "manpages-ru", "/usr/share/man/ru/"),
    "ja": ("man", "manpages-ja", "/usr/share/man/ja/"),
    "zh_CN": ("man", "manpages-zh", "/usr/share/man/zh_CN/"),
    "zh_TW": ("man", "manpages-zh", "/usr/share/man/zh_TW/"),
    "el": ("mo", GUI_MESSAGES, "/usr/share/locale/el/"),
    "he": ("mo", GUI_MESSAGES, "/usr/share/locale/he/"),
    "ar": ("mo", GUI_MESSAGES, "/usr/share/locale/ar/"),
    "tr": ("mo", "coreutils", "/usr/share/locale/tr/"),
    "ko": ("mo", "coreutils", "/usr/share/locale/ko/"),
}

# (label, Python codec, language, signature): the encodings of the corpus,
# each with text of a language it is used for. A signature is U+FEFF put
# before the text.
ENCODINGS = [
    ("windows-1250", "cp1250", "pl", False),
    ("windows-1251", "cp1251", "ru", False),
    ("windows-1252", "cp1252", "fr", False),
    ("windows-1252-de", "cp1252", "de", False),
    ("windows-1253", "cp1253", "el", False),
    ("windows-1254", "cp1254", "tr", False),
    ("windows-1255", "cp1255", "he", False),
    ("windows-1256", "cp1256", "ar", False),
    ("ISO-8859-1", "iso8859_1", "de", False),
    ("ISO-8859-2", "iso8859_2", "pl", False),
    ("ISO-8859-5", "iso8859_5", "ru", False),
    ("ISO-8859-7", "iso8859_7", "el", False),
    ("ISO-8859-9", "iso8859_9", "tr", False),
    ("ISO-8859-15", "iso8859_15", "fr", False),
    ("KOI8-R", "koi8_r", "ru", False),
    ("Shift_JIS", "shift_jis", "ja", False),
    ("EUC-JP", "euc_jp", "ja", False),
    ("GB18030", "gb18030", "zh_CN", False),
    ("GBK", "gbk", "zh_CN", False),
    ("Big5", "big5", "zh_TW", False),
    ("EUC-KR", "euc_kr", "ko", False),
    ("UTF-8", "utf_8", "ru", False),
    ("UTF-8-ja", "utf_8", "ja", False),
    ("UTF-8-en", "utf_8", "en", False),
    ("UTF-16LE", "utf_16_le", "fr", False),
    ("UTF-16BE", "utf_16_be", "ru", False),
    ("UTF-16LE-BOM", "utf_16_le", "ja", True),
    ("UTF-16BE-BOM", "utf_16_be", "de", True),
]

# The encoding family of each label, for the summary.
FAMILIES = {
    "windows-1250": "Central European", "ISO-8859-2": "Central European",
    "windows-1251": "Cyrillic", "ISO-8859-5": "Cyrillic", "KOI8-R": "Cyrillic",
    "windows-1252": "Western", "windows-1252-de": "Western", "ISO-8859-1": "Western", "ISO-8859-15": "Western",
    "windows-1253": "Greek", "ISO-8859-7": "Greek",
    "windows-1254": "Turkish", "ISO-8859-9": "Turkish",
    "windows-1255": "Hebrew", "windows-1256": "Arabic",
    "Shift_JIS": "Japanese", "EUC-JP": "Japanese",
    "GB18030": "Chinese", "GBK": "Chinese", "Big5": "Chinese", "EUC-KR": "Korean",
    "UTF-8": "Unicode", "UTF-8-ja": "Unicode", "UTF-8-en": "Unicode",
    "UTF-16LE": "Unicode", "UTF-16BE": "Unicode", "UTF-16LE-BOM": "Unicode", "UTF-16BE-BOM": "Unicode",
}

ROFF_ESCAPES = [
    (re.compile(r"\\f(\[[^\]]*\]|\(..|.)"), ""),
    (re.compile(r"\\\*(\[[^\]]*\]|\(..|.)"), ""),
    (re.compile(r"\\\(..|\\\[[^\]]*\]"), ""),
    (re.compile(r"\\[-e]"), "-"),
    (re.compile(r"\\s[-+]?\d"), ""),
    (re.compile(r"\\."), ""),
]


def roff_text(source):
    """The running text of a roff page: comments and requests dropped,
    the arguments of font macros kept, escapes removed."""
    lines = []
    for line in source.splitlines():
        if line.startswith(('.\\"', "'\\\"", '\\"')):
            continue
        if line.startswith((".", "'")):
            parts = line.split(None, 1)
            if parts[0][1:] not in ("B", "I", "BR", "BI", "IR", "RB", "IB", "RI", "SH", "SS", "TP", "IP") or len(parts) < 2:
                continue
            line = parts[1].replace('"', "")
        for pattern, replacement in ROFF_ESCAPES:
            line = pattern.sub(replacement, line)
        line = line.strip()
        if line:
            lines.append(line)
    return lines


def package_files(packages, prefix, suffix):
    listing = subprocess.run(["dpkg", "-L"] + packages.split(), capture_output=True, text=True, check=True).stdout
    return sorted(p for p in listing.splitlines() if p.startswith(prefix) and p.endswith(suffix) and os.path.isfile(p))


def language_lines(language):
    kind, package, prefix = SOURCES[language]
    lines = []
    total = 0
    if kind == "man":
        for path in package_files(package, prefix, ".gz"):
            with gzip.open(path, "rb") as f:
                try:
                    text = f.read().decode("utf-8")
                except UnicodeDecodeError:
                    continue
            for line in roff_text(text):
                lines.append(line)
                total += len(line) + 1
            if total > TEXT_CHARACTERS:
                break
    else:
        for path in package_files(package, prefix, ".mo"):
            with open(path, "rb") as f:
                catalog = gettext.GNUTranslations(f)
            for key, message in sorted(catalog._catalog.items(), key=lambda item: str(item[0])):
                if key == "" or message == key:
                    continue  # the catalogue's header, or a message left untranslated
                for line in message.splitlines():
                    line = line.strip()
                    if line:
                        lines.append(line)
                        total += len(line) + 1
            if total > TEXT_CHARACTERS:
                break
    if total < 2 * SIZES["20k"]:
        sys.exit(f"corpus: too little {language} text from {package} (is it installed? scripts/deps detect)")
    return lines


# Characters that legacy encodings often lack, written as their plainer
# forms before a line is given up.
PLAINER = str.maketrans({"\u2019": "'", "\u2018": "'", "\u201c": '"', "\u201d": '"', "\u2013": "-",
                         "\u2014": "-", "\u2026": "...", "\u00a0": " ", "\u202f": " ", "\u2009": " "})


def encodable_text(lines, codec):
    kept = []
    for line in lines:
        for candidate in (line, line.translate(PLAINER)):
            try:
                candidate.encode(codec)
            except UnicodeEncodeError:
                continue
            kept.append(candidate)
            break
    return "\n".join(kept) + "\n"


def cut(text, start, size, codec, signature):
    """The longest run of whole characters from `start` whose encoding
    fits in `size` bytes."""
    prefix = "\ufeff" if signature else ""
    low, high = 0, min(size, len(text) - start)
    while low < high:
        middle = (low + high + 1) // 2
        if len((prefix + text[start:start + middle]).encode(codec)) <= size:
            low = middle
        else:
            high = middle - 1
    return (prefix + text[start:start + low]).encode(codec)


def build(directory):
    stamp = os.path.join(directory, "stamp")
    if os.path.exists(stamp) and open(stamp).read() == VERSION:
        return
    os.makedirs(directory, exist_ok=True)
    texts = {}
    rows = []
    rng = random.Random(SEED)
    for label, codec, language, signature in ENCODINGS:
        if language not in texts:
            texts[language] = language_lines(language)
        text = encodable_text(texts[language], codec)
        line_starts = [m.end() for m in re.finditer("\n", text)]
        for size_name, size in SIZES.items():
            # Starts with at least `size` characters after them, so that
            # every file is filled up to its size.
            starts = [start for start in line_starts if start <= len(text) - size]
            for n in range(COUNTS[size_name]):
                start = rng.choice(starts)
                data = cut(text, start, size, codec, signature)
                name = f"{label}.{size_name}.{n:02d}"
                with open(os.path.join(directory, name), "wb") as f:
                    f.write(data)
                rows.append(f"{name}\t{label}\t{codec}\t{size_name}\n")
    with open(os.path.join(directory, "labels.tsv"), "w") as f:
        f.writelines(rows)
    with open(stamp, "w") as f:
        f.write(VERSION)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("directory")
    build(parser.parse_args().directory)
