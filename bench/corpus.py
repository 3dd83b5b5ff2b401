#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Deterministic benchmark corpora, Python standard library only.

    python3 bench/corpus.py DIR [--mb N]

writes into DIR, each about N MB (default: $BENCH_MB or 100):

    ascii.txt      ASCII prose, lines of 40-100 characters, blank lines between
                   paragraphs
    latin1.txt     prose in which 12% of the letters are accented, as ISO-8859-1
    cp1252.txt     the same with curly quotes, dashes, ellipses, euro signs and
                   the other letters of 0x80-0x9F, as windows-1252
    mixed.txt      Latin, Greek, Cyrillic and CJK text with ligatures, fullwidth
                   forms, circled digits and some emoji, as UTF-8
    mixed.u16be    the same text as mixed.txt, as UTF-16BE without a signature
                   (larger than N MB: every unit takes two bytes)
    sjis.txt       Japanese text as Shift_JIS (sjis-utf8.txt: the same as UTF-8)
    cp1252-utf8.txt  cp1252.txt's text as UTF-8
    gbk.txt        simplified Chinese as GBK
    big5.txt       traditional Chinese as Big5
    euckr.txt      Korean as EUC-KR
    gb18030.txt    simplified Chinese with 2% of the hanzi of four bytes (half
                   of them supplementary), as GB18030 (gb18030-utf8.txt: the
                   same as UTF-8)
    eucjp-0212.txt Japanese with 3% of the kanji from JIS X 0212, as EUC-JP
    koi8r.txt      Russian as KOI8-R
    two-byte.txt   Russian and Greek as UTF-8 (mostly two-byte characters)
    three-byte.txt Chinese, Japanese and Korean as UTF-8 (mostly three bytes)
    english-utf8.txt  English prose with 2% of the letters accented, as UTF-8
                   (english.ibm037: the same text in the EBCDIC code page IBM-037)
    iso2022jp.txt  Japanese text as ISO-2022-JP (Python's iso2022_jp: ASCII and
                   JIS X 0208 with their escape sequences)
    mixed-head.txt the first min(N, HEAD_MB) MB of mixed.txt, ending at a line
                   end, for the slowest job
    mixed-head.u32le  mixed-head.txt as UTF-32LE without a signature (about
                   four times its size)
    mixed-head.u16, mixed-head.u32  mixed-head.txt as UTF-16 and UTF-32 with
                   a little-endian signature, as Windows writes them

A corpus is regenerated only when its stamp (generator version, seed, size)
differs, so repeated runs reuse the files. Every character is assigned in
Unicode 14 (this Python's unicodedata) so that Python's normaliser and a newer
ICU agree, and the only line end is LF: each line is one paragraph for the
program under test and one line for the per-line reference.
"""

import argparse
import os
import random
import sys
import unicodedata

GENERATOR_VERSION = 1
SEED = 20240117

# Line ends other than LF would make "per line" and "per paragraph" differ.
PARAGRAPH_ENDS = set("\r\x85\u2028\u2029\x0b\x0c")

ENGLISH = """
the of and to in is was that for it with as his on be at by had are but from
or have an they which one you were her all she there would their we him been
has when who will more no if out so said what up its about into than them can
only other new some could time these two may then do first any my now such like
our over man me even most made after also did many before must through back
years where much your way well down should because each just those people how
too little state good very make world still own see men work long get here
between both life being under never day same another know while last might us
great old year off come since against go came right used take three states
himself few house use during without again place american around however home
small found thought went say part once general high upon school every don does
got united left number course war until always away something fact though water
less public put think almost hand enough far took head yet government system
better set told nothing night end why called didn eyes find going look asked
later knew point next program city business give group toward young days let
room president side social given present several order national possible rather
second face per among form important often things looked early white case john
become large big need four within felt along children saw best church ever least
power development light thing seemed family interest want members mind country
area others done turned although open god service certain kind problem began
different door thus help sense means whole matter perhaps itself york times law
human line above name example action company hands local show whether five
history gave today either act feet across taken past quite anything seen having
death week experience body word half really field am car words already themselves
information tell college shall money period held keep sure free seems political
real behind miss question air making office brought whose special major heard
problems federal became study ago moment available known result street economic
boy position reason change south board individual job society areas west close
turn love community true court force full seem wife future age wanted department
voice center woman control common necessary following front sometimes six girl
clear further land run students provide feel party able mother music education
university child effect level stood military town short morning total outside
rate figure class art century washington north usually leave therefore evidence
percent black strong tax believe similar plan surface river
""".split()

LATIN1_LOWER = "àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿßþð"
LATIN1_UPPER = "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØÙÚÛÜÝÞ"


def check_alphabet(text):
    for c in text:
        if unicodedata.category(c) == "Cn":
            raise SystemExit(f"corpus: U+{ord(c):04X} is not assigned in Unicode {unicodedata.unidata_version}")
        if c in PARAGRAPH_ENDS:
            raise SystemExit(f"corpus: U+{ord(c):04X} would end a paragraph")


def prose_lines(rng, vocabulary, target_chars):
    """Yields lines of 40-100 characters, LF-terminated, with a blank line
    after every paragraph of 2-8 lines, until about target_chars characters."""
    produced = 0
    batch = []
    while produced < target_chars:
        paragraph = rng.randint(2, 8)
        for _ in range(paragraph):
            width = rng.randint(40, 100)
            words = []
            length = 0
            while True:
                if not batch:
                    batch = rng.choices(vocabulary, k=4096)
                word = batch.pop()
                extra = len(word) + (1 if words else 0)
                if length + extra > width:
                    if length >= 40:
                        break
                    # A word that would overshoot a still-short line is cut,
                    # so every line stays within 40-100 characters.
                    word = word[: max(1, width - length - (1 if words else 0))]
                    extra = len(word) + (1 if words else 0)
                words.append(word)
                length += extra
            line = " ".join(words) + "\n"
            produced += len(line)
            yield line
        yield "\n"
        produced += 1


def sentence_words(rng, words, count):
    """Capitalised sentences ending in '.' or ',' so the prose has punctuation."""
    out = []
    for _ in range(count):
        n = rng.randint(4, 12)
        sentence = [rng.choice(words) for _ in range(n)]
        sentence[0] = sentence[0][:1].upper() + sentence[0][1:]
        sentence[-1] += rng.choice(".....,;:?!")
        out.extend(sentence)
    return out


def ascii_vocabulary(rng):
    return sentence_words(rng, ENGLISH, 3000)


def latin1_vocabulary(rng):
    """Words in which each letter is accented with probability 0.12, so the
    prose has about 12% accented letters."""
    words = []
    for word in sentence_words(rng, ENGLISH, 3000):
        chars = []
        for c in word:
            if c.isalpha() and rng.random() < 0.12:
                chars.append(rng.choice(LATIN1_UPPER if c.isupper() else LATIN1_LOWER))
            else:
                chars.append(c)
        words.append("".join(chars))
    return words


def english_vocabulary(rng):
    """Words in which each letter is accented with probability 0.02: English
    with the odd loanword, every character in both Latin-1 and IBM-037."""
    words = []
    for word in sentence_words(rng, ENGLISH, 3000):
        chars = []
        for c in word:
            if c.isalpha() and rng.random() < 0.02:
                chars.append(rng.choice(LATIN1_UPPER if c.isupper() else LATIN1_LOWER))
            else:
                chars.append(c)
        words.append("".join(chars))
    return words


# What windows-1252 adds to ISO-8859-1 in 0x80-0x9F, the bytes that tell a
# windows-1252 text from a Latin-1 one.
CP1252_EXTRA = "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"


def cp1252_vocabulary(rng):
    """The Latin-1 words, a fifth of them quoted or followed by a dash, an
    ellipsis or a price, and some with the letters only windows-1252 has."""
    words = []
    for word in latin1_vocabulary(rng):
        r = rng.random()
        if r < 0.05:
            word = "“" + word + "”"
        elif r < 0.08:
            word = "‘" + word + "’"
        elif r < 0.11:
            word = word + " —"
        elif r < 0.13:
            word = word + "…"
        elif r < 0.15:
            word = "€" + str(rng.randint(1, 999))
        elif r < 0.20:
            word = "".join(rng.choice(CP1252_EXTRA) if c.isalpha() and rng.random() < 0.2 else c for c in word)
        words.append(word)
    return words


def chars_of(ranges):
    out = []
    for first, last in ranges:
        out.extend(chr(c) for c in range(first, last + 1) if unicodedata.category(chr(c)) != "Cn")
    return out


def syllable_words(rng, letters, count, low, high):
    return ["".join(rng.choice(letters) for _ in range(rng.randint(low, high))) for _ in range(count)]


def mixed_vocabulary(rng):
    latin_extra = list("éèêëàâäçôöùûüïîñåøœæłőűčšžřďťňěůğış") + ["e\u0301", "a\u0308", "o\u0302\u0323"]
    latin = []
    for word in sentence_words(rng, ENGLISH, 1500):
        chars = [rng.choice(latin_extra) if c.isalpha() and rng.random() < 0.08 else c for c in word]
        latin.append("".join(chars))
    ligatures = ["ﬁne", "ﬂow", "oﬀer", "eﬃcient", "baﬄe", "ﬆar", "Ĳssel", "ǆungla", "ﬁeld", "suﬃx"]
    greek_letters = list("αβγδεζηθικλμνξοπρστυφχψω") + list("άέήίόύώϊϋΐΰ") + ["ἀ", "ἐ", "ῆ", "ὶ", "ῥ", "ᾳ", "ῶ"]
    greek = syllable_words(rng, greek_letters, 1500, 2, 10)
    cyrillic_letters = list("абвгдежзиклмнопрстуфхцчшщъыьэюя") + list("ёйїўѓќ")
    cyrillic = syllable_words(rng, cyrillic_letters, 1500, 2, 11)
    han = chars_of([(0x4E00, 0x9FA5)])
    kana = chars_of([(0x3041, 0x3096), (0x30A1, 0x30FA)])
    hangul = chars_of([(0xAC00, 0xD7A3)])
    cjk = (syllable_words(rng, han, 1200, 1, 6) + syllable_words(rng, kana, 600, 2, 8)
           + syllable_words(rng, hangul, 600, 1, 5) + ["中文\u3002", "日本語\u3001", "ｶﾀｶﾅ", "ﾊﾟﾝ", "\uF900\uF901"])
    fullwidth = syllable_words(rng, chars_of([(0xFF21, 0xFF3A), (0xFF41, 0xFF5A), (0xFF10, 0xFF19)]), 200, 2, 6)
    circled = chars_of([(0x2460, 0x2473)]) + ["⑴", "⒈", "⓵", "㉑", "㊿"]
    emoji = chars_of([(0x1F600, 0x1F64F)]) + ["👍🏽", "❤\uFE0F", "🎉", "🇫🇷", "👩\u200D💻"]
    symbols = ["½", "¼", "²", "³", "™", "…", "℃", "㎏", "µ", "Å", "ℌ", "ſt", "\u00A0"]
    vocabulary = (latin * 3 + greek + cyrillic + cjk + fullwidth + circled * 8 + emoji * 2
                  + ligatures * 20 + symbols * 10)
    return vocabulary


def japanese_vocabulary(rng):
    """Hiragana, katakana, common kanji and Japanese punctuation, all of which
    Python, iconv and ICU map the same way in Shift_JIS (the yen/backslash,
    overline/tilde and wave-dash positions are left out on purpose)."""
    hiragana = chars_of([(0x3041, 0x3093)])
    katakana = chars_of([(0x30A1, 0x30F6)])
    kanji = []
    for lead in range(0x88, 0x98):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            try:
                c = bytes([lead, trail]).decode("shift_jis")
            except UnicodeDecodeError:
                continue
            if "\u4E00" <= c <= "\u9FFF":
                kanji.append(c)
    words = (syllable_words(rng, hiragana, 1500, 1, 6) + syllable_words(rng, katakana, 800, 2, 7)
             + syllable_words(rng, kanji, 2000, 1, 4))
    words += ["、", "。", "「", "」", "・", "ー"] * 100 + [str(n) for n in range(100)] * 3
    return words


def chars_of_codec(codec, leads, trails, low, high):
    """The characters in low..high that the double-byte `codec` gives for
    the pairs lead + trail, in code order."""
    out = []
    for lead in leads:
        for trail in trails:
            try:
                c = bytes([lead, trail]).decode(codec)
            except UnicodeDecodeError:
                continue
            if len(c) == 1 and low <= c <= high and c.encode(codec) == bytes([lead, trail]):
                out.append(c)
    return out


def east_asian_words(rng, letters, punctuation, count, low, high):
    """Words of 1-4 characters, a tenth of them ending in punctuation, and
    some numbers, as text in the CJK scripts is written (spaces between the
    words keep the lines of prose_lines)."""
    words = syllable_words(rng, letters, count, low, high)
    words = [w + rng.choice(punctuation) if rng.random() < 0.1 else w for w in words]
    return words + [str(n) for n in range(100)]


def gbk_vocabulary(rng):
    """Simplified Chinese: the hanzi of GB 2312's first level."""
    hanzi = chars_of_codec("gbk", range(0xB0, 0xD8), range(0xA1, 0xFF), "\u4E00", "\u9FFF")
    return east_asian_words(rng, hanzi, "，。、；：？！", 6000, 1, 4)


def big5_vocabulary(rng):
    """Traditional Chinese: the hanzi of Big5's frequent set."""
    hanzi = chars_of_codec("big5", range(0xA4, 0xC6), list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)), "\u4E00",
                           "\u9FFF")
    return east_asian_words(rng, hanzi, "，。、；：？！", 6000, 1, 4)


def with_rare_characters(rng, words, rare, share):
    """`words` with each of their CJK ideographs replaced, with probability
    `share`, by one of `rare`."""
    def swap(c):
        return rng.choice(rare) if "\u4E00" <= c <= "\u9FFF" and rng.random() < share else c
    return ["".join(swap(c) for c in w) for w in words]


def gb18030_vocabulary(rng):
    """Simplified Chinese with 2% of the hanzi replaced by characters of four
    bytes in GB18030, half of them supplementary: CJK Extension A, Hangul,
    CJK Extension B and emoji."""
    four_byte = ([chr(c) for c in range(0x3400, 0x4DB6, 7)] + [chr(c) for c in range(0xAC00, 0xD7A4, 11)]
                 + [chr(c) for c in range(0x20000, 0x2A6D7, 13)] + [chr(c) for c in range(0x1F600, 0x1F650)])
    # Both halves as often: the supplementary characters are the most.
    bmp = [c for c in four_byte if ord(c) < 0x10000]
    supplementary = [c for c in four_byte if ord(c) >= 0x10000]
    rare = rng.sample(bmp, 300) + rng.sample(supplementary, 300)
    return with_rare_characters(rng, gbk_vocabulary(rng), rare, 0.02)


def eucjp_vocabulary(rng):
    """Japanese with 3% of the kanji replaced by kanji of JIS X 0212, which
    EUC-JP writes in three bytes after 0x8F."""
    supplement = []
    for second in range(0xB0, 0xEE):
        for third in range(0xA1, 0xFF):
            try:
                c = bytes([0x8F, second, third]).decode("euc_jp")
            except UnicodeDecodeError:
                continue
            if "\u4E00" <= c <= "\u9FFF" and c.encode("euc_jp") == bytes([0x8F, second, third]):
                supplement.append(c)
    words = japanese_vocabulary(rng)
    return with_rare_characters(rng, words, rng.sample(supplement, 1000), 0.03)


def euckr_vocabulary(rng):
    """Korean: the Hangul syllables of KS X 1001, in words of 1-5 syllables."""
    hangul = chars_of_codec("euc_kr", range(0xB0, 0xC9), range(0xA1, 0xFF), "\uAC00", "\uD7A3")
    return east_asian_words(rng, hangul, ".,?!", 6000, 1, 5)


CYRILLIC_LOWER = "абвгдежзийклмнопрстуфхцчшщъыьэюяё"
GREEK_LOWER = "αβγδεζηθικλμνξοπρστυφχψωάέήίόύώ"


def russian_vocabulary(rng):
    """Russian: Cyrillic words, capitalised sentences, the letters KOI8-R has."""
    words = syllable_words(rng, CYRILLIC_LOWER, 3000, 2, 11)
    return sentence_words(rng, words, 1500)


def two_byte_vocabulary(rng):
    """Russian and Greek, about half each: UTF-8 of mostly two-byte characters."""
    words = syllable_words(rng, CYRILLIC_LOWER, 2000, 2, 11) + syllable_words(rng, GREEK_LOWER, 2000, 2, 10)
    return sentence_words(rng, words, 1500)


def three_byte_vocabulary(rng):
    """Chinese, Japanese and Korean: UTF-8 of mostly three-byte characters."""
    return gbk_vocabulary(rng) + japanese_vocabulary(rng) + euckr_vocabulary(rng)


def stamp_of(name, mb):
    return f"{name} v{GENERATOR_VERSION} seed {SEED} {mb} MB python {sys.version_info[0]}.{sys.version_info[1]} unicode {unicodedata.unidata_version}\n"


def up_to_date(directory, name, mb, files):
    stamp = os.path.join(directory, name + ".stamp")
    try:
        with open(stamp) as f:
            if f.read() != stamp_of(name, mb):
                return False
    except OSError:
        return False
    return all(os.path.exists(os.path.join(directory, f)) for f in files)


def write_corpus(directory, name, mb, outputs, vocabulary_of, seed_offset):
    """outputs: list of (file name, codec); every file receives the same text."""
    files = [f for f, _ in outputs]
    if up_to_date(directory, name, mb, files):
        return
    rng = random.Random(SEED + seed_offset)
    vocabulary = vocabulary_of(rng)
    for word in set(vocabulary):
        check_alphabet(word)
    # The size is counted in the first file's encoding.
    target = mb * 1000 * 1000
    handles = [open(os.path.join(directory, f + ".tmp"), "wb") for f in files]
    try:
        written = 0
        chunk = []
        chunk_chars = 0
        for line in prose_lines(rng, vocabulary, 1 << 62):
            chunk.append(line)
            chunk_chars += len(line)
            if chunk_chars >= 1 << 16:
                text = "".join(chunk)
                chunk, chunk_chars = [], 0
                for handle, (_, codec) in zip(handles, outputs):
                    data = text.encode(codec)
                    handle.write(data)
                    if handle is handles[0]:
                        written += len(data)
                if written >= target:
                    break
    finally:
        for handle in handles:
            handle.close()
    for f in files:
        os.replace(os.path.join(directory, f + ".tmp"), os.path.join(directory, f))
    with open(os.path.join(directory, name + ".stamp"), "w") as f:
        f.write(stamp_of(name, mb))


CORPORA = [
    ("ascii", [("ascii.txt", "ascii")], ascii_vocabulary),
    ("latin1", [("latin1.txt", "iso-8859-1")], latin1_vocabulary),
    ("mixed", [("mixed.txt", "utf-8"), ("mixed.u16be", "utf-16-be")], mixed_vocabulary),
    ("sjis", [("sjis.txt", "shift_jis"), ("sjis-utf8.txt", "utf-8")], japanese_vocabulary),
    ("cp1252", [("cp1252.txt", "cp1252"), ("cp1252-utf8.txt", "utf-8")], cp1252_vocabulary),
    ("gbk", [("gbk.txt", "gbk")], gbk_vocabulary),
    ("big5", [("big5.txt", "big5")], big5_vocabulary),
    ("euckr", [("euckr.txt", "euc_kr")], euckr_vocabulary),
    ("gb18030", [("gb18030.txt", "gb18030"), ("gb18030-utf8.txt", "utf-8")], gb18030_vocabulary),
    ("eucjp", [("eucjp-0212.txt", "euc_jp")], eucjp_vocabulary),
    ("koi8r", [("koi8r.txt", "koi8_r")], russian_vocabulary),
    ("twobyte", [("two-byte.txt", "utf-8")], two_byte_vocabulary),
    ("threebyte", [("three-byte.txt", "utf-8")], three_byte_vocabulary),
    ("english", [("english-utf8.txt", "utf-8"), ("english.ibm037", "cp037")], english_vocabulary),
    ("iso2022jp", [("iso2022jp.txt", "iso2022_jp")], japanese_vocabulary),
]


# The slow transliteration (Any-Latin) runs on a head of the mixed corpus, so
# that a round at 100 MB takes seconds rather than minutes.
HEAD_MB = 20


def write_head(directory, mb):
    name = "mixed-head"
    head_mb = min(mb, HEAD_MB)
    path = os.path.join(directory, name + ".txt")
    # The head is stale when mixed.txt itself was written anew.
    stamp = stamp_of(name, head_mb) + stamp_of("mixed", mb)
    try:
        with open(os.path.join(directory, name + ".stamp")) as f:
            if f.read() == stamp and os.path.exists(path):
                return
    except OSError:
        pass
    print(f"corpus: writing {name} ({head_mb} MB) in {directory}", file=sys.stderr)
    with open(os.path.join(directory, "mixed.txt"), "rb") as f:
        text = f.read(head_mb * 1000 * 1000)
    if len(text) == head_mb * 1000 * 1000:
        text = text[: text.rindex(b"\n") + 1]
    with open(path + ".tmp", "wb") as f:
        f.write(text)
    os.replace(path + ".tmp", path)
    with open(os.path.join(directory, name + ".stamp"), "w") as f:
        f.write(stamp)


def write_head_utf32(directory, mb):
    """mixed-head.txt as UTF-32LE, written anew with the head."""
    name = "mixed-head-u32le"
    path = os.path.join(directory, "mixed-head.u32le")
    stamp = stamp_of(name, min(mb, HEAD_MB)) + stamp_of("mixed", mb)
    try:
        with open(os.path.join(directory, name + ".stamp")) as f:
            if f.read() == stamp and os.path.exists(path):
                return
    except OSError:
        pass
    print(f"corpus: writing mixed-head.u32le in {directory}", file=sys.stderr)
    with open(os.path.join(directory, "mixed-head.txt"), "rb") as f:
        text = f.read().decode("utf-8")
    with open(path + ".tmp", "wb") as f:
        f.write(text.encode("utf-32-le"))
    os.replace(path + ".tmp", path)
    with open(os.path.join(directory, name + ".stamp"), "w") as f:
        f.write(stamp)


def write_head_signed(directory, mb):
    """mixed-head.txt as UTF-16 and UTF-32 with a little-endian signature,
    written anew with the head."""
    for name, codec, signature in (("mixed-head.u16", "utf-16-le", b"\xff\xfe"),
                                   ("mixed-head.u32", "utf-32-le", b"\xff\xfe\x00\x00")):
        path = os.path.join(directory, name)
        stamp = stamp_of(name, min(mb, HEAD_MB)) + stamp_of("mixed", mb)
        try:
            with open(path + ".stamp") as f:
                if f.read() == stamp and os.path.exists(path):
                    continue
        except OSError:
            pass
        print(f"corpus: writing {name} in {directory}", file=sys.stderr)
        with open(os.path.join(directory, "mixed-head.txt"), "rb") as f:
            text = f.read().decode("utf-8")
        with open(path + ".tmp", "wb") as f:
            f.write(signature + text.encode(codec))
        os.replace(path + ".tmp", path)
        with open(path + ".stamp", "w") as f:
            f.write(stamp)


def main():
    parser = argparse.ArgumentParser(description="Writes the benchmark corpora.")
    parser.add_argument("directory")
    parser.add_argument("--mb", type=int, default=int(os.environ.get("BENCH_MB", "100")))
    args = parser.parse_args()
    if args.mb < 1:
        raise SystemExit("corpus: --mb must be at least 1")
    os.makedirs(args.directory, exist_ok=True)
    for offset, (name, outputs, vocabulary_of) in enumerate(CORPORA):
        if not up_to_date(args.directory, name, args.mb, [f for f, _ in outputs]):
            print(f"corpus: writing {name} ({args.mb} MB) in {args.directory}", file=sys.stderr)
        write_corpus(args.directory, name, args.mb, outputs, vocabulary_of, offset)
    write_head(args.directory, args.mb)
    write_head_utf32(args.directory, args.mb)
    write_head_signed(args.directory, args.mb)


if __name__ == "__main__":
    main()
