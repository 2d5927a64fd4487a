"""The package as type checkers and help() see it."""

import ast
import pathlib

import textreader


def test_stubs_declare_every_public_name():
    stub = pathlib.Path(textreader.__file__).with_suffix(".pyi")
    tree = ast.parse(stub.read_text())
    declared = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    assert set(textreader.__all__) <= declared
    assert (stub.parent / "py.typed").exists()


def test_every_public_name_has_a_docstring():
    for name in textreader.__all__:
        assert getattr(textreader, name).__doc__, name
