# SPDX-License-Identifier: MIT
"""The destination's record of finished outputs, which lets a rerun skip
them, and the lock that keeps two runs out of one destination.

The manifest (MANIFEST_NAME in the destination folder) holds one JSON line
per output written: its path, the size and modification time of the source
it was converted from, its own size, and the key of the conversion (the
charshift options and version). It is rewritten whole, to a temporary file
renamed over the old one, so that it is always either the old record or the
new. An output that is complete but not yet recorded when a run stops is
converted again by the next run, which gives the same bytes.
"""

import fcntl
import hashlib
import json
import os
import tempfile

MANIFEST_NAME = ".charshift-cluster.manifest"
LOCK_NAME = ".charshift-cluster.lock"
FORMAT = "charshift-cluster manifest 1"


def conversion_key(version, options):
    """A short digest of what decides the output bytes besides the source."""
    data = json.dumps([version, options], ensure_ascii=True).encode()
    return hashlib.sha256(data).hexdigest()[:16]


class Manifest:
    """path -> (source size, source mtime in ns, output size, key)."""

    def __init__(self, dest_root):
        self.path = os.path.join(dest_root, MANIFEST_NAME)
        self.entries = {}
        self.changed = False

    def load(self):
        """Reads the record; a missing one is empty. Raises ValueError when
        the file is not a manifest of this format."""
        try:
            with open(self.path, "rb") as stream:
                lines = stream.read().split(b"\n")
        except FileNotFoundError:
            return
        if json.loads(lines[0]) != FORMAT:
            raise ValueError("%s is not a manifest of this version" % self.path)
        for line in lines[1:]:
            if line:
                rel, size, mtime_ns, out_size, key = json.loads(line)
                self.entries[rel] = (size, mtime_ns, out_size, key)

    def is_done(self, source, dest_root, key):
        """Whether the output of source is complete for this key: recorded
        for the source as it is now, and still of the size written."""
        entry = self.entries.get(source.rel)
        if entry is None or entry[0] != source.size or entry[1] != source.mtime_ns or entry[3] != key:
            return False
        try:
            return os.stat(os.path.join(dest_root, source.rel)).st_size == entry[2]
        except OSError:
            return False

    def record(self, rel, size, mtime_ns, out_size, key):
        self.entries[rel] = (size, mtime_ns, out_size, key)
        self.changed = True

    def forget(self, rel):
        if self.entries.pop(rel, None) is not None:
            self.changed = True

    def save(self):
        """Replaces the record on disk, atomically; does nothing when
        nothing changed since the last save."""
        if not self.changed:
            return
        folder = os.path.dirname(self.path)
        fd, temp = tempfile.mkstemp(prefix=".charshift-cluster-manifest-", suffix=".tmp", dir=folder)
        try:
            with os.fdopen(fd, "w", encoding="ascii") as stream:
                os.fchmod(stream.fileno(), 0o644)
                stream.write(json.dumps(FORMAT) + "\n")
                for rel in sorted(self.entries):
                    stream.write(json.dumps([rel, *self.entries[rel]]) + "\n")
                stream.flush()
                os.fsync(stream.fileno())
            os.rename(temp, self.path)
        except BaseException:
            os.unlink(temp)
            raise
        self.changed = False


def lock_destination(dest_root):
    """Holds the destination's lock for the life of the process; returns
    the open lock file, or None when another run holds it."""
    stream = open(os.path.join(dest_root, LOCK_NAME), "a")
    try:
        fcntl.lockf(stream, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        stream.close()
        return None
    return stream
