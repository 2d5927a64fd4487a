"""Fixtures of the textreader tests: the documents of every decoder family,
and textread, the command whose output the package must equal."""

import dataclasses
import json
import os
import subprocess
from typing import Optional

import pytest

import textreader

TEXTREAD = os.environ.get("TEXTREAD_PROGRAM")
SANITIZED = os.environ.get("TEXTREADER_TEST_SANITIZED") == "1"

requires_binding = pytest.mark.skipif(
    textreader._native is None, reason=f"no binding: {textreader._native_error}")
requires_textread = pytest.mark.skipif(
    not TEXTREAD, reason="no textread program to compare with (TEXTREAD_PROGRAM)")


def pytest_configure(config):
    if textreader._native is None and os.environ.get("TEXTREADER_TEST_REQUIRE_BINDING"):
        raise pytest.UsageError(
            f"the textreader binding was built but does not import: {textreader._native_error}")


@pytest.fixture(autouse=True)
def module_choice_kept():
    """TEXTREADER_MODULE as it was before each test: a test (or a worker
    plugin running in this process) that names another module must not
    hand it to the child processes of the tests after it."""
    before = os.environ.get("TEXTREADER_MODULE")
    yield
    if before is None:
        os.environ.pop("TEXTREADER_MODULE", None)
    else:
        os.environ["TEXTREADER_MODULE"] = before


@dataclasses.dataclass(frozen=True)
class Sample:
    """A document of one decoder family, its options and its detection."""
    name: str
    data: bytes
    encoding: str
    decided_by: str
    options: dict = dataclasses.field(default_factory=dict)
    rtl: bool = False
    byte_order: Optional[str] = None

    def cli_options(self):
        arguments = []
        if "charset" in self.options:
            arguments += ["--charset", self.options["charset"]]
        if "file_type" in self.options:
            arguments += ["--type", str(self.options["file_type"])]
        return arguments


GERMAN = "Grüße aus Köln\r\nzweite Zeile\n\tmit Tab\fund Seite\n\nnach einer Leerzeile"
JAPANESE = "日本語の文章です。カタカナとひらがな。\r\n二行目はここ、ｶﾀｶﾅ半角。\n\t三行目\n"
EBCDIC_037 = "HELLO EBCDIC WORLD\nsecond line, with digits 0123\n\tlast\n"
HEBREW = "שלום עולם, זהו טקסט בעברית.\nשורה שנייה עם עוד מילים.\n"
UTF16_TEXT = "Plain words in UTF-16 with a surrogate \U0001F600 pair\nsecond line\r\nthird\n"

SAMPLES = [
    Sample("utf8", GERMAN.encode(), "UTF-8", "content"),
    Sample("utf8-bom", b"\xef\xbb\xbf" + GERMAN.encode(), "UTF-8", "bom"),
    Sample("utf16le-no-mark", UTF16_TEXT.encode("utf-16-le"), "UTF-16LE", "zero_pattern",
           byte_order="little"),
    Sample("utf16be-no-mark", UTF16_TEXT.encode("utf-16-be"), "UTF-16BE", "zero_pattern",
           byte_order="big"),
    Sample("windows-1252", "Café crème, s'il vous plaît.\r\nPrice: 12 €\n".encode("cp1252"),
           "WINDOWS-1252", "content"),
    Sample("shift-jis", JAPANESE.encode("shift_jis"), "CP932", "content"),
    # Half-width katakana are single shift 2 in EUC-JP.
    Sample("euc-jp", JAPANESE.encode("euc_jp"), "EUC-JP", "content"),
    Sample("jis-escapes", "日本語の文章です。\nASCII between\n二行目はここ。\n".encode("iso2022_jp"),
           "ISO-2022-JP", "content"),
    Sample("ebcdic-by-type", EBCDIC_037.encode("cp037").replace(b"\x25", b"\x15"), "IBM037",
           "file_type", options={"file_type": 4026}),
    Sample("ebcdic-by-charset", EBCDIC_037.encode("cp037").replace(b"\x25", b"\x15"), "IBM037",
           "charset", options={"charset": "IBM037"}),
    Sample("hebrew", HEBREW.encode("cp1255"), "WINDOWS-1255", "charset",
           options={"charset": "windows-1255"}, rtl=True),
]


@pytest.fixture(scope="session")
def sample_dir(tmp_path_factory):
    directory = tmp_path_factory.mktemp("samples")
    for sample in SAMPLES:
        (directory / f"{sample.name}.txt").write_bytes(sample.data)
    return directory


def sample_path(sample_dir, sample):
    return str(sample_dir / f"{sample.name}.txt")


def run_textread(*arguments):
    """textread's standard output as bytes; the test fails if it does."""
    result = subprocess.run([TEXTREAD, *arguments], capture_output=True, check=False)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return result.stdout


def textread_jsonl(*arguments):
    lines = run_textread("--format", "jsonl", *arguments).decode().splitlines()
    return [json.loads(line) for line in lines]
