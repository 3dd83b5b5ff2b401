# SPDX-License-Identifier: MIT
"""charshift-cluster against a real Dask cluster: a dask-scheduler and two
dask-worker processes on 127.0.0.1, started here and always stopped, and the
cluster the program starts in its own process when no scheduler is named.

Run by CTest as /usr/bin/python3 cluster_test.py CLASS, with CHARSHIFT (the
built charshift) and CHARSHIFT_CLUSTER (the program) in the environment.
"""

import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

CHARSHIFT = os.path.abspath(os.environ["CHARSHIFT"])
PROGRAM = os.path.abspath(os.environ["CHARSHIFT_CLUSTER"])
PYTHON = "/usr/bin/python3"
# Seconds any one run may take, and a cluster may take to start.
RUN_TIMEOUT = 240
START_TIMEOUT = 90

# The options given after --: no transliteration (an empty argument, passed
# on as it is) and UTF-16LE output, so that every output differs from its source.
OPTIONS = ["-x", "", "-t", "UTF-16LE"]
BAD = "with space/bad é.txt"
# BAD as the reports quote it.
BAD_QUOTED = "'with space/bad é.txt'"
# The folder of DEST the program keeps its own files in.
RESERVED = ".charshift-cluster"


def environment(**extra):
    env = {
        "PATH": os.path.dirname(CHARSHIFT) + ":/usr/bin:/bin",
        "LC_ALL": "C.UTF-8",
        "HOME": os.environ.get("HOME", "/root"),
        # Dask's connection attempts give up after this, not after 30 s.
        "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "20s",
    }
    env.update(extra)
    return env


def make_tree(root):
    """Nested folders, names with a space and é, an empty file, CR LF text,
    three files of tens of MB and a file that is not UTF-8."""
    line = "Grüße, κόσμε, мир, 世界: the quick brown fox ﬁ ①\n".encode()
    files = {
        "a.txt": b"plain\n",
        "empty": b"",
        "crlf.txt": "first\r\nsecond é\r\nno end".encode(),
        "nested/deeper/deepest/note.txt": "ça va\n".encode() * 100,
        "with space/café é.txt": "naïve\n".encode() * 1000,
        BAD: b"good line\nthen caf\xe9\n",
    }
    for i in range(40):
        files["many/f%02d.txt" % i] = line * (i * 37 + 1)
    for i, megabytes in enumerate((16, 20, 24)):
        files["large/big %d.txt" % i] = line * (megabytes * 1000000 // len(line))
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
    return sorted(files)


def charshift_alone(path):
    run = subprocess.run([CHARSHIFT, *OPTIONS, path], capture_output=True, env=environment(), timeout=RUN_TIMEOUT)
    return run.returncode, run.stdout, os.fsdecode(run.stderr)


def snapshot(root, reserved=False):
    """rel -> (size, mtime, inode, digest) of every file under root, but for
    DEST's reserved folder unless asked for."""
    found = {}
    for folder, subfolders, names in os.walk(root):
        if folder == root and not reserved and RESERVED in subfolders:
            subfolders.remove(RESERVED)
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as stream:
                digest = hashlib.sha256(stream.read()).hexdigest()
            st = os.stat(path)
            found[os.path.relpath(path, root)] = (st.st_size, st.st_mtime_ns, st.st_ino, digest)
    return found


class Tree(unittest.TestCase):
    """The source tree and each file's conversion by charshift alone, made
    once per class."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="charshift-cluster-test-")
        cls.source = os.path.join(cls.scratch, "source")
        cls.rels = make_tree(cls.source)
        cls.expected = {rel: charshift_alone(os.path.join(cls.source, rel)) for rel in cls.rels}
        cls.source_state = snapshot(cls.source)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    # Each test writes into a folder of its own under the class's scratch.
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=self.scratch)
        self.dest = os.path.join(self.folder, "dest")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_program(self, *arguments, env=None, stdin=b""):
        run = subprocess.run([PYTHON, PROGRAM, *arguments], input=stdin, capture_output=True,
                             env=env or environment(), timeout=RUN_TIMEOUT)
        return run.returncode, os.fsdecode(run.stdout), os.fsdecode(run.stderr)

    def failure_line(self, rel):
        status, _, message = self.expected[rel]
        return "charshift-cluster: %s (status %d): %s" % (BAD_QUOTED, status, message.rstrip("\n"))

    def check_outputs(self, dest, rels=None):
        """Each output is charshift's on that file alone; the failing file has
        none; nothing else is in dest (no temporary, nothing doubled); the
        source is as it was."""
        rels = self.rels if rels is None else rels
        converted = {rel for rel in rels if self.expected[rel][0] == 0}
        found = set(snapshot(dest))
        self.assertEqual(found, converted)
        # The reserved folder holds the lock and the record, and no
        # temporary is left.
        self.assertEqual(sorted(os.listdir(os.path.join(dest, RESERVED))), ["lock", "record"])
        for rel in converted:
            with open(os.path.join(dest, rel), "rb") as stream:
                self.assertEqual(stream.read(), self.expected[rel][1], rel)
        self.assertEqual(snapshot(self.source), self.source_state)

    def check_first_run(self, result, dest):
        status, out, err = result
        self.assertEqual(status, 1, err)
        self.assertEqual(out, "")
        lines = err.splitlines()
        self.assertEqual(lines[:-1], [self.failure_line(BAD)])
        self.assertRegex(lines[-1], r"^charshift-cluster: %d converted, 0 skipped, 1 failed; %d bytes in [0-9.]+ s$" %
                         (len(self.rels) - 1, sum(self.source_state[r][0] for r in self.rels if r != BAD)))
        self.check_outputs(dest)

    def check_rerun(self, arguments, dest, env=None):
        """A rerun converts nothing, leaves every output as it was, and
        reports the failing file again."""
        before = snapshot(dest)
        status, out, err = self.run_program(*arguments, env=env)
        self.assertEqual(status, 1, err)
        lines = err.splitlines()
        self.assertEqual(lines[:-1], [self.failure_line(BAD)])
        self.assertRegex(lines[-1], r"^charshift-cluster: 0 converted, %d skipped, 1 failed; 0 bytes in [0-9.]+ s$" %
                         (len(self.rels) - 1))
        after = snapshot(dest)
        self.assertEqual(after, before)


def stop(process):
    """Stops a process and everything in its group (charshift runs a worker
    left behind), however it ends."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=10)
            break
        except subprocess.TimeoutExpired:
            continue
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class DaskCluster:
    """A dask-scheduler on a port it chooses itself (written to its scheduler
    file, so no port is guessed) and two dask-worker processes of one thread
    each, without nannies (a SIGKILL to one ends that worker)."""

    def __init__(self, folder, env=None):
        self.folder = folder
        self.env = env or environment()
        self.processes = []
        self.address = None

    def start_process(self, name, arguments):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.folder,
                                   env=self.env, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def __enter__(self):
        try:
            self.start(os.path.join(self.folder, "scheduler.json"))
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self, scheduler_file):
        self.start_process("scheduler", ["/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                         "--no-dashboard", "--scheduler-file", scheduler_file])
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(scheduler_file) or os.path.getsize(scheduler_file) == 0:
            if time.monotonic() > deadline or self.processes[0].poll() is not None:
                raise RuntimeError("dask-scheduler did not start:\n" + self.log("scheduler"))
            time.sleep(0.1)
        time.sleep(0.1)  # the file is written whole before it is read
        with open(scheduler_file) as stream:
            self.address = json.load(stream)["address"]
        self.workers = [
            self.start_process("worker%d" % i, ["/usr/bin/dask-worker", self.address, "--host", "127.0.0.1",
                                                "--nthreads", "1", "--no-nanny", "--no-dashboard",
                                                "--local-directory", self.folder, "--name", "worker%d" % i])
            for i in range(2)]
        # Both workers have joined when the scheduler lists them.
        probe = ("from distributed import Client\n"
                 "with Client(%r, timeout=%d) as c: c.wait_for_workers(2, timeout=%d)\n" %
                 (self.address, START_TIMEOUT, START_TIMEOUT))
        joined = subprocess.run([PYTHON, "-c", probe], capture_output=True, env=environment(),
                                timeout=START_TIMEOUT * 2 + 30)
        if joined.returncode != 0:
            raise RuntimeError("dask-worker did not join:\n" + os.fsdecode(joined.stderr) + self.log("worker0"))

    def log(self, name):
        with open(os.path.join(self.folder, name + ".log"), "rb") as stream:
            return os.fsdecode(stream.read())

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            stop(process)


def converting(pid, source):
    """Whether the process pid has a child converting a file under source:
    a charshift that has such a file open (the worker checks charshift
    before the run, too)."""
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as stream:
                for child in stream.read().split():
                    for fd in os.listdir("/proc/%s/fd" % child):
                        if os.readlink("/proc/%s/fd/%s" % (child, fd)).startswith(source + "/"):
                            return True
    except OSError:
        pass
    return False


class RemoteCluster(Tree):
    def test_converts_every_file_as_charshift_alone_and_a_rerun_nothing(self):
        with DaskCluster(self.folder) as cluster:
            arguments = ["--scheduler", cluster.address, self.source, self.dest, "--", *OPTIONS]
            self.check_first_run(self.run_program(*arguments), self.dest)
            self.check_rerun(arguments, self.dest)

    def test_a_worker_killed_mid_run_leaves_every_output_complete_once(self):
        with DaskCluster(self.folder) as cluster:
            victim = cluster.workers[0]
            run = subprocess.Popen([PYTHON, PROGRAM, "--scheduler", cluster.address, self.source, self.dest, "--",
                                    *OPTIONS], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment(), start_new_session=True)
            try:
                # Killed while it runs a charshift, so that a task is cut in
                # the middle of a file.
                deadline = time.monotonic() + RUN_TIMEOUT
                while not converting(victim.pid, self.source) and run.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.002)
                self.assertIsNone(run.poll(), "the run ended before the worker converted a file")
                os.kill(victim.pid, signal.SIGKILL)
                out, err = run.communicate(timeout=RUN_TIMEOUT)
            finally:
                stop(run)
            self.check_first_run((run.returncode, os.fsdecode(out), os.fsdecode(err)), self.dest)


    def test_a_scheduler_lost_mid_run_stops_it_and_a_rerun_resumes(self):
        with DaskCluster(self.folder) as cluster:
            run = subprocess.Popen([PYTHON, PROGRAM, "--scheduler", cluster.address, self.source, self.dest, "--",
                                    *OPTIONS], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment(), start_new_session=True)
            try:
                deadline = time.monotonic() + RUN_TIMEOUT
                while (not any(converting(worker.pid, self.source) for worker in cluster.workers)
                       and run.poll() is None and time.monotonic() < deadline):
                    time.sleep(0.002)
                self.assertIsNone(run.poll(), "the run ended before a worker converted a file")
                os.kill(cluster.processes[0].pid, signal.SIGKILL)
                out, err = run.communicate(timeout=RUN_TIMEOUT)
            finally:
                stop(run)
        self.assertEqual((run.returncode, out, err.decode()),
                         (3, b"", "charshift-cluster: the connection to the scheduler was lost; "
                                  "a rerun resumes where this run stopped\n"))
        # The workers are gone too; the rerun, on the local cluster, converts
        # what was not recorded as converted.
        status, out, err = self.run_program(self.source, self.dest, "--", *OPTIONS)
        self.assertEqual((status, out), (1, ""), err)
        lines = err.splitlines()
        self.assertEqual(lines[:-1], [self.failure_line(BAD)])
        counts = re.match(r"^charshift-cluster: (\d+) converted, (\d+) skipped, 1 failed; ", lines[-1])
        self.assertIsNotNone(counts, lines[-1])
        self.assertEqual(int(counts[1]) + int(counts[2]), len(self.rels) - 1)
        self.check_outputs(self.dest)


    def test_tasks_of_a_run_that_ended_stop_before_they_rename(self):
        # A task outlives its client on a Dask cluster. Here the workers'
        # charshift waits, on held.txt, until the test lets it go; meanwhile
        # the client is interrupted (or killed) and a new run with other
        # options converts every file on this machine. The old task, let go,
        # must not rename its output over the new run's.
        hold_folder = os.path.join(self.scratch, "hold")
        os.makedirs(hold_folder, exist_ok=True)
        wrapper = os.path.join(hold_folder, "bin")
        os.makedirs(wrapper, exist_ok=True)
        with open(os.path.join(wrapper, "charshift"), "w") as stream:
            # held.txt is its standard input, or one of the links to the
            # files it is given in its folder.
            stream.write('#!/bin/sh\n'
                         'for input in /proc/$$/fd/0 ./*; do\n'
                         '  case $(readlink -f "$input") in\n'
                         '  *held.txt)\n'
                         '    touch "$HOLD/started"\n'
                         '    while [ -e "$HOLD/hold" ]; do sleep 0.05; done\n'
                         '    "$REAL" "$@"; status=$?; touch "$HOLD/finished"; exit $status;;\n'
                         '  esac\n'
                         'done\n'
                         'exec "$REAL" "$@"\n')
        os.chmod(os.path.join(wrapper, "charshift"), 0o755)
        workers_env = environment(PATH=wrapper + ":/usr/bin:/bin", HOLD=hold_folder, REAL=CHARSHIFT)
        files = {"held.txt": b"held\n", "a.txt": b"a\n", "sub/b.txt": b"b\n"}
        with DaskCluster(self.folder, workers_env) as cluster:
            for how in (signal.SIGINT, signal.SIGKILL):
                with self.subTest(client=how.name):
                    source = os.path.join(self.folder, how.name, "source")
                    dest = os.path.join(self.folder, how.name, "dest")
                    write_files(source, files)
                    for name in ("started", "finished"):
                        if os.path.exists(os.path.join(hold_folder, name)):
                            os.unlink(os.path.join(hold_folder, name))
                    open(os.path.join(hold_folder, "hold"), "w").close()
                    run = subprocess.Popen([PYTHON, PROGRAM, "--scheduler", cluster.address, source, dest, "--",
                                            *OPTIONS], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, env=environment())
                    try:
                        deadline = time.monotonic() + RUN_TIMEOUT
                        while not os.path.exists(os.path.join(hold_folder, "started")):
                            self.assertLess(time.monotonic(), deadline, "the held task did not start")
                            self.assertIsNone(run.poll(), "the run ended before the held task started")
                            time.sleep(0.02)
                        run.send_signal(how)
                        out, err = run.communicate(timeout=RUN_TIMEOUT)
                    finally:
                        stop(run)
                    if how == signal.SIGINT:
                        self.assertEqual((run.returncode, out, err),
                                         (130, b"", b"charshift-cluster: interrupted; a rerun resumes where this "
                                                    b"run stopped\n"))
                    else:
                        self.assertEqual(run.returncode, -signal.SIGKILL)
                    # The new run, other options (UTF-8 out, not UTF-16LE).
                    status, _, err = self.run_program(source, dest, "--", "-x", "")
                    self.assertEqual(status, 0, err)
                    self.assertRegex(err, r"^charshift-cluster: 3 converted, 0 skipped, 0 failed")
                    new_outputs = snapshot(dest)
                    self.assertEqual({rel: entry[3] for rel, entry in new_outputs.items()},
                                     {rel: hashlib.sha256(data).hexdigest() for rel, data in files.items()})
                    # The old task goes on: its charshift ends, and it would
                    # rename next.
                    os.unlink(os.path.join(hold_folder, "hold"))
                    while not os.path.exists(os.path.join(hold_folder, "finished")):
                        self.assertLess(time.monotonic(), deadline, "the held charshift did not end")
                        time.sleep(0.02)
                    time.sleep(2)
                    self.assertEqual(snapshot(dest), new_outputs)
                    status, _, err = self.run_program(source, dest, "--", "-x", "")
                    self.assertEqual(status, 0, err)
                    self.assertRegex(err, r"^charshift-cluster: 0 converted, 3 skipped, 0 failed")
                    self.assertEqual(sorted(os.listdir(os.path.join(dest, RESERVED))), ["lock", "record"])

class LocalCluster(Tree):
    def test_converts_every_file_as_charshift_alone_and_a_rerun_nothing(self):
        arguments = [self.source, self.dest, "--", *OPTIONS]
        self.check_first_run(self.run_program(*arguments), self.dest)
        self.check_rerun(arguments, self.dest)

    def test_one_charshift_per_batch_or_per_file_gives_the_same_outputs(self):
        # Where charshift converts many files in one process, a batch is one
        # charshift; CHARSHIFT_CLUSTER_MANY_FILES=0 asks for one per file.
        # A charshift on the PATH logs each start before it runs the real one.
        wrapper = os.path.join(self.folder, "bin")
        os.mkdir(wrapper)
        log = os.path.join(self.folder, "starts")
        with open(os.path.join(wrapper, "charshift"), "w") as stream:
            stream.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> %s\nexec %s "$@"\n' % (log, CHARSHIFT))
        os.chmod(os.path.join(wrapper, "charshift"), 0o755)
        many = subprocess.run([CHARSHIFT, "--files0-from", "-", "--output-dir", os.path.join(self.folder, "probe")],
                              input=b"", capture_output=True).returncode == 0
        for variable in ("", "0"):
            with self.subTest(CHARSHIFT_CLUSTER_MANY_FILES=variable):
                dest = os.path.join(self.folder, "dest" + variable)
                if os.path.exists(log):
                    os.unlink(log)
                env = environment(PATH=wrapper + ":/usr/bin:/bin", CHARSHIFT_CLUSTER_MANY_FILES=variable)
                self.check_first_run(self.run_program(self.source, dest, "--", *OPTIONS, env=env), dest)
                with open(log) as stream:
                    starts = stream.read().splitlines()
                conversions = [line for line in starts if line.startswith(" ".join(OPTIONS)) and line != " ".join(OPTIONS)]
                if many and variable == "":
                    self.assertTrue(all(line.endswith("--files0-from - --output-dir out") for line in conversions),
                                    starts)
                    self.assertLess(len(conversions), len(self.rels) // 2, starts)
                else:
                    self.assertEqual(conversions, [], starts)  # each reads its file on standard input
                    self.assertEqual(starts.count(" ".join(OPTIONS)), len(self.rels) + 1, starts)
                self.check_rerun([self.source, dest, "--", *OPTIONS], dest, env=env)

    def test_a_listed_rerun_skips_all_but_a_damaged_output_or_other_options(self):
        small = ["a.txt", "crlf.txt", "with space/café é.txt"]
        listed = b"".join(os.fsencode(rel) + b"\0" for rel in small)
        arguments = ["--files-from", "-", self.source, self.dest, "--", *OPTIONS]
        status, _, err = self.run_program(*arguments, stdin=listed)
        self.assertEqual(status, 0, err)
        self.check_outputs(self.dest, small)
        status, _, err = self.run_program(*arguments, stdin=listed)
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"^charshift-cluster: 0 converted, 3 skipped, 0 failed; 0 bytes in [0-9.]+ s\n"
                              r"charshift-cluster: nothing to convert: every output is up to date\n$")
        with open(os.path.join(self.dest, "crlf.txt"), "r+b") as stream:
            stream.truncate(3)
        status, _, err = self.run_program(*arguments, stdin=listed)
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"^charshift-cluster: 1 converted, 2 skipped, 0 failed; %d bytes in [0-9.]+ s\n$" %
                         self.source_state["crlf.txt"][0])
        self.check_outputs(self.dest, small)
        # Other options: every file again, with the output of those options.
        status, _, err = self.run_program("--files-from", "-", self.source, self.dest, "--", "-x", "",
                                          stdin=listed)
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"^charshift-cluster: 3 converted, 0 skipped, 0 failed")
        with open(os.path.join(self.dest, "a.txt"), "rb") as stream:
            self.assertEqual(stream.read(), b"plain\n")


    def test_a_destination_inside_the_source_is_left_out_of_it(self):
        source = os.path.join(self.folder, "tree")
        for rel in ("a.txt", "sub/b.txt"):
            os.makedirs(os.path.dirname(os.path.join(source, rel)), exist_ok=True)
            with open(os.path.join(source, rel), "w") as stream:
                stream.write("text\n")
        dest = os.path.join(source, "utf8")
        for converted, skipped in ((2, 0), (0, 2)):
            status, _, err = self.run_program(source, dest)
            self.assertEqual(status, 0, err)
            self.assertRegex(err, r"^charshift-cluster: %d converted, %d skipped, 0 failed" % (converted, skipped))
        self.assertEqual(set(snapshot(dest)), {"a.txt", "sub/b.txt"})

    def test_progress_is_shown_on_a_terminal(self):
        listed = b"a.txt\0crlf.txt\0large/big 0.txt\0"
        terminal, program_side = os.openpty()
        run = subprocess.Popen([PYTHON, PROGRAM, "--files-from", "-", self.source, self.dest, "--", *OPTIONS],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=program_side, env=environment())
        os.close(program_side)
        out, _ = run.communicate(listed, timeout=RUN_TIMEOUT)
        shown = b""
        while True:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # EIO: the program's side is closed
                break
            if not chunk:
                break
            shown += chunk
        os.close(terminal)
        self.assertEqual((run.returncode, out), (0, b""))
        # The last state of the line, then the line cleared for the summary.
        self.assertRegex(shown.decode(), r"\r\x1b\[K3/3 files, (\d+\.\d)/\1 MB, [0-9.]+ MB/s\r\x1b\[K"
                                         r"charshift-cluster: 3 converted, 0 skipped, 0 failed; \d+ bytes in [0-9.]+ s\r\n$")


def write_files(root, files):
    """files: rel -> bytes (a file) or ("link", target)."""
    for rel, content in files.items():
        path = os.path.join(os.fsencode(root), os.fsencode(rel))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, tuple):
            os.symlink(content[1], path)
        else:
            with open(path, "wb") as stream:
                stream.write(content)


class HostileTrees(Tree):
    """Trees that try to make the program lose a file, touch something
    outside SOURCE and DEST, or write a report that is not one line; on the
    local default, whose workers run the same code as Dask's."""

    def run_on(self, files, listed=None, dest_files=None, arguments=()):
        """Writes files under a new SOURCE (beside a file outside it) unless
        it is there, runs the program into DEST, on the tree or a list;
        returns (status, stderr lines but the summary, summary)."""
        self.tree = os.path.join(self.folder, "tree")
        if not os.path.exists(self.tree):
            write_files(self.folder, {"outside.txt": b"outside\n"})
            write_files(self.tree, files)
            write_files(self.dest, dest_files or {})
        stdin = b"".join(os.fsencode(rel) + b"\0" for rel in listed) if listed is not None else b""
        status, out, err = self.run_program(*(["--files-from", "-"] if listed is not None else []), self.tree,
                                            self.dest, *arguments, stdin=stdin)
        self.assertEqual(out, "")
        lines = err.split("\n")
        self.assertEqual(lines[-1], "", err)
        return status, lines[:-2], lines[-2]

    def test_names_of_the_program_are_not_taken_from_the_user(self):
        # Names the program used to keep beside the outputs are users' names
        # now; only the folder .charshift-cluster is the program's.
        old_names = {".charshift-cluster.manifest": b"m\n", ".charshift-cluster.lock": b"l\n",
                     ".charshift-cluster-x.tmp": b"t\n", "sub/.charshift-cluster/in.txt": b"deeper\n"}
        for kind, files in (("a folder", {**old_names, ".charshift-cluster/record": b"not ours\n"}),
                            ("a file", {**old_names, ".charshift-cluster": b"a file\n"})):
            with self.subTest(reserved_name=kind):
                shutil.rmtree(self.folder)
                os.mkdir(self.folder)
                for run in range(2):
                    status, lines, summary = self.run_on(files)
                    self.assertEqual(status, 1)
                    self.assertEqual(lines, ["charshift-cluster: .charshift-cluster: the name is reserved for "
                                             "charshift-cluster's own files in DEST: not converted"])
                    self.assertRegex(summary, r"^charshift-cluster: %d converted, %d skipped, 1 failed" %
                                     ((4, 0) if run == 0 else (0, 4)))
                    outputs = snapshot(self.dest)
                    self.assertEqual(sorted(outputs), sorted(old_names))
                    for rel, data in old_names.items():
                        with open(os.path.join(self.dest, rel), "rb") as stream:
                            self.assertEqual(stream.read(), data)
                self.assertEqual(sorted(os.listdir(os.path.join(self.dest, RESERVED))), ["lock", "record"])

    def test_no_link_is_followed_and_nothing_outside_is_read_or_written(self):
        files = {"a.txt": b"a\n", "link.txt": ("link", "../outside.txt"), "up": ("link", ".."),
                 "inner.txt": ("link", "a.txt"), "sub/b.txt": b"b\n", "blocked/c.txt": b"c\n"}
        # DEST's own link out of DEST: the output is not written through it.
        dest_files = {"blocked": ("link", "..")}
        cases = [
            (None, [], "1 converted"),
            (["a.txt", "link.txt", "up/outside.txt", "up/tree/a.txt", "inner.txt", "sub/b.txt", "blocked/c.txt"],
             ["charshift-cluster: link.txt: a symbolic link: not followed",
              "charshift-cluster: up/outside.txt: up is a symbolic link: not followed",
              "charshift-cluster: up/tree/a.txt: up is a symbolic link: not followed",
              "charshift-cluster: inner.txt: a symbolic link: not followed",
              "charshift-cluster: blocked/c.txt: cannot write the output: blocked is a symbolic link or not a "
              "folder: not followed"], "2 converted"),
        ]
        for listed, failures, converted in cases:
            with self.subTest(listed=listed):
                shutil.rmtree(self.folder)
                os.mkdir(self.folder)
                status, lines, summary = self.run_on(files, listed, dest_files)
                self.assertEqual(lines, failures if listed else
                                 ["charshift-cluster: blocked/c.txt: cannot write the output: blocked is a symbolic "
                                  "link or not a folder: not followed"])
                self.assertEqual(status, 1)
                self.assertRegex(summary, r"^charshift-cluster: %s, 0 skipped, %d failed" %
                                 ("2 converted" if listed is None else converted, len(lines)))
                self.assertEqual(sorted(snapshot(self.dest)), ["a.txt", "sub/b.txt"])
                self.assertEqual(sorted(os.listdir(self.folder)), ["dest", "outside.txt", "tree"])
                with open(os.path.join(self.folder, "outside.txt"), "rb") as stream:
                    self.assertEqual(stream.read(), b"outside\n")

    def test_a_worker_opens_no_link_it_is_given(self):
        # A file or folder swapped for a link after the listing: the worker
        # gets the path and opens it itself, one name at a time.
        write_files(self.folder, {"outside.txt": b"outside\n", "tree/a.txt": b"a\n",
                                  "tree/link.txt": ("link", "../outside.txt"), "tree/up": ("link", ".."),
                                  "tree/plain": b"p\n"})
        script = """
import json, os, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
from charshift_cluster import convert, destination
source, dest, many = sys.argv[2], sys.argv[3], sys.argv[4] == "many"
run = destination.Destination(dest, "0" * 24)
run.open()
results = convert.convert_batch(source, dest, "0" * 24, [], ["a.txt", "link.txt", "up/outside.txt", "plain/x"],
                                many)
print(json.dumps([result[:3] for result in results]))
"""
        many = subprocess.run([CHARSHIFT, "--files0-from", "-", "--output-dir", os.path.join(self.folder, "probe")],
                              input=b"", capture_output=True).returncode == 0
        for mode in ("one", "many") if many else ("one",):
            with self.subTest(charshift_per=mode):
                dest = os.path.join(self.folder, mode)
                run = subprocess.run([PYTHON, "-c", script, PROGRAM, os.path.join(self.folder, "tree"), dest, mode],
                                     capture_output=True, env=environment(), timeout=RUN_TIMEOUT)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                self.assertEqual(json.loads(run.stdout), [
                    ["a.txt", 0, ""], ["link.txt", None, "a symbolic link: not followed"],
                    ["up/outside.txt", None, "up is a symbolic link or not a folder: not followed"],
                    ["plain/x", None, "plain is a symbolic link or not a folder: not followed"]])
                self.assertEqual(sorted(snapshot(dest)), ["a.txt"])

    def test_a_destination_inside_the_source_is_left_out_of_a_listed_run(self):
        # The man page's recipe, find . -type f -print0 in SOURCE, lists DEST's
        # outputs and the program's own files from the second run on.
        write_files(self.folder, {"tree/a.txt": b"a\n", "tree/sub/b.txt": b"b\n"})
        tree = os.path.join(self.folder, "tree")
        dest = os.path.join(tree, "utf8")
        for converted, skipped in ((2, 0), (0, 2), (0, 2)):
            listed = subprocess.run(["find", ".", "-type", "f", "-print0"], cwd=tree, capture_output=True,
                                    check=True).stdout
            status, _, err = self.run_program("--files-from", "-", tree, dest, stdin=listed)
            self.assertEqual(status, 0, err)
            self.assertRegex(err, r"^charshift-cluster: %d converted, %d skipped, 0 failed" % (converted, skipped))
        self.assertEqual(sorted(snapshot(dest)), ["a.txt", "sub/b.txt"])

    def test_names_with_newlines_and_escape_sequences_stay_on_one_quoted_line(self):
        bad = b"then caf\xe9\n"
        files = {"new\nline.txt": bad, "esc\x1b[31mred.txt": bad, "it's.txt": bad}
        status, lines, _ = self.run_on(files)
        message = charshift_alone_on(bad)
        self.assertEqual(status, 1)
        self.assertEqual(sorted(lines), ["charshift-cluster: %s (status 1): %s" % (name, message) for name in
                                         ("\"it's.txt\"", "'esc'$'\\033''[31mred.txt'", "'new'$'\\n''line.txt'")])


def charshift_alone_on(data):
    run = subprocess.run([CHARSHIFT, *OPTIONS], input=data, capture_output=True, env=environment(),
                         timeout=RUN_TIMEOUT)
    return os.fsdecode(run.stderr).rstrip("\n")



class EarlyErrors(Tree):
    """Each stops the run before any file is converted, with status 3 (2 for
    the command line), and says why."""

    def assert_nothing_converted(self):
        found = set(snapshot(self.dest)) if os.path.isdir(self.dest) else set()
        self.assertEqual(found, set())

    def test_a_scheduler_that_cannot_be_reached(self):
        # A port bound and not listening: connections are refused, and no
        # other process can take it while the test runs.
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            address = "tcp://127.0.0.1:%d" % unused.getsockname()[1]
            status, out, err = self.run_program("--scheduler", address, self.source, self.dest,
                                                env=environment(DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s"))
        self.assertEqual((status, out), (3, ""))
        self.assertRegex(err, r"^charshift-cluster: cannot reach the scheduler at %s: .*\n$" % re.escape(address))
        self.assert_nothing_converted()

    def test_a_worker_without_charshift_or_refusing_the_options(self):
        empty = os.path.join(self.folder, "bin")
        os.mkdir(empty)
        status, out, err = self.run_program(self.source, self.dest, env=dict(environment(), PATH=empty))
        self.assertEqual((status, out), (3, ""))
        self.assertRegex(err, r"^charshift-cluster: worker \S+: charshift is not installed here "
                              r"\(not found on the PATH %s\)\n$" % re.escape(empty))
        self.assert_nothing_converted()

        unknown = charshift_alone_with(["-f", "no-such-encoding"])
        status, out, err = self.run_program(self.source, self.dest, "--", "-f", "no-such-encoding")
        self.assertEqual((status, out), (3, ""))
        self.assertRegex(err, r"^charshift-cluster: worker \S+: charshift rejects the options \(status 1\): %s\n$" %
                         re.escape(unknown))
        self.assert_nothing_converted()

    def test_a_destination_that_cannot_be_written(self):
        blocker = os.path.join(self.folder, "file")
        open(blocker, "w").close()
        status, out, err = self.run_program(self.source, os.path.join(blocker, "dest"))
        self.assertEqual((status, out, err), (3, "", "charshift-cluster: cannot write in the destination %s: "
                                                     "Not a directory\n" % os.path.join(blocker, "dest")))

    def test_failures_of_the_system_end_with_one_line_and_status_3(self):
        # Each failure is made inside the program, where it would happen: a
        # full disk while the record is saved, a file system without locks,
        # and an error of no known kind (a Dask error, a fault of ours).
        cases = [
            ("destination.Record.save", "OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))",
             "charshift-cluster: cannot save the record of finished outputs: No space left on device\n"),
            ("destination._lock", "destination.LockFailed(os.strerror(errno.ENOLCK))",
             "charshift-cluster: cannot lock the destination %s: No locks available\n" % self.dest),
            ("plan.make_batches", "RuntimeError('the scheduler said\\nno')",
             "charshift-cluster: unexpected error: RuntimeError: the scheduler said no\n"),
        ]
        for where, error, message in cases:
            with self.subTest(where=where):
                module, _, name = where.rpartition(".")
                script = ("import errno, os, sys\n"
                          "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
                          "from charshift_cluster import destination, main, plan\n"
                          "def fail(*arguments):\n"
                          "    raise %s\n"
                          "setattr(%s, %r, fail)\n"
                          "sys.exit(main.main(sys.argv[1:]))\n" % (error, module, name))
                run = subprocess.run([PYTHON, "-c", script, PROGRAM, "--files-from", "-", self.source, self.dest, "--",
                                      *OPTIONS], input=b"a.txt\0", capture_output=True, env=environment(),
                                     timeout=RUN_TIMEOUT)
                self.assertEqual((run.returncode, run.stdout, os.fsdecode(run.stderr)), (3, b"", message))

    def test_errors_dask_logs_in_the_background_stay_off_standard_error(self):
        # distributed logs some errors of its background tasks (the client's
        # report stream, cancelled when the scheduler goes away) under the
        # name of whatever module runs at the time; only this program's
        # messages may reach its standard error.
        script = ("import asyncio, os, sys\n"
                  "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
                  "from charshift_cluster import remote\n"
                  "remote._configure_dask()\n"
                  "from distributed.utils import log_errors\n"
                  "@log_errors\n"
                  "async def report_stream():\n"
                  "    raise RuntimeError('stream closed')\n"
                  "try:\n"
                  "    asyncio.run(report_stream())\n"
                  "except RuntimeError:\n"
                  "    pass\n")
        run = subprocess.run([PYTHON, "-c", script, PROGRAM], capture_output=True, env=environment(),
                             timeout=RUN_TIMEOUT)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, b"", b""))

    def test_the_command_line(self):
        usage = ("usage: charshift-cluster [--scheduler ADDRESS] [--files-from FILE] SOURCE DEST "
                 "[-- CHARSHIFT-OPTIONS...]\n")
        cases = [
            ([self.source], "expected SOURCE and DEST, got 1 operand"),
            (["--workers", "2", self.source, self.dest], "unknown option --workers"),
            ([self.source, self.dest, "--scheduler"], "option --scheduler needs a value"),
            ([self.source, self.dest, "--", "-o", "x"],
             "the charshift option -o has no place in a conversion of files to files"),
            ([self.source, self.dest, "--", "-f", "UTF-8", "notes.txt"], "charshift options must name no file: notes.txt"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.run_program(*arguments), (2, "", "charshift-cluster: %s\n%s" % (message, usage)))
        status, out, err = self.run_program("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(usage), out)
        # The source is never written: not into itself, not from a folder above.
        for source, dest in ((self.source, self.source), (self.source, self.scratch)):
            status, out, err = self.run_program(source, dest)
            self.assertEqual((status, out, err), (3, "", "charshift-cluster: the destination %s holds the source: "
                                                         "outputs could replace sources\n" % dest))
        listed = self.run_program("--files-from", "-", self.source, self.dest, stdin=b"a.txt\0../outside\0")
        self.assertEqual(listed, (3, "", "charshift-cluster: the list - names a path outside SOURCE: ../outside\n"))
        self.assertEqual(snapshot(self.source), self.source_state)


def charshift_alone_with(options):
    run = subprocess.run([CHARSHIFT, *options], stdin=subprocess.DEVNULL, capture_output=True, env=environment(),
                         timeout=RUN_TIMEOUT)
    return os.fsdecode(run.stderr).rstrip("\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
