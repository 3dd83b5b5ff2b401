# SPDX-License-Identifier: MIT
"""What runs on a worker: the check before a run and the conversion of a batch.

This module is sent to the workers by value (it imports nothing of this
package), so a worker needs charshift and Dask, not charshift-cluster.

Each output is written to a temporary file in its destination folder and
renamed over the destination only when charshift succeeded; charshift writes
to its standard output, which is that file, and never opens the path itself.
A task that is run again, because its worker was lost, writes each of its
files again in the same way, so no output is ever partial or doubled. A
temporary file left by a worker that died is removed by the client at the
end of the run (TEMP_PREFIX, TEMP_SUFFIX).
"""

import os
import stat
import subprocess
import tempfile

TEMP_PREFIX = ".charshift-cluster-"
TEMP_SUFFIX = ".tmp"


def _umask():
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


def charshift_threads():
    """CHARSHIFT_THREADS for each charshift this worker starts: the worker's
    own setting, or its CPUs shared among the tasks it runs at once."""
    own = os.environ.get("CHARSHIFT_THREADS")
    if own:
        return own
    cpus = len(os.sched_getaffinity(0))
    tasks = 1
    try:
        from distributed import get_worker

        tasks = max(1, get_worker().state.nthreads)
    except (ImportError, ValueError, AttributeError):
        pass
    return str(max(1, cpus // tasks))


def check_worker(source_root, dest_root, options):
    """What a run needs of this worker, before it starts: charshift on the
    PATH, accepting the options; the source readable and the destination
    writable at the same paths. Returns (charshift's version line, problem);
    the problem is None when the worker is ready."""
    if not os.path.isdir(source_root) or not os.access(source_root, os.R_OK | os.X_OK):
        return None, "the source folder %s is not readable here" % source_root
    try:
        fd, probe = tempfile.mkstemp(prefix=TEMP_PREFIX, suffix=TEMP_SUFFIX, dir=dest_root)
        os.close(fd)
        os.unlink(probe)
    except OSError as error:
        return None, "the destination folder %s is not writable here: %s" % (dest_root, error.strerror)
    try:
        version = subprocess.run(["charshift", "-V"], stdin=subprocess.DEVNULL, capture_output=True)
    except OSError:
        return None, "charshift is not installed here (not found on the PATH %s)" % os.environ.get("PATH", "")
    if version.returncode != 0:
        return None, "charshift -V exited with status %d" % version.returncode
    # The options on an empty input: charshift rejects unknown encodings,
    # transliterations and error actions before it reads anything.
    empty = subprocess.run(["charshift", *options], stdin=subprocess.DEVNULL, capture_output=True)
    if empty.returncode != 0:
        message = os.fsdecode(empty.stderr).rstrip("\n")
        return None, "charshift rejects the options (status %d): %s" % (empty.returncode, message)
    return os.fsdecode(version.stdout).strip(), None


def _identity(st):
    return (st.st_size, st.st_mtime_ns)


def _convert_one(source_root, dest_root, rel, options, env, umask):
    """Converts one file; returns (rel, status, message, source size,
    source mtime in ns, output size). status is 0 on success, charshift's
    status on its failure, -N when charshift was killed by signal N, and None
    for a failure of our own (message says what)."""
    source = os.path.join(source_root, rel)
    dest = os.path.join(dest_root, rel)
    try:
        before = os.stat(source)
    except OSError:
        before = None  # charshift reports it, in its own words
    if before is not None and not stat.S_ISREG(before.st_mode):
        return (rel, None, "not a regular file", 0, 0, 0)
    folder = os.path.dirname(dest)
    try:
        os.makedirs(folder, exist_ok=True)
        fd, temp = tempfile.mkstemp(prefix=TEMP_PREFIX, suffix=TEMP_SUFFIX, dir=folder)
    except OSError as error:
        return (rel, None, "cannot write in %s: %s" % (folder, error.strerror), 0, 0, 0)
    try:
        try:
            run = subprocess.run(["charshift", *options, source], stdin=subprocess.DEVNULL, stdout=fd,
                                 stderr=subprocess.PIPE, env=env)
        except OSError as error:
            return (rel, None, "cannot run charshift: %s" % error.strerror, 0, 0, 0)
        if run.returncode != 0:
            return (rel, run.returncode, os.fsdecode(run.stderr).rstrip("\n"), 0, 0, 0)
        after = os.stat(source)
        if before is None or _identity(before) != _identity(after):
            return (rel, None, "the file changed while it was converted", 0, 0, 0)
        os.fchmod(fd, 0o666 & ~umask)
        size = os.fstat(fd).st_size
        os.close(fd)
        fd = -1
        os.rename(temp, dest)
        temp = None
        return (rel, 0, "", after.st_size, after.st_mtime_ns, size)
    except OSError as error:
        return (rel, None, "cannot write %s: %s" % (dest, error.strerror), 0, 0, 0)
    finally:
        if fd >= 0:
            os.close(fd)
        if temp is not None:
            try:
                os.unlink(temp)
            except OSError:
                pass


def convert_batch(source_root, dest_root, rels, options):
    """Converts the files rels (paths relative to both roots), one charshift
    each, one after another; returns one result per file (see _convert_one)."""
    env = dict(os.environ, CHARSHIFT_THREADS=charshift_threads())
    umask = _umask()
    return [_convert_one(source_root, dest_root, rel, options, env, umask) for rel in rels]
