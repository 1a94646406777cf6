# SPDX-License-Identifier: BSD-2-Clause
"""The data frames against taloris-catalog's JSON records for the same
paths: every row, every column, and the types of the schema; the dask
frames against the pandas ones; and a ZIP made here against how it was
made."""

import hashlib
import math
import os
import pathlib
import zipfile

import pytest

pandas = pytest.importorskip("pandas")

import taloris  # noqa: E402
from taloris import frames  # noqa: E402
from conftest import (SAMPLES, TEST_DATA, assert_records_match, parse_lines, run_catalog,  # noqa: E402
                      shared_corpus)

# Made here with zipfile: (name, DOS stamp, contents).
MADE = [
    ("GAMES/DOOM.WAD", (1993, 12, 10, 23, 0, 0), b"W" * 4000),
    ("README.TXT", (1994, 6, 12, 14, 30, 8), b"read me\r\n"),
    ("EMPTY.DAT", (2001, 2, 3, 4, 5, 6), b""),
]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    root = tmp_path_factory.mktemp("frames")
    with zipfile.ZipFile(root / "MADE.ZIP", "w", compression=zipfile.ZIP_DEFLATED) as z:
        for name, stamp, data in MADE:
            z.writestr(zipfile.ZipInfo(name, stamp), data)
    return [root, SAMPLES, TEST_DATA / "lha", TEST_DATA / "arj"]


def _same(value, expected, dtype, name):
    """A cell of the frame against the field of the JSON record."""
    if dtype == "datetime64[ns]":
        if expected is None:
            return value is pandas.NaT
        return value.isoformat() == expected.rstrip("Z")
    if expected is None:
        return value is None or value is pandas.NA or (isinstance(value, float) and math.isnan(value))
    return value == expected


@pytest.mark.parametrize("record_type, make", [
    ("entry", taloris.entries_frame),
    ("archive", taloris.archives_frame),
])
def test_the_frame_holds_the_programs_records(tree, record_type, make):
    # The records of taloris.catalog are those of the JSON lines (as the
    # catalogue tests check too); the frame holds the records.
    output, _, _ = run_catalog(*tree)
    every = list(taloris.catalog(tree))
    assert_records_match(every, parse_lines(output))
    records = [r for r in every if r["type"] == record_type]
    frame = make(tree)
    columns = frames.ENTRY_COLUMNS if record_type == "entry" else frames.ARCHIVE_COLUMNS
    assert [(name, str(frame[name].dtype)) for name in frame.columns] == list(columns)
    assert len(frame) == len(records) > 10
    for row, record in zip(frame.itertuples(index=False), records):
        for (name, dtype), value in zip(columns, row):
            assert _same(value, record.get(name), dtype, name), (record, name, value)


def test_the_frame_of_a_zip_made_here(tree):
    frame = taloris.entries_frame([tree[0] / "MADE.ZIP"])
    assert list(frame.name) == [name for name, _, _ in MADE]
    assert list(frame.original_size) == [len(data) for _, _, data in MADE]
    assert list(frame.date) == [pandas.Timestamp(*stamp) for _, stamp, _ in MADE]
    assert frame.original_size.sum() == 4009
    assert frame.loc[frame.original_size.idxmax(), "name"] == "GAMES/DOOM.WAD"


def test_entries_join_their_archives(tree):
    # Each entry meets its own archive: the kinds of the join are the kinds
    # the archives' files were made as, and no entry is lost or doubled.
    entries, archives = taloris.entries_frame(tree), taloris.archives_frame(tree)
    assert archives.id.is_unique
    joined = entries.merge(archives, left_on="archive_id", right_on="id", suffixes=("", "_archive"))
    assert len(joined) == len(entries)
    assert (joined.path == joined.path_archive).all()
    made = joined[joined.path.str.endswith("MADE.ZIP")]
    assert list(made.name) == [name for name, _, _ in MADE] and set(made.kind) == {"ZIP"}
    assert set(joined[joined.path.str.endswith(".lzh")].kind) == {"LHA"}


def test_a_frame_without_rows_keeps_its_schema(tmp_path):
    (tmp_path / "plain.txt").write_text("no archive\n")
    frame = taloris.entries_frame([tmp_path])
    assert len(frame) == 0
    assert [(n, str(frame[n].dtype)) for n in frame.columns] == list(frames.ENTRY_COLUMNS)


def test_the_dask_frames_equal_the_pandas_ones(tree):
    taloris_dask = pytest.importorskip("taloris.dask")
    pytest.importorskip("dask.dataframe")
    import dask

    for record_type, dask_frame, pandas_frame in [
        ("entry", taloris_dask.entries, taloris.entries_frame),
        ("archive", taloris_dask.archives, taloris.archives_frame),
    ]:
        lazy = dask_frame(tree, files_per_task=5)
        # The meta is the schema, known before anything is computed.
        assert [(n, str(lazy[n].dtype)) for n in lazy.columns] == list(frames._COLUMNS[record_type])
        walked = sum(1 for _ in taloris._walk(tree, True))
        assert lazy.npartitions == -(-walked // 5)
        with dask.config.set(scheduler="threads"):
            computed = lazy.compute().reset_index(drop=True)
        expected = pandas_frame(tree)
        pandas.testing.assert_frame_equal(computed, expected)


# The columnar frames against the frames built from taloris.catalog's
# dicts (frames.frame_of), and a ZIP whose odd cells are known from how
# its bytes were made.

def _patched_zip(path):
    """A ZIP made by zipfile, then given names and comments in code page
    437 bytes (zipfile itself writes such names as UTF-8): the stored bytes
    are known, and what they show as is code page 437's table."""
    with zipfile.ZipFile(path, "w") as z:
        z.comment = b"BBS \x82 ad"
        z.writestr(zipfile.ZipInfo("DIR/", (1994, 6, 12, 14, 30, 8)), b"")
        readme = zipfile.ZipInfo("README.TXT", (1994, 6, 12, 14, 30, 8))
        readme.comment = b"caf\x82"
        z.writestr(readme, b"read me\r\n")
        # 31 February: a stamp that names no day.
        z.writestr(zipfile.ZipInfo("BAD.DAT", (1994, 2, 31, 1, 2, 4)), b"x")
        z.writestr(zipfile.ZipInfo("CAFX.TXT", (2001, 2, 3, 4, 5, 6)), b"coffee")
    data = path.read_bytes()
    assert data.count(b"CAFX.TXT") == 2  # the local and the central header
    path.write_bytes(data.replace(b"CAFX.TXT", b"CAF\x82.TXT"))


@pytest.fixture(scope="module")
def odd(tmp_path_factory):
    """A folder whose name is not UTF-8, holding the patched ZIP; a folder
    without archives."""
    root = tmp_path_factory.mktemp("odd")
    folder = pathlib.Path(os.fsdecode(os.fsencode(root) + b"/area\xff"))
    folder.mkdir()
    _patched_zip(folder / "ODD.ZIP")
    (root / "none").mkdir()
    (root / "none" / "plain.txt").write_text("no archive\n")
    return root


def _frames_both_ways(paths, record_type, **options):
    made = taloris.entries_frame if record_type == "entry" else taloris.archives_frame
    return made(paths, **options), frames.frame_of(taloris.catalog(paths, **options), record_type)


def test_the_cells_of_a_patched_zip(odd):
    path = odd / os.fsdecode(b"area\xff") / "ODD.ZIP"
    entries = taloris.entries_frame([odd])
    assert list(entries.name) == ["DIR/", "README.TXT", "BAD.DAT", "CAF\u00e9.TXT"]
    assert list(entries.name_bytes) == [None, None, None, b"CAF\x82.TXT"]
    assert list(entries.normalized_name) == list(entries.name)
    assert list(entries.directory) == [True, False, False, False]
    assert list(entries.original_size) == [0, 9, 1, 6]
    assert entries.date.isna().tolist() == [False, False, True, False]
    assert entries.date[3] == pandas.Timestamp(2001, 2, 3, 4, 5, 6)
    assert entries.comment.isna().tolist() == [True, False, True, True]
    assert entries.comment[1] == "caf\u00e9"
    assert list(entries.comment_bytes) == [None, b"caf\x82", None, None]
    assert set(entries.path_bytes) == {os.fsencode(path)}
    assert entries.data.isna().all() and entries.sha256.isna().all()
    archives = taloris.archives_frame([odd], hash=True)
    assert list(archives.comment) == ["BBS \u00e9 ad"]
    assert list(archives.comment_bytes) == [b"BBS \x82 ad"]
    assert list(archives["size"]) == [path.stat().st_size]
    assert archives.sha256[0] == hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.mark.parametrize("record_type", ["entry", "archive"])
def test_a_run_without_rows_is_the_empty_frame(odd, record_type):
    columnar, from_dicts = _frames_both_ways([odd / "none"], record_type)
    pandas.testing.assert_frame_equal(columnar, frames.empty(record_type))
    pandas.testing.assert_frame_equal(columnar, from_dicts)


@pytest.mark.parametrize("options", [
    {},
    {"test": True, "hash": ["sha256", "md5", "sha1"], "nested": "all"},
], ids=["listing", "content"])
@pytest.mark.parametrize("record_type", ["entry", "archive"])
def test_the_columns_equal_the_frame_of_the_records(odd, record_type, options):
    # Real archives and images: every cell, every dtype, every row in order.
    corpus = shared_corpus()
    paths = [odd, TEST_DATA, SAMPLES, corpus]
    if (corpus.parent / "images").is_dir():
        paths.append(corpus.parent / "images")
    columnar, from_dicts = _frames_both_ways(paths, record_type, **options)
    pandas.testing.assert_frame_equal(columnar, from_dicts, check_exact=True)
    # What the comparison is about is there: cells with values and without.
    assert len(columnar) > 500
    assert columnar.path_bytes.notna().any() and columnar.path_bytes.isna().any()
    assert columnar.comment.notna().any() and columnar.comment.isna().any()
    assert (columnar.inside.map(len) > 0).any()
    if record_type == "entry":
        assert columnar.name_bytes.notna().any() and columnar.date.isna().any()
        assert columnar.utc_time.notna().any() and columnar.attributes.isna().any()
        assert (columnar.normalized_name != columnar.name).any()
        assert columnar.continues.any() and columnar.continued.any()
        if options:
            assert columnar.data.notna().any() and columnar.sha1.notna().any()
    else:
        assert columnar.volume_index.notna().any() and columnar.volume_set.isna().any()
        if options:
            assert columnar.sha256.notna().all() and columnar.mtime.notna().any()


def test_the_dask_frames_equal_the_frames_of_the_records(tree, odd):
    taloris_dask = pytest.importorskip("taloris.dask")
    pytest.importorskip("dask.dataframe")
    import dask

    paths = [*tree, odd, odd / "absent"]
    for record_type, dask_frame in [("entry", taloris_dask.entries), ("archive", taloris_dask.archives)]:
        with dask.config.set(scheduler="threads"):
            computed = dask_frame(paths, files_per_task=3).compute().reset_index(drop=True)
        expected = frames.frame_of(taloris.catalog(paths), record_type)
        pandas.testing.assert_frame_equal(computed, expected)
