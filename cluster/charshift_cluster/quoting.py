# SPDX-License-Identifier: MIT
"""File names as the shell reads them back, for one-line reports: the name
as it is when the shell takes it so, otherwise between single quotes, with
$'...' for control characters and bytes that are not text, as coreutils'
messages quote them (its shell-escape style)."""

# Characters a shell gives a meaning to, anywhere in a word.
SPECIAL = set(" !\"$&'()*;<=>?[\\^`|")
# Special only at the start of a word.
SPECIAL_FIRST = set("#~")
NAMED_ESCAPES = {"\a": "a", "\b": "b", "\f": "f", "\n": "n", "\r": "r", "\t": "t", "\v": "v"}
# Characters that a terminal does not print as themselves.
UNPRINTABLE_CATEGORIES = {"Cc", "Zl", "Zp", "Cs", "Cn"}


def _utf8_locale():
    import locale

    try:
        return locale.nl_langinfo(locale.CODESET).upper().replace("-", "") == "UTF8"
    except (AttributeError, ValueError):
        return False


def _units(data, utf8):
    """The name as (character, its bytes, printable) pieces: one per
    character, each byte of an invalid sequence (or, outside a UTF-8
    locale, of a non-ASCII character) a piece of its own, not printable."""
    if not utf8:
        return [(chr(b), bytes([b]), 0x20 <= b < 0x7F) for b in data]
    import unicodedata

    units = []
    for c in data.decode("utf-8", "surrogateescape"):
        if 0xDC80 <= ord(c) <= 0xDCFF:
            units.append((c, bytes([ord(c) - 0xDC00]), False))
        elif ord(c) < 0x80:
            units.append((c, c.encode(), 0x20 <= ord(c) < 0x7F))
        else:
            units.append((c, c.encode(), unicodedata.category(c) not in UNPRINTABLE_CATEGORIES))
    return units


def _escape(c, data):
    if c in NAMED_ESCAPES:
        return "\\" + NAMED_ESCAPES[c]
    return "".join("\\%03o" % b for b in data)


def _single_quoted(units, pending):
    """'...' with '\\'' for a quote and '$'...'' around escapes; pending
    says whether an escape is taken as open from the start."""
    out = ["'"]
    for c, data, printable in units:
        if not printable:
            if not pending:
                out.append("'$'")
                pending = True
            out.append(_escape(c, data))
            continue
        if c == "'":
            # Closes the quote (or the escape), a quoted quote, reopens.
            out.append("'\\''")
        else:
            out.append("''" + c if pending else c)
        pending = False
    out.append("'")
    return "".join(out), pending


def quote(name):
    """name (str, as os.fsdecode gives, or bytes) for a report."""
    data = name if isinstance(name, bytes) else name.encode("utf-8", "surrogateescape")
    if not data:
        return "''"
    utf8 = _utf8_locale()
    units = _units(data, utf8)
    plain = True
    quotes = False
    compatible = True  # every character fits between double quotes as it is
    for i, (c, _, printable) in enumerate(units):
        if not printable:
            plain = compatible = False
        elif c == "'":
            plain = False
            quotes = True
        elif c in SPECIAL:
            plain = False
            compatible = compatible and c == " "
        elif c in SPECIAL_FIRST:
            if i == 0:
                plain = False
            else:
                compatible = False
    if plain:
        return "".join(c for c, _, _ in units)
    if quotes and compatible:
        return '"%s"' % "".join(c for c, _, _ in units)
    text, pending = _single_quoted(units, False)
    if quotes and pending:
        # coreutils' quoting of a name with a quote scans it twice and
        # starts the second time with the last escape still open, which
        # adds '' at the start; reports match its quoting byte for byte.
        text, _ = _single_quoted(units, True)
    return text
