# SPDX-License-Identifier: MIT
"""A run from start to end: check, plan, convert on the cluster, report."""

import os
import shutil
import signal
import sys
import tempfile
import time
import uuid
from concurrent.futures import CancelledError

from . import convert, lean_import, manifest, plan
from .command_line import HELP, USAGE, UsageError, parse
from .report import Reporter

# Exit statuses.
OK, FILES_FAILED, USAGE_ERROR, NOT_RUN, INTERRUPTED = 0, 1, 2, 3, 130

# Environment: the bytes of small files a task is filled with.
TASK_BYTES_VARIABLE = "CHARSHIFT_CLUSTER_TASK_BYTES"


class Stop(Exception):
    """The run cannot start, or cannot go on; the message says why."""


def _contains(folder, path):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def _task_bytes():
    value = os.environ.get(TASK_BYTES_VARIABLE, "")
    if not value:
        return plan.DEFAULT_TASK_BYTES
    if not value.isdigit() or int(value) < 1:
        raise Stop("%s must be a number of bytes, not \"%s\"" % (TASK_BYTES_VARIABLE, value))
    return int(value)


def _list_files(settings, source_root, dest_root, reporter):
    """The files of the run and the number of folders that could not be
    listed (each reported)."""
    if settings.files_from is None:
        files, problems = plan.walk_tree(source_root, dest_root)
        for rel, message in problems:
            reporter.failure(rel, None, message)
        return files, len(problems)
    try:
        if settings.files_from == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(settings.files_from, "rb") as stream:
                data = stream.read()
    except OSError as error:
        raise Stop("cannot read the list %s: %s" % (settings.files_from, error.strerror))
    try:
        rels = plan.parse_file_list(data)
    except ValueError as error:
        raise Stop("the list %s names a path outside SOURCE: %s" % (settings.files_from, error))
    return plan.stat_listed(source_root, rels), 0


def _open_client(settings):
    """A client of the scheduler named, or of a cluster started in this
    process on the CPUs it may use; returns (client, cluster or None, the
    cluster's scratch folder or None), the folder for the caller to
    remove."""
    with lean_import.lean_dask_import(local=settings.scheduler is None):
        return _open_client_now(settings)


def _open_client_now(settings):
    import logging

    import dask
    from distributed import Client, LocalCluster

    # Dask's own log lines (a worker lost, a task rescheduled, a connection
    # closed) are not this program's messages; what matters of them reaches
    # it through the tasks. Dask logs some errors under the name of whatever
    # module it was called from, which reach the root logger.
    logging.getLogger().addHandler(logging.NullHandler())
    for name in ["distributed", *logging.root.manager.loggerDict]:
        if name.split(".")[0] == "distributed":
            logging.getLogger(name).setLevel(logging.CRITICAL)
    # Each submission makes the client look up the source code of its caller
    # for the dashboard's record of computations (inspect.getsource, which
    # scans every module loaded: 7 ms of CPU a task here, the main cost of
    # the client while the conversions run). A pattern that matches every
    # module skips the look-up: the record says "<Code not available>".
    dask.config.set({"distributed.diagnostics.computations.ignore-modules": [".*"]})
    timeout = dask.config.get("distributed.comm.timeouts.connect")
    if settings.scheduler is None:
        cpus = len(os.sched_getaffinity(0))
        # One worker of a thread per CPU, in this process: each thread spends
        # its time waiting for a charshift, so threads are as fast as
        # processes and start at once.
        # No dashboard; the scheduler's HTTP server, which it starts anyway,
        # on a free port of the loopback, not on Dask's 8787, which another
        # cluster of the machine may hold.
        # Neither the worker's statistical profiler (a sampling of every
        # thread's stack every 10 ms) nor its memory monitor nor work
        # stealing between workers serves one worker of threads that wait
        # for charshift, nor do the event loop's health checks (every 20 ms)
        # and the system monitor (every 500 ms, for a dashboard): together
        # they take 3% of a core from the conversions, 0.3% when slowed.
        # The worker's scratch folder (its lock files; it never spills) is a
        # folder of this run's own, removed at its end even when the cluster
        # is not closed, rather than one more in the temporary folder's
        # dask-worker-space.
        scratch = tempfile.mkdtemp(prefix="charshift-cluster-")
        try:
            with dask.config.set({"distributed.worker.profile.enabled": False,
                                  "distributed.scheduler.work-stealing": False,
                                  "distributed.admin.tick.interval": "1s",
                                  "distributed.admin.system-monitor.interval": "5s"}):
                cluster = LocalCluster(n_workers=1, threads_per_worker=cpus, processes=False, dashboard_address=None,
                                       memory_limit=0, local_directory=scratch,
                                       scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
            return Client(cluster, set_as_default=False), cluster, scratch
        except BaseException:
            shutil.rmtree(scratch, ignore_errors=True)
            raise
    try:
        client = Client(settings.scheduler, timeout=timeout, set_as_default=False)
    except (OSError, ValueError, TypeError) as error:
        raise Stop("cannot reach the scheduler at %s: %s" % (settings.scheduler, error))
    try:
        client.wait_for_workers(1, timeout=timeout)
    except (OSError, TimeoutError):
        client.close()
        raise Stop("no worker has joined the scheduler at %s within %s" % (settings.scheduler, timeout))
    return client, None, None


def _check_workers(client, source_root, dest_root, options):
    """charshift's version on the workers; raises Stop naming each worker
    that cannot take part, or when they run different versions."""
    answers = client.run(convert.check_worker, source_root, dest_root, options, on_error="return")
    # A worker lost while it was asked gets no tasks either.
    answers = {worker: answer for worker, answer in answers.items() if not isinstance(answer, OSError)}
    if not answers:
        raise Stop("every worker was lost before the run could start")
    problems = []
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            problems.append("worker %s: the check failed: %r" % (worker, answer))
        elif answer[1] is not None:
            problems.append("worker %s: %s" % (worker, answer[1]))
    if problems:
        raise Stop("\n".join(problems))
    versions = sorted({version for version, _ in answers.values()})
    if len(versions) != 1:
        raise Stop("the workers run different versions of charshift: %s" % "; ".join(versions))
    return versions[0]


def _sweep_temporaries(folders):
    """Removes the temporary files of tasks whose worker died."""
    for folder in folders:
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for entry in entries:
            if entry.name.startswith(convert.TEMP_PREFIX) and entry.name.endswith(convert.TEMP_SUFFIX):
                try:
                    os.unlink(entry.path)
                except OSError:
                    pass


class Tally:
    def __init__(self):
        self.converted = self.skipped = self.failed = 0
        self.bytes = 0


def _convert(client, settings, source_root, dest_root, todo, task_bytes, record, key, tally, reporter):
    """Runs the batches of todo on the cluster; records and reports each
    file as its task comes back."""
    from distributed import as_completed

    threads = max(1, sum(client.nthreads().values()))
    batches = plan.make_batches(todo, threads, task_bytes)
    run_id = uuid.uuid4().hex[:12]
    sizes = {}
    futures = []
    for i, batch in enumerate(batches):
        for f in batch:
            sizes[f.rel] = f.size
        future = client.submit(convert.convert_batch, source_root, dest_root, [f.rel for f in batch],
                               settings.options, key="charshift-cluster-%s-%d" % (run_id, i),
                               priority=len(batches) - i)
        future.batch = batch
        futures.append(future)
    total_bytes = sum(sizes.values())
    started = time.monotonic()
    done_files = done_bytes = 0
    last_save = time.monotonic()
    for future in as_completed(futures, loop=client.loop):
        if future.status == "error":
            # Dask gives up on a task after its workers died a few times
            # (distributed.scheduler.allowed-failures).
            error = future.exception()
            results = [(f.rel, None, "the task was lost: %s" % error, 0, 0, 0) for f in future.batch]
        else:
            try:
                results = future.result()
            except (CancelledError, OSError):
                raise Stop("the connection to the scheduler was lost; a rerun resumes where this run stopped")
        future.release()
        for rel, status, message, size, mtime_ns, out_size in results:
            done_files += 1
            done_bytes += sizes[rel]
            if status == 0:
                tally.converted += 1
                tally.bytes += size
                record.record(rel, size, mtime_ns, out_size, key)
            else:
                tally.failed += 1
                record.forget(rel)
                reporter.failure(rel, status, message)
        reporter.progress(done_files, len(todo), done_bytes, total_bytes, started)
        # The record is saved now and then, so that a run cut short resumes
        # near where it stopped; saving takes longer the more files it holds.
        if time.monotonic() - last_save > 30:
            record.save()
            last_save = time.monotonic()


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt


def run(settings, reporter):
    started = time.monotonic()
    source_root = os.path.abspath(settings.source)
    dest_root = os.path.abspath(settings.dest)
    if not os.path.isdir(source_root):
        raise Stop("the source %s is not a folder" % settings.source)
    real_source, real_dest = os.path.realpath(source_root), os.path.realpath(dest_root)
    if _contains(real_dest, real_source):
        raise Stop("the destination %s holds the source: outputs could replace sources" % settings.dest)
    try:
        os.makedirs(dest_root, exist_ok=True)
        lock = manifest.lock_destination(dest_root)
    except OSError as error:
        raise Stop("cannot write in the destination %s: %s" % (settings.dest, error.strerror))
    if lock is None:
        raise Stop("another run is converting into %s" % settings.dest)
    record = manifest.Manifest(dest_root)
    try:
        record.load()
    except (OSError, ValueError) as error:
        raise Stop("cannot read the record of finished outputs: %s" % error)
    tally = Tally()
    task_bytes = _task_bytes()
    files, tally.failed = _list_files(settings, source_root, dest_root, reporter)

    client, cluster, scratch = _open_client(settings)
    finished = False
    try:
        version = _check_workers(client, source_root, dest_root, settings.options)
        key = manifest.conversion_key(version, settings.options)
        todo = []
        for f in files:
            if record.is_done(f, dest_root, key):
                tally.skipped += 1
            else:
                todo.append(f)
        folders = {os.path.dirname(os.path.join(dest_root, f.rel)) for f in todo}
        _sweep_temporaries(folders)
        try:
            _convert(client, settings, source_root, dest_root, todo, task_bytes, record, key, tally, reporter)
        finally:
            _sweep_temporaries(folders)
            record.save()
        finished = True
    finally:
        # A local cluster whose work is all done and recorded is left to end
        # with the process (the launcher's os._exit): its closing waits on
        # its worker's and scheduler's shutdown, which no output needs.
        # Otherwise (a failure, an interrupt) its tasks may still be running:
        # closing it waits for them, so that no charshift is left writing
        # when the process ends.
        if not (finished and cluster is not None):
            client.close()
            if cluster is not None:
                cluster.close()
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    reporter.summary(tally.converted, tally.skipped, tally.failed, tally.bytes, time.monotonic() - started)
    return FILES_FAILED if tally.failed else OK


def main(argv):
    reporter = Reporter()
    try:
        settings = parse(argv[1:])
    except UsageError as error:
        reporter.message(str(error))
        sys.stderr.write(USAGE)
        return USAGE_ERROR
    if settings.help:
        sys.stdout.write(HELP)
        return OK
    signal.signal(signal.SIGTERM, _raise_interrupt)
    try:
        return run(settings, reporter)
    except Stop as stop:
        for line in str(stop).split("\n"):
            reporter.message(line)
        return NOT_RUN
    except KeyboardInterrupt:
        reporter.message("interrupted; a rerun resumes where this run stopped")
        return INTERRUPTED
