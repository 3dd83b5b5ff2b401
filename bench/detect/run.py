#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Detection accuracy of `charshift -f auto` beside uchardet and Python's
chardet, on the labelled corpus of corpus.py.

For every file each detector gives an encoding or refuses. An answer is
right when it decodes the file to the text it was written from (a leading
U+FEFF set aside), wrong otherwise; a refusal is neither. charshift is
right when the text it writes is the text it writes with the file's encoding
named. The table gives,
per encoding and size, the share right, refused and wrong of each detector,
then the same per encoding family.

    bench/detect/run.py --charshift build/release/charshift/charshift
    bench/detect/run.py --explore     # ICU's detector and uchardet's library alone and together, by threshold
"""

import argparse
import codecs
import collections
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

# Names the detectors give that Python's codecs spell otherwise.
PYTHON_NAMES = {
    "mac-cyrillic": "mac_cyrillic", "maccyrillic": "mac_cyrillic", "x-mac-cyrillic": "mac_cyrillic",
    "mac-centraleurope": "mac_latin2", "ibm855": "cp855", "ibm866": "cp866", "iso-8859-8-i": "iso8859_8",
    "windows-874": "cp874", "uhc": "cp949", "tis-620": "tis_620", "ascii": "ascii", "x-iso-10646-ucs-4-3412": None,
    "windows-31j": "cp932", "x-mac-centraleurroman": "mac_latin2",
}


def text_of(data, name):
    """The text `data` decodes to in the encoding `name`, or None."""
    if not name:
        return None
    key = name.lower()
    codec = PYTHON_NAMES.get(key, key)
    if codec is None:
        return None
    try:
        codecs.lookup(codec)
        text = data.decode(codec)
    except (LookupError, UnicodeDecodeError):
        return None
    return text[1:] if text.startswith("\ufeff") else text


def verdict(data, truth, answer):
    if answer is None:
        return "refused"
    return "right" if text_of(data, answer) == truth else "wrong"


def uchardet_command(path):
    out = subprocess.run(["uchardet", path], capture_output=True, text=True).stdout.strip()
    return None if out in ("", "unknown") else out


def chardet_module():
    import chardet
    return lambda data: chardet.detect(data)["encoding"]


VERBOSE_LINE = re.compile(r"^.*: (\S+) \(confidence (\d+)%\)$")


# ICU's names for the Python codecs of the corpus.
ICU_NAMES = {"koi8_r": "KOI8-R", "koi8_u": "KOI8-U", "shift_jis": "Shift_JIS", "euc_jp": "EUC-JP",
             "gb18030": "GB18030", "gbk": "GBK", "big5": "Big5", "euc_kr": "EUC-KR", "utf_8": "UTF-8",
             "utf_16_le": "UTF-16LE", "utf_16_be": "UTF-16BE", "tis_620": "TIS-620", "iso2022_jp": "ISO-2022-JP",
             "cp932": "windows-31j", "big5hkscs": "Big5-HKSCS"}


def icu_name(codec):
    if codec.startswith("iso8859_"):
        return "ISO-8859-" + codec[len("iso8859_"):]
    if codec.startswith("cp12"):
        return "windows-" + codec[2:]
    return ICU_NAMES[codec]


def charshift_output(program, arguments, path):
    run = subprocess.run([program] + arguments + ["-x", "", path], capture_output=True,
                         env={"LC_ALL": "C.UTF-8", "CHARSHIFT_PROGRESS": "0"})
    return run, (run.stdout.decode("utf-8", "replace") if run.returncode == 0 else None)


def charshift_detector(program):
    """charshift is judged on the text it writes, which is what its user
    gets: right when it is the text that naming the file's encoding with -f
    gives (ICU's tables, which differ from Python's on a few characters of
    Shift_JIS, CP932 and EUC-KR), or, where that fails, the text the file was
    written from. Returns a verdict."""
    def judge(path, codec, truth):
        run, text = charshift_output(program, ["-f", "auto", "-v"], path)
        if not VERBOSE_LINE.match((run.stderr.decode("utf-8", "replace").splitlines() or [""])[0]):
            return "refused", None
        named, reference = charshift_output(program, ["-f", icu_name(codec), "--remove-signature"], path)
        expected = reference if reference is not None else truth
        return ("right" if text == expected else "wrong"), VERBOSE_LINE.match(
            run.stderr.decode("utf-8", "replace").splitlines()[0]).group(1)
    return judge


# ICU's detector and uchardet's library through ctypes, to compare ways of
# using them: the exploration that chose what charshift does.
class Libraries:
    def __init__(self):
        self.icu = ctypes.CDLL(ctypes.util.find_library("icui18n"))
        version = re.search(r"\.so\.(\d+)", self.icu._name) or re.search(r"(\d+)", self.icu._name)
        suffix = "_" + version.group(1)
        self.fn = lambda name: getattr(self.icu, name + suffix)
        self.fn("ucsdet_open").restype = ctypes.c_void_p
        self.fn("ucsdet_detectAll").restype = ctypes.POINTER(ctypes.c_void_p)
        self.fn("ucsdet_getName").restype = ctypes.c_char_p
        self.uchardet = ctypes.CDLL(ctypes.util.find_library("uchardet"))
        self.uchardet.uchardet_new.restype = ctypes.c_void_p
        self.uchardet.uchardet_get_charset.restype = ctypes.c_char_p

    def icu_candidates(self, data):
        status = ctypes.c_int(0)
        detector = self.fn("ucsdet_open")(ctypes.byref(status))
        buffer = ctypes.create_string_buffer(data, len(data))
        self.fn("ucsdet_setText")(ctypes.c_void_p(detector), buffer, len(data), ctypes.byref(status))
        count = ctypes.c_int(0)
        matches = self.fn("ucsdet_detectAll")(ctypes.c_void_p(detector), ctypes.byref(count), ctypes.byref(status))
        result = []
        for i in range(count.value):
            match = ctypes.c_void_p(matches[i])
            name = self.fn("ucsdet_getName")(match, ctypes.byref(status)).decode()
            confidence = self.fn("ucsdet_getConfidence")(match, ctypes.byref(status))
            result.append((name, confidence))
        self.fn("ucsdet_close")(ctypes.c_void_p(detector))
        return result

    def uchardet_answer(self, data):
        handle = ctypes.c_void_p(self.uchardet.uchardet_new())
        self.uchardet.uchardet_handle_data(handle, data, ctypes.c_size_t(len(data)))
        self.uchardet.uchardet_data_end(handle)
        name = self.uchardet.uchardet_get_charset(handle).decode()
        self.uchardet.uchardet_delete(handle)
        return name or None


def explore(directory, rows):
    """Every way of combining the two libraries, at thresholds of ICU's
    confidence, after the signature and UTF-8 rules: shares of files right,
    refused and wrong by size."""
    libraries = Libraries()
    facts = []
    for name, label, codec, size in rows:
        data = open(os.path.join(directory, name), "rb").read()
        truth = text_of(data, codec)
        facts.append((label, size, data, truth, libraries.icu_candidates(data), libraries.uchardet_answer(data)))

    def clean(data, name):
        # Decodes without a failure, and to text without NUL or C1 controls.
        text = text_of(data, name)
        return text is not None and not any(c == "\0" or "\x80" <= c <= "\x9f" for c in text)

    def icu_best(data, candidates):
        for name, confidence in candidates:
            if clean(data, name):
                return name, confidence
        return None, 0

    def icu_alone(data, candidates, answer):
        return icu_best(data, candidates)

    def uchardet_alone(data, candidates, answer):
        return (answer, 100) if answer and clean(data, answer) else (None, 0)

    def combined(sure, vote, short_vote):
        # ICU's best answer when it is sure; else uchardet's, worth `vote`
        # (`short_vote` on files under 1 KiB) unless ICU rates the same text
        # higher; else ICU's best.
        def choose(data, candidates, answer):
            best = icu_best(data, candidates)
            if best[1] >= sure or not (answer and clean(data, answer)):
                return best
            text = text_of(data, answer)
            worth = vote if len(data) >= 1024 else short_vote
            return answer, max([c for n, c in candidates if clean(data, n) and text_of(data, n) == text] + [worth])
        return choose

    policies = {"icu": icu_alone, "uchardet": uchardet_alone}
    for sure in (60, 85, 101):
        for short_vote in (50, 10):
            policies[f"icu from {sure}, else uchardet ({short_vote} short)"] = combined(sure, 50, short_vote)
    for policy, choose in policies.items():
        for threshold in (0, 20, 25, 30, 40):
            tally = collections.defaultdict(collections.Counter)
            for label, size, data, truth, candidates, uc in facts:
                if data.startswith((codecs.BOM_UTF8, codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)):
                    answer, confidence = {codecs.BOM_UTF8: "utf-8-sig"}.get(data[:3], "utf-16"), 100
                elif b"\0" not in data and text_of(data, "utf-8") is not None:
                    answer, confidence = "utf-8", 100
                else:
                    answer, confidence = choose(data, candidates, uc)
                if answer is not None and confidence < threshold:
                    answer = None
                tally[size][verdict(data, truth, answer)] += 1
            line = "  ".join(f"{s}: {t['right']:4d} right {t['refused']:4d} refused {t['wrong']:4d} wrong"
                             for s, t in sorted(tally.items()))
            print(f"{policy:40s} >= {threshold:3d}  {line}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", default="build/detect-corpus")
    parser.add_argument("--charshift", default="build/release/charshift/charshift")
    parser.add_argument("--explore", action="store_true")
    parser.add_argument("--details", action="store_true", help="print every answer that is not right")
    args = parser.parse_args()
    corpus.build(args.corpus)
    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(args.corpus, "labels.tsv"))]
    if args.explore:
        explore(args.corpus, rows)
        return

    chardet_detect = chardet_module()
    detectors = {
        "charshift": charshift_detector(args.charshift),
        "uchardet": uchardet_command,
        "chardet": lambda path: chardet_detect(open(path, "rb").read()),
    }
    tally = collections.defaultdict(collections.Counter)
    for name, label, codec, size in rows:
        path = os.path.join(args.corpus, name)
        data = open(path, "rb").read()
        truth = text_of(data, codec)
        for detector, detect in detectors.items():
            if detector == "charshift":
                result, answer = detect(path, codec, truth)
            else:
                answer = detect(path)
                result = verdict(data, truth, answer)
            tally[(label, size, detector)][result] += 1
            tally[(corpus.FAMILIES[label], size, detector)][result] += 1
            if args.details and result != "right":
                print(f"{name}: {detector} {result} ({answer})", file=sys.stderr)

    def share(counter, key):
        total = sum(counter.values())
        return f"{100 * counter[key] / total:3.0f}" if total else "  -"

    def table(keys, heading):
        print(f"\n| {heading} | size | " + " | ".join(f"{d} right/refused/wrong %" for d in detectors) + " |")
        print("|---|---|" + "---|" * len(detectors))
        for key in keys:
            for size in corpus.SIZES:
                cells = []
                for detector in detectors:
                    counter = tally[(key, size, detector)]
                    cells.append(f"{share(counter, 'right')} / {share(counter, 'refused')} / {share(counter, 'wrong')}")
                print(f"| {key} | {size} | " + " | ".join(cells) + " |")

    labels = [label for label, _, _, _ in corpus.ENCODINGS]
    families = sorted(set(corpus.FAMILIES.values()))
    table(labels, "encoding")
    table(families, "family")
    totals = collections.defaultdict(collections.Counter)
    for (key, size, detector), counter in tally.items():
        if key in labels:
            totals[(size, detector)].update(counter)
    print("\n| size | " + " | ".join(f"{d} right/refused/wrong %" for d in detectors) + " |")
    print("|---|" + "---|" * len(detectors))
    for size in corpus.SIZES:
        print(f"| {size} | " + " | ".join(
            f"{share(totals[(size, d)], 'right')} / {share(totals[(size, d)], 'refused')} / "
            f"{share(totals[(size, d)], 'wrong')}" for d in detectors) + " |")


if __name__ == "__main__":
    main()
