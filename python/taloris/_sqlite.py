# SPDX-License-Identifier: BSD-2-Clause
"""taloris.catalog_to_sqlite: the catalogue as an SQLite database, written by
the catalogue's own database writer in this process (the schema is in
taloris-catalog(1))."""

import contextlib
import os
import pathlib
import sqlite3
import typing

from taloris import _taloris

_Path = typing.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def write(arguments: typing.List[bytes], target: bytes, options: typing.Dict[str, typing.Any],
          diagnostic: typing.Callable[[str], None]) -> typing.Tuple[int, typing.Optional[OSError]]:
    """Catalogues the `arguments` (paths as bytes) with the checked
    `options` into the database `target`, as ``taloris-catalog
    --format=sqlite --output=TARGET`` does; hands its lines for standard
    error (each "taloris-catalog: ..." as the program writes them) to
    `diagnostic` as they come. Returns the exit status, and the OSError of
    a database that could not be written (its errno where the system gave
    one)."""
    status, failure = _taloris.catalog_to_sqlite(arguments, target, options, diagnostic)
    if failure is None:
        return status, None
    error, reason = failure
    return status, OSError(error, reason, os.fsdecode(target))


def catalog_to_sqlite(paths: typing.Union[_Path, typing.Iterable[_Path]], file: _Path,
                      jobs: typing.Optional[int] = None, profile: str = "dos", include_all: bool = False,
                      recurse: bool = True, names: str = "cp437", *, images: bool = True,
                      nested: str = "names", max_depth: int = 8, max_member_size: int = 256 << 20,
                      deep_sfx: bool = False, test: bool = False,
                      hash: typing.Union[None, bool, str, typing.Iterable[str]] = None,
                      update: bool = False, tree_name: typing.Optional[str] = None) -> int:
    """Catalogues `paths` (a path or several) into the SQLite database
    `file`, as ``taloris-catalog --format=sqlite --output=FILE`` does: the
    database is written under a temporary name beside `file` and renamed
    over it when complete. The options are taloris.catalog's.

    Returns taloris-catalog's exit status: 0 when every file was read and
    every archive was complete, 1 when some file could not be read or some
    archive was cut short (the database's ``errors`` table and ``truncated``
    column say which), 2 when a path does not exist (its row is in
    ``errors``). Raises OSError when the database cannot be written (nothing
    is left behind), ValueError for a bad argument.

    ``update=True`` adds the paths to the database `file` made before (or
    makes it): only the files whose size, time or inode changed since are
    catalogued again, the records of files gone from those trees are
    removed, everything else is kept, all in one transaction.
    ``tree_name`` records the one path under that name instead (discs
    mounted one after another at the same place), as ``--as`` does.
    """
    import taloris

    given: typing.Iterable[_Path] = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else paths
    arguments = [os.fsencode(p) for p in given]
    if not arguments:
        raise ValueError("no path to catalogue")
    if jobs is not None and not isinstance(jobs, int):
        raise ValueError(f"jobs must be 1 to 1024, not {jobs!r}")
    options = taloris._catalog_options(jobs, profile, include_all, recurse, images, nested, max_depth,
                                       max_member_size, deep_sfx, names, test=test, hash=hash)
    if tree_name is not None and (not tree_name or len(arguments) != 1):
        raise ValueError("tree_name names one path")
    options.update(update=bool(update), tree_name=tree_name)
    status, failure = write(arguments, os.fsencode(file), options, lambda lines: None)
    if failure is not None:
        raise failure
    return status


def search_query(text: str) -> str:
    """`text` as a full-text query of its words: each run of characters
    between blanks in double quotes (a quote inside doubled), so that ".",
    "\\", "-", "*", "OR" and the like are looked for as written, not read
    as query syntax. Within a quoted word, the table's tokenizer splits at
    punctuation and the parts must follow each other: "test.exe" finds
    TEST.EXE and not TEST_OLD.EXE."""
    return " ".join('"' + word.replace('"', '""') + '"' for word in text.split())


_SEARCH = """
SELECT e.id AS entry_id, e.archive_id, a.path, a.inside, a.kind, e.name, e.normalized_name, e.directory,
       e.original_size, e.compressed_size, e.method, e.date, e.time_kind
FROM entries e JOIN archives a ON a.id = e.archive_id
WHERE e.id IN (SELECT rowid FROM entry_names WHERE entry_names MATCH ?)
ORDER BY e.id"""


def search(database: _Path, text: str) -> typing.List[typing.Dict[str, typing.Any]]:
    """The entries of the catalogue database `database` (written by
    taloris-catalog --format=sqlite or catalog_to_sqlite) whose names hold
    every word of `text`, as plain text (see search_query), in catalogue
    order: a dict each, with its archive's path, inside and kind. The
    database is opened read-only; text without words finds nothing."""
    query = search_query(text)
    if not query:
        return []
    uri = pathlib.Path(os.fsdecode(database)).resolve().as_uri() + "?mode=ro"
    with contextlib.closing(sqlite3.connect(uri, uri=True)) as connection:
        connection.row_factory = sqlite3.Row
        return [dict(row) for row in connection.execute(_SEARCH, (query,))]
