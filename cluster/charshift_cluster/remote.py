# SPDX-License-Identifier: MIT
"""The run on a Dask cluster named by its scheduler's address."""

from . import convert


class Unreachable(Exception):
    """The scheduler cannot be reached or has no worker; message says why."""


def _configure_dask():
    """Dask's settings for this client, through Dask's own configuration
    (read by distributed when it is imported): its log lines (a worker lost,
    a task rescheduled, a connection closed) are not this program's
    messages, what matters of them reaches it through the tasks; and the
    client does not look up its caller's source code on each submission
    for a dashboard's record of computations (7 ms of CPU a task).

    Some of distributed's background errors (the client's report stream
    cancelled when the scheduler goes away) are logged under the name of
    whatever module was running at the time, asyncio's or tornado's: with no
    handler for them, Python's last-resort handler would print a traceback
    among this program's messages. The root logger gets a handler that drops
    them."""
    import logging

    import dask

    logging.getLogger().addHandler(logging.NullHandler())

    quiet = "critical"
    dask.config.set({
        "logging": {"distributed": quiet, "distributed.client": quiet, "distributed.worker": quiet,
                    "distributed.scheduler": quiet, "distributed.comm": quiet, "distributed.core": quiet,
                    "distributed.batched": quiet, "tornado": quiet, "tornado.application": quiet},
        "distributed.diagnostics.computations.ignore-modules": [".*"],
    })


class RemoteCluster:
    def __init__(self, address):
        try:
            _configure_dask()
            import cloudpickle
            import dask
            from distributed import Client
        except ImportError as error:
            raise Unreachable("--scheduler needs Dask's distributed scheduler (python3-distributed): %s" % error)

        # The workers get the conversion's code with each task, so that they
        # need only charshift and Dask, not this program.
        cloudpickle.register_pickle_by_value(convert)
        timeout = dask.config.get("distributed.comm.timeouts.connect")
        try:
            self.client = Client(address, timeout=timeout, set_as_default=False)
        except (OSError, ValueError, TypeError) as error:
            raise Unreachable("cannot reach the scheduler at %s: %s" % (address, error))
        try:
            self.client.wait_for_workers(1, timeout=timeout)
        except (OSError, TimeoutError):
            self.client.close()
            raise Unreachable("no worker has joined the scheduler at %s within %s" % (address, timeout))
        self.threads = max(1, sum(self.client.nthreads().values()))
        self.executor = self.client.get_executor(pure=False)

    def check(self, source_root, dest_root, run_id, options):
        """worker -> convert.check_worker's answer, or the exception it
        raised; a worker lost meanwhile is left out."""
        answers = self.client.run(convert.check_worker, source_root, dest_root, run_id, options, on_error="return")
        return {worker: answer for worker, answer in answers.items() if not isinstance(answer, OSError)}

    def stop(self):
        """Cancels the run's tasks; those running stop before their next
        rename, once the run has ended (convert.run_is_current)."""
        try:
            self.executor.shutdown(wait=False)
        except Exception:
            pass

    def close(self):
        self.client.close()
