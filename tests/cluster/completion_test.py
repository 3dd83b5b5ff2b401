# SPDX-License-Identifier: MIT
"""The bash completion of charshift-cluster, driven as bash's programmable
completion drives it; after --, charshift's own completion takes over."""

import os
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE_DIR, "completion", "charshift-cluster.bash")
CHARSHIFT = os.path.abspath(os.environ["CHARSHIFT"])

# Sources the script, completes the last of the words with the cursor at the
# end of the line, and prints the replies, sorted.
DRIVER = r'''
source "$1" || exit 1
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_charshift_cluster
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
'''


def complete(line, words, cwd):
    run = subprocess.run(["bash", "-c", DRIVER, "bash", SCRIPT, line, *words], capture_output=True, cwd=cwd,
                         env={"LC_ALL": "C.UTF-8", "PATH": os.path.dirname(CHARSHIFT) + ":/usr/bin:/bin"})
    return run.returncode, run.stdout.decode(), run.stderr.decode()


class Completion(unittest.TestCase):
    def test_registers_itself(self):
        run = subprocess.run(["bash", "-c", 'source "$1" && complete -p charshift-cluster', "bash", SCRIPT],
                             capture_output=True, env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(run.stdout, b"complete -F _charshift_cluster charshift-cluster\n")

    def test_options_folders_and_charshift_options_after_the_separator(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "notes"))
            os.mkdir(os.path.join(folder, "new folder"))
            open(os.path.join(folder, "list"), "w").close()
            charshift = os.path.join(SOURCE_DIR, "completion", "charshift.bash")
            cases = [
                ("charshift-cluster --", ["charshift-cluster", "--"], "--\n--files-from\n--help\n--scheduler\n"),
                ("charshift-cluster ", ["charshift-cluster", ""], "new folder\nnotes\n"),
                ("charshift-cluster notes n", ["charshift-cluster", "notes", "n"], "new folder\nnotes\n"),
                ("charshift-cluster --files-from l", ["charshift-cluster", "--files-from", "l"], "list\n"),
                ("charshift-cluster --scheduler ", ["charshift-cluster", "--scheduler", ""], ""),
                ("charshift-cluster a b -- --to-c", ["charshift-cluster", "a", "b", "--", "--to-c"],
                 "--to-callback\n--to-code\n"),
                ("charshift-cluster a b -- --callback esc", ["charshift-cluster", "a", "b", "--", "--callback", "esc"],
                 "escape\nescape-c\nescape-icu\nescape-java\nescape-unicode\nescape-xml\nescape-xml-dec\n"
                 "escape-xml-hex\n"),
                # ICU's alias split by bash at ':' completes after it, as for charshift.
                ("charshift-cluster a b -- -f ISO_8859-1:19",
                 ["charshift-cluster", "a", "b", "--", "-f", "ISO_8859-1", ":", "19"], "1987\n"),
            ]
            for line, words, replies in cases:
                with self.subTest(line=line):
                    # charshift's completion is found beside this one, under
                    # its name in a checkout.
                    self.assertTrue(os.path.exists(charshift))
                    self.assertEqual(complete(line, words, folder), (0, replies, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
