# SPDX-License-Identifier: MIT
"""The manual page of charshift-cluster: clean for groff's strictest
warnings, its synopsis the usage line, every option of --help described."""

import os
import re
import subprocess
import unittest

PROGRAM = os.path.abspath(os.environ["CHARSHIFT_CLUSTER"])
PAGE = os.path.join(os.path.dirname(PROGRAM), "charshift-cluster.1")
ENV = {"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"}


def rendered_sections():
    """Heading -> the section's text, blanks squeezed, on lines long enough
    that nothing is broken or hyphenated."""
    text = subprocess.run(["groff", "-man", "-Tutf8", "-P-c", "-P-b", "-P-o", "-P-u", "-rLL=5000n", PAGE],
                          capture_output=True, check=True, env=ENV).stdout.decode()
    sections, heading = {}, ""
    for line in text.splitlines():
        if line and not line.startswith(" "):
            heading = line
        else:
            sections[heading] = sections.get(heading, "") + line + "\n"
    return {heading: " ".join(body.split()) for heading, body in sections.items()}


class ManPage(unittest.TestCase):
    def test_groff_finds_nothing_to_warn_about(self):
        run = subprocess.run(["groff", "-man", "-ww", "-z", PAGE], capture_output=True, env=ENV)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))

    def test_the_synopsis_is_the_usage_line_and_every_option_is_described(self):
        help_text = subprocess.run(["/usr/bin/python3", PROGRAM, "--help"], capture_output=True, check=True,
                                   env=ENV).stdout.decode()
        sections = rendered_sections()
        usage = help_text.splitlines()[0]
        self.assertEqual("usage: " + sections["SYNOPSIS"], usage)
        options = re.findall(r"^  (-[-\w]+(?:, -[-\w]+)?)", help_text, re.MULTILINE)
        self.assertEqual(options, ["--scheduler", "--files-from", "-h, --help"])
        for option in options:
            self.assertIn(option.replace("-", "‐"), sections["OPTIONS"].replace("-", "‐"), option)


if __name__ == "__main__":
    unittest.main(verbosity=2)
