#!/usr/bin/python3
"""Corpus reading on Dask: read_paragraphs on local clusters of 1, 2 and 4 worker
processes beside `textread -j N` over the same files, and one huge UTF-16 file
split at bookmarks against its straight read.

    PYTHONPATH=build/python bench/dask_bench.py --dir /var/tmp/corpus \\
        --textread build/bin/textread [--total 2GB] [--huge 4GB]

The corpus is generated once into --dir (2,000 files in mixed encodings, 1 KB
to 50 MB, --total bytes in all) and reused while its parameters stay the
same. Each figure is the best of --repeat runs; the table is printed as
Markdown.
"""

import argparse
import json
import math
import os
import random
import subprocess
import sys
import time
import uuid

import distributed

import textreader
from textreader import dask as textreader_dask

FAMILIES = [
    # name, Python codec, text alphabet, byte-order mark
    ("utf8-latin", "utf-8", "abcdefghijklmnopqrstuvwxyz äöüéèß", b""),
    ("utf8-japanese", "utf-8", "日本語の文章ですカタカナとひらがな漢字読書、。", b""),
    ("utf16le", "utf-16-le", "abcdefghijklmnopqrstuvwxyz éèàç", b""),
    ("utf16be-bom", "utf-16-be", "abcdefghijklmnopqrstuvwxyz 日本語", b"\xfe\xff"),
    ("windows-1252", "cp1252", "abcdefghijklmnopqrstuvwxyz éèàç€", b""),
    ("shift-jis", "shift_jis", "日本語の文章ですカタカナとひらがな漢字読書、。", b""),
    ("euc-jp", "euc_jp", "日本語の文章ですカタカナとひらがな漢字読書、。", b""),
    ("jis-escapes", "iso2022_jp", "日本語の文章です abc カタカナ", b""),
]
BLOCK_CHARACTERS = 1 << 19
MIN_FILE, MAX_FILE = 1000, 50_000_000


def text_block(alphabet, seed):
    """Lines of 20 to 200 random characters with LF or CR LF ends."""
    rng = random.Random(seed)
    lines, count = [], 0
    while count < BLOCK_CHARACTERS:
        line = "".join(rng.choice(alphabet) for _ in range(rng.randrange(20, 200)))
        lines.append(line + ("\r\n" if rng.random() < 0.3 else "\n"))
        count += len(lines[-1])
    return "".join(lines)


def encoded_block(family, seed):
    name, codec, alphabet, _ = family
    return text_block(alphabet, seed).encode(codec)


def line_end(codec):
    return "\n".encode(codec)


def document(family, block, size):
    """At most size bytes of the family's text, cut after a line end."""
    _, codec, _, mark = family
    data = mark + block * (size // len(block) + 1)
    end = line_end(codec)
    cut = data.rfind(end, 0, max(size, len(mark) + len(end)))
    return data[:cut + len(end)] if cut > 0 else data[:size]


def file_sizes(count, total, seed):
    """count sizes from MIN_FILE to MAX_FILE, small ones commoner, summing to about total."""
    rng = random.Random(seed)
    largest = min(MAX_FILE, max(total // 10, MIN_FILE * 2))
    draws = [rng.random() for _ in range(count)]

    def sizes_for(skew):
        return [int(MIN_FILE * (largest / MIN_FILE) ** (u ** skew)) for u in draws]

    low, high = 0.05, 50.0  # a larger skew gives smaller files
    for _ in range(60):
        middle = math.sqrt(low * high)
        if sum(sizes_for(middle)) > total:
            low = middle
        else:
            high = middle
    return sizes_for(high)


def generate_corpus(directory, count, total, seed=1):
    manifest_path = os.path.join(directory, "manifest.json")
    wanted = {"count": count, "total": total, "seed": seed, "families": [f[0] for f in FAMILIES]}
    if os.path.exists(manifest_path):
        with open(manifest_path) as file:
            manifest = json.load(file)
        if manifest["parameters"] == wanted:
            return manifest["files"]
    os.makedirs(directory, exist_ok=True)
    blocks = [encoded_block(family, seed + n) for n, family in enumerate(FAMILIES)]
    files = []
    for number, size in enumerate(file_sizes(count, total, seed)):
        family = FAMILIES[number % len(FAMILIES)]
        path = os.path.join(directory, f"{number // 100:02d}", f"{number:05d}-{family[0]}.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(document(family, blocks[number % len(FAMILIES)], size))
        files.append(path)
    with open(manifest_path, "w") as file:
        json.dump({"parameters": wanted, "files": files}, file)
    return files


def generate_huge(path, size):
    """A UTF-16LE file with a byte-order mark, of about size bytes."""
    if os.path.exists(path) and abs(os.path.getsize(path) - size) < (8 << 20):
        return
    block = encoded_block(FAMILIES[2], 99)
    with open(path, "wb") as file:
        file.write(b"\xff\xfe")
        written = 2
        while written + len(block) <= size:
            file.write(block)
            written += len(block)


def partition_stats(records):
    paragraphs = characters = failures = 0
    for record in records:
        if record["error"] is None:
            paragraphs += 1
            characters += len(record["text"])
        else:
            failures += 1
    return [(paragraphs, characters, failures)]


def totals(tasks):
    """Paragraphs, characters and failures of the tasks, read on the current cluster.

    Each run gets keys of its own, so that no run is served results that
    the scheduler still holds from the one before.
    """
    bag = textreader_dask.bag_of_tasks(textreader_dask.read_task, tasks,
                                       f"bench-{uuid.uuid4().hex}")
    found = bag.map_partitions(partition_stats).compute()
    return tuple(sum(column) for column in zip(*found))


def straight_read(path):
    paragraphs = characters = 0
    with textreader.open(path) as doc:
        for paragraph in doc:
            paragraphs += 1
            characters += len(paragraph.text)
    return paragraphs, characters, 0


def piece_read(piece):
    """straight_read of one piece of a split file: from its bookmark to the next cut."""
    paragraphs = characters = 0
    stop = math.inf if piece.stop_index is None else piece.stop_index
    with textreader.open(piece.file.location) as doc:
        doc.seek(textreader.Bookmark.from_bytes(piece.start))
        for paragraph in doc:
            if paragraph.index >= stop:
                break
            paragraphs += 1
            characters += len(paragraph.text)
    return paragraphs, characters, 0


def pieces_read(client, tasks):
    found = client.gather(client.map(piece_read, [p for t in tasks for p in t.pieces], pure=False))
    return tuple(sum(column) for column in zip(*found))


def best_of(repeat, run):
    """(best seconds, result of that run): the result must be the same every time."""
    best, result = math.inf, None
    for _ in range(repeat):
        started = time.perf_counter()
        found = run()
        best = min(best, time.perf_counter() - started)
        assert result is None or found == result, (found, result)
        result = found
    return best, result


def run_textread(program, jobs, files):
    subprocess.run([program, "-j", str(jobs), "-o", "/dev/null", *files], check=True,
                   stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", required=True, help="where the generated corpus is kept")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--total", default="2GB", help="bytes of the corpus in all")
    parser.add_argument("--huge", default="4GB", help="size of the UTF-16 file to split; 0: none")
    parser.add_argument("--workers", default="1,2,4",
                        help="worker process counts; the huge file is read on the largest")
    parser.add_argument("--huge-only", action="store_true", help="leave out the corpus runs")
    parser.add_argument("--target-bytes", default="32MiB", help="bytes per task")
    parser.add_argument("--split-piece", default="256MiB",
                        help="most bytes per piece of the huge file (fewer for a small one, so "
                             "that every worker gets two pieces)")
    parser.add_argument("--textread", help="the textread program to compare with")
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()

    total = textreader_dask.parse_size(args.total)
    files = generate_corpus(os.path.join(args.dir, "corpus"), args.files, total)
    corpus_bytes = sum(os.path.getsize(f) for f in files)
    cores = len(os.sched_getaffinity(0))
    counts = [int(n) for n in args.workers.split(",") if n]
    print(f"corpus: {len(files)} files, {corpus_bytes / 1e6:.0f} MB; {cores} cores available; "
          f"load average {os.getloadavg()[0]:.1f} at the start", flush=True)

    rows = []
    base_rate = None
    for workers in [] if args.huge_only else counts:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            client.register_worker_plugin(textreader_dask.TextReaderPlugin())
            tasks = textreader_dask.plan_tasks(files, target_bytes=args.target_bytes)
            seconds, result = best_of(args.repeat, lambda: totals(tasks))
        rate = corpus_bytes / seconds / 1e6
        if base_rate is None:
            base_rate = rate  # the first count is the base
        efficiency = rate / base_rate / (workers / counts[0])
        line = {"what": f"read_paragraphs, {workers} worker{'s' * (workers > 1)}",
                "seconds": seconds, "rate": rate, "efficiency": efficiency, "result": result}
        if args.textread:
            tr_seconds, _ = best_of(args.repeat,
                                    lambda: run_textread(args.textread, workers, files))
            line["textread"] = corpus_bytes / tr_seconds / 1e6
        rows.append(line)
        print(json.dumps(line), flush=True)

    huge_rows = []
    huge = textreader_dask.parse_size(args.huge) if args.huge not in ("0", "") else 0
    if huge:
        path = os.path.join(args.dir, "huge-utf16le.txt")
        generate_huge(path, huge)
        size = os.path.getsize(path)
        workers = max(counts)
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            client.register_worker_plugin(textreader_dask.TextReaderPlugin())
            straight_seconds, straight = best_of(
                1, lambda: client.submit(straight_read, path, pure=False).result())
            started = time.perf_counter()
            piece = min(textreader_dask.parse_size(args.split_piece), size // (2 * workers))
            tasks = textreader_dask.plan_tasks(path, target_bytes=piece, split_files_over=piece)
            index_seconds = time.perf_counter() - started
            split_seconds, split = best_of(args.repeat, lambda: pieces_read(client, tasks))
            records_seconds, records = best_of(args.repeat, lambda: totals(tasks))
        assert split == straight == records, (split, straight, records)
        huge_rows = [
            ("straight read (iterating a Document), one worker", straight_seconds),
            ("index_file: one pass, one worker", index_seconds),
            (f"split read of {len(tasks)} pieces (iterating), {workers} workers", split_seconds),
            ("index + split read", index_seconds + split_seconds),
            (f"read_paragraphs of the {len(tasks)} pieces (records), {workers} workers",
             records_seconds),
        ]
        if args.textread:
            tr_seconds, _ = best_of(1, lambda: run_textread(args.textread, 1, [path]))
            huge_rows.append(("textread", tr_seconds))
        for what, seconds in huge_rows:
            print(json.dumps({"what": what, "seconds": seconds, "rate": size / seconds / 1e6}),
                  flush=True)

    print(f"\nload average {os.getloadavg()[0]:.1f} at the end\n")
    if rows:
        print("| Run | Seconds | MB/s | Efficiency per worker | textread -j N, MB/s |")
        print("|---|---:|---:|---:|---:|")
    for row in rows:
        textread_rate = f"{row['textread']:.0f}" if "textread" in row else "-"
        print(f"| {row['what']} | {row['seconds']:.2f} | {row['rate']:.0f} | "
              f"{row['efficiency']:.2f} | {textread_rate} |")
    if huge_rows:
        print(f"\n| {size / 1e9:.1f} GB UTF-16 file | Seconds | MB/s |")
        print("|---|---:|---:|")
        for what, seconds in huge_rows:
            print(f"| {what} | {seconds:.2f} | {size / seconds / 1e6:.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
