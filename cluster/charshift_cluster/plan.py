# SPDX-License-Identifier: MIT
"""The files of a run, and the batches they are sent to the workers in."""

import os
import stat


class SourceFile:
    """One file to convert: its path relative to the source folder (and to
    the destination), its size and modification time as listed."""

    __slots__ = ("rel", "size", "mtime_ns")

    def __init__(self, rel, size, mtime_ns):
        self.rel = rel
        self.size = size
        self.mtime_ns = mtime_ns


def walk_tree(source_root, skip_root):
    """Every regular file under source_root (symbolic links are not
    followed), in path order, leaving out the folder skip_root (the
    destination, when it lies inside the source). Returns (files, problems),
    a problem being (folder, message) for a folder that could not be read."""
    try:
        skip = os.stat(skip_root)
        skip = (skip.st_dev, skip.st_ino)
    except OSError:
        skip = None
    files, problems = [], []
    pending = [""]
    while pending:
        rel_dir = pending.pop()
        folder = os.path.join(source_root, rel_dir)
        try:
            entries = sorted(os.scandir(folder), key=lambda entry: entry.name)
        except OSError as error:
            problems.append((rel_dir or ".", "cannot read the folder: %s" % error.strerror))
            continue
        subfolders = []
        for entry in entries:
            rel = os.path.join(rel_dir, entry.name)
            try:
                if entry.is_dir(follow_symlinks=False):
                    st = entry.stat(follow_symlinks=False)
                    if (st.st_dev, st.st_ino) != skip:
                        subfolders.append(rel)
                elif entry.is_file(follow_symlinks=False):
                    st = entry.stat(follow_symlinks=False)
                    files.append(SourceFile(rel, st.st_size, st.st_mtime_ns))
            except OSError as error:
                problems.append((rel, error.strerror))
        pending.extend(reversed(subfolders))
    files.sort(key=lambda f: os.fsencode(f.rel))
    return files, problems


def parse_file_list(data):
    """The NUL-separated paths of a --files-from list, as given (a last
    NUL is optional), normalised and without repeats. Raises ValueError
    naming the first path that is empty of a name, absolute or leaves the
    source folder."""
    rels, seen = [], set()
    for raw in data.split(b"\0"):
        if not raw:
            continue
        rel = os.path.normpath(os.fsdecode(raw))
        if os.path.isabs(rel) or rel == "." or rel == ".." or rel.startswith("../"):
            raise ValueError(os.fsdecode(raw))
        if rel not in seen:
            seen.add(rel)
            rels.append(rel)
    return rels


def stat_listed(source_root, rels):
    """The listed files with their sizes. A path that cannot be read is kept
    with size 0: charshift, which fails on it, says why in its own words."""
    files = []
    for rel in rels:
        try:
            st = os.stat(os.path.join(source_root, rel))
            size = st.st_size if stat.S_ISREG(st.st_mode) else 0
            files.append(SourceFile(rel, size, st.st_mtime_ns))
        except OSError:
            files.append(SourceFile(rel, 0, 0))
    return files


# A task of small files is filled up to this many bytes of work, or
# MAX_BATCH_FILES files: each task costs the scheduler a few milliseconds,
# and each file in a task one start of charshift, which takes about as long
# as converting START_COST bytes. A file counts as its size plus START_COST.
DEFAULT_TASK_BYTES = 8 << 20
START_COST = 256 << 10
MAX_BATCH_FILES = 2000
# Tasks per worker thread at least, while the files allow, so that the last
# tasks of a run are short and the threads finish together.
TASKS_PER_THREAD = 16


def make_batches(files, threads, task_bytes=DEFAULT_TASK_BYTES):
    """The files in consecutive groups of about task_bytes of work each, made
    smaller when that leaves fewer than TASKS_PER_THREAD tasks per thread; a
    file of that much work or more is a task of its own. Most work first, so
    that the long tasks do not come last."""

    def work(f):
        return f.size + START_COST

    total = sum(work(f) for f in files)
    target = max(1, min(task_bytes, total // max(1, threads * TASKS_PER_THREAD)))
    batches, current, current_work = [], [], 0
    for f in files:
        if work(f) >= target:
            batches.append([f])
            continue
        current.append(f)
        current_work += work(f)
        if current_work >= target or len(current) >= MAX_BATCH_FILES:
            batches.append(current)
            current, current_work = [], 0
    if current:
        batches.append(current)
    batches.sort(key=lambda batch: -sum(work(f) for f in batch))
    return batches
