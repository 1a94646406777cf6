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

import datetime
import errno as _errno
import io
import json
import os
import typing
import warnings

from taloris._build import check_python as _check_python

_check_python()

from taloris import _taloris  # noqa: E402 - after the check of the interpreter

if typing.TYPE_CHECKING:
    import pandas

__all__ = [
    "Archive",
    "Entry",
    "Error",
    "Lister",
    "NotAFileError",
    "NotAnArchive",
    "STREAM_LIMIT",
    "StreamTooLarge",
    "archives_frame",
    "catalog",
    "entries_frame",
    "open",
    "open_bytes",
    "__version__",
]

__version__: str = _taloris.version

#: What open() reads from a file object at most (bytes): the archive is
#: held in memory whole, so a larger stream raises StreamTooLarge.
STREAM_LIMIT = 1 << 30

# A path: what open() takes besides a binary file object.
PathType = typing.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Error(Exception):
    """The base of the exceptions of this module's own.

    The file system's reasons stay Python's own OSError subclasses
    (FileNotFoundError, PermissionError ...); those this module adds
    derive from both.
    """


class NotAFileError(Error, OSError):
    """The path names a FIFO, a device or a socket, which is never opened."""

    def __str__(self) -> str:
        if self.errno is None and self.filename is not None:
            return f"{self.strerror}: {self.filename!r}"
        return super().__str__()


class NotAnArchive(Error, ValueError):
    """The file was read, but no reader takes it (an empty file too)."""

    def __init__(self, message: str, path: str) -> None:
        super().__init__(message)
        self.path = path


class StreamTooLarge(Error, ValueError):
    """A file object gave more bytes than open() holds in memory."""

    def __init__(self, message: str, limit: int) -> None:
        super().__init__(message)
        self.limit = limit


class Entry(typing.NamedTuple):
    """One entry of an archive, with the fields of taloris-catalog's entry line.

    ``name`` is the whole name as the listing shows it (UTF-8 text);
    ``name_bytes`` the bytes the archive stores. ``directory`` says what
    the archive says: the entry is a folder. ``crc`` is a number of
    ``crc_bits`` (16 or 32) bits. ``date`` is a naive ``datetime.datetime``
    in local time, or None where the stored stamp is not valid;
    ``date_time`` the same stamp as (year, month, day, hour, minute,
    second), which also holds stamps that name no calendar day (a DOS stamp
    may say 31 February). ``time_kind`` says how the stamp was stored:
    "dos", "unix" or "unsupported" (DWC). ``listing_line`` is velquist's
    line for the entry.

    The metadata the archive stores, where its kind keeps it (None
    otherwise): ``comment`` (text in the name encoding, line ends as
    "\\n") and ``comment_bytes`` (as stored); ``host_os``, the system the
    entry was made on ("MS-DOS", "Unix", "Windows NTFS" ...);
    ``attributes``, its DOS attribute bits; ``unix_mode``, its Unix mode;
    ``encrypted``, its data is encrypted; ``utc_time``, an aware
    ``datetime.datetime`` in UTC where the archive stores an exact time
    beside the stamp of ``date`` (ZIP's extra fields, LHA's Unix stamps,
    ARJ from Unix).

    In a volume of a multi-volume set (ARJ, RAR): ``continues``, the
    entry's data goes on in the next volume; ``continued``, it is the rest
    of an entry that an earlier volume began.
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
    date: typing.Optional[datetime.datetime]
    date_time: typing.Optional[typing.Tuple[int, int, int, int, int, int]]
    time_kind: str
    deleted: bool
    security_mark: str
    listing_line: str
    comment: typing.Optional[str]
    comment_bytes: typing.Optional[bytes]
    host_os: typing.Optional[str]
    attributes: typing.Optional[int]
    unix_mode: typing.Optional[int]
    encrypted: bool
    utc_time: typing.Optional[datetime.datetime]
    continues: bool
    continued: bool


_PROFILES = ("dos", "os2")


def _check_profile(profile: str) -> None:
    if profile not in _PROFILES:
        raise ValueError(f"profile must be 'dos' or 'os2', not {profile!r}")


def _open_error(path: str, error: typing.Tuple[str, int, str]) -> Exception:
    """The exception for a failed open: (reason, errno, message) from C++."""
    reason, number, message = error
    if reason == "not_an_archive":
        return NotAnArchive(f"not an archive: {path!r}", path)
    if reason == "not_regular_file":
        return NotAFileError(None, "not a regular file", path)
    fallback: typing.Dict[str, typing.Tuple[typing.Type[OSError], int]] = {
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
        "comment",
        "comment_bytes",
        "host_os",
        "volume_set",
        "volume_index",
    )

    kind: str
    path: str
    compressor: str
    min_version: typing.Optional[int]
    self_extractor: bool
    encrypted: bool
    solid: bool
    locked: bool
    security_envelope: bool
    note: str
    platform: str
    entries: int
    truncated: bool
    comment: typing.Optional[str]
    comment_bytes: typing.Optional[bytes]
    host_os: typing.Optional[str]
    # A volume of a multi-volume set (ARJ, RAR): the path of the set's first
    # volume and this one's place in the set from 0; None otherwise.
    volume_set: typing.Optional[str]
    volume_index: typing.Optional[int]

    def __init__(self, archive: "_taloris._Archive", facts: typing.Dict[str, typing.Any]) -> None:
        self._archive = archive
        for key, value in facts.items():
            setattr(self, key, value)
        self.path = os.fsdecode(self.path)
        if self.volume_set is not None:
            self.volume_set = os.fsdecode(self.volume_set)

    def __iter__(self) -> typing.Iterator[Entry]:
        return map(Entry._make, self._archive.walk())

    def __len__(self) -> int:
        return self.entries

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Closes the archive's file; iterating afterwards raises ValueError."""
        self._archive.close()

    @property
    def closed(self) -> bool:
        return self._archive.closed

    def information_block(self) -> str:
        """velquist's information block for the archive, as text."""
        return self._archive.information_block()

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return f"<taloris.Archive {self.kind} {self.path!r}, {self.entries} entries{state}>"


def _opened(result: "_taloris.OpenOutcome", path: str) -> Archive:
    archive, facts, error = result
    if error is not None:
        raise _open_error(path, error)
    assert archive is not None and facts is not None
    return Archive(archive, facts)


def _path_bytes(path: PathType) -> bytes:
    """A path as the bytes the file system gets; a NUL in it names no file."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


def _is_path(source: object) -> bool:
    return isinstance(source, (str, bytes, os.PathLike))


def _read_stream(stream: typing.Any, limit: int) -> bytearray:
    """All the bytes of a binary file object, at most `limit` of them."""
    if isinstance(stream, io.TextIOBase):
        raise TypeError("the file object is in text mode: open it in binary mode ('rb')")
    data = bytearray()
    while True:
        chunk = stream.read(min(1 << 20, limit + 1 - len(data)))
        if isinstance(chunk, str):
            raise TypeError("the file object gives text: open it in binary mode ('rb')")
        if chunk is None:
            raise BlockingIOError(_errno.EAGAIN, "the file object has no data ready (non-blocking)")
        if not chunk:
            return data
        data += chunk
        if len(data) > limit:
            raise StreamTooLarge(f"the file object holds more than {limit} bytes, "
                                 "the most taloris.open holds in memory", limit)


def _source(source: typing.Any, limit: int, name: typing.Optional[str]
            ) -> typing.Tuple[typing.Optional[bytes], typing.Optional[bytearray], str]:
    """(path bytes, None, path text) for a path, (None, data, name) for a
    binary file object."""
    if _is_path(source):
        encoded = _path_bytes(source)
        return encoded, None, os.fsdecode(encoded)
    if callable(getattr(source, "read", None)):
        return None, _read_stream(source, limit), "-" if name is None else name
    raise TypeError("taloris.open takes a path (str, bytes or os.PathLike) or a binary file "
                    f"object, not {type(source).__name__}")


def open(source: typing.Union[PathType, typing.BinaryIO], profile: str = "dos",
         names: str = "cp437", *, name: typing.Optional[str] = None,
         limit: int = STREAM_LIMIT) -> Archive:
    """Opens an archive by its path, or from a binary file object; returns an Archive.

    ``source`` is a path (str, bytes or os.PathLike, opened by its exact
    bytes) or a file object opened in binary mode (a pipe, ``sys.stdin.buffer``,
    an ``io.BytesIO``), which is read to its end and held in memory, up to
    ``limit`` bytes (``STREAM_LIMIT``, 1 GiB); its ``path`` is ``name``,
    "-" unless given. ``profile`` is "dos" (8.3 names in the listing's
    name column) or "os2" (long names). ``names`` is the encoding of entry
    names the archive does not mark as UTF-8: "cp437" (the default),
    "auto" (UTF-8 where a name plainly is, else code page 437) or a code
    page iconv knows ("CP850", "CP866", "CP932" ...); another raises
    ValueError.

    Raises FileNotFoundError, IsADirectoryError, NotAFileError (a FIFO,
    device or socket), PermissionError, OSError (the system failed to read
    the file), NotAnArchive (a ValueError), StreamTooLarge (a ValueError),
    ValueError for a path holding a NUL, and TypeError for a text-mode
    file object or anything else that is neither path nor file object.
    """
    _check_profile(profile)
    path, data, text = _source(source, limit, name)
    if data is not None:
        return _opened(_taloris.open_bytes(data, text, profile, names), text)
    assert path is not None
    return _opened(_taloris.open(path, profile, names), text)


def open_bytes(data: "typing.Union[bytes, bytearray, memoryview]", name: str = "",
               profile: str = "dos", names: str = "cp437") -> Archive:
    """Opens an archive from a bytes-like object (which is copied).

    Any object with the buffer protocol is taken, a strided
    ``memoryview`` too (its elements are copied in their order). ``name``
    stands in for the file name; ``names`` as for open(). Raises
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

    def __init__(self, profile: str = "dos", names: str = "cp437") -> None:
        _check_profile(profile)
        self.profile = profile
        self._lister = _taloris._Lister(profile, names)

    def open(self, source: typing.Union[PathType, typing.BinaryIO], *,
             name: typing.Optional[str] = None, limit: int = STREAM_LIMIT) -> Archive:
        """As taloris.open, with this lister."""
        path, data, text = _source(source, limit, name)
        if data is not None:
            return _opened(self._lister.open_bytes(data, text), text)
        assert path is not None
        return _opened(self._lister.open(path), text)

    def open_bytes(self, data: "typing.Union[bytes, bytearray, memoryview]",
                   name: str = "") -> Archive:
        """As taloris.open_bytes, with this lister."""
        return _opened(self._lister.open_bytes(data, name), name)


_UNSET: typing.Any = object()


def _include_all(include_all: bool, deprecated: typing.Any, caller: str) -> bool:
    """The value of include_all, from the keyword's old name `all` too."""
    if deprecated is _UNSET:
        return include_all
    warnings.warn(f"{caller}(all=...) is deprecated; use include_all=...",
                  DeprecationWarning, stacklevel=3)
    return bool(deprecated)


# The catalogue.

#: A catalogue record: the fields of one line of taloris-catalog's JSON Lines.
Record = typing.Dict[str, typing.Any]

# What cataloguing one file gave: its JSON lines (bytes), its lines for
# standard error, and what taloris-catalog's exit status counts.
class _FileResult(typing.NamedTuple):
    output: bytes
    diagnostics: str
    failed: bool
    truncated: bool
    archive: bool
    entries: int


# A path the walk could not read: its JSON line, its diagnostics, its
# reason's key and its reason for people.
_Missing = typing.Tuple[bytes, str, str, str]
# One item of the walk: (path, None) for a file, (path, _Missing) otherwise.
_WalkItem = typing.Tuple[bytes, typing.Optional[_Missing]]

Paths = typing.Union[PathType, typing.Iterable[PathType]]


def _walk(paths: Paths, recurse: bool) -> typing.List[_WalkItem]:
    """The catalogue's walk, in its order: (path, None) for a file to
    catalogue, (path, (JSON line, diagnostics, reason)) for a path that
    could not be walked. Paths are bytes."""
    return _taloris.walk_paths(_argument_bytes(paths), recurse)


def _catalog_json(paths: typing.List[bytes], options: typing.Dict[str, typing.Any]
                  ) -> typing.List[_FileResult]:
    """Catalogues regular files (paths as bytes) as JSON lines: a _FileResult each."""
    return [_FileResult._make(r) for r in _taloris.catalog_json(paths, options)]


NESTED = ("none", "names", "all")
#: The deepest images and archives inside each other are followed.
MOST_DEPTH = 64


HASHES = ("sha256", "md5", "sha1")


def _hash_names(hash: typing.Union[None, bool, str, typing.Iterable[str]]) -> typing.List[str]:
    """``hash=`` as a list of names: True for SHA-256, a name, or names."""
    if hash is None or hash is False:
        return []
    if hash is True:
        return ["sha256"]
    names = [hash] if isinstance(hash, str) else list(hash)
    for name in names:
        if name not in HASHES:
            raise ValueError(f"hash must name 'sha256', 'md5' or 'sha1', not {name!r}")
    return names


def _catalog_options(jobs: typing.Optional[int], profile: str, include_all: bool, recurse: bool,
                     images: bool, nested: str, max_depth: int, max_member_size: int, deep_sfx: bool,
                     names: str, standard_input: bool = False, test: bool = False,
                     hash: typing.Union[None, bool, str, typing.Iterable[str]] = None,
                     max_memory: int = 256 << 20, max_file_records: int = 0,
                     max_file_bytes: int = 0) -> typing.Dict[str, typing.Any]:
    """The options of a catalogue run, checked."""
    _check_profile(profile)
    if jobs is not None and not 1 <= jobs <= 1024:
        raise ValueError("jobs must be from 1 to 1024")
    if nested not in NESTED:
        raise ValueError(f"nested must be 'none', 'names' or 'all', not {nested!r}")
    if not 0 <= max_depth <= MOST_DEPTH:
        raise ValueError(f"max_depth must be from 0 to {MOST_DEPTH}")
    for name, value in (("max_member_size", max_member_size), ("max_memory", max_memory),
                        ("max_file_records", max_file_records), ("max_file_bytes", max_file_bytes)):
        if not 0 <= value < 1 << 64:
            raise ValueError(f"{name} must be a number from 0 to 2**64 - 1")
    if not names:
        raise ValueError("names must name an encoding: 'cp437', 'auto' or a code page iconv knows")
    _taloris._Lister(profile, names)  # ValueError now for an encoding the library does not know
    return dict(jobs=jobs or 0, profile=profile, include_all=bool(include_all), recurse=bool(recurse),
                images=bool(images), nested=nested, max_depth=int(max_depth),
                max_member_size=int(max_member_size), deep_sfx=bool(deep_sfx), names=str(names),
                standard_input=standard_input, test=bool(test), hash=_hash_names(hash),
                max_memory=int(max_memory), max_file_records=int(max_file_records),
                max_file_bytes=int(max_file_bytes))


def _argument_bytes(paths: Paths) -> typing.List[bytes]:
    if _is_path(paths):
        paths = [typing.cast(PathType, paths)]
    return [_path_bytes(p) for p in typing.cast(typing.Iterable[PathType], paths)]


def catalog(paths: Paths, jobs: typing.Optional[int] = None, profile: str = "dos",
            include_all: bool = False, recurse: bool = True, names: str = "cp437", *,
            images: bool = True, nested: str = "names", max_depth: int = 8,
            max_member_size: int = 256 << 20, deep_sfx: bool = False, test: bool = False,
            hash: typing.Union[None, bool, str, typing.Iterable[str]] = None,
            max_memory: int = 256 << 20, max_file_records: int = 0, max_file_bytes: int = 0,
            all: typing.Any = _UNSET) -> typing.Iterator[Record]:
    """Catalogues files and folders; an iterator of dicts.

    The dicts hold, field for field and in order, the JSON lines that
    taloris-catalog writes for the same paths and options, built directly
    as the library makes them (no JSON text between): for each archive an
    "archive" record, then one "entry" record per entry; with
    ``include_all``, a "file" record for every other file; an "error"
    record for each path that could not be read (a missing path among
    them). Where a path or an entry's name is not the plain UTF-8 of its
    bytes, ``path_bytes`` and ``name_bytes`` hold those bytes (``bytes``;
    None otherwise), so that ``taloris.open(record["path_bytes"] or
    record["path"])`` opens the file again; ``inside`` is the way from the
    file on disk into the image or archive that holds the entry, a list of
    {"kind", "name", "name_bytes"}.

    Folders are walked recursively (not with ``recurse=False``), without
    following symbolic links, each folder's names sorted by their bytes.
    ``jobs`` threads list at once (default: the number of cores); the
    order does not depend on it. ``images``, ``nested``, ``max_depth``,
    ``max_member_size``, ``deep_sfx``, ``names``, ``max_memory`` (all
    threads' unpacked members held in memory, the rest in temporary files),
    ``max_file_records`` and ``max_file_bytes`` (the work one file may
    take; 0: the defaults that scale with its size) are taloris-catalog's
    options of those names. The records come as the threads make them,
    with a bounded number waiting, so memory stays flat whatever the size
    of the collection; leaving the iteration early ends the run. (``all=``
    is the old name of ``include_all``.)

    ``test=True`` decodes every entry's data and checks it against its
    stored CRC and size: each entry's ``data`` is "ok", "crc mismatch",
    "size mismatch", "cut short", "encrypted" or "not decoded", and
    ``crc32`` the CRC-32 of its decoded bytes. ``hash=True`` (or "sha256",
    "md5", "sha1", or a list of them) adds those hashes of every entry's
    data and of every archive and file, with their ``size`` and ``mtime``.
    """
    include_all = _include_all(include_all, all, "taloris.catalog")
    options = _run_options(jobs, profile, include_all, recurse, names, images=images, nested=nested,
                           max_depth=max_depth, max_member_size=max_member_size, deep_sfx=deep_sfx,
                           test=test, hash=hash, max_memory=max_memory,
                           max_file_records=max_file_records, max_file_bytes=max_file_bytes)
    return _stream_records(_taloris._CatalogStream(_argument_bytes(paths), options, "records"))


def _run_options(jobs: typing.Optional[int] = None, profile: str = "dos", include_all: bool = False,
                 recurse: bool = True, names: str = "cp437", *, images: bool = True,
                 nested: str = "names", max_depth: int = 8, max_member_size: int = 256 << 20,
                 deep_sfx: bool = False, test: bool = False,
                 hash: typing.Union[None, bool, str, typing.Iterable[str]] = None,
                 max_memory: int = 256 << 20, max_file_records: int = 0, max_file_bytes: int = 0,
                 all: typing.Any = _UNSET, caller: str = "taloris.catalog") -> typing.Dict[str, typing.Any]:
    """The options of a run from catalog()'s keywords, checked (`caller`
    names the function of the keywords in a warning)."""
    include_all = _include_all(include_all, all, caller)
    return _catalog_options(jobs, profile, include_all, recurse, images, nested, max_depth,
                            max_member_size, deep_sfx, names, test=test, hash=hash,
                            max_memory=max_memory, max_file_records=max_file_records,
                            max_file_bytes=max_file_bytes)


def _stream_records(stream: "_taloris._CatalogStream") -> typing.Iterator[Record]:
    try:
        for piece in stream:
            yield from typing.cast(typing.List[Record], piece)
    finally:
        stream.close()


# Data frames (pandas, imported on first use: taloris.frames).

def entries_frame(paths: Paths, **options: typing.Any) -> "pandas.DataFrame":
    """The entries of the archives under `paths` as a pandas DataFrame with
    a fixed schema (taloris.frames.ENTRY_COLUMNS), one row per "entry"
    record of taloris.catalog; `options` are catalog's keywords."""
    from taloris import frames

    return frames.entries_frame(paths, **options)


def archives_frame(paths: Paths, **options: typing.Any) -> "pandas.DataFrame":
    """The archives under `paths` as a pandas DataFrame, one row per
    "archive" record of taloris.catalog (taloris.frames.ARCHIVE_COLUMNS)."""
    from taloris import frames

    return frames.archives_frame(paths, **options)


# The catalogue as an SQLite database, by taloris-catalog's writer.
from taloris._sqlite import catalog_to_sqlite, search, search_query  # noqa: E402

__all__ += ["catalog_to_sqlite", "search", "search_query"]
