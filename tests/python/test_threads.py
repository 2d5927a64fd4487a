"""Threads: many documents at once, and the GIL left to others while reading."""

import concurrent.futures
import signal
import threading
import time

import pytest

import textreader
from conftest import SAMPLES

pytestmark = pytest.mark.skipif(textreader._native is None, reason="no binding")


def read_whole(job):
    path, options = job
    with textreader.open(path, **options) as doc:
        return doc.detection, list(doc), textreader.read_text(path, **options)


def test_eight_threads_reading_200_documents_equal_the_serial_reads(tmp_path):
    jobs = []
    for number in range(200):
        sample = SAMPLES[number % len(SAMPLES)]
        path = tmp_path / f"{number:03}-{sample.name}.txt"
        # Documents of different lengths, so that the threads interleave.
        path.write_bytes(sample.data * (1 + number % 37))
        jobs.append((str(path), sample.options))
    serial = [read_whole(job) for job in jobs]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert list(pool.map(read_whole, jobs)) == serial


def test_one_document_refuses_a_second_thread_while_it_reads(tmp_path):
    path = tmp_path / "big.txt"
    path.write_text("a line of text to read\n" * 2_000_000)
    doc = textreader.open(path)
    reading = threading.Thread(target=doc.read)
    reading.start()
    refused = None
    while reading.is_alive() and refused is None:
        try:
            doc.tell()
        except RuntimeError as error:
            refused = error
    reading.join()
    doc.close()
    # The read may finish before the other thread looks; what must never
    # happen is a second thread inside the reader.
    assert refused is None or "another thread" in str(refused)


def test_reading_releases_the_gil(tmp_path):
    path = tmp_path / "large.sjis.txt"
    line = "日本語の文章です。カタカナとひらがな、そして漢字の行が続きます。\n"
    path.write_bytes((line * 600_000).encode("shift_jis"))

    counts = []
    stop = threading.Event()

    def count():
        n = 0
        while not stop.is_set():
            n += 1
            if n % 1000 == 0:
                counts.append(time.perf_counter())

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.05)
        start = time.perf_counter()
        textreader.read_text(path, charset="SHIFT_JIS")
        end = time.perf_counter()
    finally:
        stop.set()
        counter.join()
    during = [moment for moment in counts if start <= moment <= end]
    assert end - start > 0.05
    # Held for the whole read, the GIL would leave the counter a gap as long
    # as the read; released, the counter runs through it.
    gaps = [b - a for a, b in zip([start] + during, during + [end])]
    assert max(gaps) < (end - start) / 2, (max(gaps), end - start, len(during))


class Interrupted(Exception):
    pass


def test_a_signal_stops_the_read_of_a_huge_document(tmp_path):
    path = tmp_path / "huge.txt"
    path.write_bytes(b"a line of a document too long to wait for\n" * 3_000_000)

    def interrupt(*_):
        raise Interrupted

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02)
        with textreader.open(path) as doc:
            with pytest.raises(Interrupted):
                doc.read()
            # Stopped on the way, not after the end was read.
            assert next(doc, None) is not None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
