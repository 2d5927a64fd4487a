"""Bookmarks: values that travel, and positions that resume exactly."""

import multiprocessing
import pickle

import pytest

import textreader
from conftest import SAMPLES, requires_binding, sample_path

IDS = [sample.name for sample in SAMPLES]


def a_bookmark():
    size = textreader._native.BOOKMARK_SIZE if textreader._native else 64
    return textreader.Bookmark.from_bytes(bytes(range(size)))


def test_bookmark_is_an_immutable_hashable_value():
    mark = a_bookmark()
    same = textreader.Bookmark.from_bytes(bytes(mark))
    assert mark == same and hash(mark) == hash(same) and len({mark, same}) == 1
    assert pickle.loads(pickle.dumps(mark)) == mark
    assert mark != textreader.Bookmark.from_bytes(bytes(mark)[::-1])
    with pytest.raises(AttributeError):
        mark._data = b"x"
    with pytest.raises(ValueError):
        textreader.Bookmark.from_bytes(b"")


@requires_binding
def test_bookmark_of_another_size_is_refused():
    with pytest.raises(ValueError, match="bookmark"):
        textreader.Bookmark.from_bytes(bytes(textreader._native.BOOKMARK_SIZE + 1))


def paragraphs_with_marks(path, options):
    """Every paragraph with the bookmark tell() gave just before it."""
    result = []
    with textreader.open(path, **options) as doc:
        while True:
            mark = doc.tell()
            paragraph = next(doc, None)
            if paragraph is None:
                return result, mark
            result.append((mark, paragraph))


@requires_binding
@pytest.mark.parametrize("sample", SAMPLES, ids=IDS)
def test_seek_to_every_paragraph_resumes_the_straight_read(sample_dir, sample):
    path = sample_path(sample_dir, sample)
    marked, end = paragraphs_with_marks(path, sample.options)
    straight = [paragraph for _, paragraph in marked]
    with textreader.open(path, **sample.options) as doc:
        for cut, (mark, _) in enumerate(marked):
            doc.seek(mark)
            assert doc.tell() == mark
            assert list(doc) == straight[cut:]
        doc.seek(end)
        assert list(doc) == []
    # A fresh reader of the same document resumes from another's bookmark.
    for cut, (mark, _) in enumerate(marked):
        with textreader.open(path, **sample.options) as doc:
            doc.seek(mark)
            assert list(doc) == straight[cut:]


@requires_binding
def test_tell_is_the_next_paragraph_whatever_was_fetched(tmp_path):
    # Enough paragraphs that the binding fetches them in several batches.
    path = tmp_path / "many.txt"
    path.write_text("".join(f"paragraph {i}\n" for i in range(5000)))
    marked, _ = paragraphs_with_marks(path, {})
    with textreader.open(path) as doc:
        for index in (0, 1, 2, 999, 1000, 2500, 4999):
            doc.seek(marked[index][0])
            assert next(doc) == marked[index][1]
    # Asked for now and then, in batches with and without a bookmark each.
    asked = {0, 1, 255, 256, 257, 600, 1300, 1301, 1302, 3000, 4999}
    with textreader.open(path) as doc:
        told = {}
        for index in range(5000):
            if index in asked:
                told[index] = doc.tell()
            assert next(doc).index == index
    assert told == {index: marked[index][0] for index in asked}
    # Asked for once, deep into the reading.
    for skip in (1, 300, 4999):
        with textreader.open(path) as doc:
            for _ in range(skip):
                next(doc)
            mark = doc.tell()
            assert mark == marked[skip][0]
            assert [p.index for p in doc] == list(range(skip, 5000))


def tail_from(path, options, mark_bytes):
    with textreader.open(path, **options) as doc:
        doc.seek(pickle.loads(mark_bytes))
        return [tuple(paragraph) for paragraph in doc]


@requires_binding
@pytest.mark.parametrize("start", ["spawn", "fork"])
@pytest.mark.parametrize("sample", SAMPLES, ids=IDS)
def test_bookmark_pickled_to_a_child_process_resumes_there(sample_dir, sample, start):
    path = sample_path(sample_dir, sample)
    marked, _ = paragraphs_with_marks(path, sample.options)
    cut = len(marked) // 2
    expected = [tuple(paragraph) for _, paragraph in marked[cut:]]
    # spawn: a fresh interpreter, nothing of this process reaches it; fork:
    # the child inherits the loaded library (Linux's default for Pool).
    with multiprocessing.get_context(start).Pool(1) as pool:
        tail = pool.apply(tail_from, (path, sample.options, pickle.dumps(marked[cut][0])))
    assert tail == expected


@requires_binding
@pytest.mark.parametrize("sample", SAMPLES, ids=IDS)
def test_bookmark_of_a_file_resumes_over_the_same_bytes_in_memory(sample_dir, sample):
    marked, _ = paragraphs_with_marks(sample_path(sample_dir, sample), sample.options)
    cut = len(marked) // 2
    with textreader.open(sample.data, **sample.options) as doc:
        doc.seek(marked[cut][0])
        assert list(doc) == [paragraph for _, paragraph in marked[cut:]]


@requires_binding
def test_bookmark_of_another_document_is_stale(sample_dir, tmp_path):
    german, japanese = SAMPLES[0], SAMPLES[5]
    marked, _ = paragraphs_with_marks(sample_path(sample_dir, japanese), japanese.options)
    with textreader.open(sample_path(sample_dir, german)) as doc:
        with pytest.raises(textreader.StaleBookmarkError) as raised:
            doc.seek(marked[1][0])
    assert raised.value.filename == sample_path(sample_dir, german)
    # The same bytes changed on disk since the bookmark was made.
    path = tmp_path / "changing.txt"
    path.write_text("first\nsecond\nthird\n")
    marked, _ = paragraphs_with_marks(path, {})
    path.write_text("FIRST\nsecond\nthird\n")
    with textreader.open(path) as doc, pytest.raises(textreader.StaleBookmarkError):
        doc.seek(marked[1][0])


@requires_binding
def test_bookmark_under_another_encoding_decision_is_stale(tmp_path):
    path = tmp_path / "latin.txt"
    path.write_bytes("Café\ncrème\nbrûlée\n".encode("cp1252"))
    marked, _ = paragraphs_with_marks(path, {"charset": "windows-1252"})
    with textreader.open(path, charset="ISO-8859-2") as doc:
        with pytest.raises(textreader.StaleBookmarkError):
            doc.seek(marked[1][0])


@requires_binding
def test_a_document_refuses_pickling_and_points_to_bookmarks(sample_dir):
    with textreader.open(sample_path(sample_dir, SAMPLES[0])) as doc:
        with pytest.raises(TypeError, match="Bookmark"):
            pickle.dumps(doc)
