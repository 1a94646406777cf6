# SPDX-License-Identifier: BSD-2-Clause
"""What a Python programmer expects of the module: its exceptions'
bases, what open() takes (paths of every kind, binary file objects and
pipes, nothing else), buffers of any layout, and the old keyword."""

import array
import io
import os
import pathlib
import subprocess
import warnings

import pytest

import taloris
from conftest import SAMPLES

DEMO_ZIP = SAMPLES / "DEMO.ZIP"
# samples/DEMO.ZIP was made by Info-ZIP's zip 3.0 with these entries.
DEMO_NAMES = ["README.TXT", "DOCS/", "DOCS/MANUAL.DOC", "GAME.EXE"]


def _names(archive):
    with archive:
        return [entry.name for entry in archive]


@pytest.mark.parametrize("cls, bases", [
    (taloris.Error, (Exception,)),
    (taloris.NotAnArchive, (taloris.Error, ValueError)),
    (taloris.NotAFileError, (taloris.Error, OSError)),
    (taloris.StreamTooLarge, (taloris.Error, ValueError)),
])
def test_every_exception_of_the_module_derives_from_error(cls, bases):
    for base in bases:
        assert issubclass(cls, base)


def test_the_exceptions_raised_are_the_documented_ones(tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("no archive\n")
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    cases = [
        (text, taloris.NotAnArchive),
        (fifo, taloris.NotAFileError),
        (tmp_path / "absent.zip", FileNotFoundError),
        (tmp_path, IsADirectoryError),
    ]
    for path, expected in cases:
        with pytest.raises(expected) as caught:
            taloris.open(path)
        # The file system's own reasons stay Python's OSError subclasses.
        assert isinstance(caught.value, taloris.Error) == (expected in (
            taloris.NotAnArchive, taloris.NotAFileError)), path


def test_a_path_may_be_str_bytes_or_path_like():
    for path in (str(DEMO_ZIP), os.fsencode(DEMO_ZIP), pathlib.Path(DEMO_ZIP)):
        archive = taloris.open(path)
        assert archive.path == str(DEMO_ZIP)
        assert _names(archive) == DEMO_NAMES


@pytest.mark.parametrize("path", [
    str(DEMO_ZIP) + "\0junk.arj",
    os.fsencode(DEMO_ZIP) + b"\0",
    pathlib.Path(str(DEMO_ZIP) + "\0x"),
])
def test_a_nul_in_a_path_is_a_value_error(path):
    with pytest.raises(ValueError, match="null"):
        taloris.open(path)
    with pytest.raises(ValueError, match="null"):
        taloris.Lister().open(path)
    with pytest.raises(ValueError, match="null"):
        list(taloris.catalog([path]))


def test_open_reads_a_binary_file_object():
    data = DEMO_ZIP.read_bytes()
    with DEMO_ZIP.open("rb") as stream:
        assert _names(taloris.open(stream)) == DEMO_NAMES
    archive = taloris.open(io.BytesIO(data), name="DEMO.ZIP")
    assert archive.path == "DEMO.ZIP" and archive.kind == "ZIP"
    assert taloris.open(io.BytesIO(data)).path == "-"
    assert _names(taloris.Lister().open(io.BytesIO(data))) == DEMO_NAMES


def test_open_reads_a_pipe():
    # cat writes the archive into a pipe, which has no size and no seek.
    with subprocess.Popen(["cat", str(DEMO_ZIP)], stdout=subprocess.PIPE) as cat:
        archive = taloris.open(cat.stdout)
    assert archive.path == "-" and _names(archive) == DEMO_NAMES


def test_a_text_mode_file_object_is_a_type_error():
    with open(DEMO_ZIP, encoding="latin-1") as text:
        with pytest.raises(TypeError, match="binary mode"):
            taloris.open(text)
    with pytest.raises(TypeError, match="binary mode"):
        taloris.open(io.StringIO("PK\3\4"))


@pytest.mark.parametrize("source", [42, None, 3.5, ["DEMO.ZIP"]])
def test_neither_path_nor_file_object_is_a_type_error(source):
    with pytest.raises(TypeError, match="path"):
        taloris.open(source)


def test_a_stream_beyond_the_limit_is_refused():
    data = DEMO_ZIP.read_bytes()
    with pytest.raises(taloris.StreamTooLarge) as caught:
        taloris.open(io.BytesIO(data), limit=len(data) - 1)
    assert caught.value.limit == len(data) - 1
    assert _names(taloris.open(io.BytesIO(data), limit=len(data))) == DEMO_NAMES


def test_strided_buffers_give_their_elements_in_order():
    data = DEMO_ZIP.read_bytes()
    # Every byte twice: the view [::2] holds the archive exactly.
    doubled = bytes(b for byte in data for b in (byte, 0xEE))
    assert _names(taloris.open_bytes(memoryview(doubled)[::2])) == DEMO_NAMES
    # Backwards, twice over: the archive again.
    backwards = data[::-1]
    assert _names(taloris.open_bytes(memoryview(backwards)[::-1])) == DEMO_NAMES
    # A view of elements of two bytes: their bytes as they lie in memory.
    words = array.array("H")
    words.frombytes(data + b"\0" * (len(data) % 2))
    archive = taloris.open_bytes(memoryview(words))
    assert archive.kind == "ZIP"
    archive.close()


def test_a_large_reversed_view_is_not_read_past_its_end():
    # The module once read a negative-strided view from its start pointer
    # forwards: past the end of the buffer (a crash on a large one).
    block = bytearray(64 << 20)
    with pytest.raises(taloris.NotAnArchive):
        taloris.open_bytes(memoryview(block)[::-1])
    with pytest.raises(taloris.NotAnArchive):
        taloris.open_bytes(memoryview(block)[::-3])


def test_the_old_keyword_all_still_works_with_a_warning():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        old = list(taloris.catalog([SAMPLES], all=True))
    assert [w.category for w in caught] == [DeprecationWarning]
    assert "include_all" in str(caught[0].message)
    assert old == list(taloris.catalog([SAMPLES], include_all=True))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        list(taloris.catalog([SAMPLES], include_all=True))
