"""The package after `cmake --install`: it finds its own library and module
relative to itself, with nothing of the build tree on any path."""

import os
import pathlib
import subprocess
import sys

import pytest

import textreader

BUILD_DIR = os.environ.get("TEXTREADER_BUILD_DIR")
pytestmark = [
    pytest.mark.skipif(textreader._native is None, reason="no binding"),
    pytest.mark.skipif(not BUILD_DIR, reason="no build tree to install (TEXTREADER_BUILD_DIR)"),
]

SCRIPT = """
import textreader
info = textreader.module_info()
print(info.path)
print(textreader.read_text(b"caf\\xe9\\r\\nna\\xefve", charset="windows-1252"), end="")
print(textreader._native.__file__)
"""


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    return prefix


def run_installed(prefix, **environment):
    site = prefix / "lib" / "python3" / "dist-packages"
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "TEXTREADER_MODULE")}
    env.update(PYTHONPATH=str(site), **environment)
    result = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                            env=env, cwd=prefix)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


def test_installed_package_loads_its_own_library_and_module(prefix):
    module, first, second, extension = run_installed(prefix)
    assert pathlib.Path(module).resolve().is_relative_to(prefix.resolve())
    assert pathlib.Path(extension).resolve().is_relative_to(prefix.resolve())
    assert (first, second) == ("café", "naïve")


def test_textreader_module_names_another_module(prefix):
    other = prefix / "other" / "libtextreader.so"
    other.parent.mkdir()
    other.symlink_to(next(prefix.glob("lib/textreader/libtextreader.so")))
    module, *_ = run_installed(prefix, TEXTREADER_MODULE=str(other))
    assert module == str(other)
