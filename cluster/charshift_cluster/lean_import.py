# SPDX-License-Identifier: MIT
"""Dask's import and start without the work that serves no part of a run.

Importing Dask and its distributed scheduler is most of what a run costs
before its first conversion, and on a machine of few CPUs that time is taken
from the conversions. Part of it goes to things a run never uses; within
lean_dask_import() they are left out (CPU time measured on the two-core
machine of bench/README.md):

- modules that Dask and its libraries import only if they can, and that
  serve none of this program's runs: jinja2 (the HTML views of notebooks,
  14 ms), colorama and curses (tornado's coloured log lines, 3 ms; Dask's
  logs are silenced), and, on the local cluster alone, numpy and pandas (see
  LOCAL_ONLY) and the UCX transport (distributed.comm.ucx, for InfiniBand or
  NVLink, which also imports unittest: 8-14 ms);
- the system's certificate authorities, which tornado reads when it is
  imported (25-40 ms), for default TLS settings that Dask never uses: Dask
  makes the contexts of its TLS connections itself, from its own
  configuration, when it connects. Left out on the local cluster alone,
  whose connections stay within the process;
- Dask's configuration files read by PyYAML's pure-Python parser: PyYAML's
  C parser (libyaml), when it has one, gives the same values in a tenth of
  the time (1.5 ms instead of 14);
- the cyclic garbage collector, which the import's many new objects set off
  again and again (20 ms).

Together the import went from 0.39 to 0.22 s of CPU (medians of 20 runs on
the shared machine, numpy and pandas left out in both). Each change is
undone when the block ends.
"""

import contextlib
import gc
import ssl
import sys

NEVER_USED = ("jinja2", "colorama", "curses")
# distributed allocates its receive buffers with numpy, and every worker and
# client that joins a scheduler reports the versions of numpy and pandas,
# importing them to read them; both fall back without a word when the import
# fails. On the local cluster, whose scheduler and worker are in this process
# and report the same as the client, they are left out (0.2 s of CPU). A
# client of another scheduler must import them, or Dask warns that its
# versions differ from the workers'; it may also be asked for ucx:// .
LOCAL_ONLY = ("numpy", "pandas", "distributed.comm.ucx")


@contextlib.contextmanager
def not_importable(names):
    """Within the block, an import of one of names that is not already
    imported raises ImportError; afterwards they can be imported again."""
    blocked = [name for name in names if name not in sys.modules]
    for name in blocked:
        sys.modules[name] = None
    try:
        yield
    finally:
        for name in blocked:
            if name in sys.modules and sys.modules[name] is None:
                del sys.modules[name]


@contextlib.contextmanager
def _without_system_certificates():
    load_default_certs = ssl.SSLContext.load_default_certs
    ssl.SSLContext.load_default_certs = lambda context, purpose=ssl.Purpose.SERVER_AUTH: None
    try:
        yield
    finally:
        ssl.SSLContext.load_default_certs = load_default_certs


@contextlib.contextmanager
def _yaml_parsed_in_c():
    try:
        import yaml
    except ImportError:
        yield
        return
    loader = getattr(yaml, "CSafeLoader", None)
    if loader is None:
        yield
        return
    safe_load = yaml.safe_load
    yaml.safe_load = lambda stream: yaml.load(stream, Loader=loader)
    try:
        yield
    finally:
        yaml.safe_load = safe_load


@contextlib.contextmanager
def lean_dask_import(local):
    """Within the block, Dask is imported, and the local cluster started
    when local is true, without the work above. What the block made is then
    kept out of later collections (gc.freeze): it lives as long as the
    process."""
    collecting = gc.isenabled()
    gc.disable()
    try:
        with contextlib.ExitStack() as stack:
            stack.enter_context(not_importable(NEVER_USED + (LOCAL_ONLY if local else ())))
            stack.enter_context(_yaml_parsed_in_c())
            if local:
                stack.enter_context(_without_system_certificates())
            yield
    finally:
        gc.freeze()
        if collecting:
            gc.enable()
