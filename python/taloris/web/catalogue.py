# SPDX-License-Identifier: BSD-2-Clause
"""A catalogue database, read-only, and the questions the pages ask of it.

The schema is the one taloris-catalog writes (taloris-catalog(1)); columns,
tables and views that later catalogues add (hashes, tested data, volumes)
are found once at start-up and used where they exist. Every query runs
under a time limit: SQLite's progress handler interrupts it past the
limit, and the page says so instead of waiting.

Where a record lies: a file on disk (``path``), then the steps of
``inside``, each a container's kind and the name inside it. The leading
steps whose kind is no archive kind are disc and disk images: the image
that holds an archive is its volume; archives not in an image are on the
volume "Files on disk". Later steps are archives inside archives.
"""

import contextlib
import dataclasses
import json
import os
import queue
import sqlite3
import threading
import time
import typing
import urllib.parse

from taloris import _words
from taloris.web.text import base64_or_none, crc_text

Record = typing.Dict[str, typing.Any]
Step = typing.Tuple[str, str]  # a container's kind, the name inside it

# Counts stop here: a broad word shows "more than" this many.
COUNT_LIMIT = 10_000
# The deepest result a search pages to (page x results per page).
DEEPEST_RESULT = 100_000
# Archives of more entries than this are not compared entry by entry
# with others (a page would read them all).
COMPARED_ENTRIES = 10_000
# Rows of a CSV download at most.
CSV_ROWS = 100_000

# The columns every catalogue has; without them the file is no catalogue.
_REQUIRED = {
    "archives": {"id", "path", "inside", "kind", "compressor", "truncated", "entries"},
    "entries": {"id", "archive_id", "name", "original_size", "crc", "crc_bits", "date", "method"},
}

# The JSON Lines fields of an entry and of an archive, in their order, then
# the keys the database adds.
_ENTRY_FIELDS = ("name", "directory", "original_size", "compressed_size", "method", "crc", "date", "deleted",
                 "security_mark", "time_kind", "crc_bits")
_ARCHIVE_FIELDS = ("kind", "compressor", "min_version", "self_extractor", "encrypted", "solid", "locked",
                   "security_envelope", "note", "truncated", "entries")
_BOOLEANS = {"directory", "deleted", "self_extractor", "encrypted", "solid", "locked", "security_envelope",
             "truncated"}
# Columns that are the database's bookkeeping, not a record's field.
_BOOKKEEPING = {"first_entry", "path", "path_bytes", "inside", "name_bytes"}

# The sort keys of a search: a column of the results.
SORTS = {
    "name": "e.name",
    "size": "e.original_size",
    "packed": "e.compressed_size",
    "date": "e.date",
    "method": "e.method",
    "crc": "e.crc",
    "kind": "a.kind",
    "path": "a.path",
}

DISK_VOLUME = 0

# The data statuses of a tested entry that are no damage: sound, or not
# decoded on purpose (encrypted, a method this build does not decode).
SOUND_DATA = ("ok", "encrypted", "not decoded")


def damaged_data(data: typing.Any) -> bool:
    """Whether an entry's data status says its data is damaged."""
    return bool(data) and data not in SOUND_DATA


class NotACatalogue(Exception):
    """The file is no catalogue database (or no database)."""


class TimeLimit(Exception):
    """A query ran past the time limit."""


class NotFound(Exception):
    """No record of that id."""


class NotReady(Exception):
    """A page worked out in the background is not ready yet."""


# The pages that read every entry (the summary, the duplicates) are worked
# out once, in the background from the start, each under this limit
# (seconds) instead of a request's.
BACKGROUND_LIMIT = 600.0


class _Job:
    """One answer worked out in the background, once."""

    def __init__(self, what: str, make: typing.Callable[[], typing.Any]) -> None:
        self.what = what
        self.make = make
        self.done = threading.Event()
        self.value: typing.Any = None
        self.error: typing.Optional[Exception] = None

    def run(self) -> None:
        try:
            self.value = self.make()
        except Exception as error:  # noqa: BLE001 - kept for the requests that wait for it
            self.error = error
        self.done.set()


@dataclasses.dataclass
class Schema:
    """What the database holds: each table's and view's columns, and
    whether the names have their full-text index."""

    columns: typing.Dict[str, typing.List[str]]
    indexed: typing.Set[typing.Tuple[str, str]]  # (table, first column of an index)

    @classmethod
    def read(cls, connection: sqlite3.Connection) -> "Schema":
        names = [row[0] for row in connection.execute(
            "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')")]
        columns = {name: [row[1] for row in connection.execute("SELECT * FROM pragma_table_info(?)", (name,))]
                   for name in names}
        indexed = set()
        for table in ("entries", "archives"):
            if table in columns:
                for index in connection.execute("SELECT name FROM pragma_index_list(?)", (table,)).fetchall():
                    first = connection.execute("SELECT name FROM pragma_index_info(?) WHERE seqno = 0",
                                               (index[0],)).fetchone()
                    if first:
                        indexed.add((table, first[0]))
        return cls(columns, indexed)

    def has(self, table: str, column: typing.Optional[str] = None) -> bool:
        return table in self.columns and (column is None or column in self.columns[table])

    def check(self) -> None:
        for table, needed in _REQUIRED.items():
            missing = needed - set(self.columns.get(table, ()))
            if missing:
                raise NotACatalogue(f"not a catalogue database (no {table} table with {', '.join(sorted(missing))})"
                                    if table in self.columns else f"not a catalogue database (no {table} table)")


def _steps(inside: typing.Optional[str]) -> typing.List[typing.Dict[str, typing.Any]]:
    if not inside:
        return []
    steps = json.loads(inside)
    return steps if isinstance(steps, list) else []


def _step(step: typing.Dict[str, typing.Any]) -> Step:
    """A step as (kind, name); a partition of a disk has its number in its
    kind, so that two partitions holding the same path stay apart."""
    kind = str(step.get("kind", ""))
    if step.get("partition") is not None:
        kind += f" partition {step['partition']}"
    return kind, str(step.get("name", ""))


def _steps_key(steps: typing.Iterable[Step]) -> str:
    return json.dumps([list(step) for step in steps])


def folder_of(path: str) -> str:
    """The folder part of a path inside a volume: "" for its top."""
    if "/" not in path:
        return ""
    folder = path.rsplit("/", 1)[0]
    return folder or "/"


def parent_folder(folder: str) -> typing.Optional[str]:
    """The folder holding `folder`; None for the top."""
    if folder == "":
        return None
    return folder_of(folder) if folder != "/" else ""


def base_name(path: str) -> str:
    return path.rsplit("/", 1)[-1] or path


@dataclasses.dataclass
class Volume:
    """A disc or disk image, or the files on disk (id 0)."""

    id: int
    kind: str  # the image's kind; "" for the files on disk
    path: str  # the file on disk that is or holds the image
    path_bytes: typing.Optional[bytes]
    steps: typing.Tuple[Step, ...]  # where the image lies inside `path`
    archives: int = 0
    parent: typing.Optional[int] = None  # the volume holding it
    parent_folder: str = ""  # its folder there
    facts: Record = dataclasses.field(default_factory=dict)  # the volume table's row, where one exists

    @property
    def name(self) -> str:
        if self.id == DISK_VOLUME:
            return "Files on disk"
        label = self.facts.get("label")
        if isinstance(label, str) and label.strip():
            return label.strip()
        return base_name(self.steps[-1][1]) if self.steps else base_name(self.path)

    @property
    def where(self) -> str:
        """The file on disk and the steps to the image: tells apart images
        of the same name."""
        return " › ".join([self.path] + [name for _, name in self.steps]) if self.id != DISK_VOLUME else ""


@dataclasses.dataclass
class Folder:
    folders: typing.Set[str] = dataclasses.field(default_factory=set)
    archives: typing.List[int] = dataclasses.field(default_factory=list)
    volumes: typing.List[int] = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Place:
    """Where an archive lies: its volume and folder there, its name, and
    the archive holding it when it is inside one."""

    volume: int
    folder: str
    name: str
    parent: typing.Optional[int]


class Places:
    """Every archive's place, worked out once from the archives' paths and
    steps: volumes, their folders, the archives inside archives."""

    def __init__(self, connection: sqlite3.Connection, volume_rows: typing.Dict[typing.Any, Record]):
        """`volume_rows`: the rows of the catalogue's volume table, by id and
        by (path, steps key)."""
        self.volumes: typing.List[Volume] = [Volume(DISK_VOLUME, "", "", None, ())]
        self.folders: typing.List[typing.Dict[str, Folder]] = [{"": Folder()}]
        self.places: typing.Dict[int, Place] = {}
        self.children: typing.Dict[int, typing.List[int]] = {}
        self._volume_rows = volume_rows
        kinds = {row[0] for row in connection.execute("SELECT DISTINCT kind FROM archives")}
        by_key: typing.Dict[typing.Tuple[str, typing.Tuple[Step, ...], str], int] = {}
        by_location: typing.Dict[typing.Tuple[str, typing.Tuple[Step, ...]], int] = {}
        volume_ids = "volume_id" in [row[1] for row in connection.execute("PRAGMA table_info(archives)")]
        rows = connection.execute("SELECT id, path, path_bytes, inside, " + ("volume_id" if volume_ids else "NULL") +
                                  " FROM archives ORDER BY id")
        for archive_id, path, path_bytes, inside, volume_id in rows:
            steps = tuple(_step(step) for step in _steps(inside))
            by_location[(path, steps)] = archive_id
            images = 0
            while images < len(steps) and steps[images][0] not in kinds:
                images += 1
            volume = DISK_VOLUME
            if images:
                volume = self._volume(by_key, path, path_bytes, steps[:images])
                if volume_id is not None and not self.volumes[volume].facts:
                    self.volumes[volume].facts = volume_rows.get(volume_id, {})
            parent = by_location.get((path, steps[:-1])) if len(steps) > images else None
            if parent is not None:
                self.children.setdefault(parent, []).append(archive_id)
                self.places[archive_id] = Place(volume, self.places[parent].folder, steps[-1][1], parent)
                continue
            own = steps[images - 1][1] if images else path
            folder = folder_of(own)
            self.places[archive_id] = Place(volume, folder, base_name(own), None)
            self.volumes[volume].archives += 1
            self._folder(volume, folder).archives.append(archive_id)

    def _folder(self, volume: int, folder: str) -> Folder:
        """The folder, made with the folders above it when new."""
        folders = self.folders[volume]
        made = folders.get(folder)
        if made is not None:
            return made
        made = folders[folder] = Folder()
        above = parent_folder(folder)
        if above is not None:
            self._folder(volume, above).folders.add(folder)
        return made

    def _volume(self, by_key: typing.Dict[typing.Tuple[str, typing.Tuple[Step, ...], str], int], path: str,
                path_bytes: typing.Optional[bytes], images: typing.Tuple[Step, ...]) -> int:
        """The id of the image whose files the last of `images` steps into."""
        kind = images[-1][0]
        key = (path, images[:-1], kind)
        found = by_key.get(key)
        if found is not None:
            return found
        if len(images) > 1:
            parent = self._volume(by_key, path, path_bytes, images[:-1])
            folder = folder_of(images[-2][1])
        else:
            parent, folder = DISK_VOLUME, folder_of(path)
        volume = Volume(len(self.volumes), kind, path, path_bytes, images[:-1], parent=parent, parent_folder=folder)
        volume.facts = self._volume_rows.get((path, _steps_key(images[:-1])), {})
        self.volumes.append(volume)
        self.folders.append({"": Folder()})
        by_key[key] = volume.id
        self._folder(parent, folder).volumes.append(volume.id)
        return volume.id

    def volume_archives(self, volume: int) -> typing.List[int]:
        """The ids of every archive of a volume, nested ones among them."""
        return sorted(a for a, place in self.places.items() if place.volume == volume)

    def chain(self, archive_id: int) -> typing.List[int]:
        """The archives from the outermost down to this one."""
        chain = [archive_id]
        while True:
            parent = self.places[chain[-1]].parent
            if parent is None:
                return chain[::-1]
            chain.append(parent)


def _id_runs(ids: typing.List[int], every: typing.List[int]) -> typing.List[typing.Tuple[int, int]]:
    """The sorted `ids` as runs of ids consecutive in `every` (all ids in
    order): a volume's archives as a few ranges."""
    position = {archive_id: at for at, archive_id in enumerate(every)}
    runs: typing.List[typing.Tuple[int, int]] = []
    for archive_id in ids:
        if runs and position[archive_id] == position[runs[-1][1]] + 1:
            runs[-1] = (runs[-1][0], archive_id)
        else:
            runs.append((archive_id, archive_id))
    return runs


@dataclasses.dataclass(frozen=True)
class Search:
    """A search as its URL says it."""

    q: str = ""
    kind: str = ""
    year_from: typing.Optional[int] = None
    year_to: typing.Optional[int] = None
    size_min: typing.Optional[int] = None
    size_max: typing.Optional[int] = None
    volume: typing.Optional[int] = None
    ext: str = ""
    sort: str = ""  # a key of SORTS, "-" in front for descending; "" catalogue order
    page: int = 1
    per_page: int = 50

    def parameters(self, **changes: typing.Any) -> typing.List[typing.Tuple[str, str]]:
        """The URL parameters of this search (with `changes`), empty ones left out."""
        search = dataclasses.replace(self, **changes)
        pairs = [("q", search.q), ("kind", search.kind), ("from", search.year_from), ("to", search.year_to),
                 ("min", search.size_min), ("max", search.size_max), ("volume", search.volume),
                 ("ext", search.ext), ("sort", search.sort), ("page", search.page if search.page != 1 else None),
                 ("n", search.per_page if search.per_page != 50 else None)]
        return [(key, str(value)) for key, value in pairs if value not in (None, "")]

    def query(self, **changes: typing.Any) -> str:
        return urllib.parse.urlencode(self.parameters(**changes))


@dataclasses.dataclass
class Results:
    total: int
    exact: bool  # False: more than `total`
    results: typing.List[Record]
    seconds: float


class Catalogue:
    """One catalogue database, opened read-only, shared by the server's
    threads: each query takes a connection of a small pool."""

    def __init__(self, path: str, time_limit: float = 2.0, check_every: int = 10_000) -> None:
        """`time_limit`: seconds a query may take; checked every
        `check_every` steps of SQLite's virtual machine."""
        if not os.path.isfile(path):
            raise FileNotFoundError(2, os.strerror(2) if not os.path.exists(path) else "not a file", path)
        self.path = path
        self.time_limit = time_limit
        self.check_every = check_every
        self._uri = self._uri_of(path)
        self._pool: "queue.SimpleQueue[sqlite3.Connection]" = queue.SimpleQueue()
        self._jobs = {"summary": _Job("the summary", self._make_summary),
                      "duplicates": _Job("the list of duplicates", self._make_duplicates)}
        self._started = False
        self._start_lock = threading.Lock()
        try:
            connection = self._open()
            self.schema = Schema.read(connection)
            self.schema.check()
            self.places = Places(connection, self._volume_rows(connection))
            self.kinds = [row[0] for row in connection.execute("SELECT DISTINCT kind FROM archives ORDER BY kind")]
        except sqlite3.DatabaseError as error:
            raise NotACatalogue(f"not a catalogue database ({error})") from None
        self._pool.put(connection)
        self._all_archives = sorted(self.places.places)
        self._runs: typing.Dict[int, typing.List[typing.Tuple[int, int]]] = {}

    @property
    def name(self) -> str:
        """The database's file name, as the pages show it."""
        return os.path.basename(self.path)

    @staticmethod
    def _uri_of(path: str) -> str:
        # Read-only, and immutable: taloris-catalog writes a database under
        # another name and renames it into place, so the file served is
        # never written; SQLite then takes no locks. A journal or WAL file
        # beside it means some other writer: then only read-only.
        quoted = urllib.parse.quote(os.path.abspath(path))
        beside = any(os.path.exists(path + suffix) for suffix in ("-journal", "-wal"))
        return f"file:{quoted}?mode=ro" + ("" if beside else "&immutable=1")

    def _open(self) -> sqlite3.Connection:
        connection = sqlite3.connect(self._uri, uri=True, check_same_thread=False, isolation_level=None)
        connection.text_factory = lambda data: data.decode("utf-8", "replace")
        connection.execute("PRAGMA query_only = 1")
        return connection

    def _volume_rows(self, connection: sqlite3.Connection) -> typing.Dict[typing.Any, Record]:
        """The rows of a volume table, by their id and by their file's path
        and the steps to the image."""
        if not self.schema.has("volume", "path"):
            return {}
        rows: typing.Dict[typing.Any, Record] = {}
        cursor = connection.execute("SELECT * FROM volume")
        names = [column[0] for column in cursor.description]
        for row in cursor:
            record = {k: v for k, v in zip(names, row) if not isinstance(v, bytes) and k not in ("path", "inside")}
            values = dict(zip(names, row))
            rows[(values["path"], _steps_key(_step(step) for step in _steps(values.get("inside"))))] = record
            if "id" in values:
                rows[values["id"]] = record
        return rows

    @contextlib.contextmanager
    def connection(self, limit: typing.Optional[float] = None) -> typing.Iterator[sqlite3.Connection]:
        """A connection whose statements stop past the time limit (or
        `limit` seconds)."""
        limit = self.time_limit if limit is None else limit
        try:
            connection = self._pool.get_nowait()
        except queue.Empty:
            connection = self._open()
        deadline = time.monotonic() + limit
        connection.set_progress_handler(lambda: 1 if time.monotonic() > deadline else 0, self.check_every)
        try:
            yield connection
        except sqlite3.OperationalError as error:
            if "interrupt" in str(error):
                raise TimeLimit(f"the query took more than {limit:g} s") from None
            raise
        finally:
            connection.set_progress_handler(None, 0)
            self._pool.put(connection)

    def start_background(self) -> None:
        """Starts working out the pages that read every entry, once: the
        database never changes under the server."""
        with self._start_lock:
            if self._started:
                return
            self._started = True
        def run_all() -> None:
            for job in self._jobs.values():
                job.run()
        threading.Thread(target=run_all, name="taloris-web background", daemon=True).start()

    def _background(self, key: str) -> typing.Any:
        """A background answer, waited for as long as a query may take."""
        self.start_background()
        job = self._jobs[key]
        if not job.done.wait(self.time_limit):
            raise NotReady(f"{job.what} is being worked out (it reads every entry): try again in a moment")
        if job.error is not None:
            raise job.error
        return job.value

    # --- records ------------------------------------------------------------

    def _columns(self, table: str, alias: str) -> str:
        return ", ".join(f"{alias}.{column}" for column in self.schema.columns[table])

    def _entry_select(self) -> str:
        return (f"SELECT {self._columns('entries', 'e')}, a.path AS a_path, a.path_bytes AS a_path_bytes,"
                f" a.inside AS a_inside, a.kind AS a_kind")

    def entry_record(self, row: sqlite3.Row) -> Record:
        """An entry row as its JSON line, with its ids and its archive's kind."""
        values = dict(zip(row.keys(), row))
        record: Record = {"type": "entry", "path": values["a_path"]}
        for field in _ENTRY_FIELDS:
            if field in values:
                record[field] = values[field]
        record["crc"] = crc_text(values["crc"], values["crc_bits"])
        record["crc_bits"] = values["crc_bits"] or None
        record["path_bytes"] = base64_or_none(values["a_path_bytes"])
        record["name_bytes"] = base64_or_none(values.get("name_bytes"))
        record["inside"] = _steps(values["a_inside"])
        record["id"] = values["id"]
        record["archive_id"] = values["archive_id"]
        record["kind"] = values["a_kind"]
        self._extras(values, record, "entries")
        return record

    def archive_record(self, row: sqlite3.Row) -> Record:
        values = dict(zip(row.keys(), row))
        record: Record = {"type": "archive", "path": values["path"]}
        for field in _ARCHIVE_FIELDS:
            if field in values:
                record[field] = values[field]
        record["path_bytes"] = base64_or_none(values.get("path_bytes"))
        record["inside"] = _steps(values.get("inside"))
        record["id"] = values["id"]
        self._extras(values, record, "archives")
        return record

    def _extras(self, values: Record, record: Record, table: str) -> None:
        """The columns a later catalogue adds, as they are; bytes in base64;
        the booleans as booleans."""
        for column in self.schema.columns[table]:
            if column not in record and column not in _BOOKKEEPING:
                value = values[column]
                record[column] = base64_or_none(value) if isinstance(value, bytes) else value
        for field in _BOOLEANS:
            if isinstance(record.get(field), int):
                record[field] = bool(record[field])

    def _archives(self, connection: sqlite3.Connection, ids: typing.List[int]) -> typing.List[Record]:
        connection.row_factory = sqlite3.Row
        rows = connection.execute("SELECT * FROM archives WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id",
                                  (json.dumps(ids),)).fetchall()
        return [self.archive_record(row) for row in rows]

    # --- search -------------------------------------------------------------

    def _volume_runs(self, volume: int) -> typing.List[typing.Tuple[int, int]]:
        runs = self._runs.get(volume)
        if runs is None:
            runs = self._runs[volume] = _id_runs(self.places.volume_archives(volume), self._all_archives)
        return runs

    def _search_sql(self, search: Search) -> typing.Tuple[str, typing.List[typing.Any], str]:
        """The FROM and WHERE of a search, its values, and its order."""
        where: typing.List[str] = []
        values: typing.List[typing.Any] = []
        expression = _words.match_expression(search.q)
        order = "e.id"
        if expression and self.schema.has("entry_names"):
            source = "entry_names f JOIN entries e ON e.id = f.rowid JOIN archives a ON a.id = e.archive_id"
            where.append("entry_names MATCH ?")
            values.append(expression)
            order = "f.rowid"
        else:
            source = "entries e JOIN archives a ON a.id = e.archive_id"
            for word in _words.words(search.q):
                where.append("instr(lower(e.name), lower(?)) > 0")
                values.append(word)
        if search.kind:
            where.append("a.kind = ?")
            values.append(search.kind)
        if search.year_from is not None:
            where.append("e.date >= ?")
            values.append(f"{search.year_from:04d}")
        if search.year_to is not None:
            where.append("e.date < ?")
            values.append(f"{search.year_to + 1:04d}")
        if search.size_min is not None:
            where.append("e.original_size >= ?")
            values.append(search.size_min)
        if search.size_max is not None:
            where.append("e.original_size <= ?")
            values.append(search.size_max)
        if search.ext:
            where.append("e.name LIKE ? ESCAPE '\\'")
            values.append("%." + search.ext.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_"))
        if search.volume is not None:
            runs = self._volume_runs(search.volume)
            if len(runs) <= 64:
                where.append("(" + " OR ".join("e.archive_id BETWEEN ? AND ?" for _ in runs) + ")" if runs else "0")
                values += [bound for run in runs for bound in run]
            else:
                where.append("e.archive_id IN (SELECT value FROM json_each(?))")
                values.append(json.dumps(self.places.volume_archives(search.volume)))
        if search.sort:
            column = SORTS[search.sort.lstrip("-")]
            direction = " DESC" if search.sort.startswith("-") else ""
            order = f"{column}{direction}, e.id"
        sql = f"FROM {source}" + (" WHERE " + " AND ".join(where) if where else "")
        return sql, values, order

    def search(self, search: Search) -> Results:
        started = time.perf_counter()
        sql, values, order = self._search_sql(search)
        offset = (search.page - 1) * search.per_page
        with self.connection() as connection:
            connection.row_factory = sqlite3.Row
            rows = connection.execute(f"{self._entry_select()} {sql} ORDER BY {order} LIMIT ? OFFSET ?",
                                      (*values, search.per_page, offset)).fetchall()
            counted = connection.execute(f"SELECT count(*) FROM (SELECT 1 {sql} LIMIT ?)",
                                         (*values, COUNT_LIMIT + 1)).fetchone()[0]
        exact = counted <= COUNT_LIMIT
        total = counted if exact else COUNT_LIMIT
        if not exact or offset + len(rows) > total:
            total = max(total, offset + len(rows))
        return Results(total, exact, [self.entry_record(row) for row in rows], time.perf_counter() - started)

    def search_rows(self, search: Search) -> typing.Iterator[Record]:
        """Every result of a search, up to CSV_ROWS, in its order."""
        sql, values, order = self._search_sql(search)
        with self.connection() as connection:
            connection.row_factory = sqlite3.Row
            rows = connection.execute(f"{self._entry_select()} {sql} ORDER BY {order} LIMIT ?",
                                      (*values, CSV_ROWS)).fetchall()
        return (self.entry_record(row) for row in rows)

    # --- single records -----------------------------------------------------

    def entry(self, entry_id: int) -> Record:
        with self.connection() as connection:
            connection.row_factory = sqlite3.Row
            row = connection.execute(f"{self._entry_select()} FROM entries e JOIN archives a ON a.id = e.archive_id"
                                     " WHERE e.id = ?", (entry_id,)).fetchone()
        if row is None:
            raise NotFound(f"no entry {entry_id}")
        return self.entry_record(row)

    def archive(self, archive_id: int) -> Record:
        with self.connection() as connection:
            records = self._archives(connection, [archive_id])
        if not records:
            raise NotFound(f"no archive {archive_id}")
        return records[0]

    def archive_entries(self, archive: Record, page: int, per_page: int) -> typing.List[Record]:
        """A page of an archive's entries, in their order."""
        with self.connection() as connection:
            connection.row_factory = sqlite3.Row
            base = f"{self._entry_select()} FROM entries e JOIN archives a ON a.id = e.archive_id"
            if ("entries", "archive_id") in self.schema.indexed or not self.schema.has("archives", "first_entry"):
                rows = connection.execute(f"{base} WHERE e.archive_id = ? ORDER BY e.id LIMIT ? OFFSET ?",
                                          (archive["id"], per_page, (page - 1) * per_page)).fetchall()
            else:
                # Entries are numbered in catalogue order: an archive's are
                # the ids from its first_entry on.
                first, count = connection.execute("SELECT first_entry, entries FROM archives WHERE id = ?",
                                                  (archive["id"],)).fetchone()
                rows = connection.execute(
                    f"{base} WHERE e.id BETWEEN ? AND ? AND e.archive_id = ? ORDER BY e.id LIMIT ? OFFSET ?",
                    (first or 0, (first or 0) + count - 1, archive["id"], per_page, (page - 1) * per_page)).fetchall()
        return [self.entry_record(row) for row in rows]

    def archives_inside(self, archive_id: int) -> typing.List[Record]:
        ids = self.places.children.get(archive_id, [])[:500]
        with self.connection() as connection:
            return self._archives(connection, ids)

    def archive_errors(self, archive: Record) -> typing.List[str]:
        """The error records written for an archive's own file."""
        if not self.schema.has("errors", "error"):
            return []
        inside = json.dumps([{"kind": s.get("kind"), "name": s.get("name")} for s in archive["inside"]],
                            separators=(",", ":"), ensure_ascii=False) if archive["inside"] else None
        with self.connection() as connection:
            rows = connection.execute("SELECT error, inside FROM errors WHERE path = ? LIMIT 1000",
                                      (archive["path"],)).fetchall()
        found = []
        for error, where in rows:
            steps = [{"kind": s.get("kind"), "name": s.get("name")} for s in _steps(where)]
            if (json.dumps(steps, separators=(",", ":"), ensure_ascii=False) if steps else None) == inside:
                found.append(error)
        return found

    def same_archives(self, archive: Record, limit: int = 50) -> typing.Tuple[str, typing.List[Record]]:
        """Other archives with the same contents: the same sha256 where the
        catalogue has hashes, else the same entries (names, sizes, CRCs)."""
        with self.connection() as connection:
            if archive.get("sha256"):
                connection.row_factory = sqlite3.Row
                rows = connection.execute("SELECT * FROM archives WHERE sha256 = ? AND id != ? ORDER BY id LIMIT ?",
                                          (archive["sha256"], archive["id"], limit)).fetchall()
                return "sha256", [self.archive_record(row) for row in rows]
            if not archive.get("entries") or archive["entries"] > COMPARED_ENTRIES:
                return "entries", []
            signature = self._signature(connection, archive["id"])
            first = signature[0]
            candidates = connection.execute(
                "SELECT a.id FROM entries e JOIN archives a ON a.id = e.archive_id WHERE e.crc = ?"
                " AND e.original_size = ? AND e.name = ? AND a.entries = ? AND a.id != ? GROUP BY a.id LIMIT 200",
                (first[1], first[2], first[0], archive["entries"], archive["id"])).fetchall()
            same = [c[0] for c in candidates if self._signature(connection, c[0]) == signature][:limit]
            return "entries", self._archives(connection, same)

    def _signature(self, connection: sqlite3.Connection, archive_id: int) -> typing.List[typing.Tuple[str, int, int]]:
        return sorted(self._entry_keys(connection, archive_id))

    def _entry_keys(self, connection: sqlite3.Connection, archive_id: int) -> typing.List[typing.Tuple[str, int, int]]:
        connection.row_factory = None
        row = connection.execute("SELECT first_entry, entries FROM archives WHERE id = ?", (archive_id,)).fetchone() \
            if self.schema.has("archives", "first_entry") else None
        if row and row[0] is not None and ("entries", "archive_id") not in self.schema.indexed:
            return [(r[0], r[1], r[2]) for r in connection.execute(
                "SELECT name, crc, original_size FROM entries WHERE id >= ? AND archive_id = ? LIMIT ?",
                (row[0], archive_id, row[1]))]
        return [(r[0], r[1], r[2]) for r in connection.execute(
            "SELECT name, crc, original_size FROM entries WHERE archive_id = ?", (archive_id,))]

    def same_entries(self, entry: Record, limit: int = 100) -> typing.Tuple[str, int, typing.List[Record]]:
        """The same file elsewhere: the same sha256 where hashed, else the
        same size and CRC-32 (a file, not empty, with a checksum)."""
        with self.connection() as connection:
            connection.row_factory = sqlite3.Row
            base = f"{self._entry_select()} FROM entries e JOIN archives a ON a.id = e.archive_id"
            if entry.get("sha256"):
                where, values, how = "e.sha256 = ? AND e.id != ?", [entry["sha256"], entry["id"]], "sha256"
            elif entry["directory"] or not entry["original_size"]:
                return "size and CRC", 0, []
            elif entry.get("crc32"):
                # The CRC-32 of the decoded data: the same whatever CRC the
                # archive's kind stores.
                where = "e.crc32 = ? AND e.original_size = ? AND e.directory = 0 AND e.id != ?"
                values, how = [entry["crc32"], entry["original_size"], entry["id"]], "size and CRC-32 of the data"
            elif not entry["crc_bits"]:
                return "size and CRC", 0, []
            else:
                crc = int(entry["crc"], 16)
                where = "e.crc = ? AND e.original_size = ? AND e.crc_bits = ? AND e.directory = 0 AND e.id != ?"
                values, how = [crc, entry["original_size"], entry["crc_bits"], entry["id"]], "size and CRC"
            rows = connection.execute(f"{base} WHERE {where} ORDER BY e.id LIMIT ?", (*values, limit)).fetchall()
            count = connection.execute(f"SELECT count(*) FROM (SELECT 1 FROM entries e WHERE {where} LIMIT ?)",
                                       (*values, COUNT_LIMIT + 1)).fetchone()[0]
        return how, count, [self.entry_record(row) for row in rows]

    # --- collections ----------------------------------------------------------

    def duplicates(self, page: int, per_page: int) -> typing.Tuple[int, typing.List[Record]]:
        """Groups of files found in more than one place, the most bytes
        held twice first: each its size, CRC, count and first entry."""
        found: typing.List[typing.Tuple[str, typing.Any, int, int, int]] = self._background("duplicates")
        shown = found[(page - 1) * per_page:page * per_page]
        with self.connection() as connection:
            connection.row_factory = sqlite3.Row
            firsts = {row["id"]: self.entry_record(row) for row in connection.execute(
                f"{self._entry_select()} FROM entries e JOIN archives a ON a.id = e.archive_id"
                " WHERE e.id IN (SELECT value FROM json_each(?))", (json.dumps([g[4] for g in shown]),))}
        results = []
        for how, key, size, copies, first in shown:
            if how in ("sha256", "crc32"):
                group: Record = {"same": how, how: key}
            else:
                bits = int(how[len("stored"):])
                group = {"same": "crc", "crc": crc_text(key, bits), "crc_bits": bits}
            group.update(original_size=size, copies=copies, wasted=size * (copies - 1), first=firsts[first])
            results.append(group)
        return len(found), results

    def _make_duplicates(self) -> typing.List[typing.Tuple[str, typing.Any, int, int, int]]:
        """(how, key, size, copies, first id) of each group: the same sha256
        where hashed, else the same size and CRC-32 of the decoded data
        where tested, else the same size and stored CRC."""
        hashed = self.schema.has("entries", "sha256")
        tested = self.schema.has("entries", "crc32")
        files = "directory = 0 AND original_size > 0"
        parts = []
        if hashed:
            parts.append(f"SELECT 'sha256', sha256, original_size, count(*), min(id) FROM entries"
                         f" WHERE sha256 IS NOT NULL AND {files} GROUP BY sha256 HAVING count(*) > 1")
        unhashed = " AND sha256 IS NULL" if hashed else ""
        if tested:
            parts.append(f"SELECT 'crc32', crc32, original_size, count(*), min(id) FROM entries"
                         f" WHERE crc32 IN (SELECT crc32 FROM entries WHERE crc32 IS NOT NULL GROUP BY crc32"
                         f" HAVING count(*) > 1) AND {files}{unhashed} GROUP BY crc32, original_size HAVING count(*) > 1")
        untested = " AND crc32 IS NULL" if tested else ""
        # The CRCs found twice first, from the index on crc alone; then only
        # their entries are grouped by size and CRC.
        parts.append(f"SELECT 'stored' || crc_bits, crc, original_size, count(*), min(id) FROM entries"
                     f" WHERE crc IN (SELECT crc FROM entries GROUP BY crc HAVING count(*) > 1)"
                     f" AND {files} AND crc_bits > 0{unhashed}{untested}"
                     f" GROUP BY crc, original_size, crc_bits HAVING count(*) > 1")
        with self.connection(BACKGROUND_LIMIT) as connection:
            connection.row_factory = None
            groups = [(str(r[0]), r[1], int(r[2]), int(r[3]), int(r[4])) for part in parts
                      for r in connection.execute(part)]
        return sorted(groups, key=lambda g: (-g[2] * (g[3] - 1), g[4]))

    def damaged(self, page: int, per_page: int) -> typing.Tuple[int, typing.List[Record]]:
        """Errors, archives cut short, and entries whose data is not ok,
        each with its reason, in catalogue order."""
        parts = []
        if self.schema.has("errors", "error"):
            parts.append("SELECT 'error' AS type, id, path, path_bytes, inside, error AS reason, NULL AS archive_id"
                         " FROM errors")
        parts.append("SELECT 'archive', id, path, path_bytes, inside, 'archive cut short', id FROM archives"
                     " WHERE truncated != 0")
        if self.schema.has("entries", "data"):
            parts.append("SELECT 'entry', e.id, a.path, a.path_bytes, a.inside, 'data ' || e.data || ': ' || e.name,"
                         " e.archive_id FROM entries e JOIN archives a ON a.id = e.archive_id"
                         " WHERE e.data IS NOT NULL AND e.data NOT IN ('', 'ok', 'encrypted', 'not decoded')")
        union = " UNION ALL ".join(parts)
        with self.connection() as connection:
            connection.row_factory = sqlite3.Row
            total = connection.execute(f"SELECT count(*) FROM ({union})").fetchone()[0]
            rows = connection.execute(f"SELECT * FROM ({union}) LIMIT ? OFFSET ?",
                                      (per_page, (page - 1) * per_page)).fetchall()
        return total, [{"type": row["type"], "id": row["id"], "path": row["path"],
                        "path_bytes": base64_or_none(row["path_bytes"]), "inside": _steps(row["inside"]),
                        "reason": row["reason"], "archive_id": row["archive_id"]} for row in rows]

    def summary(self) -> Record:
        """The collection in numbers: archives by kind, entries by year,
        bytes by volume, methods."""
        summary: Record = self._background("summary")
        return summary

    def _make_summary(self) -> Record:
        with self.connection(BACKGROUND_LIMIT) as connection:
            connection.row_factory = None
            kinds = connection.execute("SELECT kind, count(*) FROM archives GROUP BY kind"
                                       " ORDER BY count(*) DESC, kind").fetchall()
            years = connection.execute("SELECT substr(date, 1, 4) AS year, count(*) FROM entries"
                                       " WHERE date IS NOT NULL GROUP BY year ORDER BY year").fetchall()
            methods = connection.execute("SELECT method, count(*) FROM entries GROUP BY method"
                                         " ORDER BY count(*) DESC, method").fetchall()
            per_archive = connection.execute("SELECT archive_id, count(*), total(original_size) FROM entries"
                                             " GROUP BY archive_id").fetchall()
            errors = connection.execute("SELECT count(*) FROM errors").fetchone()[0] \
                if self.schema.has("errors") else 0
            cut = connection.execute("SELECT count(*) FROM archives WHERE truncated != 0").fetchone()[0]
            tested = connection.execute("SELECT data, count(*) FROM entries WHERE data IS NOT NULL AND data != ''"
                                        " GROUP BY data ORDER BY count(*) DESC, data").fetchall() \
                if self.schema.has("entries", "data") else []
        by_volume: typing.Dict[int, typing.List[int]] = {}
        for archive_id, count, size in per_archive:
            place = self.places.places.get(archive_id)
            tally = by_volume.setdefault(place.volume if place else DISK_VOLUME, [0, 0])
            tally[0] += count
            tally[1] += int(size)
        volumes = [{"volume": v, "name": self.places.volumes[v].name, "entries": t[0], "bytes": t[1]}
                   for v, t in sorted(by_volume.items(), key=lambda item: (-item[1][1], item[0]))]
        return {
            "archives": sum(count for _, count in kinds),
            "entries": sum(t[0] for t in by_volume.values()),
            "bytes": sum(t[1] for t in by_volume.values()),
            "volumes": len(self.places.volumes) - 1,
            "errors": errors,
            "truncated": cut,
            "archives_by_kind": [{"kind": k, "archives": n} for k, n in kinds],
            "entries_by_year": [{"year": y, "entries": n} for y, n in years],
            "bytes_by_volume": volumes,
            "methods": [{"method": m, "entries": n} for m, n in methods],
            "data_tested": [{"data": d, "entries": n} for d, n in tested],
        }
