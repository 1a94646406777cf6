# SPDX-License-Identifier: BSD-2-Clause
"""The data frames against taloris-catalog's JSON records for the same
paths: every row, every column, and the types of the schema; the dask
frames against the pandas ones; and a ZIP made here against how it was
made."""

import math
import zipfile

import pytest

pandas = pytest.importorskip("pandas")

import taloris  # noqa: E402
from taloris import frames  # noqa: E402
from conftest import SAMPLES, TEST_DATA, assert_records_match, parse_lines, run_catalog  # noqa: E402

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
