"""Every way a read can fail raises its own exception, naming the file."""

import errno
import io
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

import textreader
from conftest import SAMPLES, requires_binding, sample_path

def test_exception_hierarchy():
    assert issubclass(textreader.ReadError, OSError)
    assert issubclass(textreader.DecodeError, ValueError)
    assert issubclass(textreader.UnsupportedCharsetError, LookupError)
    assert issubclass(textreader.StaleBookmarkError, ValueError)
    assert issubclass(textreader.ModuleLoadError, ImportError)
    for error in (textreader.ReadError, textreader.DecodeError,
                  textreader.UnsupportedCharsetError, textreader.StaleBookmarkError,
                  textreader.ModuleLoadError):
        assert issubclass(error, textreader.TextReaderError)


pytestmark = requires_binding


def unreadable_file(tmp_path):
    path = tmp_path / "unreadable.txt"
    path.write_text("secret\n")
    path.chmod(0)
    return path


READ_FAILURES = [
    ("missing", lambda tmp_path: tmp_path / "missing.txt", errno.ENOENT),
    ("directory", lambda tmp_path: tmp_path, errno.EISDIR),
    ("permission", unreadable_file, errno.EACCES),
]


@pytest.mark.parametrize("make_path, expected_errno",
                         [case[1:] for case in READ_FAILURES], ids=[c[0] for c in READ_FAILURES])
@pytest.mark.parametrize("call", [textreader.open, textreader.read_text, textreader.detect])
def test_read_failures(tmp_path, make_path, expected_errno, call):
    path = make_path(tmp_path)
    if expected_errno == errno.EACCES and os.access(path, os.R_OK):
        pytest.skip("running with the right to read any file")
    with pytest.raises(textreader.ReadError) as raised:
        call(path)
    assert raised.value.errno == expected_errno
    assert raised.value.filename == str(path)
    assert str(path) in str(raised.value)


def closed_to_others(path: str):
    """The first directory on the way to path (path included) that other users
    cannot enter, or path itself if they cannot list it; None if it is open."""
    path = pathlib.Path(os.path.abspath(path))
    for directory in [*reversed(path.parents), path]:
        needed = stat.S_IXOTH | (stat.S_IROTH if directory == path else 0)
        if os.stat(directory).st_mode & needed != needed:
            return directory
    return None


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to take another user's rights")
def test_permission_denied_as_another_user():
    # Root reads every file: the test reads as nobody instead, in a directory
    # that nobody may enter.
    package = os.path.dirname(os.path.dirname(textreader.__file__))
    closed = closed_to_others(package)
    if closed is not None:
        pytest.skip(f"user 65534 cannot import the package: {closed} is mode "
                    f"{stat.S_IMODE(os.stat(closed).st_mode):o}")
    directory = pathlib.Path(tempfile.mkdtemp())
    directory.chmod(0o755)
    path = unreadable_file(directory)
    script = ("import errno, sys, textreader\n"
              "try:\n"
              "    textreader.read_text(sys.argv[1])\n"
              "except textreader.ReadError as error:\n"
              "    print(error.errno == errno.EACCES, error.filename == sys.argv[1], error)\n")
    try:
        result = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                                text=True, user=65534, cwd="/",
                                env={**os.environ, "PYTHONPATH": package})
    finally:
        shutil.rmtree(directory)
    assert result.stdout.split()[:2] == ["True", "True"], result.stdout + result.stderr


@pytest.mark.parametrize("option", ["charset", "fallback"])
def test_unknown_charset_names(sample_dir, option):
    path = sample_path(sample_dir, SAMPLES[0])
    with pytest.raises(textreader.UnsupportedCharsetError) as raised:
        textreader.open(path, **{option: "no-such-charset"})
    assert "no-such-charset" in str(raised.value)
    assert raised.value.filename == path


@pytest.mark.parametrize("content, reason", [
    (None, "No such file or directory"),
    (b"not a shared object\n" * 64, "invalid ELF header"),
])
def test_module_that_cannot_be_loaded(tmp_path, content, reason):
    # The library is loaded once per process: a fresh interpreter sees the
    # environment's module. The second try, from another thread, must give
    # the same reason as the first.
    script = ("import textreader, sys, threading\n"
              "def read():\n"
              "    try:\n"
              "        textreader.read_text(b'text')\n"
              "    except textreader.ModuleLoadError as error:\n"
              "        print(type(error).__name__, error)\n"
              "read()\n"
              "thread = threading.Thread(target=read)\n"
              "thread.start()\n"
              "thread.join()\n")
    module = tmp_path / "no-module.so"
    if content is not None:
        module.write_bytes(content)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env={**os.environ, "TEXTREADER_MODULE": str(module)})
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 2 and lines[0] == lines[1], result.stdout
    assert lines[0].startswith(f"ModuleLoadError module {module}: ") and reason in lines[0]


def test_descriptor_that_cannot_be_read(tmp_path):
    path = tmp_path / "write-only.txt"
    path.write_text("text\n")
    with open(path, "wb") as file:
        with pytest.raises(textreader.ReadError) as raised:
            textreader.read_text(file)
    assert raised.value.filename == str(path)


@pytest.mark.parametrize("source, message", [
    (42, "source must be"),
    (io.StringIO("text"), "binary file object"),
])
def test_sources_that_are_no_document(source, message):
    with pytest.raises(TypeError, match=message):
        textreader.open(source)


@pytest.mark.parametrize("options, error", [
    ({"errors": "ignore"}, ValueError),
    ({"charset": 1252}, TypeError),
    ({"file_type": "4026"}, TypeError),
    ({"file_type": 70000}, ValueError),
])
def test_bad_options(options, error):
    with pytest.raises(error):
        textreader.open(b"text", **options)


def test_closed_document(sample_dir):
    doc = textreader.open(sample_path(sample_dir, SAMPLES[0]))
    doc.close()
    doc.close()
    assert doc.closed
    for use in (lambda: next(doc), doc.tell, doc.read):
        with pytest.raises(ValueError, match="closed"):
            use()
