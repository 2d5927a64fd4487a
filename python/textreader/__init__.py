"""The text of plain-text documents in any legacy encoding.

textreader reads a document through the text reader module: it decides the
encoding once, deterministically and with its reason (a byte-order mark, the
zero-byte pattern of UTF-16, the file type, the charset you give, a guess
over the first 64 KiB, or the fallback), decodes UTF-8, UTF-16, EBCDIC,
7-bit and single- and double-byte code pages, and gives the text paragraph
by paragraph with byte offsets and bookmarks that can be resumed in another
process. Memory stays bounded by the longest paragraph, whatever the size of
the document.

    import textreader
    with textreader.open("report.txt") as doc:
        print(doc.detection.encoding, doc.detection.decided_by)
        for paragraph in doc:
            print(paragraph.offset, paragraph.text)

    text = textreader.read_text("report.txt")      # what `textread` writes

Sources are a path (str or os.PathLike), a bytes-like object, or a binary
file object. Every function takes the same keyword options:

    charset    None or "auto": decided from the document; else a charset
               name (e.g. "SHIFT_JIS", "IBM037"), used for a document
               without a byte-order mark or UTF-16 zero pattern.
    file_type  None: decided by the charset; else the module's file type
               identifier (an int).
    fallback   the charset taken when nothing else decides ("windows-1252").
    errors     "replace": codes that cannot be converted become U+FFFD and
               are counted in Paragraph.replaced; "strict": they raise
               DecodeError with the byte offset of the first one.
"""

from __future__ import annotations

import dataclasses
import errno as errno_codes
import importlib
import io
import os
import re
import stat
import tempfile
from typing import Any, Iterator, NamedTuple, Optional, Union

__all__ = [
    "Bookmark",
    "DecodeError",
    "Detection",
    "Document",
    "ModuleInfo",
    "ModuleLoadError",
    "Paragraph",
    "ReadError",
    "StaleBookmarkError",
    "TextReaderError",
    "UnsupportedCharsetError",
    "detect",
    "module_info",
    "open",
    "read_text",
]

__version__ = "1.0.0"

_open_builtin = open


# --- Exceptions ------------------------------------------------------------

class TextReaderError(Exception):
    """Root of every error this package raises.

    ``filename`` names the document (None for a bytes-like source)."""

    def __init__(self, message: str, filename: Optional[str] = None):
        super().__init__(message)
        self.filename = filename


class ReadError(TextReaderError, OSError):
    """The document could not be opened or read: ``errno``, ``strerror``
    and ``filename`` as for any OSError."""

    def __init__(self, errno: int, strerror: str, filename: Optional[str] = None):
        OSError.__init__(self, errno, strerror, filename)


class DecodeError(TextReaderError, ValueError):
    """With errors="strict": a code that cannot be converted to Unicode.

    ``offset`` is the byte offset in the document where the first such code
    begins, ``paragraph_offset`` where its paragraph begins; the paragraphs
    before it were delivered whole. The document cannot be read on after
    it."""

    def __init__(self, message: str, offset: int, filename: Optional[str] = None,
                 paragraph_offset: Optional[int] = None):
        super().__init__(message, filename)
        self.offset = offset
        self.paragraph_offset = offset if paragraph_offset is None else paragraph_offset


class UnsupportedCharsetError(TextReaderError, LookupError):
    """A charset name (charset or fallback) that the catalogue does not know
    or this system cannot convert."""


class StaleBookmarkError(TextReaderError, ValueError):
    """A bookmark made for another document, another version of this one,
    or another encoding decision; never resolved to wrong text."""


class ModuleLoadError(TextReaderError, ImportError):
    """The binding, libtextread or the text reader module could not be
    loaded (TEXTREADER_MODULE names another module to load)."""

    def __init__(self, message: str, name: Optional[str] = None):
        ImportError.__init__(self, message, name=name)
        self.filename = None


def _code_offset(message: str, filename: Optional[str], paragraph_offset: int) -> int:
    """The byte of the first code that could not be converted, which the
    library's message gives after the document's name ("NAME: byte 7: ..."),
    else the paragraph's offset."""
    if filename is not None and message.startswith(f"{filename}: "):
        detail = message[len(filename) + 2:]
    else:
        detail = message.partition(": ")[2]
    match = re.match(r"byte (\d+): ", detail)
    return int(match.group(1)) if match else paragraph_offset


def _make_error(kind: str, message: str, filename: Optional[str], errno: int,
                offset: int) -> TextReaderError:
    """Builds the exception for a failure reported by the binding."""
    if kind == "read":
        # OSError names the file itself: "[Errno 2] no such file: 'a.txt'".
        if filename is not None and message.startswith(f"{filename}: "):
            message = message[len(filename) + 2:]
        error: TextReaderError = ReadError(errno, message, filename)
    elif kind == "decode":
        error = DecodeError(message, _code_offset(message, filename, offset), filename,
                            paragraph_offset=offset)
    elif kind == "charset":
        error = UnsupportedCharsetError(message, filename)
    elif kind == "stale":
        error = StaleBookmarkError(message, filename)
    elif kind == "module":
        error = ModuleLoadError(message)
    else:
        error = TextReaderError(message, filename)
    return error


# --- The binding -------------------------------------------------------------

try:
    _native = importlib.import_module(f"{__name__}._textreader")
except ImportError as error:  # the extension or libtextread.so.1 is missing
    _native = None
    _native_error: Optional[str] = str(error)
else:
    _native_error = None


def _binding() -> Any:
    if _native is None:
        raise ModuleLoadError(f"the textreader binding cannot be loaded: {_native_error}",
                              name="textreader._textreader")
    return _native


# --- Values ------------------------------------------------------------------

class Bookmark:
    """A position in a document: where a paragraph begins.

    Made by Document.tell(); Document.seek() returns there, in this process
    or in any other that opens the same document with the same options.
    Immutable, hashable and picklable; bytes(mark) is its fixed-size plain
    form, Bookmark.from_bytes() takes it back. A bookmark records a
    fingerprint of the document and the encoding decision, so that seeking
    with one made for anything else raises StaleBookmarkError."""

    __slots__ = ("_data",)
    _data: bytes

    def __init__(self, data: bytes) -> None:
        data = bytes(data)
        size = _native.BOOKMARK_SIZE if _native is not None else None
        if not data or (size is not None and len(data) != size):
            raise ValueError(f"a bookmark is {size} bytes, not {len(data)}")
        object.__setattr__(self, "_data", data)

    @classmethod
    def from_bytes(cls, data: Union[bytes, bytearray, memoryview]) -> "Bookmark":
        """The bookmark whose plain form is data (as made by bytes(mark))."""
        return cls(data)

    def __bytes__(self) -> bytes:
        return self._data

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Bookmark):
            return NotImplemented
        return self._data == other._data

    def __hash__(self) -> int:
        return hash(self._data)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("Bookmark is immutable")

    def __delattr__(self, name: str) -> None:
        raise AttributeError("Bookmark is immutable")

    def __reduce__(self) -> Any:
        return (Bookmark.from_bytes, (self._data,))

    def __repr__(self) -> str:
        return f"Bookmark.from_bytes({self._data!r})"


class Paragraph(NamedTuple):
    """One paragraph of the document's text.

    text        the text as textread writes it: tabs, page breaks and line
                breaks within the paragraph as \\t, \\f and \\n, without the
                paragraph end
    offset      byte offset in the document where the paragraph begins
    end_offset  byte offset just after it (its paragraph end included)
    index       0 for the document's first paragraph, counting on
    rtl         the module marked the text right to left
    replaced    codes that could not be converted and became U+FFFD
    continued   a piece of a paragraph longer than the reader's cap: the
                paragraph goes on in the next one"""

    text: str
    offset: int
    end_offset: int
    index: int
    rtl: bool
    replaced: int
    continued: bool


if _native is not None:
    _native.configure(Paragraph, _make_error)


@dataclasses.dataclass(frozen=True)
class Detection:
    """How the document's encoding was decided.

    encoding    the encoding's name, e.g. "UTF-8", "SHIFT_JIS", "IBM037"
    decided_by  "bom", "zero_pattern", "file_type", "charset", "content",
                "fallback" or "empty"
    charset_id  the charset identifier that tags the document's text
    file_type   the module's file type the document was opened as
    byte_order  "big" or "little" for UTF-16, else None
    rtl         the document is written right to left"""

    encoding: str
    decided_by: str
    charset_id: int
    file_type: int
    byte_order: Optional[str]
    rtl: bool

    def as_dict(self) -> dict:
        """The fields as a dict, ready for json.dumps."""
        return dataclasses.asdict(self)


@dataclasses.dataclass(frozen=True)
class ModuleInfo:
    """The loaded text reader module.

    path             its file
    version          the module's version marker
    build_date       its build date, e.g. "Aug  2 2018"
    build_time       its build time, e.g. "15:54:37"
    file_type_count  how many file types it reports"""

    path: str
    version: str
    build_date: str
    build_time: str
    file_type_count: int


# --- Options and sources -----------------------------------------------------

_ERRORS = ("replace", "strict")
# Streams up to this size are read into memory; longer ones go to a
# temporary file, so memory stays bounded.
_SPOOL_IN_MEMORY = 8 << 20


def _options(charset: Optional[str], file_type: Optional[int], fallback: Optional[str],
             errors: str) -> tuple:
    if charset is not None and not isinstance(charset, str):
        raise TypeError(f"charset must be a str or None, not {type(charset).__name__}")
    if charset is not None and charset.lower() == "auto":
        charset = None
    if file_type is not None and (isinstance(file_type, bool) or not isinstance(file_type, int)):
        raise TypeError(f"file_type must be an int or None, not {type(file_type).__name__}")
    if file_type is not None and not 0 <= file_type <= 0xFFFF:
        raise ValueError(f"file_type must be between 0 and 65535, not {file_type}")
    if fallback is not None and not isinstance(fallback, str):
        raise TypeError(f"fallback must be a str or None, not {type(fallback).__name__}")
    if errors not in _ERRORS:
        raise ValueError(f"errors must be 'replace' or 'strict', not {errors!r}")
    return (charset, file_type or 0, fallback, errors == "strict")


def _file_name(source: Any) -> Optional[str]:
    name = getattr(source, "name", None)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    return name if isinstance(name, str) else None


def _regular_file_descriptor(source: Any) -> Optional[int]:
    try:
        fd = source.fileno()
        return fd if stat.S_ISREG(os.fstat(fd).st_mode) else None
    except (AttributeError, OSError, ValueError):
        return None


def _seekable(source: Any) -> bool:
    try:
        return bool(source.seekable())
    except (AttributeError, OSError, ValueError):
        return False


def _size_of(source: Any) -> int:
    """The document's size in bytes where it is known cheaply, else 0."""
    try:
        if isinstance(source, (str, os.PathLike)):
            return os.stat(source).st_size
        if hasattr(source, "fileno"):
            return os.fstat(source.fileno()).st_size
        return memoryview(source).nbytes
    except (OSError, TypeError, ValueError):
        return 0


def _open_native(source: Any, options: tuple) -> tuple:
    """The binding's reader for source, its name, and what must stay alive
    while it is open."""
    native = _binding()
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        return native.Reader.open_path(os.fsencode(path), path, *options), path, None
    if isinstance(source, io.TextIOBase):
        raise TypeError("textreader needs a binary file object, not a text one "
                        "(open the file with mode 'rb')")
    if hasattr(source, "read"):
        name = _file_name(source)
        fd = _regular_file_descriptor(source)
        if fd is not None:
            return native.Reader.open_fd(fd, name, *options), name, None
        if isinstance(source, io.BytesIO):
            view = source.getbuffer()
            return native.Reader.open_memory(view, name, *options), name, view
        if _seekable(source):
            source.seek(0)
        head = source.read(_SPOOL_IN_MEMORY)
        if head is None:
            raise ReadError(errno_codes.EAGAIN, "the file object would block", name)
        more = source.read(1) if len(head) == _SPOOL_IN_MEMORY else b""
        if not more:
            data = bytes(head)
            return native.Reader.open_memory(data, name, *options), name, data
        spool = tempfile.TemporaryFile()
        try:
            spool.write(head)
            spool.write(more)
            while True:
                block = source.read(1 << 20)
                if not block:
                    break
                spool.write(block)
            spool.flush()
            return native.Reader.open_fd(spool.fileno(), name, *options), name, spool
        except BaseException:
            spool.close()
            raise
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError("source must be a path, a bytes-like object or a binary file "
                        f"object, not {type(source).__name__}") from None
    return native.Reader.open_memory(view, None, *options), None, view


# --- Documents ---------------------------------------------------------------

class Document:
    """An open document: an iterator over its paragraphs.

    Made by textreader.open(); use it in a with statement, or call close().
    One thread at a time may use a document (another thread gets
    RuntimeError); it may move between threads. A Document cannot be
    pickled: pickle a Bookmark from tell() and seek to it in a Document
    opened in the other process."""

    def __init__(self, source: Any, charset: Optional[str] = None,
                 file_type: Optional[int] = None, fallback: Optional[str] = "windows-1252",
                 errors: str = "replace", _whole_text: bool = False) -> None:
        # _whole_text: read_text's document, read once to its end; its
        # library reader delivers UTF-16, a str's own units.
        self._reader = None
        self._keepalive: Any = None
        options = _options(charset, file_type, fallback, errors) + (_whole_text,)
        self._reader, self.name, self._keepalive = _open_native(source, options)
        self._detection = Detection(**self._reader.detection())
        held = self._keepalive
        self._size = _size_of(held if held is not None else source)

    @property
    def detection(self) -> Detection:
        """How the encoding was decided (see Detection)."""
        return self._detection

    @property
    def closed(self) -> bool:
        return self._reader is None

    def _open_reader(self) -> Any:
        if self._reader is None:
            raise ValueError("I/O operation on a closed textreader.Document")
        return self._reader

    def __iter__(self) -> Iterator[Paragraph]:
        # A generator costs less per paragraph than __next__; the position
        # is the reader's, so for loops, next() and tell() agree.
        next_paragraph = self._open_reader().next
        while True:
            paragraph = next_paragraph()
            if paragraph is None:
                return
            yield paragraph

    def __next__(self) -> Paragraph:
        paragraph = self._open_reader().next()
        if paragraph is None:
            raise StopIteration
        return paragraph

    def read(self) -> str:
        """The rest of the text, from the next paragraph to the end, as
        textread writes it: each paragraph followed by a newline."""
        return self._open_reader().read_rest(self._size)

    def tell(self) -> Bookmark:
        """Where the next paragraph that iteration yields begins."""
        return Bookmark(self._open_reader().tell())

    def seek(self, mark: Bookmark) -> None:
        """Go on from mark, made by tell() on this document or on another
        Document over the same document and options, in any process.
        StaleBookmarkError when it belongs to anything else."""
        if not isinstance(mark, Bookmark):
            raise TypeError(f"seek() takes a Bookmark, not {type(mark).__name__}")
        self._open_reader().seek(bytes(mark))

    def close(self) -> None:
        """Releases the reader; further use raises ValueError."""
        reader, self._reader = self._reader, None
        keepalive, self._keepalive = self._keepalive, None
        if reader is not None:
            reader.close()
        if isinstance(keepalive, memoryview):
            keepalive.release()
        elif keepalive is not None and hasattr(keepalive, "close"):
            keepalive.close()

    def __enter__(self) -> "Document":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __reduce__(self) -> Any:
        raise TypeError("a textreader.Document cannot be pickled: pickle doc.tell(), a "
                        "Bookmark, and seek to it in a Document opened in the other process")

    def __repr__(self) -> str:
        state = "closed" if self._reader is None else self._detection.encoding
        return f"<textreader.Document {self.name!r} {state}>"


# --- Functions ---------------------------------------------------------------

def open(source: Any, *, charset: Optional[str] = None, file_type: Optional[int] = None,
         fallback: Optional[str] = "windows-1252", errors: str = "replace") -> Document:
    """Open a document for reading paragraph by paragraph.

    source: a path (str or os.PathLike); a bytes-like object (borrowed, not
    copied, until the Document is closed: it must not change meanwhile); or
    a binary file object: a
    regular file is read whole through its descriptor, which stays the
    caller's; any other object is read from its start when it can seek, else
    from where it stands, into memory or, beyond 8 MiB, into a temporary
    file.

    charset: None or "auto" to decide from the document, else a charset name
    for documents without a byte-order mark or UTF-16 zero pattern.
    file_type: None, or the module's file type identifier. fallback: the
    charset when nothing else decides. errors: "replace" (U+FFFD, counted in
    Paragraph.replaced) or "strict" (DecodeError where the paragraph with
    such a code would come; the document cannot be read on after it).

    Raises ReadError (missing file, directory, permission, read failure),
    UnsupportedCharsetError (unknown charset or fallback name),
    ModuleLoadError (the module cannot be loaded), TypeError and ValueError
    for bad arguments. The Document is a context manager and an iterator
    over Paragraph values."""
    return Document(source, charset=charset, file_type=file_type, fallback=fallback,
                    errors=errors)


def read_text(source: Any, **options: Any) -> str:
    """The whole text of the document, exactly as `textread` writes it:
    each paragraph's text followed by a newline (tabs, page breaks and line
    breaks within paragraphs as \\t, \\f and \\n). Takes the sources and
    keyword options of textreader.open() and raises its exceptions, and
    DecodeError with errors="strict"."""
    with Document(source, **options, _whole_text=True) as doc:
        return doc.read()


def detect(source: Any, **options: Any) -> Detection:
    """How the document's encoding is decided, without reading its text.
    Takes the sources and keyword options of textreader.open()."""
    with open(source, **options) as doc:
        return doc.detection


def module_info() -> ModuleInfo:
    """The text reader module that the library loaded (ModuleLoadError when
    it cannot be loaded)."""
    return ModuleInfo(**_binding().module_info())
