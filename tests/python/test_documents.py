"""Documents of every decoder family: the package gives what textread gives."""

import io
import json
import os

import pytest

import textreader
from conftest import (SAMPLES, TEXTREAD, requires_binding, requires_textread, run_textread,
                      sample_path, textread_jsonl)

pytestmark = requires_binding
IDS = [sample.name for sample in SAMPLES]


@requires_textread
@pytest.mark.parametrize("sample", SAMPLES, ids=IDS)
def test_read_text_is_textread_output(sample_dir, sample):
    path = sample_path(sample_dir, sample)
    expected = run_textread(*sample.cli_options(), path)
    assert textreader.read_text(path, **sample.options).encode() == expected


@pytest.mark.parametrize("sample", SAMPLES, ids=IDS)
def test_detection(sample_dir, sample):
    detection = textreader.detect(sample_path(sample_dir, sample), **sample.options)
    assert (detection.encoding, detection.decided_by, detection.byte_order, detection.rtl) == (
        sample.encoding, sample.decided_by, sample.byte_order, sample.rtl)
    assert detection.as_dict()["decided_by"] == sample.decided_by
    assert json.loads(json.dumps(detection.as_dict())) == detection.as_dict()
    if TEXTREAD:
        cli, = [json.loads(line) for line in run_textread(
            "--detect", "--json", *sample.cli_options(),
            sample_path(sample_dir, sample)).splitlines()]
        assert detection.encoding == cli["encoding"]
        assert detection.file_type == cli["fileType"]
        assert detection.charset_id == int(cli["documentCharset"], 16)
        assert detection.rtl == cli["rightToLeft"]


@requires_textread
@pytest.mark.parametrize("sample", SAMPLES, ids=IDS)
def test_paragraphs_are_textread_jsonl(sample_dir, sample):
    path = sample_path(sample_dir, sample)
    with textreader.open(path, **sample.options) as doc:
        paragraphs = list(doc)
    records = textread_jsonl(*sample.cli_options(), path)
    assert [(p.offset, p.text, p.rtl) for p in paragraphs] == [
        (r["offset"], r["text"], r["rtl"]) for r in records]
    assert [p.index for p in paragraphs] == list(range(len(paragraphs)))
    # Each paragraph ends where the next begins; the last at the end.
    ends = [p.end_offset for p in paragraphs]
    assert ends == [p.offset for p in paragraphs[1:]] + [len(sample.data)]
    assert not any(p.continued for p in paragraphs)
    assert all(p.replaced == 0 for p in paragraphs)


class UnseekableStream(io.RawIOBase):
    """A binary stream that cannot seek and has no descriptor, as a socket
    or a decompressor can be."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        chunk = self._data.read(min(len(buffer), 1000))
        buffer[:len(chunk)] = chunk
        return len(chunk)


def other_sources(path, data):
    """Every kind of source over the same bytes, by name."""
    yield "bytes", data
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(data)
    yield "pathlib", __import__("pathlib").Path(path)
    with open(path, "rb") as file:
        yield "file", file
    with open(path, "rb", buffering=0) as file:
        yield "raw file", file
    yield "BytesIO", io.BytesIO(data)
    yield "unseekable", io.BufferedReader(UnseekableStream(data))
    read_end, write_end = os.pipe()
    with open(read_end, "rb") as pipe:
        os.write(write_end, data)
        os.close(write_end)
        yield "pipe", pipe


@pytest.mark.parametrize("sample", SAMPLES, ids=IDS)
def test_every_source_equals_the_path(sample_dir, sample):
    path = sample_path(sample_dir, sample)
    with textreader.open(path, **sample.options) as doc:
        expected = (doc.detection, list(doc))
    for kind, source in other_sources(path, sample.data):
        with textreader.open(source, **sample.options) as doc:
            assert (doc.detection, list(doc)) == expected, kind


def test_stream_beyond_the_memory_spool_equals_the_path(tmp_path):
    data = "".join(f"line {i} of a stream too long to keep in memory\n"
                   for i in range(250_000)).encode()
    assert len(data) > 8 << 20
    path = tmp_path / "long.txt"
    path.write_bytes(data)
    assert (textreader.read_text(io.BufferedReader(UnseekableStream(data)))
            == textreader.read_text(path))


@requires_textread
@pytest.mark.parametrize("line, encoding", [
    ("Zürich, café, naïve: a line of Latin-1 text\n", "windows-1252"),
    ("日本語の文章、カタカナとひらがな。\n", "shift_jis"),
], ids=["one byte a character", "two bytes a character"])
def test_text_of_large_pages_is_textread_output(tmp_path, line, encoding):
    # Beyond 32 MiB of code units the str is given large pages before the
    # copy into it.
    path = tmp_path / "large.txt"
    path.write_bytes((line * (40_000_000 // len(line) // (1 if encoding == "windows-1252" else 2)
                              + 1)).encode(encoding))
    expected = run_textread("--charset", encoding, str(path))
    assert textreader.read_text(path, charset=encoding).encode() == expected


def test_empty_document():
    with textreader.open(b"") as doc:
        assert doc.detection.decided_by == "empty"
        assert list(doc) == []
        assert doc.read() == ""
    assert textreader.read_text(b"") == ""


@requires_textread
def test_paragraph_longer_than_module_chunks_is_whole(tmp_path):
    line = "".join(f"word{i} " for i in range(30_000))
    path = tmp_path / "long-line.txt"
    path.write_text(f"{line}\nshort\n")
    with textreader.open(path) as doc:
        paragraphs = list(doc)
    assert [p.text for p in paragraphs] == [line, "short"]
    assert textreader.read_text(path).encode() == run_textread(str(path))


def test_read_goes_on_after_iteration(sample_dir):
    path = sample_path(sample_dir, SAMPLES[0])
    whole = textreader.read_text(path)
    with textreader.open(path) as doc:
        first = next(doc)
        assert doc.read() == whole[len(first.text) + 1:]
        assert list(doc) == []


def test_replaced_codes_are_counted_and_strict_raises_at_their_paragraph(tmp_path):
    # 0x81 has no character in windows-1252.
    data = b"abc\r\nde\x81f\nlast\n"
    path = tmp_path / "undefined.txt"
    path.write_bytes(data)
    with textreader.open(path, charset="windows-1252") as doc:
        paragraphs = list(doc)
    assert [(p.text, p.replaced) for p in paragraphs] == [
        ("abc", 0), ("de\ufffdf", 1), ("last", 0)]

    with textreader.open(path, charset="windows-1252", errors="strict") as doc:
        assert next(doc).text == "abc"
        with pytest.raises(textreader.DecodeError) as raised:
            next(doc)
    assert raised.value.offset == data.index(b"\x81")
    assert raised.value.paragraph_offset == data.index(b"de")
    assert raised.value.filename == str(path)
    assert str(path) in str(raised.value)
    with pytest.raises(textreader.DecodeError) as raised:
        textreader.read_text(data, charset="windows-1252", errors="strict")
    assert raised.value.offset == data.index(b"\x81")


@pytest.mark.parametrize("line", [
    "plain ASCII words\n",
    "Latin-1 only: café, naïve, Zürich\n",
    "the BMP: 日本語の文章、Ελληνικά, עברית\n",
    "beyond it: \U0001F600 and \U00010348 among ASCII\n",
], ids=["ascii", "latin-1", "bmp", "astral"])
def test_long_text_of_every_width_is_decoded_exactly(line):
    # read_text settles the text into the narrowest code units that hold
    # it; a str of a wider kind than its text needs would compare unequal.
    for repeat in (1, 2_000_000 // len(line.encode())):
        data = (line * repeat).encode()
        assert textreader.read_text(data, charset="UTF-8") == data.decode()


@pytest.mark.parametrize("data, charset", [
    (b"", "UTF-8"),
    (b"no line end", "UTF-8"),
    (b"bad \xff and \xc3 bytes\n\xe6\x97", "UTF-8"),
    ("nul \0 and mark \ufeff inside\n".encode(), "UTF-8"),
    ("\ufeffmark first\n".encode("utf-16-le"), "UTF-16LE"),
    ("lone ".encode("utf-16-le") + b"\x00\xd8" + " half\n".encode("utf-16-le"), "UTF-16LE"),
    ("ÿ only Latin-1\r\n".encode("cp1252"), "windows-1252"),
    ("€ beyond it\n".encode("cp1252"), "windows-1252"),
    ("\U00020B9F in GB 18030\n".encode("gb18030"), "GB18030"),
    (("café\n" * 3000 + "日本\n").encode(), "UTF-8"),
    (("日本\n" * 3000 + "\U0001F600\n").encode(), "UTF-8"),
    (("ascii\n" * 3000 + "\U0001F600 x\n" + "日本\n").encode(), "UTF-8"),
], ids=["empty", "unterminated", "replaced", "nul-and-mark", "utf16-mark", "lone-surrogate",
        "latin-1", "bmp", "astral", "latin-1-then-bmp", "bmp-then-astral", "ascii-then-astral"])
def test_read_text_is_the_text_of_its_paragraphs(data, charset):
    # read_text takes the text as UTF-16 and makes one str of it; the
    # paragraphs come as UTF-8, a str each.
    with textreader.open(data, charset=charset) as doc:
        paragraphs = list(doc)
    expected = "".join(p.text + ("" if p.continued else "\n") for p in paragraphs)
    text = textreader.read_text(data, charset=charset)
    assert text == expected
    # Encoding reads the str's ASCII flag too, which equality does not.
    assert text.encode() == expected.encode()
    with textreader.open(data, charset=charset) as doc:
        assert doc.read() == expected


def test_read_text_after_a_longer_one_has_only_its_own_text():
    # The memory of one read_text is used again by the next on the thread.
    long = ("日本語の長い文章\n" * 100_000).encode()
    assert textreader.read_text(long, charset="UTF-8") == long.decode()
    assert textreader.read_text(b"short\n", charset="UTF-8") == "short\n"
    assert textreader.read_text(long, charset="UTF-8") == long.decode()
    # Text beyond the BMP moves to memory of its own, and that is kept in
    # turn; reading it again and again takes no more each time.
    astral = "\U0001F600 beyond the BMP\n".encode()
    for _ in range(64):
        assert textreader.read_text(astral, charset="UTF-8") == astral.decode()
