# SPDX-License-Identifier: MIT
"""How charshift-cluster quotes file names in its reports, against coreutils'
own quoting of the same names (ls --quoting-style=shell-escape, in a UTF-8
locale): the oracle is another program's."""

import os
import subprocess
import tempfile
import unittest

PROGRAM = os.path.abspath(os.environ["CHARSHIFT_CLUSTER"])

# Plain names, every character a shell gives a meaning to (alone, first, in
# the middle), quotes with and without other specials, control characters,
# an escape sequence, valid and invalid UTF-8, non-printing characters.
NAMES = [b"plain.txt", b"a b", b"it's", b"it's $x", b"a'b c", b"a'b#", b"#a'b", b"n\nl", b"\nb", b"a\x7f",
         b"e\x1b[31mred", b"bad\xe9", "é à.txt".encode(), b"a\xc2\x85b", b"a\xe2\x80\xa8b", b"a'b\t", b"'\t",
         b"\t'a", b"x'y'\x01", b"q\x01\x02", b"-x", b"@x", b"{a}", b"a\\b"]
NAMES += [b"a" + bytes([c]) + b"b" for c in range(0x20, 0x7F) if c != ord("/")]
NAMES += [bytes([c]) + b"x" for c in b" !\"#$%&'()*+,-:;<=>?@[\\]^_`{|}~"]


def ours(folder, names, locale):
    script = ("import os, sys\n"
              "from charshift_cluster.quoting import quote\n"
              "for name in sys.argv[1:]:\n"
              "    sys.stdout.buffer.write(os.fsencode(quote(name)) + b'\\0')\n")
    run = subprocess.run(["/usr/bin/python3", "-c", script, *names], capture_output=True, cwd=folder, check=True,
                         env={"LC_ALL": locale, "PATH": "/usr/bin:/bin",
                              "PYTHONPATH": os.path.dirname(PROGRAM)})
    return run.stdout.split(b"\0")[:-1]


class Quoting(unittest.TestCase):
    def test_names_are_quoted_as_coreutils_quotes_them(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in NAMES:
                open(os.path.join(os.fsencode(folder), name), "wb").close()
            # Python runs in the C locale as in C.UTF-8 (it coerces one to
            # the other), so both are compared with coreutils in C.UTF-8.
            got = ours(folder, NAMES, "C.UTF-8")
            for name, quoted in zip(NAMES, got):
                with self.subTest(name=name):
                    expected = subprocess.run(
                        ["ls", "--quoting-style=shell-escape", "-d", "--", name], cwd=folder, capture_output=True,
                        env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"}, check=True).stdout.rstrip(b"\n")
                    self.assertEqual(quoted, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
