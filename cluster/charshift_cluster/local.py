# SPDX-License-Identifier: MIT
"""The run on this machine's CPUs, without a scheduler: a thread per CPU it
may use and one more, each waiting for one charshift at a time, behind the
interface of Dask's Client.get_executor() (concurrent.futures), so that a
run is the same code either way and imports no Dask here."""

import concurrent.futures
import os

from . import convert


class LocalCluster:
    def __init__(self):
        # A thread per CPU and one more: a thread that waits for its outputs
        # to reach the disk (each is synced before its rename) leaves no CPU
        # idle meanwhile.
        self.threads = len(os.sched_getaffinity(0)) + 1
        self.executor = concurrent.futures.ThreadPoolExecutor(max_workers=self.threads,
                                                              thread_name_prefix="charshift-cluster")

    def check(self, source_root, dest_root, run_id, options):
        """worker -> convert.check_worker's answer."""
        return {"local": convert.check_worker(source_root, dest_root, run_id, options)}

    def stop(self):
        """Cancels the tasks not started and kills the running ones'
        charshift processes; their threads then return without renaming."""
        self.executor.shutdown(wait=False, cancel_futures=True)
        convert.stop_children()

    def close(self):
        self.executor.shutdown(wait=False)
