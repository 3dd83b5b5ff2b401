# SPDX-License-Identifier: MIT
"""Everything charshift-cluster writes: messages, failures, progress and the
summary, all on standard error. File names are quoted as a shell would
read them back (quoting.quote), so that each report stays one line and
nothing of a name reaches the terminal as a control sequence."""

import os
import sys
import time

from .quoting import quote

PROGRAM = "charshift-cluster"


def _write(text):
    sys.stderr.flush()
    sys.stderr.buffer.write(os.fsencode(text))
    sys.stderr.buffer.flush()


class Reporter:
    def __init__(self):
        self.terminal = sys.stderr.isatty()
        self.progress_shown = False
        self.last_progress = 0.0

    def _clear_progress(self):
        if self.progress_shown:
            _write("\r\033[K")
            self.progress_shown = False

    def message(self, text):
        """One line, PROGRAM: text."""
        self._clear_progress()
        _write("%s: %s\n" % (PROGRAM, text))

    def failure(self, rel, status, message):
        """A file not converted: its path, charshift's status (None for a
        failure outside charshift) and message, each line of the message
        under the path."""
        if status is None:
            head = "%s: %s" % (PROGRAM, quote(rel))
        elif status < 0:
            head = "%s: %s (charshift killed by signal %d)" % (PROGRAM, quote(rel), -status)
        else:
            head = "%s: %s (status %d)" % (PROGRAM, quote(rel), status)
        lines = message.split("\n") if message else []
        self._clear_progress()
        _write("".join("%s: %s\n" % (head, line) for line in lines) if lines else head + "\n")

    def progress(self, files_done, files_total, bytes_done, bytes_total, started):
        """Files and bytes done and the rate, on one line rewritten at most
        five times a second; only on a terminal."""
        if not self.terminal:
            return
        now = time.monotonic()
        if now - self.last_progress < 0.2 and files_done < files_total:
            return
        self.last_progress = now
        rate = bytes_done / max(now - started, 1e-6) / 1e6
        _write("\r\033[K%d/%d files, %.1f/%.1f MB, %.1f MB/s" %
               (files_done, files_total, bytes_done / 1e6, bytes_total / 1e6, rate))
        self.progress_shown = True

    def summary(self, converted, skipped, failed, bytes_read, seconds):
        self._clear_progress()
        _write("%s: %d converted, %d skipped, %d failed; %d bytes in %.2f s\n" %
               (PROGRAM, converted, skipped, failed, bytes_read, seconds))
        if converted == 0 and failed == 0:
            _write("%s: nothing to convert: every output is up to date\n" % PROGRAM)
