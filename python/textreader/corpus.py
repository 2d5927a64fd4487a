"""python3 -m textreader.corpus: read a corpus on a Dask cluster into JSON-lines partitions.

Exit status: 0 every file read; 1 some files failed (each named on standard
error, and listed in summary.json); 2 usage error, or the cluster or the
reader module could not be set up (nothing was read).
"""

from __future__ import annotations

import argparse
import contextlib
import glob
import json
import os
import sys
import time
import warnings
from typing import Any, Sequence

PROGRAM = "python3 -m textreader.corpus"
PARTITION_PATTERN = "part-*.jsonl"
SUMMARY_NAME = "summary.json"

EXIT_OK, EXIT_FAILURES, EXIT_USAGE = 0, 1, 2


class UsageError(Exception):
    """A problem with the command line or the setup: exit status 2."""


def _size_argument(text: str) -> int:
    from textreader.dask import parse_size
    try:
        return parse_size(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error).split(": ", 1)[-1]) from None


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _file_type(text: str) -> int:
    try:
        value = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a file type identifier: {text!r}") from None
    if not 0 < value <= 0xFFFF:
        raise argparse.ArgumentTypeError(f"a file type identifier is 1 to 65535, not {value}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Read every document of a corpus on a Dask cluster and write its paragraphs "
                    "as JSON lines: one partition file per task, in the order of the inputs, and a "
                    "summary. Files over --split-over are split at bookmarks and read in pieces "
                    "that give exactly the paragraphs of a straight read.",
        epilog="Each line of a partition is one paragraph: file, offset, end_offset, index, text, "
               "encoding, decided_by, rtl, replaced, error. A file that cannot be read gives one "
               "line with error set and text null. Exit status: 0 every file read, 1 some files "
               "failed, 2 usage error or the cluster or the module could not be set up.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the scheduler of a running cluster, e.g. tcp://HOST:8786")
    where.add_argument("--scheduler-file", metavar="FILE",
                       help="the scheduler file written by 'dask scheduler --scheduler-file FILE'")
    where.add_argument("--workers", metavar="N", type=_positive_int,
                       help="worker processes of the local cluster started when no scheduler is "
                            "given (default: one per available core)")
    parser.add_argument("--threads", metavar="N", type=_positive_int, default=1,
                        help="threads per local worker (default 1)")
    parser.add_argument("--split-over", metavar="SIZE", type=_size_argument,
                        help="split files larger than SIZE (e.g. 1GiB) at bookmarks")
    parser.add_argument("--target-bytes", metavar="SIZE", type=_size_argument,
                        default=128 * 1024 * 1024,
                        help="input bytes per task, which bounds the memory of a worker thread "
                             "(default 128MiB)")
    parser.add_argument("--charset", metavar="NAME",
                        help="the charset of documents without a byte-order mark or UTF-16 "
                             "zero pattern (default: decided from each document)")
    parser.add_argument("--type", dest="file_type", metavar="ID", type=_file_type,
                        help="the module's file type identifier for every document")
    parser.add_argument("--fallback", metavar="NAME",
                        help="the charset when nothing else decides (default windows-1252)")
    parser.add_argument("--strict", action="store_true",
                        help="a code that cannot be converted ends its file's read with a "
                             "failure, instead of becoming U+FFFD")
    parser.add_argument("--output", metavar="DIR", required=True,
                        help="where to write the partitions and summary.json")
    parser.add_argument("--gzip", action="store_true", help="write part-N.jsonl.gz")
    parser.add_argument("--overwrite", action="store_true",
                        help="replace the partitions and summary of an earlier run in DIR")
    parser.add_argument("--dashboard", metavar="ADDRESS",
                        help="serve the local cluster's dashboard there, e.g. :8787 "
                             "(needs bokeh)")
    progress = parser.add_mutually_exclusive_group()
    progress.add_argument("--progress", dest="progress", action="store_true", default=None,
                          help="show a progress bar (default: when standard error is a terminal)")
    progress.add_argument("--no-progress", dest="progress", action="store_false",
                          help="never show it")
    parser.add_argument("paths", metavar="PATH", nargs="+",
                        help="files, directories (read recursively) or quoted glob patterns")
    return parser


def open_options(args: argparse.Namespace) -> dict[str, Any]:
    options: dict[str, Any] = {}
    if args.charset is not None:
        options["charset"] = args.charset
    if args.file_type is not None:
        options["file_type"] = args.file_type
    if args.fallback is not None:
        options["fallback"] = args.fallback
    if args.strict:
        options["errors"] = "strict"
    return options


def prepare_output(directory: str, overwrite: bool) -> None:
    """Create DIR; refuse to mix with an earlier run's partitions unless told to replace them."""
    try:
        os.makedirs(directory, exist_ok=True)
    except OSError as error:
        raise UsageError(
            f"cannot create the output directory {directory}: {error.strerror}") from None
    earlier = sorted(glob.glob(os.path.join(glob.escape(directory), "part-*.jsonl*")))
    summary = os.path.join(directory, SUMMARY_NAME)
    if os.path.exists(summary):
        earlier.append(summary)
    if earlier and not overwrite:
        raise UsageError(f"{directory} holds the output of an earlier run ({len(earlier)} files); "
                         "give --overwrite to replace it, or another --output")
    for name in earlier:
        os.unlink(name)
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError(f"cannot write to the output directory {directory}")


@contextlib.contextmanager
def connect(args: argparse.Namespace):
    """A client of the given scheduler, or of a local cluster started for this run."""
    from distributed import Client, LocalCluster

    if args.scheduler or args.scheduler_file:
        try:
            client = Client(args.scheduler, scheduler_file=args.scheduler_file, timeout="30s")
        except (OSError, ValueError) as error:
            where = args.scheduler or args.scheduler_file
            raise UsageError(f"cannot reach the scheduler {where}: {error}") from None
        with client:
            yield client
        return

    if args.dashboard is not None:
        try:
            import bokeh  # noqa: F401  (the dashboard is served with it)
        except ImportError:
            raise UsageError("the dashboard needs bokeh, which is not installed") from None
    workers = args.workers or len(os.sched_getaffinity(0))
    # Without the dashboard the scheduler still serves its health page, on
    # another port when 8787 is taken: nothing to warn about.
    warnings.filterwarnings("ignore", message="Port .* is already in use")
    with LocalCluster(n_workers=workers, threads_per_worker=args.threads, processes=True,
                      dashboard_address=args.dashboard) as cluster, Client(cluster) as client:
        yield client


class ProgressBar:
    """One line on a terminal: tasks done, bytes read of all and the rate so far."""

    def __init__(self, total_tasks: int, total_bytes: int, stream, enabled: bool):
        self.total_tasks, self.total_bytes = total_tasks, total_bytes
        self.stream, self.enabled = stream, enabled
        self.started = time.monotonic()
        self.tasks = self.bytes = 0

    def advance(self, nbytes: int) -> None:
        self.tasks += 1
        self.bytes += nbytes
        if not self.enabled:
            return
        width = 30
        share = self.tasks / self.total_tasks if self.total_tasks else 1.0
        filled = int(share * width)
        rate = self.bytes / max(time.monotonic() - self.started, 1e-9) / 1e6
        self.stream.write(f"\r[{'#' * filled}{' ' * (width - filled)}] "
                          f"{self.tasks}/{self.total_tasks} tasks, {self.bytes / 1e6:.1f} of "
                          f"{self.total_bytes / 1e6:.1f} MB, {rate:.1f} MB/s ")
        self.stream.flush()

    def close(self) -> None:
        if self.enabled:
            self.stream.write("\r\033[2K")
            self.stream.flush()


def run(args: argparse.Namespace) -> int:
    from distributed import as_completed
    from textreader import dask as textreader_dask

    options = open_options(args)
    output = os.path.abspath(args.output)
    prepare_output(output, args.overwrite)
    pattern = os.path.join(output, PARTITION_PATTERN + (".gz" if args.gzip else ""))

    with connect(args) as client:
        try:
            client.register_worker_plugin(textreader_dask.TextReaderPlugin())
            build = textreader_dask.verify_workers(client)
        except Exception as error:  # the scheduler passes a worker's failure on as Exception
            raise UsageError(f"the workers cannot read with textreader: {error}") from None

        started = time.monotonic()
        try:
            tasks = textreader_dask.plan_tasks(args.paths, target_bytes=args.target_bytes,
                                               split_files_over=args.split_over,
                                               exclude=[output], **options)
        except (FileNotFoundError, LookupError, TypeError, ValueError) as error:
            raise UsageError(str(error)) from None
        bag = textreader_dask.bag_of_tasks(textreader_dask.read_task, tasks, "read-paragraphs")
        writes = textreader_dask.write_partitions(bag, pattern).to_delayed()
        futures = client.compute(writes)
        task_of = {future.key: task for future, task in zip(futures, tasks)}

        show = sys.stderr.isatty() if args.progress is None else args.progress
        bar = ProgressBar(len(tasks), sum(t.nbytes for t in tasks), sys.stderr, show)
        written: list[dict[str, Any]] = []
        failed_run = None
        try:
            for future in as_completed(futures):
                if future.status == "error":
                    failed_run = future.exception()
                    break
                written.extend(future.result())
                bar.advance(task_of[future.key].nbytes)
        finally:
            bar.close()
        seconds = time.monotonic() - started
        workers = len(client.scheduler_info()["workers"])

    files = {piece.file.location: piece.file for task in tasks for piece in task.pieces}
    failures = [failure for part in written for failure in part["failures"]]
    for name, error in failures:
        print(f"corpus: {name}: {textreader_dask.error_reason(error)}", file=sys.stderr)
    if failed_run is not None:
        print(f"corpus: the run stopped: {type(failed_run).__name__}: {failed_run}",
              file=sys.stderr)

    total_bytes = sum(entry.size for entry in files.values())
    summary = {
        "files": len(files),
        "bytes": total_bytes,
        "paragraphs": sum(part["paragraphs"] for part in written),
        "failures": len({name for name, _ in failures}),
        "seconds": round(seconds, 3),
        "mb_per_s": round(total_bytes / seconds / 1e6, 1) if seconds > 0 else None,
        "partitions": len(tasks),
        "partitions_written": len(written),
        "workers": workers,
        "build": build,
        "failed": [{"file": name, "error": error} for name, error in failures],
        "complete": failed_run is None,
    }
    with open(os.path.join(output, SUMMARY_NAME), "w", encoding="utf-8") as out:
        json.dump(summary, out, ensure_ascii=False, indent=1, default=str)
        out.write("\n")
    print(f"files {summary['files']}, bytes {summary['bytes']}, "
          f"paragraphs {summary['paragraphs']}, failures {summary['failures']}, "
          f"{summary['seconds']:.2f} s, {summary['mb_per_s'] or 0:.1f} MB/s, {summary['partitions']} partitions in {output}")
    return EXIT_FAILURES if failures or failed_run is not None else EXIT_OK


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return run(args)
    except UsageError as error:
        print(f"corpus: {error}", file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("corpus: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
