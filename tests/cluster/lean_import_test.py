# SPDX-License-Identifier: MIT
"""charshift-cluster's lean import of Dask: a local cluster starts and runs
a task without the modules and files it leaves out, and once the block ends
the process is as before it: the modules importable, tornado's and every
later TLS context with the system's certificate authorities, PyYAML's own
safe_load, the garbage collector on. Each check runs in a fresh interpreter,
since an import happens once per process."""

import json
import os
import subprocess
import sys
import unittest

PROGRAM = os.path.abspath(os.environ["CHARSHIFT_CLUSTER"])
PYTHON = "/usr/bin/python3"

PROBE = r"""
import gc, importlib.util, json, os, ssl, sys
sys.path.insert(0, sys.argv[1])
import yaml
from charshift_cluster import lean_import

safe_load = yaml.safe_load
local = sys.argv[2] == "local"
with lean_import.lean_dask_import(local=local):
    import distributed
    import tornado.netutil
    if local:
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                                           dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
        client = distributed.Client(cluster, set_as_default=False)
        answer = client.submit(sum, [1, 2], pure=False).result()
    else:
        answer = 3
    loaded = sorted(name for name in lean_import.NEVER_USED + lean_import.LOCAL_ONLY if sys.modules.get(name))
print(json.dumps({
    "answer": answer,
    "loaded in the block": loaded,
    "importable after": sorted(name for name in lean_import.NEVER_USED + lean_import.LOCAL_ONLY
                               if importlib.util.find_spec(name) is not None),
    "tornado's CAs": tornado.netutil._client_ssl_defaults.cert_store_stats()["x509_ca"],
    "a new context's CAs": ssl.create_default_context().cert_store_stats()["x509_ca"],
    "own safe_load": yaml.safe_load is safe_load,
    "gc on": gc.isenabled(),
}), flush=True)
os._exit(0)
"""


def probe(kind):
    run = subprocess.run([PYTHON, "-c", PROBE, os.path.dirname(PROGRAM), kind], capture_output=True, timeout=120,
                         env={"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "HOME": os.environ.get("HOME", "/root")})
    if run.returncode != 0:
        raise AssertionError(run.stderr.decode())
    return json.loads(run.stdout)


def installed(names):
    """Of names, those this Python can import (facts of this machine, asked
    of a fresh interpreter)."""
    code = "import importlib.util, sys; print(' '.join(n for n in sys.argv[1:] if importlib.util.find_spec(n)))"
    return sorted(subprocess.run([PYTHON, "-c", code, *names], capture_output=True, check=True, text=True).stdout.split())


def system_cas():
    code = "import ssl; print(ssl.create_default_context().cert_store_stats()['x509_ca'])"
    return int(subprocess.run([PYTHON, "-c", code], capture_output=True, check=True, text=True).stdout)


class LeanImport(unittest.TestCase):
    maxDiff = None

    def test_the_process_is_left_as_before_the_block(self):
        sys.path.insert(0, os.path.dirname(PROGRAM))
        from charshift_cluster import lean_import

        optional = lean_import.NEVER_USED + lean_import.LOCAL_ONLY
        cas = system_cas()
        for kind, left_out, tornado_cas in (
                ("local", list(optional), 0),
                ("remote", list(lean_import.NEVER_USED), cas)):
            with self.subTest(kind):
                found = probe(kind)
                self.assertEqual(found["answer"], 3)
                # Modules imported only if they can be: none of those left out
                # in the block (an upgrade of Dask that made one of them
                # required would fail the import there).
                self.assertEqual([name for name in found["loaded in the block"] if name in left_out], [])
                self.assertEqual(found["importable after"], installed(optional))
                self.assertEqual(found["tornado's CAs"], tornado_cas)
                self.assertEqual(found["a new context's CAs"], cas)
                self.assertTrue(found["own safe_load"])
                self.assertTrue(found["gc on"])


if __name__ == "__main__":
    unittest.main()
