# SPDX-License-Identifier: BSD-2-Clause
"""taloris.catalog_to_sqlite against taloris.catalog's records of the same
paths."""

import os
import signal
import sqlite3
import zipfile

import pytest

import taloris
from conftest import SAMPLES, TEST_DATA


def test_the_database_holds_the_catalogues_figures(tmp_path):
    paths = [TEST_DATA, SAMPLES]
    target = tmp_path / "catalogue.db"
    records = list(taloris.catalog(paths))
    status = taloris.catalog_to_sqlite(paths, target)
    entries = [r for r in records if r["type"] == "entry"]
    archives = [r for r in records if r["type"] == "archive"]
    assert status == (1 if any(a["truncated"] for a in archives) else 0)
    with sqlite3.connect(target) as db:
        assert db.execute("SELECT count(*), sum(entries) FROM archives").fetchone() == \
            (len(archives), sum(a["entries"] for a in archives))
        assert db.execute("SELECT count(*), sum(original_size), max(original_size) FROM entries").fetchone() == \
            (len(entries), sum(e["original_size"] for e in entries), max(e["original_size"] for e in entries))
        assert db.execute("SELECT DISTINCT typeof(original_size), typeof(directory) FROM entries").fetchall() == \
            [("integer", "integer")]
    assert os.listdir(tmp_path) == ["catalogue.db"]


def test_one_path_and_the_options(tmp_path):
    target = os.fsencode(tmp_path / "one.db")
    assert taloris.catalog_to_sqlite(SAMPLES / "DEMO.ZIP", target, jobs=1, profile="os2", include_all=True) == 0
    with sqlite3.connect(target) as db:
        assert db.execute("SELECT name FROM entries ORDER BY id").fetchall() == \
            [("README.TXT",), ("DOCS/",), ("DOCS/MANUAL.DOC",), ("GAME.EXE",)]


def test_a_database_that_cannot_be_written(tmp_path):
    target = tmp_path / "absent" / "c.db"
    with pytest.raises(FileNotFoundError) as raised:
        taloris.catalog_to_sqlite([SAMPLES], target)
    assert raised.value.filename == str(target)
    taken = tmp_path / "folder"
    taken.mkdir()
    with pytest.raises(IsADirectoryError):
        taloris.catalog_to_sqlite([SAMPLES], taken)
    assert sorted(os.listdir(tmp_path)) == ["folder"]


def test_a_missing_path_is_a_row_of_errors(tmp_path):
    target = tmp_path / "c.db"
    assert taloris.catalog_to_sqlite([tmp_path / "absent", SAMPLES / "DEMO.ZIP"], target) == 2
    with sqlite3.connect(target) as db:
        assert db.execute("SELECT path, error FROM errors").fetchall() == [(str(tmp_path / "absent"), "not found")]
        assert db.execute("SELECT count(*) FROM entries").fetchone() == (4,)


def test_an_interrupt_ends_the_run_and_leaves_nothing(tmp_path):
    # Ctrl-C while the database is written: KeyboardInterrupt, and neither
    # the database nor its temporary files. The signal is sent as the first
    # file's problem comes in; the run goes on long after it.
    from taloris import _sqlite

    def interrupt(lines):
        os.kill(os.getpid(), signal.SIGINT)

    arguments = [os.fsencode(tmp_path / "absent")] + [os.fsencode(p) for p in (TEST_DATA, SAMPLES)] * 1000
    options = taloris._catalog_options(None, "dos", False, True, True, "names", 8, 256 << 20, False, "cp437")
    with pytest.raises(KeyboardInterrupt):
        _sqlite.write(arguments, os.fsencode(tmp_path / "c.db"), options, interrupt)
    assert os.listdir(tmp_path) == []


def test_bad_arguments():
    for paths, keywords in (([], {}), ([SAMPLES], {"profile": "amiga"}), ([SAMPLES], {"jobs": 0})):
        with pytest.raises(ValueError):
            taloris.catalog_to_sqlite(paths, "x.db", **keywords)


# Each of taloris.catalog's keywords reaches the database's run: the same
# archives and entries as the records of catalog with that keyword.
@pytest.mark.parametrize("keywords", [
    {"nested": "none"},
    {"nested": "all"},
    {"max_depth": 0},
    {"images": False},
    {"recurse": False},
    {"include_all": True, "profile": "os2", "jobs": 2},
    {"deep_sfx": True, "max_member_size": 1 << 10},
    {"names": "auto"},
])
def test_the_keywords_are_catalogs(keywords, tmp_path):
    paths = [TEST_DATA, SAMPLES]
    records = list(taloris.catalog(paths, **keywords))
    target = tmp_path / "c.db"
    taloris.catalog_to_sqlite(paths, target, **keywords)
    with sqlite3.connect(target) as db:
        archives = db.execute("SELECT path, inside, entries FROM archives ORDER BY id").fetchall()
        names = db.execute("SELECT name FROM entries ORDER BY id").fetchall()
        files = db.execute("SELECT count(*) FROM files").fetchone()[0]
    assert [(a[0], a[2]) for a in archives] == \
        [(r["path"], r["entries"]) for r in records if r["type"] == "archive"]
    assert [(a[1] is not None) for a in archives] == \
        [bool(r["inside"]) for r in records if r["type"] == "archive"]
    assert names == [(r["name"],) for r in records if r["type"] == "entry"]
    assert files == sum(1 for r in records if r["type"] == "file")


# Names whose plain text is query syntax to the full-text index: a dot, a
# backslash, a hyphen, a star, a quote, a bare OR and NOT.
SEARCH_NAMES = ["GAMES/TEST.EXE", "GAMES/TEST_OLD.EXE", "DOCS\\X.TXT", "DOCS/Y.TXT", "a-b.txt", "star*.txt",
                'say"hi".txt', "OR", "NOT.TXT"]


@pytest.fixture(scope="module")
def search_database(tmp_path_factory):
    folder = tmp_path_factory.mktemp("search")
    with zipfile.ZipFile(folder / "names.zip", "w") as z:
        for name in SEARCH_NAMES:
            z.writestr(name, name)
    database = folder / "c.db"
    assert taloris.catalog_to_sqlite(folder / "names.zip", database) == 0
    return database


@pytest.mark.parametrize("text, found", [
    ("test.exe", ["GAMES/TEST.EXE"]),
    ("TEST.EXE", ["GAMES/TEST.EXE"]),
    ("DOCS\\X", ["DOCS\\X.TXT"]),
    ("docs", ["DOCS\\X.TXT", "DOCS/Y.TXT"]),
    ("a-b", ["a-b.txt"]),
    ("star*", ["star*.txt"]),
    ('say"hi"', ['say"hi".txt']),
    ("OR", ["OR"]),
    ("NOT", ["NOT.TXT"]),
    ("games exe", ["GAMES/TEST.EXE", "GAMES/TEST_OLD.EXE"]),
    ("  ", []),
])
def test_search_takes_plain_text(search_database, text, found):
    assert [row["name"] for row in taloris.search(search_database, text)] == found


def test_the_words_unquoted_are_query_syntax(search_database):
    # What search saves its callers from: the index reads the text itself.
    with sqlite3.connect(search_database) as db:
        with pytest.raises(sqlite3.OperationalError, match="syntax error"):
            db.execute("SELECT rowid FROM entry_names WHERE entry_names MATCH 'test.exe'").fetchall()
        quoted = taloris.search_query("test.exe")
        assert quoted == '"test.exe"'
        assert len(db.execute("SELECT rowid FROM entry_names WHERE entry_names MATCH ?", (quoted,)).fetchall()) == 1


def test_search_rows_name_their_archive(search_database):
    (row,) = taloris.search(search_database, "a-b")
    assert row["path"].endswith("names.zip") and row["kind"] == "ZIP" and row["inside"] is None
    assert row["normalized_name"] == "a-b.txt" and row["original_size"] == len("a-b.txt")
    (docs,) = taloris.search(search_database, "docs\\x")
    assert docs["normalized_name"] == "DOCS/X.TXT"
