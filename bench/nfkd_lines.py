#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The simplest alternative to the default run: UTF-8 in, each line through
unicodedata's NFKD, UTF-8 out. Lines keep their own ends (newline="")."""

import io
import sys
import unicodedata

source = io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", newline="")
sink = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8", newline="")
for line in source:
    sink.write(unicodedata.normalize("NFKD", line))
sink.flush()
