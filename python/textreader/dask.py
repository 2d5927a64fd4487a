"""Corpus-scale reading with Dask: many documents, and huge ones split by bookmarks.

The task graph never holds a reader: every task carries file paths, sizes,
modification times, the open options and bookmark bytes, and opens its own
readers where it runs, so tasks are cheap to pickle and a cluster of many
machines reads the same corpus as one process would.

Memory: one task holds the records of its own paragraphs, so a worker
thread needs about ``target_bytes`` of decoded text (UTF-8, up to 1.5 times
the input for double-byte code pages and less for UTF-16) plus some 400
bytes of Python objects per paragraph. Lower ``target_bytes`` for corpora
of very short paragraphs or workers with little memory; raise it to have
fewer, larger tasks.
"""

from __future__ import annotations

import dataclasses
import glob
import gzip
import io
import json
import os
import stat
import sys
import uuid
from typing import Any, Iterable, Sequence, Union

import dask
import dask.bag
import dask.dataframe
import pandas
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph
from dask.utils import parse_bytes
from distributed.diagnostics.plugin import WorkerPlugin

import textreader

__all__ = [
    "RECORD_FIELDS",
    "DETECTION_FIELDS",
    "read_paragraphs",
    "read_paragraphs_dataframe",
    "detect_files",
    "index_file",
    "to_jsonl",
    "expand_paths",
    "plan_tasks",
    "parse_size",
    "TextReaderPlugin",
    "module_fingerprint",
    "verify_workers",
]

PathsArgument = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]

RECORD_FIELDS = (
    "file", "offset", "end_offset", "index", "text",
    "encoding", "decided_by", "rtl", "replaced", "error",
)
RECORD_DTYPES = {
    "file": "object", "offset": "int64", "end_offset": "int64", "index": "int64",
    "text": "object", "encoding": "object", "decided_by": "object",
    "rtl": "bool", "replaced": "int64", "error": "object",
}
DETECTION_FIELDS = (
    "file", "size", "encoding", "decided_by", "charset_id", "file_type", "byte_order", "rtl",
    "error",
)

# Each file counts at least this much towards a task's bytes, so that a task
# of empty or tiny files still has a bounded number of opens.
FILE_OVERHEAD_BYTES = 4096
DETECT_FILES_PER_TASK = 256
ON_ERROR_CHOICES = ("record", "raise")


def parse_size(size: int | str, what: str = "size") -> int:
    """A positive byte count from an int or a string such as "128MiB" or "2 GB"."""
    try:
        if isinstance(size, bool) or (isinstance(size, str) and not size.strip()):
            raise ValueError(size)
        value = parse_bytes(size)
    except (ValueError, TypeError):
        raise ValueError(f"{what}: cannot read {size!r} as a size "
                         "(e.g. 4096, '64MiB', '2GB')") from None
    if value <= 0:
        raise ValueError(f"{what}: must be positive, not {size!r}")
    return value


# --- Planning: files, pieces and tasks --------------------------------------

@dataclasses.dataclass(frozen=True)
class FileEntry:
    """A file of the corpus as planned: named as the user named it, read by absolute path."""
    path: str
    location: str
    size: int
    mtime_ns: int
    problem: str | None = None  # why the file is not opened at all (not a regular file)


@dataclasses.dataclass(frozen=True)
class Piece:
    """A stretch of one file: from a bookmark (or the start) up to the next cut (or the end)."""
    file: FileEntry
    start: bytes | None = None
    start_index: int = 0
    start_offset: int = 0
    stop_index: int | None = None  # index of the first paragraph of the next piece
    stop_offset: int | None = None

    @property
    def nbytes(self) -> int:
        stop = self.file.size if self.stop_offset is None else self.stop_offset
        return max(stop - self.start_offset, 0)


@dataclasses.dataclass(frozen=True)
class ReadTask:
    pieces: tuple[Piece, ...]
    options: tuple[tuple[str, Any], ...]
    on_error: str

    @property
    def nbytes(self) -> int:
        return sum(piece.nbytes for piece in self.pieces)


def _has_glob_magic(name: str) -> bool:
    return any(char in name for char in "*?[")


def _walk_directory(directory: str, exclude: set[str]) -> list[str]:
    """Every file under a directory, sorted, not following links to directories.

    A subdirectory that cannot be listed is kept as an entry of its own, so
    that its failure is reported instead of its files vanishing unseen.
    """
    found: list[str] = []
    unlisted: list[str] = []

    def note_unlisted(error: OSError) -> None:
        unlisted.append(error.filename)

    for root, dirnames, filenames in os.walk(directory, onerror=note_unlisted):
        dirnames[:] = sorted(d for d in dirnames
                             if os.path.abspath(os.path.join(root, d)) not in exclude)
        found.extend(os.path.join(root, name) for name in sorted(filenames))
    return sorted(found + unlisted)


def expand_paths(paths: PathsArgument, *, exclude: Iterable[str] = ()) -> list[str]:
    """The files named by a path, a glob pattern, a directory (recursive) or a list of them.

    Names keep the user's spelling, in the given order, each file once; a
    directory's files come sorted. A name that does not exist is kept (its
    read fails and is reported); a pattern that matches nothing is an error.
    Directories in ``exclude`` (absolute paths) are not walked.
    """
    items = [paths] if isinstance(paths, (str, os.PathLike)) else list(paths)
    excluded = {os.path.abspath(e) for e in exclude}
    names: list[str] = []
    for item in items:
        name = os.fspath(item)
        if not isinstance(name, str):
            raise TypeError(f"paths must be str or os.PathLike[str], not {type(name).__name__}")
        if os.path.isdir(name):
            names.extend(_walk_directory(name, excluded))
        elif not os.path.lexists(name) and _has_glob_magic(name):
            matches = sorted(glob.glob(name, recursive=True))
            if not matches:
                raise FileNotFoundError(f"no files match {name!r}")
            for match in matches:
                names.extend(_walk_directory(match, excluded) if os.path.isdir(match) else [match])
        else:
            names.append(name)
    seen: set[str] = set()
    unique = []
    for name in names:
        location = os.path.abspath(name)
        if location not in seen:
            seen.add(location)
            unique.append(name)
    return unique


def _file_entry(name: str) -> FileEntry:
    location = os.path.abspath(name)
    try:
        info = os.stat(location)
    except OSError:
        return FileEntry(name, location, 0, 0)  # the open reports why
    problem = None
    if not stat.S_ISREG(info.st_mode) and not stat.S_ISDIR(info.st_mode):
        # A pipe or device would block or never end on the worker that opens it.
        problem = "not a regular file"
    return FileEntry(name, location, info.st_size, info.st_mtime_ns, problem)


def _options_key(open_kw: dict[str, Any]) -> tuple[tuple[str, Any], ...]:
    return tuple(sorted(open_kw.items()))


def _pack(pieces: Sequence[Piece], target_bytes: int, options, on_error: str) -> list[ReadTask]:
    """Pieces in order, packed greedily into tasks of at most target_bytes; a bigger one alone."""
    tasks: list[ReadTask] = []
    current: list[Piece] = []
    current_bytes = 0
    for piece in pieces:
        weight = max(piece.nbytes, FILE_OVERHEAD_BYTES)
        if current and current_bytes + weight > target_bytes:
            tasks.append(ReadTask(tuple(current), options, on_error))
            current, current_bytes = [], 0
        current.append(piece)
        current_bytes += weight
    if current or not tasks:
        tasks.append(ReadTask(tuple(current), options, on_error))
    return tasks


def _split_pieces(entry: FileEntry, cuts: list[tuple[bytes, int, int]]) -> list[Piece]:
    """The pieces between consecutive cuts; cuts[0] is the start of the file.

    Every piece seeks to its bookmark, the first one too, so that a file
    changed since it was indexed fails each piece (StaleBookmarkError)
    instead of mixing old cuts with new text.
    """
    pieces = []
    for number, (mark, index, offset) in enumerate(cuts):
        following = cuts[number + 1] if number + 1 < len(cuts) else None
        pieces.append(Piece(
            entry,
            start=mark,
            start_index=index,
            start_offset=offset,
            stop_index=following[1] if following else None,
            stop_offset=following[2] if following else None,
        ))
    return pieces


def plan_tasks(paths: PathsArgument, *, target_bytes: int | str = "128MiB",
               split_files_over: int | str | None = None, on_error: str = "record",
               exclude: Iterable[str] = (), **open_kw: Any) -> list[ReadTask]:
    """The read tasks of a corpus; files over ``split_files_over`` are indexed on the cluster."""
    if on_error not in ON_ERROR_CHOICES:
        raise ValueError(f"on_error must be one of {ON_ERROR_CHOICES}, not {on_error!r}")
    target = parse_size(target_bytes, "target_bytes")
    split_over = (None if split_files_over is None
                  else parse_size(split_files_over, "split_files_over"))
    _check_options(open_kw)
    options = _options_key(open_kw)
    entries = [_file_entry(name) for name in expand_paths(paths, exclude=exclude)]

    large = [e for e in entries
             if split_over is not None and e.problem is None and e.size > split_over]
    cuts_of: dict[str, list[tuple[bytes, int, int]]] = {}
    if large:
        index = dask.delayed(_index_cuts, pure=True)
        found = dask.compute(*[index(e, target, options) for e in large])
        cuts_of = {e.location: cuts for e, cuts in zip(large, found) if cuts is not None}

    pieces: list[Piece] = []
    for entry in entries:
        cuts = cuts_of.get(entry.location)
        pieces.extend(_split_pieces(entry, cuts) if cuts else [Piece(entry)])
    return _pack(pieces, target, options, on_error)


def _check_options(open_kw: dict[str, Any]) -> None:
    """Reject unknown options and charsets once, here, instead of once per file on the workers.

    Each charset option is tried alone on an empty document named after the
    option, so that the error names the option: "fallback: unknown charset ...".
    """
    for option in ("charset", "fallback"):
        if open_kw.get(option) is not None:
            _open_empty(option, {option: open_kw[option]})
    _open_empty("options", open_kw)


def _open_empty(name: str, open_kw: dict[str, Any]) -> None:
    source = io.BytesIO()
    source.name = name
    try:
        textreader.open(source, **open_kw).close()
    except textreader.UnsupportedCharsetError as error:
        raise textreader.UnsupportedCharsetError(str(error)) from None
    except textreader.TextReaderError:
        pass  # an empty document may be refused under some options; the options were read


# --- Indexing -----------------------------------------------------------------

def _cuts(doc, every: int) -> list[tuple[bytes, int, int]]:
    """(bookmark bytes, paragraph index, offset) at the start and then about every ``every`` bytes.

    A cut is kept only when a paragraph follows it, so no piece is empty,
    and never inside a paragraph delivered in pieces (they share its index).
    """
    cuts = [(bytes(doc.tell()), 0, 0)]
    pending = None
    next_cut = every
    for paragraph in doc:
        if pending is not None:
            cuts.append((pending, paragraph.index, paragraph.offset))
            pending = None
        if paragraph.end_offset >= next_cut and not paragraph.continued:
            pending = bytes(doc.tell())
            next_cut = paragraph.end_offset + every
    return cuts


def _index_cuts(entry: FileEntry, every: int, options) -> list[tuple[bytes, int, int]] | None:
    """The cuts of a file to split; None when it cannot be indexed (its read reports why)."""
    try:
        with textreader.open(entry.location, **dict(options)) as doc:
            return _cuts(doc, every)
    except textreader.ModuleLoadError:
        raise
    except (textreader.TextReaderError, OSError):
        return None


def index_file(path: str | os.PathLike[str], every: int | str = "256MiB",
               **open_kw: Any) -> list[textreader.Bookmark]:
    """Bookmarks to split a file at: its start, then one about every ``every`` bytes.

    One sequential pass over the file. Piece i reads from bookmark i up to
    the paragraph where bookmark i + 1 starts; together the pieces give the
    records of a straight read.
    """
    with textreader.open(path, **open_kw) as doc:
        cuts = _cuts(doc, parse_size(every, "every"))
    return [textreader.Bookmark.from_bytes(mark) for mark, _, _ in cuts]


# --- Reading ------------------------------------------------------------------

def _error_text(error: BaseException) -> str:
    """"ExceptionName: reason"; the record names the file, so the reason does not."""
    return f"{type(error).__name__}: {_reason(error)}"


def _reason(error: BaseException) -> str:
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    message = str(error)
    filename = getattr(error, "filename", None)
    if filename is not None and message.startswith(f"{filename}: "):
        return message[len(filename) + 2:]
    return message


def error_reason(error_text: str) -> str:
    """The reason of a record's ``error`` text, without the exception's name."""
    return error_text.partition(": ")[2] or error_text


def _read_piece(piece: Piece, options: dict[str, Any], on_error: str, out: list[dict]) -> None:
    entry = piece.file
    encoding = decided_by = None
    # An error record stands where the next paragraph would have: after the last one read.
    next_index, next_offset = piece.start_index, piece.start_offset
    try:
        if entry.problem is not None:
            raise textreader.ReadError(0, entry.problem, entry.path)
        with textreader.open(entry.location, **options) as doc:
            encoding, decided_by = doc.detection.encoding, doc.detection.decided_by
            if piece.start is not None:
                doc.seek(textreader.Bookmark.from_bytes(piece.start))
            stop = sys.maxsize if piece.stop_index is None else piece.stop_index
            name, append = entry.path, out.append
            # The hot loop of a corpus read: a Paragraph unpacked, one dict literal.
            for text, offset, end_offset, index, rtl, replaced, _continued in doc:
                if index >= stop:
                    break
                append({"file": name, "offset": offset, "end_offset": end_offset,
                        "index": index, "text": text, "encoding": encoding,
                        "decided_by": decided_by, "rtl": rtl, "replaced": replaced,
                        "error": None})
                next_index, next_offset = index + 1, end_offset
    except textreader.ModuleLoadError:
        raise  # the worker is broken, not the file
    except (textreader.TextReaderError, OSError) as error:
        if on_error == "raise":
            raise
        # An error record has no text: select paragraphs with `error is None`.
        out.append({
            "file": entry.path, "offset": next_offset, "end_offset": next_offset,
            "index": next_index, "text": None, "encoding": encoding,
            "decided_by": decided_by, "rtl": False, "replaced": 0,
            "error": _error_text(error),
        })


def read_task(task: ReadTask) -> list[dict]:
    """The records of one task, in file order then paragraph order."""
    records: list[dict] = []
    options = dict(task.options)
    for piece in task.pieces:
        _read_piece(piece, options, task.on_error, records)
    return records


def records_frame(records: list[dict]) -> pandas.DataFrame:
    """Records as a DataFrame with the fixed columns and dtypes."""
    frame = pandas.DataFrame.from_records(records, columns=list(RECORD_FIELDS))
    return frame.astype(RECORD_DTYPES)


def _read_task_frame(task: ReadTask) -> pandas.DataFrame:
    return records_frame(read_task(task))


RECORD_META = records_frame([])


def bag_of_tasks(function, tasks: Sequence[Any], label: str) -> dask.bag.Bag:
    """A bag with one partition per task, each computed by function(task)."""
    name = f"{label}-{tokenize(function, tasks)}"
    graph = {(name, number): (function, task) for number, task in enumerate(tasks)}
    return dask.bag.Bag(HighLevelGraph.from_collections(name, graph, dependencies=[]),
                        name, len(tasks))


def read_paragraphs(paths: PathsArgument, *, target_bytes: int | str = "128MiB",
                    split_files_over: int | str | None = None, on_error: str = "record",
                    **open_kw: Any) -> dask.bag.Bag:
    """A bag of paragraph records, one dict per paragraph with the keys of RECORD_FIELDS.

    ``paths``: a path, a glob pattern, a directory (read recursively) or a
    list of them. Files are packed in order into tasks of about
    ``target_bytes``; a file over ``split_files_over`` is indexed first (one
    pass on the cluster, at this call) and read as pieces of about
    ``target_bytes`` from its bookmarks, which give exactly the records of a
    straight read. A file that cannot be read gives one record with ``error``
    set and ``text`` None (``on_error="raise"`` raises instead). ``open_kw``
    are the options of ``textreader.open`` (charset, file_type, fallback,
    errors).
    """
    tasks = plan_tasks(paths, target_bytes=target_bytes, split_files_over=split_files_over,
                       on_error=on_error, **open_kw)
    return bag_of_tasks(read_task, tasks, "read-paragraphs")


def read_paragraphs_dataframe(paths: PathsArgument, **kw: Any) -> dask.dataframe.DataFrame:
    """The records of read_paragraphs as a DataFrame: one partition per task, fixed dtypes."""
    tasks = plan_tasks(paths, **kw)
    return dask.dataframe.from_map(_read_task_frame, tasks, meta=RECORD_META,
                                   label="read-paragraphs", enforce_metadata=False)


# --- Detection ----------------------------------------------------------------

def _detect_entries(entries: tuple[FileEntry, ...], options, on_error: str) -> list[dict]:
    records = []
    for entry in entries:
        record = dict.fromkeys(DETECTION_FIELDS)
        record.update(file=entry.path, size=entry.size)
        try:
            if entry.problem is not None:
                raise textreader.ReadError(0, entry.problem, entry.path)
            detection = textreader.detect(entry.location, **dict(options)).as_dict()
            record.update({k: v for k, v in detection.items() if k in DETECTION_FIELDS})
        except textreader.ModuleLoadError:
            raise
        except (textreader.TextReaderError, OSError) as error:
            if on_error == "raise":
                raise
            record["error"] = _error_text(error)
        records.append(record)
    return records


def detect_files(paths: PathsArgument, *, files_per_task: int = DETECT_FILES_PER_TASK,
                 on_error: str = "record", **open_kw: Any) -> dask.bag.Bag:
    """A bag of one detection record per file (DETECTION_FIELDS), as textreader.detect decides."""
    if on_error not in ON_ERROR_CHOICES:
        raise ValueError(f"on_error must be one of {ON_ERROR_CHOICES}, not {on_error!r}")
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    _check_options(open_kw)
    options = _options_key(open_kw)
    entries = [_file_entry(name) for name in expand_paths(paths)]
    groups = [tuple(entries[i:i + files_per_task]) for i in range(0, len(entries), files_per_task)]
    tasks = [(group, options, on_error) for group in groups] or [((), options, on_error)]
    return bag_of_tasks(_detect_task, tasks, "detect-files")


def _detect_task(task) -> list[dict]:
    return _detect_entries(*task)


# --- Writing ------------------------------------------------------------------

def write_jsonl(records: Iterable[dict], path: str) -> dict[str, Any]:
    """Write records as JSON lines (gzip for a .gz name) atomically; return what was written.

    The file appears under its name only once complete, so a failed or
    repeated task never leaves half a partition behind.
    """
    # A task run twice (its first worker lost) may write the same partition
    # at once on two machines: each writes a temporary name of its own.
    temporary = f"{path}.tmp-{uuid.uuid4().hex}"
    paragraphs = 0
    failures = []
    opener = gzip.open if path.endswith(".gz") else open
    try:
        with opener(temporary, "wt", encoding="utf-8", newline="\n") as out:
            for record in records:
                out.write(json.dumps(record, ensure_ascii=False))
                out.write("\n")
                if record.get("error") is None:
                    paragraphs += 1
                else:
                    failures.append((record["file"], record["error"]))
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return {"path": path, "paragraphs": paragraphs, "failures": failures}


def partition_names(pattern: str, count: int) -> list[str]:
    """Partition file names: the one '*' of pattern replaced by zero-padded numbers, in order."""
    if pattern.count("*") != 1:
        raise ValueError("the output pattern needs exactly one '*', as in 'out/part-*.jsonl': "
                         f"{pattern!r}")
    width = max(5, len(str(max(count - 1, 0))))
    return [pattern.replace("*", f"{number:0{width}d}") for number in range(count)]


def _write_partition(records: list[dict], path: str) -> list[dict[str, Any]]:
    return [write_jsonl(records, path)]


def write_partitions(bag: dask.bag.Bag, pattern: str) -> dask.bag.Bag:
    """A lazy bag of one write summary per partition of bag (see write_jsonl)."""
    names = partition_names(pattern, bag.npartitions)
    directory = os.path.dirname(names[0])
    if directory:
        os.makedirs(directory, exist_ok=True)
    name = f"write-jsonl-{tokenize(bag, names)}"
    layer = {(name, number): (_write_partition, (bag.name, number), path)
             for number, path in enumerate(names)}
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[bag])
    return dask.bag.Bag(graph, name, bag.npartitions)


def to_jsonl(bag: dask.bag.Bag, pattern: str, *, compute: bool = True):
    """Write each partition of a bag of records to one JSON-lines file.

    ``pattern`` holds one '*', replaced by the partition number
    ("out/part-*.jsonl", or "out/part-*.jsonl.gz" for gzip). Returns the
    file names; with compute=False, a lazy bag of them instead.
    """
    written = write_partitions(bag, pattern).pluck("path")
    return written.compute() if compute else written


# --- Workers ------------------------------------------------------------------

def _guesser_version() -> str:
    """The charset guesser's library as loaded in this process, by its versioned file name.

    libtextread guesses charsets with libuchardet; two workers with
    different releases of it could decide a document differently.
    """
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.split(None, 5)[-1].strip()
                if "libuchardet" in os.path.basename(path):
                    return os.path.basename(os.path.realpath(path))
    except OSError:
        pass
    return "unknown"


def module_fingerprint() -> dict[str, Any]:
    """What identifies the build a process reads with: package, module build, charset guesser.

    Where the module is installed is left out: the same build may sit at
    another path on another machine.
    """
    info = textreader.module_info()
    fields = {name: getattr(info, name) for name in ("version", "build_date", "build_time",
                                                     "file_type_count")}
    return {"package": getattr(textreader, "__version__", None), **fields,
            "guesser": _guesser_version()}


class TextReaderPlugin(WorkerPlugin):
    """Loads the reader module once on each worker as it starts, and checks its build.

    ``module_path``: the module to load on the workers (the same path on
    every machine); None for the installed one or $TEXTREADER_MODULE.
    Registering fails at once, with the worker's reason, when a worker
    cannot load the module or reports another build or guesser than
    ``expected`` (by default this process's own, when it can load it).
    Workers that join later are checked as they start; ``verify_workers``
    compares the workers already running with each other.
    """

    name = "textreader"

    def __init__(self, module_path: str | None = None, *, expected: dict[str, Any] | None = None):
        self.module_path = module_path
        if expected is None and module_path is None:
            try:
                expected = module_fingerprint()
            except ImportError:
                expected = None  # this process cannot load it; the workers are compared instead
        self.expected = expected
        self.fingerprint: dict[str, Any] | None = None

    def setup(self, worker=None) -> None:
        if self.module_path is not None:
            self._load_from(self.module_path, worker)
        fingerprint = module_fingerprint()  # raises ModuleLoadError when the module cannot load
        if self.expected is not None and fingerprint != self.expected:
            raise textreader.ModuleLoadError(
                f"worker {getattr(worker, 'address', '?')} runs another build: "
                f"{fingerprint} (expected {self.expected})")
        self.fingerprint = fingerprint


    @staticmethod
    def _load_from(module_path: str, worker) -> None:
        """Load the module from module_path, which this process must not have loaded another of."""
        before = os.environ.get("TEXTREADER_MODULE")
        os.environ["TEXTREADER_MODULE"] = module_path
        try:
            loaded = getattr(textreader.module_info(), "path", None)
            if loaded is not None and os.path.realpath(loaded) != os.path.realpath(module_path):
                # A process loads the module once: a worker in a process that
                # has read before keeps the module it loaded then.
                raise textreader.ModuleLoadError(
                    f"worker {getattr(worker, 'address', '?')} has loaded {loaded} already, "
                    f"not {module_path}")
        except BaseException:
            if before is None:
                del os.environ["TEXTREADER_MODULE"]
            else:
                os.environ["TEXTREADER_MODULE"] = before
            raise


def verify_workers(client) -> dict[str, Any]:
    """The build every worker runs; raises ModuleLoadError naming the workers that differ."""
    found = client.run(module_fingerprint)
    if not found:
        raise textreader.ModuleLoadError("the cluster has no workers")
    builds: dict[str, list[str]] = {}
    for address, fingerprint in found.items():
        builds.setdefault(json.dumps(fingerprint, sort_keys=True, default=str), []).append(address)
    if len(builds) > 1:
        listing = "; ".join(f"{', '.join(sorted(a))}: {b}" for b, a in builds.items())
        raise textreader.ModuleLoadError(f"workers run different builds: {listing}")
    return next(iter(found.values()))
