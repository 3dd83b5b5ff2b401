#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The labelled corpus of the detection benchmark.

Real translated text that Debian ships (the translated man pages of the
manpages-* packages, and the message catalogues of glib, GTK 2, xkb-data,
shared-mime-info, coreutils, dpkg, apt and bash, read with Python's gettext
module, for the languages that have no man pages here), encoded into the
encodings people meet (windows-1258 with its combining tone marks where it
lacks a Vietnamese letter) and cut into files of at most 200, 2000 and 20000 bytes, each cut at a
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
import unicodedata

VERSION = "4"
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
SYSTEM_MESSAGES = GUI_MESSAGES + " coreutils dpkg apt bash"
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
    "it": ("man", "manpages-it", "/usr/share/man/it/"),
    "es": ("man", "manpages-es", "/usr/share/man/es/"),
    "pt_BR": ("man", "manpages-pt-br", "/usr/share/man/pt_BR/"),
    "cs": ("man", "manpages-cs", "/usr/share/man/cs/"),
    "hu": ("man", "manpages-hu", "/usr/share/man/hu/"),
    "uk": ("man", "manpages-uk", "/usr/share/man/uk/"),
    "vi": ("man", "manpages-vi", "/usr/share/man/vi/"),
    "sk": ("mo", SYSTEM_MESSAGES, "/usr/share/locale/sk/"),
    "hr": ("mo", SYSTEM_MESSAGES, "/usr/share/locale/hr/"),
    "bg": ("mo", SYSTEM_MESSAGES, "/usr/share/locale/bg/"),
    "lt": ("mo", SYSTEM_MESSAGES, "/usr/share/locale/lt/"),
    "lv": ("mo", SYSTEM_MESSAGES, "/usr/share/locale/lv/"),
    "th": ("mo", SYSTEM_MESSAGES, "/usr/share/locale/th/"),
    "zh_HK": ("mo", GUI_MESSAGES, "/usr/share/locale/zh_HK/"),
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
    ("ISO-8859-1-it", "iso8859_1", "it", False),
    ("windows-1252-es", "cp1252", "es", False),
    ("ISO-8859-1-pt", "iso8859_1", "pt_BR", False),
    ("ISO-8859-15-es", "iso8859_15", "es", False),
    ("windows-1250-cs", "cp1250", "cs", False),
    ("ISO-8859-2-cs", "iso8859_2", "cs", False),
    ("windows-1250-sk", "cp1250", "sk", False),
    ("ISO-8859-2-sk", "iso8859_2", "sk", False),
    ("windows-1250-hu", "cp1250", "hu", False),
    ("ISO-8859-2-hu", "iso8859_2", "hu", False),
    ("windows-1250-hr", "cp1250", "hr", False),
    ("ISO-8859-2-hr", "iso8859_2", "hr", False),
    ("KOI8-U", "koi8_u", "uk", False),
    ("windows-1251-uk", "cp1251", "uk", False),
    ("windows-1251-bg", "cp1251", "bg", False),
    ("windows-1257-lt", "cp1257", "lt", False),
    ("ISO-8859-13-lt", "iso8859_13", "lt", False),
    ("windows-1257-lv", "cp1257", "lv", False),
    ("ISO-8859-13-lv", "iso8859_13", "lv", False),
    ("windows-1258", "cp1258", "vi", False),
    ("UTF-8-vi", "utf_8", "vi", False),
    ("TIS-620", "tis_620", "th", False),
    ("ISO-2022-JP", "iso2022_jp", "ja", False),
    ("CP932", "cp932", "ja", False),
    ("Big5-HKSCS", "big5hkscs", "zh_HK", False),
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
    "ISO-8859-1-it": "Western", "windows-1252-es": "Western", "ISO-8859-1-pt": "Western", "ISO-8859-15-es": "Western",
    "windows-1250-cs": "Central European", "ISO-8859-2-cs": "Central European",
    "windows-1250-sk": "Central European", "ISO-8859-2-sk": "Central European",
    "windows-1250-hu": "Central European", "ISO-8859-2-hu": "Central European",
    "windows-1250-hr": "Central European", "ISO-8859-2-hr": "Central European",
    "KOI8-U": "Cyrillic", "windows-1251-uk": "Cyrillic", "windows-1251-bg": "Cyrillic",
    "windows-1257-lt": "Baltic", "ISO-8859-13-lt": "Baltic", "windows-1257-lv": "Baltic", "ISO-8859-13-lv": "Baltic",
    "windows-1258": "Vietnamese", "UTF-8-vi": "Unicode", "TIS-620": "Thai",
    "ISO-2022-JP": "Japanese", "CP932": "Japanese", "Big5-HKSCS": "Chinese",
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


def decomposed_for(codec, line):
    """`line` with each letter that `codec` lacks written as a letter it has
    and combining marks (as windows-1258 writes Vietnamese), where it can."""
    out = []
    for cluster in grapheme_clusters(line):
        try:
            cluster.encode(codec)
            out.append(cluster)
            continue
        except UnicodeEncodeError:
            pass
        marks = unicodedata.normalize("NFD", cluster)
        base, rest = marks[0], marks[1:]
        chosen = None
        for i, mark in enumerate(rest):
            combined = unicodedata.normalize("NFC", base + mark)
            attempt = combined + rest[:i] + rest[i + 1:]
            try:
                attempt.encode(codec)
                chosen = attempt
                break
            except UnicodeEncodeError:
                continue
        out.append(chosen if chosen is not None else marks)
    return "".join(out)


def grapheme_clusters(line):
    clusters = []
    for character in unicodedata.normalize("NFC", line):
        if clusters and unicodedata.combining(character):
            clusters[-1] += character
        else:
            clusters.append(character)
    return clusters


def encodable_text(lines, codec):
    kept = []
    for line in lines:
        for candidate in (line, line.translate(PLAINER), decomposed_for(codec, line.translate(PLAINER))):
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
