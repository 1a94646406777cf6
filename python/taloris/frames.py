# SPDX-License-Identifier: BSD-2-Clause
"""The catalogue as pandas data frames, with a fixed schema.

    import taloris
    entries = taloris.entries_frame(["/srv/bbs"])
    entries.groupby("method").original_size.sum()

One row per record of taloris.catalog: ``entries_frame`` the "entry"
records, ``archives_frame`` the "archive" records; an entry's
``archive_id`` is its archive's ``id`` (unique within the run), so
``entries.merge(archives, left_on="archive_id", right_on="id")`` joins
them. ``normalized_name`` is the entry's name with "/" alone between
folders and no leading "/" or "./". The columns are
the records' fields, each with its own type whatever the data: texts as
pandas' "string", flags as bool, sizes as int64, numbers a record may
lack as the nullable "Int64", ``date`` as datetime64[ns] (NaT where the
stamp is not valid; ``time_kind`` says whether it is a DOS wall-clock
time or a Unix stamp in UTC), ``utc_time`` as datetime64[ns] in UTC (NaT
where the archive keeps no exact time), bytes and lists as objects.
With ``test=True`` an entry's ``data`` and ``crc32``, with ``hash=`` the
hashes of entries and archives, and an archive's file ``size`` and
``mtime``, are filled; they are missing otherwise. ``volume_set`` and
``volume_index`` place an archive in a multi-volume set; an entry
``continues`` into the next volume or is ``continued`` from an earlier one.
taloris.dask.entries and taloris.dask.archives give the same frames as
dask data frames.

The frames are built from columns the library fills as it catalogues
(numbers in arrays, each text made once; the rows of one file share its
``path``, ``path_bytes`` and ``inside`` objects), not from
taloris.catalog's dicts; ``frame_of`` builds the same frame from such
dicts.
"""

import typing

import pandas

import taloris

#: (column, dtype) of an entry row, in order.
ENTRY_COLUMNS: typing.Tuple[typing.Tuple[str, str], ...] = (
    ("path", "string"),
    ("name", "string"),
    ("directory", "bool"),
    ("original_size", "int64"),
    ("compressed_size", "int64"),
    ("method", "string"),
    ("crc", "string"),
    ("crc_bits", "Int64"),
    ("date", "datetime64[ns]"),
    ("time_kind", "string"),
    ("deleted", "bool"),
    ("security_mark", "string"),
    ("path_bytes", "object"),
    ("name_bytes", "object"),
    ("inside", "object"),
    ("comment", "string"),
    ("comment_bytes", "object"),
    ("host_os", "string"),
    ("attributes", "Int64"),
    ("unix_mode", "Int64"),
    ("encrypted", "bool"),
    ("utc_time", "datetime64[ns]"),
    ("archive_id", "int64"),
    ("normalized_name", "string"),
    ("continues", "bool"),
    ("continued", "bool"),
    ("data", "string"),
    ("crc32", "string"),
    ("sha256", "string"),
    ("md5", "string"),
    ("sha1", "string"),
)

#: (column, dtype) of an archive row, in order.
ARCHIVE_COLUMNS: typing.Tuple[typing.Tuple[str, str], ...] = (
    ("path", "string"),
    ("kind", "string"),
    ("compressor", "string"),
    ("min_version", "Int64"),
    ("self_extractor", "bool"),
    ("encrypted", "bool"),
    ("solid", "bool"),
    ("locked", "bool"),
    ("security_envelope", "bool"),
    ("note", "string"),
    ("truncated", "bool"),
    ("entries", "int64"),
    ("path_bytes", "object"),
    ("inside", "object"),
    ("comment", "string"),
    ("comment_bytes", "object"),
    ("host_os", "string"),
    ("id", "int64"),
    ("volume_set", "string"),
    ("volume_index", "Int64"),
    ("size", "Int64"),
    ("mtime", "datetime64[ns]"),
    ("sha256", "string"),
    ("md5", "string"),
    ("sha1", "string"),
)

_COLUMNS = {"entry": ENTRY_COLUMNS, "archive": ARCHIVE_COLUMNS}


def _column(values: typing.List[typing.Any], dtype: str) -> typing.Any:
    if dtype == "datetime64[ns]":
        # ISO text, "Z" after a Unix stamp in UTC: the frame's stamps are
        # naive, the zone is in time_kind.
        text = [None if v is None else v.rstrip("Z") for v in values]
        return pandas.to_datetime(pandas.Series(text, dtype="object"), format="%Y-%m-%dT%H:%M:%S",
                                  errors="coerce").array
    if dtype == "object":
        column = pandas.array([None] * len(values), dtype="object")
        for i, value in enumerate(values):
            column[i] = value
        return column
    return pandas.array(values, dtype=dtype)


def frame_of(records: typing.Iterable[taloris.Record], record_type: str) -> pandas.DataFrame:
    """The records of one type ("entry" or "archive") as a frame of that
    type's schema; other records are passed over."""
    columns = _COLUMNS[record_type]
    values: typing.List[typing.List[typing.Any]] = [[] for _ in columns]
    for record in records:
        if record.get("type") != record_type:
            continue
        for column, (name, _) in zip(values, columns):
            column.append(record.get(name))
    return pandas.DataFrame({name: _column(column, dtype)
                             for column, (name, dtype) in zip(values, columns)})


def empty(record_type: str) -> pandas.DataFrame:
    """A frame of the schema without rows: the meta of the dask frames."""
    return frame_of((), record_type)


def _array(column: typing.Any, dtype: str) -> typing.Any:
    """A column as the library hands it over, as an array of `dtype`,
    without copying its values."""
    if dtype == "Int64":
        values, missing = column
        return pandas.arrays.IntegerArray(values, missing)
    if dtype == "datetime64[ns]":
        return column.view("datetime64[ns]")
    if dtype == "string":
        return _strings(column)
    return column


def _strings(column: typing.Any) -> typing.Any:
    """An object array of str and pandas.NA as a "string" array. The
    library made every cell so: where pandas keeps such arrays as they are
    ("python" storage), they are taken without a second look at each."""
    dtype = pandas.api.types.pandas_dtype("string")
    if getattr(dtype, "storage", None) == "python":
        simple_new = getattr(pandas.arrays.StringArray, "_simple_new", None)
        if simple_new is not None:
            return simple_new(column, dtype)
    return pandas.array(column, dtype=dtype)


def _filled(record_type: str, stream_into: typing.Callable[[typing.Any], typing.Any]) -> pandas.DataFrame:
    """The frame of the rows that the stream `stream_into(columns)` appends
    to new columns of the schema of `record_type`."""
    schema = _COLUMNS[record_type]
    columns = taloris._taloris._FrameColumns(record_type, [name for name, _ in schema], pandas.NA)
    stream = stream_into(columns)
    try:
        for _ in stream:
            pass
    finally:
        stream.close()
    arrays = columns.finish()
    # copy=False: each column stays the array it was made as.
    return pandas.DataFrame({name: _array(arrays[name], dtype) for name, dtype in schema}, copy=False)


def _catalogued(paths: taloris.Paths, options: typing.Dict[str, typing.Any], record_type: str,
                caller: str) -> pandas.DataFrame:
    run = taloris._run_options(**options, caller=caller)
    return _filled(record_type, lambda columns: taloris._taloris._CatalogStream(
        taloris._argument_bytes(paths), run, "columns", columns))


def frame_of_files(runs: typing.List[typing.Tuple[int, typing.List[bytes]]],
                   options: typing.Dict[str, typing.Any], record_type: str) -> pandas.DataFrame:
    """The frame of the files of `runs` ((place of the first file in the
    whole run, paths of files), catalogued in a row): what a Dask task
    makes; `options` are checked ones (taloris._catalog_options)."""
    return _filled(record_type, lambda columns: taloris._taloris.catalog_file_runs(runs, options, columns))


def entries_frame(paths: taloris.Paths, **options: typing.Any) -> pandas.DataFrame:
    """The entries of the archives under `paths` as a pandas DataFrame;
    `options` are those of taloris.catalog."""
    return _catalogued(paths, options, "entry", "taloris.entries_frame")


def archives_frame(paths: taloris.Paths, **options: typing.Any) -> pandas.DataFrame:
    """The archives under `paths` as a pandas DataFrame, one row each;
    `options` are those of taloris.catalog."""
    return _catalogued(paths, options, "archive", "taloris.archives_frame")
