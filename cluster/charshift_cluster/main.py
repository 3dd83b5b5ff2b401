# SPDX-License-Identifier: MIT
"""A run from start to end: check, plan, convert on the cluster, report."""

import concurrent.futures
import os
import signal
import sys
import time

from . import convert, destination, plan
from .command_line import HELP, USAGE, UsageError, parse
from .quoting import quote
from .report import Reporter

# Exit statuses.
OK, FILES_FAILED, USAGE_ERROR, NOT_RUN, INTERRUPTED = 0, 1, 2, 3, 130

# Environment: the bytes of small files a task is filled with.
TASK_BYTES_VARIABLE = "CHARSHIFT_CLUSTER_TASK_BYTES"
# Environment: 0 for one charshift per file even where charshift converts
# many files in one process.
MANY_FILES_VARIABLE = "CHARSHIFT_CLUSTER_MANY_FILES"
# Seconds between two saves of the record during a run.
SAVE_INTERVAL = 30


class Stop(Exception):
    """The run cannot start, or cannot go on; the message says why."""


def _contains(folder, path):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def _task_bytes():
    value = os.environ.get(TASK_BYTES_VARIABLE, "")
    if not value:
        return plan.DEFAULT_TASK_BYTES
    if not value.isdigit() or int(value) < 1:
        raise Stop("%s must be a number of bytes, not %s" % (TASK_BYTES_VARIABLE, quote(value)))
    return int(value)


def _list_files(settings, source_root, dest_root, reporter):
    """The files of the run and the number of paths that are not converted
    (each reported)."""
    if settings.files_from is None:
        files, problems = plan.walk_tree(source_root, dest_root)
    else:
        try:
            if settings.files_from == "-":
                data = sys.stdin.buffer.read()
            else:
                with open(settings.files_from, "rb") as stream:
                    data = stream.read()
        except OSError as error:
            raise Stop("cannot read the list %s: %s" % (quote(settings.files_from), error.strerror))
        try:
            rels = plan.parse_file_list(data)
        except ValueError as error:
            raise Stop("the list %s names a path outside SOURCE: %s" % (quote(settings.files_from),
                                                                         quote(str(error))))
        files, problems = plan.stat_listed(source_root, dest_root, rels)
    for rel, message in problems:
        reporter.failure(rel, None, message)
    return files, len(problems)


def _open_cluster(settings):
    if settings.scheduler is None:
        from .local import LocalCluster

        return LocalCluster()
    from .remote import RemoteCluster, Unreachable

    try:
        return RemoteCluster(settings.scheduler)
    except Unreachable as error:
        raise Stop(str(error))


def _check_workers(cluster, source_root, dest_root, run_id, options):
    """charshift's version on the workers, and whether each converts many
    files in one process; raises Stop naming each worker that cannot take
    part, or when they run different versions."""
    answers = cluster.check(source_root, dest_root, run_id, options)
    if not answers:
        raise Stop("every worker was lost before the run could start")
    problems = []
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            problems.append("worker %s: the check failed: %s" % (worker, _one_line(answer)))
        elif answer[2] is not None:
            problems.append("worker %s: %s" % (worker, answer[2]))
    if problems:
        raise Stop("\n".join(problems))
    versions = sorted({answer[0] for answer in answers.values()})
    if len(versions) != 1:
        raise Stop("the workers run different versions of charshift: %s" % "; ".join(versions))
    return versions[0], all(answer[3] for answer in answers.values())


def _one_line(error):
    text = " ".join(str(error).split())
    return "%s: %s" % (type(error).__name__, text) if text else type(error).__name__


class Tally:
    def __init__(self):
        self.converted = self.skipped = self.failed = 0
        self.bytes = 0


def _convert(cluster, settings, source_root, dest_root, run_id, many, todo, task_bytes, record, key, tally,
             reporter):
    """Runs the batches of todo on the cluster, with one charshift for each
    batch when many, for each file otherwise; records and reports each file
    as its task comes back."""
    batches = plan.make_batches(todo, cluster.threads, task_bytes, plan.FILE_COST if many else plan.START_COST)
    sizes = {f.rel: f.size for f in todo}
    futures = {}
    for batch in batches:
        future = cluster.executor.submit(convert.convert_batch, source_root, dest_root, run_id, settings.options,
                                         [f.rel for f in batch], many)
        futures[future] = batch
    total_bytes = sum(sizes.values())
    started = last_save = time.monotonic()
    done_files = done_bytes = 0
    for future in concurrent.futures.as_completed(futures):
        batch = futures.pop(future)
        try:
            results = future.result()
        except concurrent.futures.CancelledError:
            raise Stop("the connection to the scheduler was lost; a rerun resumes where this run stopped")
        except Exception as error:
            # Dask gives up on a task after its workers died a few times
            # (distributed.scheduler.allowed-failures).
            results = [(f.rel, None, "the task was lost: %s" % _one_line(error), None, None) for f in batch]
        for rel, status, message, source, output in results:
            done_files += 1
            done_bytes += sizes[rel]
            if status == 0:
                tally.converted += 1
                tally.bytes += sizes[rel]
                record.record(rel, key, source, output)
            else:
                tally.failed += 1
                record.forget(rel)
                reporter.failure(rel, status, message)
        if len(results) < len(batch):
            raise Stop("a task stopped: this run no longer holds the destination's lock")
        reporter.progress(done_files, len(todo), done_bytes, total_bytes, started)
        # The record is saved now and then, so that a run cut short resumes
        # near where it stopped; saving takes longer the more files it holds.
        if time.monotonic() - last_save > SAVE_INTERVAL:
            _save(record)
            last_save = time.monotonic()


def _save(record):
    try:
        record.save()
    except OSError as error:
        raise Stop("cannot save the record of finished outputs: %s" % error.strerror)


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt


def run(settings, reporter):
    started = time.monotonic()
    source_root = os.path.abspath(settings.source)
    dest_root = os.path.abspath(settings.dest)
    if not os.path.isdir(source_root):
        raise Stop("the source %s is not a folder" % quote(settings.source))
    real_source, real_dest = os.path.realpath(source_root), os.path.realpath(dest_root)
    if _contains(real_dest, real_source):
        raise Stop("the destination %s holds the source: outputs could replace sources" % quote(settings.dest))
    run_id = os.urandom(12).hex()
    dest = destination.Destination(dest_root, run_id)
    try:
        dest.open()
    except destination.Busy:
        raise Stop("another run is converting into %s" % quote(settings.dest))
    except destination.LockFailed as error:
        raise Stop("cannot lock the destination %s: %s" % (quote(settings.dest), error.strerror))
    except destination.NotOurs:
        raise Stop("%s in the destination is not a folder: it is reserved for charshift-cluster's own files" %
                   quote(os.path.join(settings.dest, destination.RESERVED)))
    except OSError as error:
        raise Stop("cannot write in the destination %s: %s" % (quote(settings.dest), error.strerror))
    cluster = None
    record = destination.Record(dest)
    try:
        try:
            record.load()
        except (OSError, ValueError, TypeError) as error:
            raise Stop("cannot read the record of finished outputs: %s" %
                       (error.strerror if isinstance(error, OSError) else "not a record of this version"))
        tally = Tally()
        task_bytes = _task_bytes()
        files, tally.failed = _list_files(settings, source_root, dest_root, reporter)
        cluster = _open_cluster(settings)
        version, many = _check_workers(cluster, source_root, dest_root, run_id, settings.options)
        many = many and os.environ.get(MANY_FILES_VARIABLE, "") != "0"
        key = destination.conversion_key(version, settings.options)
        dest_fd = os.open(dest_root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            todo = []
            for f in files:
                if record.is_done(f.rel, f.identity, key, dest_fd):
                    tally.skipped += 1
                else:
                    todo.append(f)
        finally:
            os.close(dest_fd)
        try:
            _convert(cluster, settings, source_root, dest_root, run_id, many, todo, task_bytes, record, key, tally,
                     reporter)
        finally:
            # However the run ends, its tasks stop before their next rename.
            dest.end()
            if cluster is not None:
                cluster.stop()
            _save(record)
    finally:
        dest.end()
        dest.close()
        if cluster is not None:
            cluster.close()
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
    except Exception as error:
        # Anything else (a Dask error, a full disk): one line, and the run
        # counts as not done.
        reporter.message("unexpected error: %s" % _one_line(error))
        return NOT_RUN
