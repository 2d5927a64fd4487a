"""Files split at bookmarks read exactly as straight through, in every decoder family."""

import random

import dask
import pytest

import textreader
from conftest import requires_binding
from dask_testing import comparable, local_client, serial_records
from textreader import dask as textreader_dask

# Longer than a chunk of the module (2048 characters), so that chunk limits
# fall inside paragraphs and next to the cuts.
CHUNK_LONG = 2046


def paragraphs(alphabet, count, seed, astral=""):
    """Paragraph texts: short, blank, past a chunk limit with an astral character at it."""
    rng = random.Random(seed)
    texts = []
    for number in range(count):
        kind = number % 6
        if kind == 0:
            texts.append("")
        elif kind == 1 and astral:
            texts.append("".join(rng.choice(alphabet) for _ in range(CHUNK_LONG - number % 3))
                         + astral + "".join(rng.choice(alphabet) for _ in range(20)))
        elif kind == 2:
            texts.append("".join(rng.choice(alphabet) for _ in range(CHUNK_LONG + 300)))
        elif kind == 3:
            words = ("".join(rng.choice(alphabet) for _ in range(9)) for _ in range(4))
            texts.append("\t".join(words))
        else:
            texts.append("".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 90))))
    return texts


def joined(texts, ends=("\r\n", "\n", "\r\n", "\r")):
    """The paragraphs with CR LF, LF and CR ends in turn, and a form feed now and then."""
    parts = []
    for number, text in enumerate(texts):
        parts.append(text + ("\f" if number % 17 == 5 else "") + ends[number % len(ends)])
    return "".join(parts)


LATIN = "abcdefghij klmnopqrstuvwxyzäöüßéèç ,."
KANA_KANJI = "日本語の文章ですカタカナとひらがな漢字読書ｶﾀｶﾅ abc"
HEBREW = "שלום עולם זהו טקסט בעברית "


def ebcdic_document():
    # EBCDIC ends lines with NL (0x15) or LF (0x25); both, in turn.
    data = joined(paragraphs("HELLO EBCDIC world 0123456789", 90, 5), ends=("\n",)).encode("cp037")
    return bytes(b if b != 0x25 or i % 2 else 0x15 for i, b in enumerate(data))


def jis_document():
    # Each line enters and leaves double-byte and half-width katakana mode.
    text = joined(paragraphs(KANA_KANJI, 90, 4), ends=("\r\n", "\n"))
    return text.encode("iso2022_jp_ext")


DOCUMENTS = [
    ("utf8", joined(paragraphs(LATIN + "日本€", 120, 1, astral="\U0001F600")).encode(), {}),
    ("utf16le-no-mark",
     joined(paragraphs(LATIN, 90, 2, astral="\U0001D11E")).encode("utf-16-le"), {}),
    ("utf16be-bom", b"\xfe\xff" + joined(paragraphs(LATIN + "日本", 90, 3,
                                                   astral="\U00020000")).encode("utf-16-be"), {}),
    ("shift-jis", joined(paragraphs(KANA_KANJI, 90, 6)).encode("shift_jis"), {}),
    ("euc-jp", joined(paragraphs(KANA_KANJI, 90, 7)).encode("euc_jp"), {}),
    ("jis-escapes", jis_document(), {}),
    ("ebcdic", ebcdic_document(), {"charset": "IBM037"}),
    ("windows-1252", joined(paragraphs(LATIN + "€", 90, 8)).encode("cp1252"),
     {"charset": "windows-1252"}),
    ("hebrew", joined(paragraphs(HEBREW, 60, 9)).encode("cp1255"), {"charset": "windows-1255"}),
]


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    directory = tmp_path_factory.mktemp("split")
    written = []
    for name, data, options in DOCUMENTS:
        path = directory / f"{name}.txt"
        path.write_bytes(data)
        written.append((str(path), options))
    return written


def split_read(path, every, **options):
    return textreader_dask.read_paragraphs(path, target_bytes=every, split_files_over=1,
                                           **options).compute()


@requires_binding
@pytest.mark.parametrize("every", [1, 3000], ids=["cut-at-every-paragraph", "cut-every-3000-bytes"])
@pytest.mark.parametrize("number", range(len(DOCUMENTS)), ids=[d[0] for d in DOCUMENTS])
def test_split_equals_straight(documents, number, every):
    path, options = documents[number]
    straight = serial_records([path], **options)
    assert len(straight) > 50 and all(r["error"] is None for r in straight)
    with dask.config.set(scheduler="sync"):
        split = split_read(path, every, **options)
        tasks = textreader_dask.plan_tasks(path, target_bytes=every, split_files_over=1, **options)
    assert comparable(split) == comparable(straight)
    pieces = [piece for task in tasks for piece in task.pieces]
    if every == 1:
        assert len(pieces) == len(straight)  # a cut before every paragraph but the first
    else:
        assert 1 < len(pieces) < len(straight)


@requires_binding
def test_no_cut_inside_a_paragraph_longer_than_the_readers_cap(tmp_path):
    # Beyond 16 MiB a paragraph comes in pieces that share its index.
    path = tmp_path / "long-paragraphs.txt"
    path.write_bytes(b"a" * (17 << 20) + b"\nshort\n" + "é".encode() * (9 << 20) + b"\r\nend\n")
    straight = serial_records([str(path)])
    assert sum(r["index"] == 0 for r in straight) == 2
    with dask.config.set(scheduler="sync"):
        assert split_read(str(path), 1) == straight


@requires_binding
def test_index_file_gives_bookmarks_that_resume_the_straight_read(documents):
    path, options = documents[1]
    straight = serial_records([path], **options)
    marks = textreader_dask.index_file(path, every="10KiB", **options)
    assert len(marks) > 3 and all(isinstance(m, textreader.Bookmark) for m in marks)
    for mark in marks:
        with textreader.open(path, **options) as doc:
            doc.seek(mark)
            first = next(doc)
        assert straight[first.index]["offset"] == first.offset
        assert straight[first.index]["text"] == first.text


@requires_binding
def test_a_file_changed_after_indexing_fails_instead_of_mixing_text(tmp_path):
    path = tmp_path / "changing.txt"
    path.write_text("".join(f"line {n}\n" for n in range(400)))
    with dask.config.set(scheduler="sync"):
        tasks = textreader_dask.plan_tasks(str(path), target_bytes=512, split_files_over=1)
        path.write_text("".join(f"LINE {n}\n" for n in range(400)))
        records = [r for task in tasks for r in textreader_dask.read_task(task)]
    assert len(records) == sum(len(task.pieces) for task in tasks)
    assert all(r["error"].startswith("StaleBookmarkError") for r in records)


@pytest.fixture(scope="module")
def three_workers():
    with local_client(3) as client:
        yield client


@requires_binding
def test_one_worker_and_three_workers_give_identical_records(documents, three_workers):
    one_worker = sorted(three_workers.scheduler_info()["workers"])[:1]
    for path, options in documents:
        with three_workers.as_current():
            bag = textreader_dask.read_paragraphs(path, target_bytes=4096, split_files_over=1,
                                                  **options)
        on_three = three_workers.compute(bag).result()
        on_one = three_workers.compute(bag, workers=one_worker, allow_other_workers=False).result()
        assert on_three == on_one
        assert comparable(on_three) == comparable(serial_records([path], **options))
