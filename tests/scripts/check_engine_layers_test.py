#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""scripts/check-engine-layers on small engine trees: a tree that keeps the
arrows passes, and each kind of fault fails naming its file and line."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.environ.get("CHECK_ENGINE_LAYERS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-engine-layers")

# A tree with every folder, each including what it may.
GOOD_TREE = {
    "include/outcome.h": "#pragma once\n#include <cstddef>\n",
    "include/engine.h": '#pragma once\n#include "outcome.h"\n',
    "engine.cpp": '#include "engine.h"\n#include "parallel/parallel.h"\n#include "stream/block.h"\n',
    "parallel/parallel.h": '#pragma once\n#include "sink/sink.h"\n#include "stream/block.h"\n',
    "stream/block.h": '#pragma once\n#include <unicode/ucnv.h>\n#include "lanes/lane.h"\n#include "settings.h"\n',
    "include/settings.h": "#pragma once\n",
    "sink/sink.h": '#pragma once\n#include "outcome.h"\n',
    "lanes/lane.h": '#pragma once\n#include "kernels/kernel.h"\n#include "sink/sink.h"\n',
    "kernels/kernel.h": '#pragma once\n#include <cstdint>\n#include "kernels/tier.inc"\n',
    "kernels/tier.inc": "#include <immintrin.h>\n",
}


def function(name, lines, braces_in_text=False):
    """A function whose body, braces included, takes `lines` lines."""
    body = []
    for k in range(lines - 3):
        if braces_in_text and k == 0:
            body.append('  const char* s = "}}}"; // }')
        elif braces_in_text and k == 1:
            body.append("  /* { */ char c = '}';")
        else:
            body.append(f"  x += {k};")
    return f"int {name}(int x) {{\n" + "\n".join(body) + "\n  return x;\n}\n"


class CheckEngineLayers(unittest.TestCase):
    def run_check(self, changes, exceptions=None):
        with tempfile.TemporaryDirectory() as folder:
            root = os.path.join(folder, "engine")
            for relative, text in {**GOOD_TREE, **changes}.items():
                path = os.path.join(root, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as file:
                    file.write(text)
            exceptions_path = os.path.join(folder, "exceptions")
            with open(exceptions_path, "w", encoding="utf-8") as file:
                file.write(exceptions or "")
            done = subprocess.run([sys.executable, SCRIPT, "--root", root, "--exceptions", exceptions_path],
                                  capture_output=True, text=True, check=False)
            return done.returncode, done.stdout.replace(root, "engine") + done.stderr

    def test_a_tree_that_keeps_the_arrows_passes(self):
        status, output = self.run_check({
            "lanes/long_but_split.cpp": function("first", 80) + function("second", 80),
            "stream/long.cpp": function("stream_functions_are_not_measured", 200),
            # A pragma's macro before a namespace leaves it a namespace.
            "kernels/pragma.cpp": "#if defined(X)\nPUSH_TARGET(\"avx2\")\n#endif\nnamespace tier {\n" +
            function("first", 80) + function("second", 80) + "}\n",
        })
        self.assertEqual(status, 0, output)
        self.assertIn("keep the arrows", output)

    def test_each_fault_fails_with_its_file_line_and_arrow(self):
        cases = [
            ("an include up", {"lanes/lane.cpp": '#include <cstddef>\n#include "stream/block.h"\n'},
             'engine/lanes/lane.cpp:2: lanes -> stream: #include "stream/block.h" is against the arrows'),
            ("an include up two folders", {"kernels/kernel.cpp": '\n\n#include "lanes/lane.h"\n'},
             'engine/kernels/kernel.cpp:3: kernels -> lanes'),
            ("ICU in the kernels", {"kernels/kernel.inc": "#include <cstddef>\n#include <unicode/utf8.h>\n"},
             "engine/kernels/kernel.inc:2: kernels -> ICU: #include <unicode/utf8.h>"),
            ("a public header in the kernels", {"kernels/kernel.cpp": '#include "outcome.h"\n'},
             "engine/kernels/kernel.cpp:1: kernels -> include"),
            ("the sink above the lanes", {"sink/sink.cpp": '#include "lanes/lane.h"\n'},
             "engine/sink/sink.cpp:1: sink -> lanes"),
            ("the stream above the root's parallel work", {"stream/block.cpp": '#include "parallel/parallel.h"\n'},
             "engine/stream/block.cpp:1: stream -> parallel"),
            ("an include of no file", {"lanes/lane.cpp": '#include "lanes/gone.h"\n'},
             'engine/lanes/lane.cpp:1: #include "lanes/gone.h: names no file of the engine'),
            ("a long function in the lanes", {"lanes/lane.cpp": "\n" + function("too_long", 81)},
             "engine/lanes/lane.cpp:2: function too_long is 81 lines (more than 80)"),
            ("braces in strings and comments", {"kernels/k.cpp": function("still_long", 90, braces_in_text=True)},
             "engine/kernels/k.cpp:1: function still_long is 90 lines"),
            ("a long function in an #else branch",
             {"kernels/k.inc": "#if A\n" + function("short_one", 10) + "#else\n" + function("long_one", 85) +
              "#endif\n"},
             "engine/kernels/k.inc:13: function long_one is 85 lines"),
            ("a long member function in a class",
             {"lanes/table.h": "class Table {\n public:\n  " + function("find", 100).replace("\n", "\n  ") + "};\n"},
             "engine/lanes/table.h:3: function find is 100 lines"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                status, output = self.run_check(changes)
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)

    def test_known_exceptions_are_shown_and_excused(self):
        changes = {"kernels/k.cpp": function("known", 120)}
        status, output = self.run_check(changes, exceptions="# temporary\nkernels/k.cpp known\nlanes/x.cpp gone\n")
        self.assertEqual(status, 0, output)
        self.assertIn("function known is 120 lines (more than 80) [known exception]", output)
        self.assertIn("lanes/x.cpp gone is no longer too long", output)
        # An exception names one function of one file.
        status, output = self.run_check(changes, exceptions="kernels/other.cpp known\n")
        self.assertEqual(status, 1, output)

    def test_the_engine_of_this_tree_passes(self):
        done = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
