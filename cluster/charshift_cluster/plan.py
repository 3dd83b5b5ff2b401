# SPDX-License-Identifier: MIT
"""The files of a run, and the batches they are sent to the workers in."""

import os
import stat

from . import convert

RESERVED_MESSAGE = "the name is reserved for charshift-cluster's own files in DEST: not converted"


class SourceFile:
    """One file to convert: its path relative to the source folder (and to
    the destination), its size and identity as listed (see
    convert.source_identity)."""

    __slots__ = ("rel", "size", "identity")

    def __init__(self, rel, st):
        self.rel = rel
        self.size = st.st_size
        self.identity = convert.source_identity(st)


def _device_inode(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino)


def walk_tree(source_root, dest_root):
    """Every regular file under source_root, in path order; symbolic links
    are neither followed nor listed, and the folder dest_root (by device and
    inode) is left out. Returns (files, problems), a problem being (path,
    message) for a folder that could not be read or a reserved name."""
    skip = _device_inode(dest_root)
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
            if rel == convert.RESERVED:
                problems.append((rel, RESERVED_MESSAGE))
                continue
            try:
                if entry.is_dir(follow_symlinks=False):
                    st = entry.stat(follow_symlinks=False)
                    if (st.st_dev, st.st_ino) != skip:
                        subfolders.append(rel)
                elif entry.is_file(follow_symlinks=False):
                    files.append(SourceFile(rel, entry.stat(follow_symlinks=False)))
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


def stat_listed(source_root, dest_root, rels):
    """The listed files, looked at one name at a time without following
    links; a file under DEST (by device and inode) is left out. Returns
    (files, problems) as walk_tree."""
    skip = _device_inode(dest_root)
    folders = {"": "ok"}  # relative folder -> "ok", "skip" or a problem

    def folder_state(rel_dir):
        state = folders.get(rel_dir)
        if state is None:
            parent = os.path.dirname(rel_dir)
            state = folder_state(parent)
            if state == "ok":
                try:
                    st = os.lstat(os.path.join(source_root, rel_dir))
                    if stat.S_ISLNK(st.st_mode):
                        state = "%s is a symbolic link: not followed" % rel_dir
                    elif not stat.S_ISDIR(st.st_mode):
                        state = "%s is not a folder" % rel_dir
                    elif (st.st_dev, st.st_ino) == skip:
                        state = "skip"
                except OSError as error:
                    state = "cannot read %s: %s" % (rel_dir, error.strerror)
            folders[rel_dir] = state
        return state

    files, problems = [], []
    for rel in rels:
        if rel.split("/")[0] == convert.RESERVED:
            problems.append((rel, RESERVED_MESSAGE))
            continue
        state = folder_state(os.path.dirname(rel))
        if state == "skip":
            continue
        if state != "ok":
            problems.append((rel, state))
            continue
        try:
            st = os.lstat(os.path.join(source_root, rel))
        except OSError as error:
            problems.append((rel, "cannot open: %s" % error.strerror))
            continue
        if stat.S_ISLNK(st.st_mode):
            problems.append((rel, "a symbolic link: not followed"))
        elif stat.S_ISDIR(st.st_mode) and (st.st_dev, st.st_ino) == skip:
            continue
        elif not stat.S_ISREG(st.st_mode):
            problems.append((rel, "not a regular file"))
        else:
            files.append(SourceFile(rel, st))
    return files, problems


# A task of small files is filled up to this many bytes of work, or
# MAX_BATCH_FILES files: each task costs the scheduler a few milliseconds,
# and each file in a task, with one charshift for each, one start of
# charshift, which takes about as long as converting START_COST bytes; with
# one charshift for many files, a file's own cost (its opening, the output's
# creation, sync and rename) is about FILE_COST bytes. A file counts as its
# size plus that cost.
DEFAULT_TASK_BYTES = 8 << 20
START_COST = 256 << 10
FILE_COST = 16 << 10
MAX_BATCH_FILES = 2000
# Tasks per worker thread at least, while the files allow, so that the last
# tasks of a run are short and the threads finish together.
TASKS_PER_THREAD = 16


def make_batches(files, threads, task_bytes=DEFAULT_TASK_BYTES, file_cost=START_COST):
    """The files in consecutive groups of about task_bytes of work each, made
    smaller when that leaves fewer than TASKS_PER_THREAD tasks per thread; a
    file of that much work or more is a task of its own. Most work first, so
    that the long tasks do not come last."""

    def work(f):
        return f.size + file_cost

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
