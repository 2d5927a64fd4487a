import dataclasses
import os
from typing import (Any, Iterator, Literal, NamedTuple, Optional, Protocol, Self, TypedDict,
                    Union, Unpack)


__version__: str

class _BinaryReadable(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

_Buffer = Union[bytes, bytearray, memoryview]
Source = Union[str, os.PathLike[str], _Buffer, _BinaryReadable]
Errors = Literal["replace", "strict"]
DecidedBy = Literal["bom", "zero_pattern", "file_type", "charset", "content", "fallback", "empty"]

class TextReaderError(Exception):
    filename: Optional[str]

class ReadError(TextReaderError, OSError): ...

class DecodeError(TextReaderError, ValueError):
    offset: int
    paragraph_offset: int
    def __init__(
        self,
        message: str,
        offset: int,
        filename: Optional[str] = ...,
        paragraph_offset: Optional[int] = ...,
    ) -> None: ...

class UnsupportedCharsetError(TextReaderError, LookupError):
    def __init__(self, message: str, filename: Optional[str] = ...) -> None: ...

class StaleBookmarkError(TextReaderError, ValueError):
    def __init__(self, message: str, filename: Optional[str] = ...) -> None: ...

class ModuleLoadError(TextReaderError, ImportError): ...

class Bookmark:
    def __init__(self, data: _Buffer) -> None: ...
    @classmethod
    def from_bytes(cls, data: _Buffer) -> Bookmark: ...
    def __bytes__(self) -> bytes: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Paragraph(NamedTuple):
    text: str
    offset: int
    end_offset: int
    index: int
    rtl: bool
    replaced: int
    continued: bool

@dataclasses.dataclass(frozen=True)
class Detection:
    encoding: str
    decided_by: DecidedBy
    charset_id: int
    file_type: int
    byte_order: Optional[Literal["big", "little"]]
    rtl: bool
    def as_dict(self) -> dict[str, Any]: ...

@dataclasses.dataclass(frozen=True)
class ModuleInfo:
    path: str
    version: str
    build_date: str
    build_time: str
    file_type_count: int

class Document(Iterator[Paragraph]):
    name: Optional[str]
    def __init__(
        self,
        source: Source,
        charset: Optional[str] = ...,
        file_type: Optional[int] = ...,
        fallback: Optional[str] = ...,
        errors: Errors = ...,
    ) -> None: ...
    @property
    def detection(self) -> Detection: ...
    @property
    def closed(self) -> bool: ...
    def __iter__(self) -> Iterator[Paragraph]: ...
    def __next__(self) -> Paragraph: ...
    def read(self) -> str: ...
    def tell(self) -> Bookmark: ...
    def seek(self, mark: Bookmark) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> Self: ...
    def __exit__(self, *exc_info: Any) -> None: ...

class OpenOptions(TypedDict, total=False):
    charset: Optional[str]
    file_type: Optional[int]
    fallback: Optional[str]
    errors: Errors

def open(
    source: Source,
    *,
    charset: Optional[str] = ...,
    file_type: Optional[int] = ...,
    fallback: Optional[str] = ...,
    errors: Errors = ...,
) -> Document: ...
def read_text(source: Source, **options: Unpack[OpenOptions]) -> str: ...
def detect(source: Source, **options: Unpack[OpenOptions]) -> Detection: ...
def module_info() -> ModuleInfo: ...
