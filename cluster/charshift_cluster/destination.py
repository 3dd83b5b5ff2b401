# SPDX-License-Identifier: MIT
"""What charshift-cluster keeps in DEST: one reserved folder,
DEST/.charshift-cluster, and nothing else of its own anywhere in DEST.

In it:
- lock: the lock that keeps two runs out of one destination (an open file
  description lock on it, released by the kernel however the run ends), and
  the id of the run that holds it, which tasks check before each rename
  (convert.run_is_current);
- record: the record of finished outputs, which lets a rerun skip them;
  rewritten whole to record-ID.tmp, synced and renamed over the old one;
- run-ID: the run's temporary outputs, renamed out of it into place.

A run takes the lock, writes its id, then moves every other run's folder
away (to old-ID-N) and removes it: a task of an earlier run that still
runs can no longer rename anything into DEST. Nothing else is ever removed:
only names of these forms, which no source file can have (a source path
under .charshift-cluster is refused).
"""

import errno
import fcntl
import json
import os
import re
import struct

from . import convert

RESERVED = convert.RESERVED
RECORD_NAME = "record"
FORMAT = "charshift-cluster record 2"
RUN_ID = re.compile(r"^[0-9a-f]{24}$")
OWN_NAMES = re.compile(r"^(run-[0-9a-f]{24}|old-[0-9a-f]{24}-\d+|record-[0-9a-f]{24}\.tmp)$")


class NotOurs(Exception):
    """DEST/.charshift-cluster is not a folder this program can use."""


class Busy(Exception):
    """Another run holds the lock."""


class LockFailed(Exception):
    """The lock could not be asked for (no locks on this file system, ...):
    strerror says why."""

    def __init__(self, strerror):
        super().__init__(strerror)
        self.strerror = strerror


def _lock(fd):
    request = struct.pack(convert.FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    try:
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, request)
    except OSError as error:
        if error.errno in (errno.EAGAIN, errno.EACCES):
            raise Busy()
        raise LockFailed(error.strerror)


class Destination:
    """The reserved folder of DEST, locked for the run run_id."""

    def __init__(self, dest_root, run_id):
        self.dest_root = dest_root
        self.run_id = run_id
        self.run_folder = convert.RUN_PREFIX + run_id
        self.lock_fd = self.reserved_fd = -1

    def open(self):
        """Creates DEST and its reserved folder as needed, takes the lock,
        and clears away what earlier runs left. Raises Busy, NotOurs or
        OSError."""
        os.makedirs(self.dest_root, exist_ok=True)
        dest_fd = os.open(self.dest_root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            try:
                os.mkdir(RESERVED, dir_fd=dest_fd)
            except FileExistsError:
                pass
            try:
                self.reserved_fd = os.open(RESERVED, convert.FOLDER_FLAGS, dir_fd=dest_fd)
            except OSError as error:
                if error.errno in (errno.ENOTDIR, errno.ELOOP):
                    raise NotOurs()
                raise
        finally:
            os.close(dest_fd)
        self.lock_fd = os.open(convert.LOCK_NAME, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666,
                               dir_fd=self.reserved_fd)
        _lock(self.lock_fd)
        os.ftruncate(self.lock_fd, 0)
        os.pwrite(self.lock_fd, self.run_id.encode(), 0)
        self._retire_others()
        os.mkdir(self.run_folder, dir_fd=self.reserved_fd)

    def _retire_others(self):
        names = os.listdir(self.reserved_fd)
        for i, name in enumerate(names):
            if name.startswith(convert.RUN_PREFIX) and OWN_NAMES.match(name):
                try:
                    os.rename(name, "old-%s-%d" % (self.run_id, i), src_dir_fd=self.reserved_fd,
                              dst_dir_fd=self.reserved_fd)
                except FileNotFoundError:
                    pass
        for name in os.listdir(self.reserved_fd):
            if OWN_NAMES.match(name) and not name.startswith(convert.RUN_PREFIX):
                self._remove(name)

    def _remove(self, name):
        try:
            if name.endswith(".tmp"):
                os.unlink(name, dir_fd=self.reserved_fd)
            else:
                import shutil

                shutil.rmtree(name, dir_fd=self.reserved_fd, ignore_errors=True)
        except OSError:
            pass

    def end(self):
        """Ends the run's ownership of DEST: its tasks stop before their next
        rename, and its folder of temporaries goes. The lock stays held
        until close."""
        if self.lock_fd >= 0:
            try:
                os.ftruncate(self.lock_fd, 0)
            except OSError:
                pass
        if self.reserved_fd >= 0:
            old = "old-%s-0" % self.run_id
            try:
                os.rename(self.run_folder, old, src_dir_fd=self.reserved_fd, dst_dir_fd=self.reserved_fd)
            except OSError:
                return
            self._remove(old)

    def close(self):
        for fd in (self.lock_fd, self.reserved_fd):
            if fd >= 0:
                os.close(fd)
        self.lock_fd = self.reserved_fd = -1


def conversion_key(version, options):
    """A short digest of what decides the output bytes besides the source."""
    import hashlib

    data = json.dumps([version, options], ensure_ascii=True).encode()
    return hashlib.sha256(data).hexdigest()[:16]


class Record:
    """path -> (key, source identity, output identity), as
    convert.source_identity and convert.output_identity give them."""

    def __init__(self, destination):
        self.destination = destination
        self.entries = {}
        self.changed = False

    def load(self):
        """Reads the record; a missing one is empty. Raises ValueError when
        the file is not a record of this format, OSError."""
        try:
            fd = os.open(RECORD_NAME, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC,
                         dir_fd=self.destination.reserved_fd)
        except FileNotFoundError:
            return
        with open(fd, "rb") as stream:
            lines = stream.read().split(b"\n")
        if json.loads(lines[0]) != FORMAT:
            raise ValueError("not a record of this version")
        for line in lines[1:]:
            if line:
                rel, key, source, output = json.loads(line)
                self.entries[rel] = (key, source, output)

    def is_done(self, rel, source, key, dest_fd):
        """Whether the output of rel is complete for this key and this
        source (an identity), and is still the file written."""
        entry = self.entries.get(rel)
        if entry is None or entry[0] != key or entry[1] != source:
            return False
        try:
            st = os.stat(rel, dir_fd=dest_fd, follow_symlinks=False)
        except OSError:
            return False
        return convert.output_identity(st) == entry[2]

    def record(self, rel, key, source, output):
        self.entries[rel] = (key, source, output)
        self.changed = True

    def forget(self, rel):
        if self.entries.pop(rel, None) is not None:
            self.changed = True

    def save(self):
        """Replaces the record on disk, atomically and synced; does nothing
        when nothing changed since the last save. Raises OSError."""
        if not self.changed:
            return
        folder = self.destination.reserved_fd
        temp = "record-%s.tmp" % self.destination.run_id
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                     dir_fd=folder)
        try:
            with open(fd, "w", encoding="ascii") as stream:
                os.fchmod(stream.fileno(), 0o666 & ~convert.umask())
                stream.write(json.dumps(FORMAT) + "\n")
                for rel in sorted(self.entries):
                    stream.write(json.dumps([rel, *self.entries[rel]]) + "\n")
                stream.flush()
                os.fsync(stream.fileno())
            os.rename(temp, RECORD_NAME, src_dir_fd=folder, dst_dir_fd=folder)
            os.fsync(folder)
        except BaseException:
            try:
                os.unlink(temp, dir_fd=folder)
            except OSError:
                pass
            raise
        self.changed = False
