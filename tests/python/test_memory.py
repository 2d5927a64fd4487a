"""Nothing is kept behind: opening and closing documents leaves memory as it was."""

import io
import os

import pytest

import textreader
from conftest import SANITIZED, SAMPLES, sample_path

pytestmark = [
    pytest.mark.skipif(textreader._native is None, reason="no binding"),
    pytest.mark.skipif(SANITIZED, reason="AddressSanitizer keeps freed memory in quarantine"),
]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_ten_thousand_open_close_cycles_keep_memory_flat(sample_dir):
    sources = []
    for sample in SAMPLES:
        sources.append((sample_path(sample_dir, sample), sample.options))
        sources.append((sample.data, sample.options))

    def cycle(count):
        for number in range(count):
            source, options = sources[number % len(sources)]
            with textreader.open(source, **options) as doc:
                mark = doc.tell()
                next(doc, None)
                doc.seek(mark)
                doc.read()
            textreader.read_text(io.BytesIO(b"a\nb\n"))

    cycle(1000)
    before = resident_bytes()
    cycle(10_000)
    grown = resident_bytes() - before
    assert grown < 2 << 20, f"resident memory grew by {grown} bytes over 10,000 documents"
