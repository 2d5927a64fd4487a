"""python3 -m textreader.corpus, end to end: local clusters and a real scheduler with workers."""

import gzip
import json
import os
import subprocess
import sys

import pytest

import textreader
from conftest import SAMPLES, requires_binding
from dask_testing import RealCluster, long_japanese_text

RUN_SECONDS = 240


def corpus_command(*arguments, timeout=RUN_SECONDS):
    return subprocess.run([sys.executable, "-m", "textreader.corpus", *arguments],
                          capture_output=True, text=True, timeout=timeout, check=False)


def read_partitions(directory):
    """Every record of a run's output, in partition order."""
    records = []
    for name in sorted(os.listdir(directory)):
        if name.startswith("part-"):
            opener = gzip.open if name.endswith(".gz") else open
            with opener(os.path.join(directory, name), "rt", encoding="utf-8") as file:
                records.extend(json.loads(line) for line in file)
    return records


def summary_of(directory):
    with open(os.path.join(directory, "summary.json"), encoding="utf-8") as file:
        return json.load(file)


def generate_corpus(directory, files):
    """Files of every detected sample family, varied, in nested folders; and one big file."""
    detected = [s for s in SAMPLES if not s.options and s.data]
    for number in range(files):
        sample = detected[number % len(detected)]
        folder = directory / f"{number // 500:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        # Varied sizes: the sample repeated 1 to 8 times.
        (folder / f"{number:05d}-{sample.name}.txt").write_bytes(sample.data * (1 + number % 8))
    (directory / "big.txt").write_bytes(long_japanese_text(200).encode("utf-8"))
    return directory


@pytest.mark.parametrize("arguments, message", [
    ([], "required"),
    (["--output", "{out}"], "PATH"),
    (["--output", "{out}", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1", "x"],
     "not allowed with"),
    (["--output", "{out}", "--split-over", "12 parsecs", "x"], "cannot read"),
    (["--output", "{out}", "--workers", "0", "x"], "at least 1"),
    (["--output", "{out}", "--type", "IBM037", "x"], "not a file type identifier"),
    (["--output", "{earlier}", "x"], "--overwrite"),
])
def test_usage_errors_exit_2(tmp_path, arguments, message):
    earlier = tmp_path / "earlier"
    earlier.mkdir()
    (earlier / "part-00000.jsonl").write_text("")
    arguments = [a.format(out=tmp_path / "out", earlier=earlier) for a in arguments]
    result = corpus_command(*arguments, timeout=60)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    assert (earlier / "part-00000.jsonl").exists()


def test_help_describes_the_command():
    result = corpus_command("--help", timeout=60)
    assert result.returncode == 0
    for word in ("--scheduler", "--workers", "--split-over", "--output", "Exit status"):
        assert word in result.stdout


@requires_binding
def test_local_run_writes_partitions_summary_and_failures(tmp_path):
    corpus = generate_corpus(tmp_path / "corpus", 40)
    (corpus / "00" / "dangling.txt").symlink_to(tmp_path / "gone")
    out = tmp_path / "out"
    result = corpus_command("--workers", "2", "--target-bytes", "4KiB", "--split-over", "64KiB",
                            "--gzip", "--progress", "--output", str(out), str(corpus),
                            str(tmp_path / "missing.txt"))
    assert result.returncode == 1, result.stderr
    assert "tasks," in result.stderr  # the progress bar
    for name in ("dangling.txt", "missing.txt"):
        assert f"{name}: no such file\n" in result.stderr
    records = read_partitions(out)
    summary = summary_of(out)
    assert summary["files"] == 43 and summary["failures"] == 2 and summary["complete"]
    assert summary["paragraphs"] == sum(r["error"] is None for r in records)
    assert summary["bytes"] == sum(p.stat().st_size for p in corpus.rglob("*.txt") if p.exists())
    assert summary["partitions"] == len([n for n in os.listdir(out) if n.startswith("part-")]) > 10
    assert f"paragraphs {summary['paragraphs']}" in result.stdout
    # The big file was split, and its pieces still give its paragraphs in order.
    big = [r["index"] for r in records if r["file"].endswith("big.txt")]
    assert big == list(range(len(big))) and len(big) == 200


@requires_binding
def test_real_scheduler_and_workers_equal_the_local_run(tmp_path):
    corpus = str(generate_corpus(tmp_path / "corpus", 3000))
    options = ["--target-bytes", "256KiB", "--split-over", "64KiB", corpus]
    cluster = RealCluster(tmp_path / "cluster", workers=2)
    (tmp_path / "cluster").mkdir()
    try:
        cluster.start()
        remote = corpus_command("--scheduler", cluster.address,
                                "--output", str(tmp_path / "remote"), *options)
    finally:
        cluster.stop()
    assert remote.returncode == 0, remote.stderr + cluster.log_text()
    local = corpus_command("--workers", "2", "--output", str(tmp_path / "local"), *options)
    assert local.returncode == 0, local.stderr
    remote_summary, local_summary = summary_of(tmp_path / "remote"), summary_of(tmp_path / "local")
    assert remote_summary["workers"] == 2 and remote_summary["files"] == 3001
    for field in ("files", "bytes", "paragraphs", "failures", "partitions"):
        assert remote_summary[field] == local_summary[field], field
    assert read_partitions(tmp_path / "remote") == read_partitions(tmp_path / "local")
    assert sorted(os.listdir(tmp_path / "remote")) == sorted(os.listdir(tmp_path / "local"))


def test_dashboard_needs_bokeh(tmp_path):
    try:
        import bokeh  # noqa: F401
    except ImportError:
        result = corpus_command("--workers", "1", "--dashboard", "127.0.0.1:0",
                                "--output", str(tmp_path / "out"), str(tmp_path), timeout=60)
        assert result.returncode == 2 and "bokeh" in result.stderr
        pytest.skip("the dashboard needs bokeh, which is not installed: checked that it is refused")
    if textreader._native is None:
        pytest.skip(f"no binding: {textreader._native_error}")
    result = corpus_command("--workers", "1", "--dashboard", "127.0.0.1:0",
                            "--output", str(tmp_path / "out"), str(tmp_path))
    assert result.returncode == 0, result.stderr
