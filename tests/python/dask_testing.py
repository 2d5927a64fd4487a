"""Shared pieces of the Dask tests: clusters, corpora, and the reads to compare with."""

import contextlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time

import pytest

import textreader
from conftest import SAMPLES, TEXTREAD, textread_jsonl

distributed = pytest.importorskip(
    "distributed", reason="needs Dask's distributed scheduler (Debian: python3-distributed)")
pytest.importorskip("dask.dataframe",
                    reason="needs dask.dataframe (Debian: python3-dask, python3-pandas)")

# Generous bounds for a loaded two-core machine; they only keep a hang from
# lasting.
CLUSTER_START_SECONDS = 60
PROCESS_STOP_SECONDS = 20


def sample_groups():
    """The samples grouped by their open options: a read_paragraphs call takes one set."""
    groups = {}
    for sample in SAMPLES:
        groups.setdefault(tuple(sorted(sample.options.items())), []).append(sample)
    return groups


def write_samples(directory, samples):
    directory.mkdir(parents=True, exist_ok=True)
    names = []
    for sample in samples:
        path = directory / f"{sample.name}.txt"
        path.write_bytes(sample.data)
        names.append(str(path))
    return names


def long_japanese_text(paragraphs, seed=7):
    """Paragraphs of kana and kanji, some longer than a chunk, ending in CR LF or LF."""
    rng = random.Random(seed)
    alphabet = "日本語の文章ですカタカナとひらがな漢字読書" + "abc "
    lines = []
    for number in range(paragraphs):
        length = rng.choice([5, 40, 300, 2100, 4500])
        lines.append("".join(rng.choice(alphabet) for _ in range(length)))
        lines.append("\r\n" if number % 3 else "\n")
    return "".join(lines)


def record_key(record):
    return (record["file"], record["error"] is not None, record.get("index", 0))


def sorted_records(records):
    return sorted(records, key=record_key)


def serial_records(files, **options):
    """The records of each file read straight through with textreader.open, in order.

    A file that fails gives one record whose error is the exception's name.
    """
    records = []
    for name in files:
        try:
            with textreader.open(name, **options) as doc:
                detection = doc.detection
                for p in doc:
                    records.append({
                        "file": name, "offset": p.offset, "end_offset": p.end_offset,
                        "index": p.index, "text": p.text, "encoding": detection.encoding,
                        "decided_by": detection.decided_by, "rtl": p.rtl,
                        "replaced": p.replaced, "error": None})
        except (textreader.TextReaderError, OSError) as error:
            records.append({"file": name, "error": type(error).__name__})
    return records


def comparable(records):
    """Records with an error reduced to the file and the exception's name."""
    reduced = []
    for record in sorted_records(records):
        if record["error"] is None:
            reduced.append(record)
        else:
            reduced.append({"file": record["file"], "error": record["error"].split(":", 1)[0]})
    return reduced


def textread_view(records):
    return [{k: r[k] for k in ("file", "offset", "text", "rtl")}
            for r in sorted_records(records) if r["error"] is None]


def textread_records(files, cli_options=()):
    """textread --format jsonl over the files, one run."""
    if not TEXTREAD:
        pytest.skip("no textread program to compare with (TEXTREAD_PROGRAM)")
    return textread_jsonl(*cli_options, *files) if files else []


@contextlib.contextmanager
def local_client(workers, threads=1, processes=True):
    """A client of a local cluster of its own, not made the default."""
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=threads,
                                  processes=processes, dashboard_address=None) as cluster, \
            distributed.Client(cluster, set_as_default=False) as client:
        yield client


@pytest.fixture(scope="session")
def process_client():
    """Two worker processes of one thread each: every task pickled to another process."""
    with local_client(2) as client:
        yield client


@pytest.fixture(scope="session")
def thread_client():
    """One worker of four threads in this process: readers in several threads at once."""
    with local_client(1, threads=4, processes=False) as client:
        yield client


@pytest.fixture(params=["process_client", "thread_client"])
def client(request):
    """Each test that takes it runs once on each of the two local clusters."""
    return request.getfixturevalue(request.param)


def stop_process(process):
    """Stop a process started by a test: SIGTERM, then SIGKILL when it lingers."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(PROCESS_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(PROCESS_STOP_SECONDS)


def dask_command(*arguments):
    program = shutil.which("dask")
    return [program, *arguments] if program else [sys.executable, "-m", "dask", *arguments]


class RealCluster:
    """`dask scheduler` and `dask worker` processes on loopback, stopped by their ids."""

    def __init__(self, directory, workers):
        self.directory = directory
        self.scheduler_file = str(directory / "scheduler.json")
        self.processes = []
        self.logs = []
        self.worker_count = workers

    def _start(self, name, *arguments):
        log = open(self.directory / f"{name}.log", "wb")
        self.logs.append(log)
        # The workers import this very package, wherever the tests found it.
        package_root = os.path.dirname(os.path.dirname(os.path.abspath(textreader.__file__)))
        path = os.pathsep.join(filter(None, [package_root, os.environ.get("PYTHONPATH")]))
        process = subprocess.Popen(dask_command(*arguments), stdout=log, stderr=subprocess.STDOUT,
                                   cwd=self.directory, env={**os.environ, "PYTHONPATH": path})
        self.processes.append(process)
        return process

    def start(self):
        self._start("scheduler", "scheduler", "--host", "127.0.0.1", "--port", "0",
                    "--no-dashboard", "--scheduler-file", self.scheduler_file)
        deadline = time.monotonic() + CLUSTER_START_SECONDS
        while not os.path.exists(self.scheduler_file):
            self._check_running(deadline)
        for number in range(self.worker_count):
            self._start(f"worker-{number}", "worker", "--scheduler-file", self.scheduler_file,
                        "--host", "127.0.0.1", "--nworkers", "1", "--nthreads", "1",
                        "--no-dashboard", "--death-timeout", str(CLUSTER_START_SECONDS),
                        "--local-directory", str(self.directory))
        with open(self.scheduler_file) as file:
            self.address = json.load(file)["address"]
        assert self.address.startswith("tcp://127.0.0.1:"), self.address
        with distributed.Client(self.address, timeout=CLUSTER_START_SECONDS) as client:
            while len(client.scheduler_info()["workers"]) < self.worker_count:
                self._check_running(deadline)
        return self

    def _check_running(self, deadline):
        for process in self.processes:
            if process.poll() is not None:
                raise RuntimeError(
                    f"{process.args} ended with {process.returncode}: {self.log_text()}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"the cluster did not start in time: {self.log_text()}")
        time.sleep(0.1)

    def log_text(self):
        return "\n".join(path.read_text(errors="replace")[-2000:]
                         for path in sorted(self.directory.glob("*.log")))

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
        for log in self.logs:
            log.close()
