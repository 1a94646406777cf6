# SPDX-License-Identifier: BSD-2-Clause
"""List the directories of DOS-era archives.

TALORIS reads ZIP, LHA, ARJ, SQZ, ARC, HYP, DWC, MDCD, ZOO and RAR
archives, plain or behind a DOS self-extractor. Nothing is decompressed;
every file is opened read-only, and only regular files are opened.

    import taloris

    with taloris.open("GAMES.ZIP") as archive:
        print(archive.kind, archive.compressor)
        for entry in archive:
            print(entry.name, entry.original_size, entry.date)

    for record in taloris.catalog(["/srv/bbs"]):
        ...  # the JSON lines of taloris-catalog, as dicts

Texts stored in archives (names, compressor names, methods, notes) are
given as str, decoded the way the listing shows them: code page 437, its
control bytes as the DOS glyphs, or UTF-8 where a ZIP entry says so.
``Entry.name_bytes`` keeps the stored bytes of each name.

The C++ work (opening, walking, cataloguing) runs without the GIL, so
threads list in parallel. ``taloris.dask`` spreads a catalogue over a Dask
cluster.
"""

import collections
import concurrent.futures
import errno as _errno
import itertools
import json
import os
import typing

from taloris import _taloris

__all__ = [
    "Archive",
    "Entry",
    "Lister",
    "NotAFileError",
    "NotAnArchive",
    "catalog",
    "open",
    "open_bytes",
    "__version__",
]

__version__ = _taloris.version


class NotAFileError(OSError):
    """The path names a FIFO, a device or a socket, which is never opened."""

    def __str__(self):
        if self.errno is None and self.filename is not None:
            return f"{self.strerror}: {self.filename!r}"
        return super().__str__()


class NotAnArchive(ValueError):
    """The file was read, but no reader takes it (an empty file too)."""

    def __init__(self, message, path):
        super().__init__(message)
        self.path = path


class Entry(typing.NamedTuple):
    """One entry of an archive, with the fields of taloris-catalog's entry line.

    ``name`` is the whole name as the listing shows it (UTF-8 text);
    ``name_bytes`` the bytes the archive stores. ``crc`` is a number of
    ``crc_bits`` (16 or 32) bits. ``date`` is a naive ``datetime.datetime``
    in local time, or None where the stored stamp is not valid;
    ``date_time`` the same stamp as (year, month, day, hour, minute,
    second), which also holds stamps that name no calendar day (a DOS stamp
    may say 31 February). ``time_kind`` says how the stamp was stored:
    "dos", "unix" or "unsupported" (DWC). ``listing_line`` is velquist's
    line for the entry.
    """

    name: str
    name_bytes: bytes
    name_is_utf8: bool
    directory: bool
    original_size: int
    compressed_size: int
    method: str
    method_code: int
    crc: int
    crc_bits: int
    date: typing.Any
    date_time: typing.Optional[tuple]
    time_kind: str
    deleted: bool
    security_mark: str
    listing_line: str


_PROFILES = ("dos", "os2")


def _check_profile(profile):
    if profile not in _PROFILES:
        raise ValueError(f"profile must be 'dos' or 'os2', not {profile!r}")


def _open_error(path, error):
    """The exception for a failed open: (reason, errno, message) from C++."""
    reason, number, message = error
    if reason == "not_an_archive":
        return NotAnArchive(f"not an archive: {path!r}", path)
    if reason == "not_regular_file":
        return NotAFileError(None, "not a regular file", path)
    fallback = {
        "not_found": (FileNotFoundError, _errno.ENOENT),
        "is_directory": (IsADirectoryError, _errno.EISDIR),
        "permission_denied": (PermissionError, _errno.EACCES),
    }
    if reason in fallback:
        cls, default = fallback[reason]
        number = number or default
        return cls(number, os.strerror(number), path)
    # An I/O error: OSError picks the subclass its errno names.
    return OSError(number or _errno.EIO, message or os.strerror(number or _errno.EIO), path)


class Archive:
    """An open archive: its facts, and its entries by iteration.

    Each iteration walks the entries from the first again; starting a new
    walk makes older iterators of the same archive raise RuntimeError.
    ``entries`` and ``truncated`` are known from the open, before the
    first entry is read. ``close()`` (or leaving a ``with`` block) closes
    the file; the facts stay readable.
    """

    __slots__ = (
        "_archive",
        "kind",
        "path",
        "compressor",
        "min_version",
        "self_extractor",
        "encrypted",
        "solid",
        "locked",
        "security_envelope",
        "note",
        "platform",
        "entries",
        "truncated",
    )

    def __init__(self, archive, facts):
        self._archive = archive
        for key, value in facts.items():
            setattr(self, key, value)
        self.path = os.fsdecode(self.path)

    def __iter__(self):
        return map(Entry._make, self._archive.walk())

    def __len__(self):
        return self.entries

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def close(self):
        """Closes the archive's file; iterating afterwards raises ValueError."""
        self._archive.close()

    @property
    def closed(self):
        return self._archive.closed

    def information_block(self):
        """velquist's information block for the archive, as text."""
        return self._archive.information_block()

    def __repr__(self):
        state = " closed" if self.closed else ""
        return f"<taloris.Archive {self.kind} {self.path!r}, {self.entries} entries{state}>"


def _opened(result, path):
    archive, facts, error = result
    if error is not None:
        raise _open_error(path, error)
    return Archive(archive, facts)


def open(path, profile="dos", names="cp437"):
    """Opens an archive by its path; returns an Archive.

    ``profile`` is "dos" (8.3 names in the listing's name column) or
    "os2" (long names). ``names`` is the encoding of entry names the
    archive does not mark as UTF-8: "cp437" (the default), "auto" (UTF-8
    where a name plainly is, else code page 437) or a code page iconv
    knows ("CP850", "CP866", "CP932" ...); another raises ValueError.
    Raises FileNotFoundError, IsADirectoryError, NotAFileError (a FIFO,
    device or socket), PermissionError, OSError (the system failed to
    read the file) or NotAnArchive (a ValueError).
    """
    path = os.fsdecode(path)
    _check_profile(profile)
    return _opened(_taloris.open(os.fsencode(path), profile, names), path)


def open_bytes(data, name="", profile="dos", names="cp437"):
    """Opens an archive from a bytes-like object (which is copied).

    ``name`` stands in for the file name; ``names`` as for open(). Raises
    NotAnArchive when no reader takes the data.
    """
    _check_profile(profile)
    return _opened(_taloris.open_bytes(data, name, profile, names), name)


class Lister:
    """A lister of one's own, for opening many archives in a row.

    ``taloris.open`` makes a new lister for each call; a Lister keeps its
    readers and its read-ahead cache between opens. It may be shared by
    threads, which then take turns.
    """

    __slots__ = ("_lister", "profile")

    def __init__(self, profile="dos", names="cp437"):
        _check_profile(profile)
        self.profile = profile
        self._lister = _taloris._Lister(profile, names)

    def open(self, path):
        path = os.fsdecode(path)
        return _opened(self._lister.open(os.fsencode(path)), path)

    def open_bytes(self, data, name=""):
        return _opened(self._lister.open_bytes(data, name), name)


# The catalogue.

# What cataloguing one file gave: its JSON lines (bytes), its lines for
# standard error, and what taloris-catalog's exit status counts.
_FileResult = collections.namedtuple(
    "_FileResult", "output diagnostics failed truncated archive entries bytes"
)


def _walk(paths, recurse):
    """The catalogue's walk, in its order: (path, None) for a file to
    catalogue, (path, (output, diagnostics, reason)) for a path that could
    not be walked. Paths are bytes."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    return _taloris.walk_paths([os.fsencode(p) for p in paths], recurse)


def _catalog_files(paths, profile, all, names="cp437"):
    """Catalogues regular files (paths as bytes): a _FileResult each."""
    return [_FileResult._make(r) for r in _taloris.catalog_files(paths, profile, all, names)]


def _records(output):
    """The JSON lines of one file (bytes) as dicts."""
    if not output:
        return []
    # One array for all the lines: a line end never occurs inside a JSON
    # line (it is escaped there), and one call parses twice as fast as one
    # call a line.
    return json.loads(b"[" + output.rstrip(b"\n").replace(b"\n", b",") + b"]")


def _chunks(iterable, size):
    iterator = iter(iterable)
    while chunk := list(itertools.islice(iterator, size)):
        yield chunk


def catalog(paths, jobs=None, profile="dos", all=False, recurse=True, names="cp437"):
    """Catalogues files and folders; an iterator of dicts.

    The dicts equal, field for field and in order, the JSON lines that
    taloris-catalog writes for the same paths: for each archive an
    "archive" record, then one "entry" record per entry; with ``all``, a
    "file" record for every other file; an "error" record for each path
    that could not be read (a missing path among them). Folders are
    walked recursively (not with ``recurse=False``), without following
    symbolic links, each folder's names sorted by their bytes. ``jobs``
    threads list at once (default: the number of cores); the order does
    not depend on it. ``names`` is the encoding of entry names, as for
    open().
    """
    _check_profile(profile)
    if jobs is not None and jobs < 1:
        raise ValueError("jobs must be at least 1")
    _taloris._Lister(profile, names)  # ValueError now for an unknown encoding
    return _catalog_iter(_walk(paths, recurse), jobs, profile, all, names)


def _catalog_iter(items, jobs, profile, all, names="cp437"):
    for kind, value in _results(items, jobs, profile, all, names):
        yield from _records(value[0] if kind == "missing" else value.output)


# Files handed to one thread at a time: enough to make the cost of a call
# small, few enough that the threads stay busy to the end.
_FILES_PER_CALL = 16


def _results(items, jobs, profile, all, names="cp437"):
    """The walk's items catalogued on `jobs` threads, in the walk's order:
    ("missing", (output, diagnostics, reason)) or ("file", _FileResult)."""
    if jobs is None:
        jobs = os.cpu_count() or 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # The walk as runs of files between the paths that could not be
        # walked; a bounded number of calls is in flight, so memory stays
        # flat however many files there are.
        pending = collections.deque()
        for is_file, group in itertools.groupby(items, key=lambda item: item[1] is None):
            if not is_file:
                pending.extend(("missing", missing) for _, missing in group)
                continue
            for chunk in _chunks((path for path, _ in group), _FILES_PER_CALL):
                pending.append(("files", pool.submit(_catalog_files, chunk, profile, all, names)))
                while len(pending) > 4 * jobs:
                    yield from _drain(pending.popleft())
        while pending:
            yield from _drain(pending.popleft())


def _drain(item):
    kind, value = item
    if kind == "missing":
        yield item
    else:
        for result in value.result():
            yield "file", result


# The catalogue as an SQLite database, by taloris-catalog's writer.
from taloris._sqlite import catalog_to_sqlite  # noqa: E402

__all__.append("catalog_to_sqlite")
