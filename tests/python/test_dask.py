"""textreader.dask: planning; records on local clusters equal to straight reads and textread."""

import gzip
import json
import os
import pickle

import dask
import pytest

import textreader
from conftest import requires_binding
from dask_testing import (client, comparable, local_client, long_japanese_text,  # noqa: F401
                          process_client, sample_groups, serial_records, textread_records,
                          textread_view, thread_client, write_samples)
from textreader import dask as textreader_dask

TASK_BYTES = 64 * 1024


@pytest.mark.parametrize("text, expected", [
    (4096, 4096), ("4096", 4096), ("128MiB", 128 << 20), ("2 GB", 2_000_000_000),
    ("1.5kiB", 1536), ("0", None), (-5, None), ("12 parsecs", None), ("", None),
])
def test_parse_size(text, expected):
    if expected is None:
        with pytest.raises(ValueError, match="target_bytes"):
            textreader_dask.parse_size(text, "target_bytes")
    else:
        assert textreader_dask.parse_size(text) == expected


def test_expand_paths_list_glob_directory(tmp_path):
    for name in ["b/2.txt", "b/1.txt", "b/c/3.txt", "a.txt", "a.log", "out/x.jsonl"]:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(name)
    base = str(tmp_path)
    assert textreader_dask.expand_paths(base, exclude=[f"{base}/out"]) == [
        f"{base}/a.log", f"{base}/a.txt", f"{base}/b/1.txt", f"{base}/b/2.txt", f"{base}/b/c/3.txt"]
    # A list keeps its order, each file once, and a missing name (its read fails later).
    assert textreader_dask.expand_paths([f"{base}/b", f"{base}/*.txt", f"{base}/b/1.txt",
                                         f"{base}/missing.txt"]) == [
        f"{base}/b/1.txt", f"{base}/b/2.txt", f"{base}/b/c/3.txt", f"{base}/a.txt",
        f"{base}/missing.txt"]
    assert textreader_dask.expand_paths(f"{base}/**/*.txt") == [
        f"{base}/a.txt", f"{base}/b/1.txt", f"{base}/b/2.txt", f"{base}/b/c/3.txt"]
    with pytest.raises(FileNotFoundError, match="no files match"):
        textreader_dask.expand_paths(f"{base}/*.pdf")


def test_tasks_pack_files_in_order_and_hold_no_reader(tmp_path):
    sizes = [10_000, 30_000, 30_000, 200_000, 0, 0, 5_000]
    names = []
    for number, size in enumerate(sizes):
        path = tmp_path / f"{number}.txt"
        path.write_bytes(b"x\n" * (size // 2))
        names.append(str(path))
    tasks = textreader_dask.plan_tasks(names, target_bytes=TASK_BYTES)
    packed = [[os.path.basename(p.file.path) for p in t.pieces] for t in tasks]
    # In order; a file bigger than a task alone; tiny files count some bytes each.
    assert packed == [["0.txt", "1.txt"], ["2.txt"], ["3.txt"], ["4.txt", "5.txt", "6.txt"]]
    for task in tasks:
        assert pickle.loads(pickle.dumps(task)) == task
        assert len(pickle.dumps(task)) < 2048
    with pytest.raises(ValueError, match="on_error"):
        textreader_dask.plan_tasks(names, on_error="ignore")


def corpus_for(group_options, samples, directory):
    """The samples of one option group; the group without options adds the awkward cases."""
    files = write_samples(directory / "samples", samples)
    broken = []
    if not group_options:
        nested = directory / "samples" / "nested" / "deeper"
        nested.mkdir(parents=True)
        (nested / "inner.txt").write_text("inside a directory\r\nsecond\n")
        big = directory / "samples" / "bigger-than-a-task.txt"
        big.write_bytes(long_japanese_text(120).encode("utf-8"))
        assert big.stat().st_size > TASK_BYTES
        (directory / "samples" / "dangling.txt").symlink_to(directory / "gone.txt")
        broken = [str(directory / "samples" / "dangling.txt"), str(directory / "missing.txt")]
    return files, broken


@requires_binding
@pytest.mark.parametrize("group", list(sample_groups()), ids=lambda g: "-".join(
    f"{k}={v}" for k, v in g) or "detected")
def test_records_equal_a_straight_read_and_textread(client, group, tmp_path):
    samples = sample_groups()[group]
    options = dict(group)
    files, broken = corpus_for(group, samples, tmp_path)
    inputs = [str(tmp_path / "samples")] + ([str(tmp_path / "missing.txt")] if broken else [])
    with client.as_current():
        records = textreader_dask.read_paragraphs(inputs, target_bytes=TASK_BYTES,
                                                  **options).compute()
    every_file = textreader_dask.expand_paths(inputs)
    assert comparable(records) == comparable(serial_records(every_file, **options))
    failed = {r["file"] for r in records if r["error"] is not None}
    assert failed == set(broken)
    assert all(r["text"] is None for r in records if r["error"] is not None)
    readable = [f for f in every_file if f not in failed]
    assert textread_view(records) == textread_records(readable, samples[0].cli_options())


@requires_binding
def test_dataframe_has_the_records_and_fixed_dtypes(process_client, tmp_path):  # noqa: F811
    files, _ = corpus_for((), sample_groups()[()], tmp_path)
    inputs = str(tmp_path / "samples")
    frame = textreader_dask.read_paragraphs_dataframe(inputs, target_bytes=TASK_BYTES)
    assert dict(frame.dtypes.astype(str)) == textreader_dask.RECORD_DTYPES
    with process_client.as_current():
        computed = frame.compute()
        records = textreader_dask.read_paragraphs(inputs, target_bytes=TASK_BYTES).compute()
    assert list(computed.columns) == list(textreader_dask.RECORD_FIELDS)
    as_records = [{k: (None if v is None or v != v else v) for k, v in row.items()}
                  for row in computed.to_dict("records")]
    assert as_records == records


@requires_binding
def test_dataframe_to_parquet(tmp_path):
    if not any(_importable(name) for name in ("pyarrow", "fastparquet")):
        pytest.skip("Parquet needs pyarrow or fastparquet, which Debian's dask does not bring")
    write_samples(tmp_path / "samples", sample_groups()[()])
    frame = textreader_dask.read_paragraphs_dataframe(str(tmp_path / "samples"))
    frame.to_parquet(tmp_path / "parquet")
    import dask.dataframe
    assert len(dask.dataframe.read_parquet(tmp_path / "parquet")) == len(frame)


def _importable(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


@requires_binding
def test_a_pipe_is_reported_without_being_opened(tmp_path):
    # Opening a FIFO would block its worker for good.
    write_samples(tmp_path, sample_groups()[()][:1])
    os.mkfifo(tmp_path / "pipe.txt")
    with dask.config.set(scheduler="sync"):
        records = textreader_dask.read_paragraphs(str(tmp_path)).compute()
    failed = [r for r in records if r["error"] is not None]
    assert [r["file"] for r in failed] == [str(tmp_path / "pipe.txt")]
    assert failed[0]["error"] == "ReadError: not a regular file"


@requires_binding
def test_a_failure_midway_keeps_the_paragraphs_before_it(tmp_path):
    # 0x81 has no character in windows-1252: strict reading fails at its paragraph.
    (tmp_path / "a-fails.txt").write_bytes(b"abc\r\nde\x81f\nlast\n")
    (tmp_path / "b-fine.txt").write_bytes(b"fine\n")
    with dask.config.set(scheduler="sync"):
        records = textreader_dask.read_paragraphs(str(tmp_path), charset="windows-1252",
                                                  errors="strict").compute()
    assert [(os.path.basename(r["file"]), r["index"], r["offset"], r["text"],
             (r["error"] or "").split(":")[0]) for r in records] == [
        ("a-fails.txt", 0, 0, "abc", ""),
        ("a-fails.txt", 1, 5, None, "DecodeError"),
        ("b-fine.txt", 0, 0, "fine", "")]


@requires_binding
def test_on_error_raise_raises_the_read_error(process_client, tmp_path):  # noqa: F811
    write_samples(tmp_path, sample_groups()[()][:2])
    inputs = [str(tmp_path), str(tmp_path / "missing.txt")]
    bag = textreader_dask.read_paragraphs(inputs, on_error="raise")
    with pytest.raises(textreader.ReadError) as raised:
        process_client.compute(bag).result()
    assert raised.value.filename.endswith("missing.txt")


@requires_binding
@pytest.mark.parametrize("options, error, message", [
    ({"charset": "NOPE"}, textreader.UnsupportedCharsetError, "charset: unknown charset 'NOPE'"),
    ({"charset": "utf-8", "fallback": "NOPE"}, textreader.UnsupportedCharsetError,
     "fallback: unknown charset 'NOPE' for the fallback"),
    ({"colour": "blue"}, TypeError, "colour"),
])
def test_options_are_checked_before_any_task_runs(tmp_path, options, error, message):
    with pytest.raises(error) as raised:
        textreader_dask.read_paragraphs(str(tmp_path), **options)
    assert message in str(raised.value)


@requires_binding
def test_detect_files_equals_detect(process_client, tmp_path):  # noqa: F811
    files = write_samples(tmp_path, sample_groups()[()])
    with process_client.as_current():
        records = textreader_dask.detect_files([*files, str(tmp_path / "missing.txt")],
                                               files_per_task=3).compute()
    assert [r["file"] for r in records] == [*files, str(tmp_path / "missing.txt")]
    for record, name in zip(records, files):
        detection = textreader.detect(name).as_dict()
        assert {k: record[k] for k in detection if k in record} == {
            k: v for k, v in detection.items() if k in textreader_dask.DETECTION_FIELDS}
        assert record["size"] == os.path.getsize(name) and record["error"] is None
    assert records[-1]["error"].startswith("ReadError")


@requires_binding
@pytest.mark.parametrize("suffix, opener", [(".jsonl", open), (".jsonl.gz", gzip.open)])
def test_to_jsonl_writes_each_partition(process_client, tmp_path, suffix, opener):  # noqa: F811
    write_samples(tmp_path / "samples", sample_groups()[()])
    bag = textreader_dask.read_paragraphs(str(tmp_path / "samples"), target_bytes=256)
    with process_client.as_current():
        names = textreader_dask.to_jsonl(bag, str(tmp_path / "out" / f"part-*{suffix}"))
        records = bag.compute()
    assert len(names) == bag.npartitions > 1 and names == sorted(names)
    assert sorted(os.listdir(tmp_path / "out")) == [os.path.basename(n) for n in names]
    read_back = []
    for name in names:
        with opener(name, "rt", encoding="utf-8") as file:
            read_back.extend(json.loads(line) for line in file)
    assert read_back == records


@requires_binding
def test_plugin_loads_the_module_on_every_worker(process_client):  # noqa: F811
    plugin = textreader_dask.TextReaderPlugin(module_path=textreader.module_info().path)
    assert plugin.expected is None
    plugin = textreader_dask.TextReaderPlugin()
    assert plugin.expected == textreader_dask.module_fingerprint()
    process_client.register_worker_plugin(plugin)
    assert textreader_dask.verify_workers(process_client) == plugin.expected
    fingerprints = process_client.run(
        lambda dask_worker: dask_worker.plugins["textreader"].fingerprint)
    assert len(fingerprints) == 2 and all(f == plugin.expected for f in fingerprints.values())


@requires_binding
@pytest.mark.parametrize("plugin, message", [
    (lambda: textreader_dask.TextReaderPlugin(expected={"version": "another build"}),
     "another build"),
    (lambda: textreader_dask.TextReaderPlugin(module_path="/nonexistent/libtextreader.so"),
     "nonexistent"),
])
def test_plugin_fails_fast(plugin, message):
    # A cluster of its own: a worker whose module failed to load is no use to other tests.
    with local_client(1) as client:
        with pytest.raises(ImportError, match=message):
            client.register_worker_plugin(plugin(), name="textreader")


@requires_binding
def test_plugin_refuses_a_module_other_than_the_one_already_loaded(thread_client,  # noqa: F811
                                                                    tmp_path):
    # The threaded worker shares this process, which loaded the module long ago.
    textreader.module_info()
    before = os.environ.get("TEXTREADER_MODULE")
    other = str(tmp_path / "libtextreader.so")
    try:
        with pytest.raises(ImportError, match="has loaded .* already"):
            thread_client.register_worker_plugin(
                textreader_dask.TextReaderPlugin(module_path=other), name="other-module")
    finally:
        thread_client.unregister_worker_plugin("other-module")
    assert os.environ.get("TEXTREADER_MODULE") == before
