# SPDX-License-Identifier: MIT
"""What runs on a worker: the check before a run and the conversion of a batch.

This module is sent to the workers by value (it imports nothing of this
package, and Dask only when it runs in a Dask worker), so a worker needs
charshift and Dask, not charshift-cluster.

Paths. A file is opened relative to SOURCE one folder at a time, none of
them followed if it is a symbolic link (O_NOFOLLOW), and a folder that is
DEST (by device and inode) is not entered; outputs are created the same way
under DEST. No link is followed below the two folders the user named.

Outputs. With a charshift that converts many files on their own
(--files0-from, --output-dir), one charshift converts a group of files into
a folder of the run's own in DEST's reserved folder (RESERVED/run-ID/GROUP):
its operands are links made there to the files as opened here
(/proc/PID/fd/N, the very files, whatever their paths have become), and it
renames each output into GROUP/out only when that file converted. With an
older charshift, one charshift a file reads the source on its standard
input and writes its standard output into a file of RESERVED/run-ID. Either
way, only when charshift succeeded and the source did not change meanwhile
is the output synced, checked to still belong to the current run (see
run_is_current), and renamed to its place;
the folders renamed into are synced before the batch's results are
returned. A task that outlives its run (its client interrupted or lost)
finds the run no longer current and stops before its next rename; and since
every rename takes its file from the run's folder by path, which a later run
moves away before it writes anything, no late rename can land once a later
run has started.
"""

import errno
import fcntl
import os
import re
import stat
import struct
import subprocess
import sys
import threading

RESERVED = ".charshift-cluster"
LOCK_NAME = "lock"
RUN_PREFIX = "run-"

FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
# The files one charshift converts at most, each held open here meanwhile.
GROUP_FILES = 256
# struct flock: l_type, l_whence, l_start, l_len, l_pid (x86-64, arm64).
FLOCK = "hhqqi4x"

# The tasks this process runs now, and their charshift processes, made on
# first use: the functions of this module travel to Dask's workers with the
# values of the globals they name, and a lock cannot travel. (There, each
# task has its own; the worker's own count of its tasks is used.)
_shared = None


def _running():
    """(lock, [tasks running], set of charshift processes running)."""
    global _shared
    if _shared is None:
        _shared = (threading.Lock(), [0], set())
    return _shared


class RunOver(Exception):
    """The run this task belongs to has ended, or another has begun."""


class Refused(Exception):
    """A path that is not converted: message says why."""


def umask():
    # os.umask can only be read by setting it, which would race with the
    # worker's other threads; the kernel reports it in /proc.
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    return 0o022


def lock_held_by_another(fd):
    """Whether a write lock on fd's file is held through another open file
    (another process, or another open of this one)."""
    probe = struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    answer = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, probe)
    return struct.unpack(FLOCK, answer)[0] != fcntl.F_UNLCK


def run_is_current(dest_root, run_id):
    """Whether run_id is the run that holds DEST's lock: the lock file names
    it and its lock is held. A client that ended, however it ended, holds
    the lock no longer; a later run has written its own id."""
    try:
        fd = os.open(os.path.join(dest_root, RESERVED, LOCK_NAME), os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        return os.pread(fd, 64, 0) == run_id.encode() and lock_held_by_another(fd)
    except OSError:
        return False
    finally:
        os.close(fd)


def charshift_threads():
    """CHARSHIFT_THREADS for a charshift this worker starts now: the
    worker's own setting, or its CPUs shared among the tasks it is running
    (so a task alone on a worker gets every CPU)."""
    own = os.environ.get("CHARSHIFT_THREADS")
    if own:
        return own
    cpus = len(os.sched_getaffinity(0))
    busy = 0
    if "distributed" in sys.modules:
        try:
            from distributed import get_worker

            busy = len(get_worker().state.executing)
        except (ImportError, ValueError, AttributeError):
            busy = 0
    if busy == 0:
        lock, tasks, _ = _running()
        with lock:
            busy = tasks[0]
    return str(max(1, cpus // max(1, busy)))


def stop_children():
    """Kills the charshift processes this process is running (on an
    interrupt of a run on this machine)."""
    lock, _, children = _running()
    with lock:
        for process in children:
            try:
                process.kill()
            except OSError:
                pass


class _Folders:
    """Folder descriptors under a root, opened one name at a time without
    following links, kept for the batch."""

    def __init__(self, root_fd, avoid, create, mode=0o777):
        self.fds = {"": root_fd}
        self.avoid = avoid
        self.create = create
        self.mode = mode

    def get(self, rel_dir):
        fd = self.fds.get(rel_dir)
        if fd is not None:
            return fd
        parent, _, name = rel_dir.rpartition("/")
        parent_fd = self.get(parent)
        try:
            fd = os.open(name, FOLDER_FLAGS, dir_fd=parent_fd)
        except FileNotFoundError:
            if not self.create:
                raise
            try:
                os.mkdir(name, self.mode, dir_fd=parent_fd)
            except FileExistsError:
                pass
            fd = os.open(name, FOLDER_FLAGS, dir_fd=parent_fd)
        except OSError as error:
            if error.errno in (errno.ENOTDIR, errno.ELOOP):
                raise Refused("%s is a symbolic link or not a folder: not followed" % rel_dir)
            raise
        st = os.fstat(fd)
        if (st.st_dev, st.st_ino) == self.avoid:
            os.close(fd)
            raise Refused("lies in the destination folder: not converted")
        self.fds[rel_dir] = fd
        return fd

    def close(self):
        for rel_dir, fd in self.fds.items():
            if rel_dir:
                os.close(fd)


def _open_source(folders, rel):
    folder, _, name = rel.rpartition("/")
    fd_folder = folders.get(folder)
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC,
                     dir_fd=fd_folder)
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise Refused("a symbolic link: not followed")
        raise
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        raise Refused("not a regular file")
    os.set_blocking(fd, True)
    return fd, st


def source_identity(st):
    """What a rerun compares of a source: it is the same file, unchanged."""
    return [st.st_size, st.st_mtime_ns, st.st_ino, st.st_ctime_ns]


def output_identity(st):
    """What a rerun compares of an output: the file this run renamed into
    place, neither replaced (another inode) nor written since (another
    ctime, which no one can set)."""
    return [st.st_size, st.st_ino, st.st_ctime_ns]


def _unlink_quietly(name, dir_fd):
    try:
        os.unlink(name, dir_fd=dir_fd)
    except OSError:
        pass


class Batch:
    """One task's state: the open roots, folders and the run's folder."""

    def __init__(self, source_root, dest_root, run_id):
        self.dest_root = dest_root
        self.run_id = run_id
        self.source_fd = os.open(source_root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.dest_fd = os.open(dest_root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.reserved_fd = os.open(RESERVED, FOLDER_FLAGS, dir_fd=self.dest_fd)
        dest = os.fstat(self.dest_fd)
        self.sources = _Folders(self.source_fd, (dest.st_dev, dest.st_ino), create=False)
        self.outputs = _Folders(self.dest_fd, None, create=True)
        self.run_folder = RUN_PREFIX + run_id
        self.to_sync = set()
        self.umask = umask()

    def temporary(self):
        """A new file of the run's folder: (name relative to the reserved
        folder, fd). Raises RunOver when the run's folder is gone."""
        name = "%s/%s" % (self.run_folder, os.urandom(8).hex())
        try:
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                         dir_fd=self.reserved_fd)
        except FileNotFoundError:
            raise RunOver()
        return name, fd

    def place(self, temp, fd, rel):
        """Renames the finished temporary to rel, if the run is still
        current; returns the output's identity."""
        os.fchmod(fd, 0o666 & ~self.umask)
        os.fsync(fd)
        folder, _, name = rel.rpartition("/")
        folder_fd = self.outputs.get(folder)
        if not run_is_current(self.dest_root, self.run_id):
            raise RunOver()
        try:
            os.rename(temp, name, src_dir_fd=self.reserved_fd, dst_dir_fd=folder_fd)
        except FileNotFoundError:
            raise RunOver()  # the run's folder was moved away: a later run began
        self.to_sync.add(folder)
        return output_identity(os.fstat(fd))

    def sync_folders(self):
        for folder in self.to_sync:
            os.fsync(self.outputs.get(folder))
        self.to_sync.clear()

    def close(self):
        self.sources.close()
        self.outputs.close()
        for fd in (self.source_fd, self.dest_fd, self.reserved_fd):
            os.close(fd)


def _convert_one(batch, rel, options):
    """Converts one file; returns (rel, status, message, source identity,
    output identity). status is 0 on success, charshift's status on its
    failure, -N when charshift was killed by signal N, and None for a
    failure of our own (message says what). Raises RunOver."""
    try:
        fd_in, before = _open_source(batch.sources, rel)
    except Refused as refusal:
        return (rel, None, str(refusal), None, None)
    except OSError as error:
        return (rel, None, "cannot open: %s" % error.strerror, None, None)
    temp, fd_out = None, -1
    try:
        temp, fd_out = batch.temporary()
        env = dict(os.environ, CHARSHIFT_THREADS=charshift_threads())
        try:
            process = subprocess.Popen(["charshift", *options], stdin=fd_in, stdout=fd_out,
                                       stderr=subprocess.PIPE, env=env)
        except OSError as error:
            return (rel, None, "cannot run charshift: %s" % error.strerror, None, None)
        lock, _, children = _running()
        with lock:
            children.add(process)
        try:
            _, err = process.communicate()
        finally:
            with lock:
                children.discard(process)
        if process.returncode != 0:
            return (rel, process.returncode, os.fsdecode(err).rstrip("\n"), None, None)
        if source_identity(os.fstat(fd_in)) != source_identity(before):
            return (rel, None, "the file changed while it was converted", None, None)
        try:
            output = batch.place(temp, fd_out, rel)
        except Refused as refusal:
            return (rel, None, "cannot write the output: %s" % refusal, None, None)
        temp = None
        return (rel, 0, "", source_identity(before), output)
    except OSError as error:
        return (rel, None, "cannot write the output: %s" % error.strerror, None, None)
    finally:
        os.close(fd_in)
        if fd_out >= 0:
            os.close(fd_out)
        if temp is not None:
            _unlink_quietly(temp, batch.reserved_fd)


def _failure(rel, status, message):
    return (rel, status, message, None, None)


def _convert_group(batch, group, options):
    """Converts the opened files group [(rel, fd, stat)] with one charshift;
    returns their results (see _convert_one). Raises RunOver."""
    token = os.urandom(8).hex()
    folder = "%s/%s" % (batch.run_folder, token)
    try:
        os.mkdir(folder, 0o700, dir_fd=batch.reserved_fd)
    except FileNotFoundError:
        raise RunOver()
    try:
        folder_fd = os.open(folder, FOLDER_FLAGS, dir_fd=batch.reserved_fd)
        try:
            names = ["%s-%d" % (token, i) for i in range(len(group))]
            for name, (_, fd, _) in zip(names, group):
                os.symlink("/proc/%d/fd/%d" % (os.getpid(), fd), name, dir_fd=folder_fd)
            env = dict(os.environ, CHARSHIFT_THREADS=charshift_threads())
            try:
                process = subprocess.Popen(["charshift", *options, "--files0-from", "-", "--output-dir", "out"],
                                           stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           cwd=os.path.join(batch.dest_root, RESERVED, folder), env=env)
            except OSError as error:
                return [_failure(rel, None, "cannot run charshift: %s" % error.strerror) for rel, _, _ in group]
            lock, _, children = _running()
            with lock:
                children.add(process)
            try:
                _, err = process.communicate(b"".join(name.encode() + b"\0" for name in names))
            finally:
                with lock:
                    children.discard(process)
            reports, before = _reports(err, token, len(group))
            results = []
            for i, (rel, fd, st) in enumerate(group):
                results.append(_group_result(batch, folder, folder_fd, names[i], rel, fd, st, process.returncode,
                                             reports.get(i), before))
            return results
        finally:
            os.close(folder_fd)
    finally:
        import shutil

        shutil.rmtree(folder, dir_fd=batch.reserved_fd, ignore_errors=True)


def _reports(err, token, count):
    """charshift's standard error cut into the report of each file: the
    lines after the last line that names the file (its operand, a name of
    ours that needs no quoting, begins the line saying it was not
    converted); returns ({index: message}, what came before any)."""
    header = re.compile(r"^%s-(\d+)(?!\d)" % token)
    reports, before, current = {}, [], None
    for line in os.fsdecode(err).split("\n"):
        match = header.match(line)
        if match and int(match[1]) < count:
            current = int(match[1])
            reports[current] = []
        elif current is None:
            before.append(line)
        else:
            reports[current].append(line)
    return ({i: "\n".join(lines).rstrip("\n") for i, lines in reports.items()},
            "\n".join(before).rstrip("\n"))


def _group_result(batch, folder, folder_fd, name, rel, fd, st, status, report, before):
    # charshift renames an output into out/ only when its file converted.
    try:
        out = os.open("out/" + name, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder_fd)
    except OSError:
        if report is not None:
            return _failure(rel, status if status != 0 else 1, report)
        # No output and no report of its own: charshift failed as a whole.
        return _failure(rel, status if status != 0 else None, before or "charshift wrote no output")
    try:
        if status < 0:
            return _failure(rel, status, before)
        if source_identity(os.fstat(fd)) != source_identity(st):
            return _failure(rel, None, "the file changed while it was converted")
        try:
            output = batch.place("%s/out/%s" % (folder, name), out, rel)
        except Refused as refusal:
            return _failure(rel, None, "cannot write the output: %s" % refusal)
        except OSError as error:
            return _failure(rel, None, "cannot write the output: %s" % error.strerror)
        return (rel, 0, "", source_identity(st), output)
    finally:
        os.close(out)


def _convert_many(batch, rels, options):
    """Converts rels with one charshift for each GROUP_FILES of them; returns
    one result per file. Raises RunOver."""
    results = {}
    opened = []
    try:
        for rel in rels:
            try:
                fd, st = _open_source(batch.sources, rel)
            except Refused as refusal:
                results[rel] = _failure(rel, None, str(refusal))
                continue
            except OSError as error:
                results[rel] = _failure(rel, None, "cannot open: %s" % error.strerror)
                continue
            opened.append((rel, fd, st))
        for start in range(0, len(opened), GROUP_FILES):
            for result in _convert_group(batch, opened[start:start + GROUP_FILES], options):
                results[result[0]] = result
    finally:
        for _, fd, _ in opened:
            os.close(fd)
    return [results[rel] for rel in rels]


def convert_batch(source_root, dest_root, run_id, options, rels, many=False):
    """Converts the files rels (paths relative to both roots): with many,
    through charshift's conversion of many files in one process, otherwise
    one charshift each, one after another; returns one result per file
    converted or failed (see _convert_one). When the run is over, stops and
    returns what it has: no one reads it."""
    lock, tasks, _ = _running()
    with lock:
        tasks[0] += 1
    results = []
    batch = None
    try:
        try:
            batch = Batch(source_root, dest_root, run_id)
        except OSError as error:
            return [(rel, None, "cannot open the folders of the run: %s" % error.strerror, None, None)
                    for rel in rels]
        if many:
            results = _convert_many(batch, rels, options)
        else:
            for rel in rels:
                results.append(_convert_one(batch, rel, options))
        batch.sync_folders()
    except RunOver:
        return []
    except OSError as error:
        # A folder that could not be synced: nothing of the batch is vouched for.
        return [(rel, None, "cannot sync the output's folder: %s" % error.strerror, None, None) for rel in rels]
    finally:
        if batch is not None:
            batch.close()
        with lock:
            tasks[0] -= 1
    return results


def _problem(text):
    return None, 0, text, False


def check_worker(source_root, dest_root, run_id, options):
    """What a run needs of this worker, before it starts: charshift on the
    PATH, accepting the options; the source readable; the destination
    writable at the same path, with this run's lock seen as held. Returns
    (charshift's version line, CPUs, problem, whether charshift converts
    many files in one process); the problem is None when the worker is
    ready."""
    if not os.path.isdir(source_root) or not os.access(source_root, os.R_OK | os.X_OK):
        return _problem("the source folder %s is not readable here" % source_root)
    try:
        batch = Batch(source_root, dest_root, run_id)
        try:
            temp, fd = batch.temporary()
            os.close(fd)
            os.unlink(temp, dir_fd=batch.reserved_fd)
        finally:
            batch.close()
    except (OSError, RunOver) as error:
        return _problem("the destination folder %s is not writable here: %s" % (
            dest_root, getattr(error, "strerror", None) or "the run's folder is missing"))
    if not run_is_current(dest_root, run_id):
        return _problem("the destination folder %s does not show this run's lock here" % dest_root)
    try:
        version = subprocess.run(["charshift", "-V"], stdin=subprocess.DEVNULL, capture_output=True)
    except OSError:
        return _problem("charshift is not installed here (not found on the PATH %s)" % os.environ.get("PATH", ""))
    if version.returncode != 0:
        return _problem("charshift -V exited with status %d" % version.returncode)
    # The options on an empty input: charshift rejects unknown encodings,
    # transliterations and error actions before it reads anything.
    empty = subprocess.run(["charshift", *options], stdin=subprocess.DEVNULL, capture_output=True)
    if empty.returncode != 0:
        message = os.fsdecode(empty.stderr).rstrip("\n")
        return _problem("charshift rejects the options (status %d): %s" % (empty.returncode, message))
    return os.fsdecode(version.stdout).strip(), len(os.sched_getaffinity(0)), None, _many_files(dest_root, run_id)


def _many_files(dest_root, run_id):
    """Whether charshift converts a list of files, each on its own, into a
    folder (--files0-from, --output-dir): asked of an empty list."""
    folder = os.path.join(dest_root, RESERVED, RUN_PREFIX + run_id, "probe-" + os.urandom(8).hex())
    try:
        run = subprocess.run(["charshift", "--files0-from", "-", "--output-dir", folder], input=b"",
                             capture_output=True)
        return run.returncode == 0 and run.stderr == b""
    finally:
        try:
            os.rmdir(folder)
        except OSError:
            pass
