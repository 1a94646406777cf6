# SPDX-License-Identifier: BSD-2-Clause
"""The catalogue on a Dask cluster.

    from distributed import Client
    import taloris.dask

    client = Client("tcp://scheduler:8786")
    records = taloris.dask.catalog(["/srv/collection"], client=client)
    zips = records.filter(lambda r: r.get("kind") == "ZIP").count().compute()
    entries = taloris.dask.entries(["/srv/collection"], client=client)
    largest = entries.nlargest(10, "original_size").compute()

and as a command, with taloris-catalog's JSON lines on standard output in
its order:

    python3 -m taloris.dask --scheduler tcp://scheduler:8786 /srv/collection > catalog.jsonl
    python3 -m taloris.dask --local 8 /srv/collection > catalog.jsonl

This process walks the paths (the names of the folders only; no file is
opened here) and cuts the list of files into tasks of ``files_per_task``
files; each task opens and lists its files on a worker. So every worker
needs this package installed and the collection's files at the same paths
as here: shared storage (NFS, CIFS, a cluster file system) mounted at the
same place on every machine.
"""

import os
import sys
import typing
import uuid

import dask.bag

import taloris
from taloris import _command

__all__ = ["archives", "catalog", "entries", "main", "FILES_PER_TASK"]

_Item = typing.Tuple[bytes, typing.Optional[typing.Tuple[bytes, str, str, str]]]

# Files a task lists. A task costs the scheduler about a millisecond and
# its records a trip back; a few hundred files make that small beside
# opening them, and still give each worker many tasks.
FILES_PER_TASK = 256


_Options = typing.Dict[str, typing.Any]


def _numbered(options: _Options, place: int) -> _Options:
    """The options of a run whose first file is item `place` (from 0) of the
    options' own first file, so that archives get the ids of the whole run."""
    return dict(options, first_file_number=options.get("first_file_number", 1) + place)


def _runs(items: typing.List[_Item]) -> typing.Iterator[typing.Tuple[int, typing.List[bytes], typing.Any]]:
    """The items as (place of the first, files in a row, None) and (place,
    [], missing) for each path the walk could not read."""
    run: typing.List[bytes] = []
    start = 0
    for at, (path, missing) in enumerate(items):
        if missing is None:
            if not run:
                start = at
            run.append(path)
            continue
        if run:
            yield start, run, None
            run = []
        yield at, [path], missing
    if run:
        yield start, run, None


def _catalog_items(items: typing.List[_Item], options: _Options
                   ) -> typing.List[typing.Tuple[str, typing.Any]]:
    """The walk's items of one task, catalogued as JSON lines: ("missing",
    (line, diagnostics, reason)) or ("file", _FileResult) each, in order."""
    results: typing.List[typing.Tuple[str, typing.Any]] = []
    for start, files, missing in _runs(items):
        if missing is None:
            results += [("file", result) for result in taloris._catalog_json(files, _numbered(options, start))]
        else:
            results.append(("missing", missing))
    return results


def _catalog_task(items: typing.List[_Item], options: _Options) -> typing.Tuple[bytes, str, int]:
    """On a worker: one task's JSON lines, diagnostics and exit status, in
    one piece (a single bytes object travels far faster than a list of
    results per file)."""
    return _command.fold(_catalog_items(items, options))


def _partition_records(items: typing.List[_Item], options: _Options) -> typing.List[taloris.Record]:
    """On a worker: the records (dicts) of one task's items, made by the
    library directly."""
    records: typing.List[taloris.Record] = []
    for start, files, missing in _runs(items):
        if missing is None:
            records += taloris._taloris.catalog_records(files, _numbered(options, start))
        else:
            records.append(taloris._taloris.error_record(files[0], missing[3]))
    return records


def _bag(paths: taloris.Paths, files_per_task: int, options: _Options,
         task: typing.Callable[..., typing.Any]) -> dask.bag.Bag:
    """The walk done here, cut into tasks of `files_per_task` items; each
    partition of the bag is one call of `task` on its items (a graph of
    its own rather than dask.bag.from_sequence, which would add a task
    per partition)."""
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    items = [(path, None if missing is None else tuple(missing))
             for path, missing in taloris._walk(paths, options["recurse"])]
    chunks = [items[at:at + files_per_task] for at in range(0, len(items), files_per_task)] or [[]]
    # A name of its own for each walk: the files may have changed since.
    name = f"taloris-{task.__name__.strip('_')}-{uuid.uuid4().hex}"
    graph = {(name, i): (task, chunk, _numbered(options, i * files_per_task)) for i, chunk in enumerate(chunks)}
    return dask.bag.Bag(graph, name, len(chunks))


def catalog(paths: taloris.Paths, client: typing.Any = None, files_per_task: int = FILES_PER_TASK,
            profile: str = "dos", include_all: bool = False, recurse: bool = True, *,
            images: bool = True, nested: str = "names", max_depth: int = 8,
            max_member_size: int = 256 << 20, deep_sfx: bool = False, names: str = "cp437",
            test: bool = False, hash: typing.Union[None, bool, str, typing.Iterable[str]] = None,
            all: typing.Any = taloris._UNSET) -> dask.bag.Bag:
    """taloris-catalog's records for `paths`, as a dask.bag of dicts.

    The records are those of ``taloris.catalog`` for the same options, in
    the same order; the bag has one partition per ``files_per_task``
    files. The paths are walked here, at once; the files are opened by
    the tasks, on the workers.

    Without `client`, the bag is lazy and is computed where Dask computes
    (a distributed Client when one is active). With `client`, it is
    persisted on that client: the cataloguing starts at once on its
    cluster, and the records stay in the workers' memory while the bag
    is held. ``test`` and ``hash`` are taloris.catalog's: every entry's
    data decoded, checked and hashed on the workers.
    """
    include_all = taloris._include_all(include_all, all, "taloris.dask.catalog")
    options = taloris._catalog_options(None, profile, include_all, recurse, images, nested, max_depth,
                                       max_member_size, deep_sfx, names, test=test, hash=hash)
    bag = _bag(paths, files_per_task, options, _partition_records)
    if client is not None:
        bag = client.persist(bag)
    return bag


def _entries_task(items: typing.List[_Item], options: _Options) -> typing.Any:
    """On a worker: one task's entry records as a pandas frame."""
    from taloris import frames

    return frames.frame_of(_partition_records(items, options), "entry")


def _archives_task(items: typing.List[_Item], options: _Options) -> typing.Any:
    """On a worker: one task's archive records as a pandas frame."""
    from taloris import frames

    return frames.frame_of(_partition_records(items, options), "archive")


def _frame(paths: taloris.Paths, client: typing.Any, files_per_task: int, record_type: str,
           options: typing.Dict[str, typing.Any]) -> typing.Any:
    import dask.dataframe

    from taloris import frames

    task = _entries_task if record_type == "entry" else _archives_task
    run_options = taloris._catalog_options(
        None, options.pop("profile", "dos"), False, options.pop("recurse", True),
        options.pop("images", True), options.pop("nested", "names"), options.pop("max_depth", 8),
        options.pop("max_member_size", 256 << 20), options.pop("deep_sfx", False),
        options.pop("names", "cp437"))
    if options:
        raise TypeError(f"unexpected keyword {sorted(options)[0]!r}")
    bag = _bag(paths, files_per_task, run_options, task)
    frame = dask.dataframe.from_delayed(bag.to_delayed(optimize_graph=False),
                                        meta=frames.empty(record_type), verify_meta=True)
    if client is not None:
        frame = client.persist(frame)
    return frame


def entries(paths: taloris.Paths, client: typing.Any = None, files_per_task: int = FILES_PER_TASK,
            **options: typing.Any) -> typing.Any:
    """The entries of the archives under `paths` as a dask data frame: the
    schema of taloris.entries_frame (its meta is given, so nothing is
    computed to learn it), one partition per ``files_per_task`` files of
    the walk, in the catalogue's order. `client` as for catalog();
    `options` are catalog's keywords (profile, recurse, images, nested,
    max_depth, max_member_size, deep_sfx, names)."""
    return _frame(paths, client, files_per_task, "entry", dict(options))


def archives(paths: taloris.Paths, client: typing.Any = None, files_per_task: int = FILES_PER_TASK,
             **options: typing.Any) -> typing.Any:
    """The archives under `paths` as a dask data frame, one row each: the
    schema of taloris.archives_frame, partitioned as entries()."""
    return _frame(paths, client, files_per_task, "archive", dict(options))


def _write_ordered(client: typing.Any, bag: dask.bag.Bag, writer: _command.Writer) -> None:
    """Computes the partitions on the cluster and writes them in order as
    they come. The graph goes to the scheduler in one piece, which runs
    the partitions roughly in their order; results are fetched in runs
    of partitions, one round trip a run, and let go once written."""
    futures: typing.List[typing.Any] = client.compute(bag.to_delayed())
    run = 64
    try:
        for at in range(0, len(futures), run):
            batch = futures[at:at + run]
            for output, diagnostics, status in client.gather(batch):
                try:
                    writer.part(output, diagnostics, status)
                except OSError as error:
                    writer.fail_write(error)
                if writer.write_failed:
                    return
            futures[at:at + run] = [None] * len(batch)
            del batch
    finally:
        client.cancel([f for f in futures if f is not None])


PROG = "python3 -m taloris.dask"

_DASK_OPTIONS = (
    _command.Option("scheduler", "", "ADDRESS", "the scheduler of a running cluster,\n"
                                               "e.g. tcp://host:8786"),
    _command.Option("local", "", "N", "start a cluster of N worker processes on this\n"
                                      "machine (the default, with one per core)"),
    _command.Option("files-per-task", "", "K", f"files a task lists (default: {FILES_PER_TASK})"),
)


def _positive(settings: _command.Settings, name: str) -> typing.Optional[int]:
    value = settings.extra.get(name)
    if value is None:
        return None
    if not (value.isascii() and value.isdigit() and int(value) >= 1):
        raise _command.UsageError(f"invalid --{name} '{value}'")
    return int(value)


def main(argv: typing.Optional[typing.Sequence[str]] = None) -> int:
    """taloris-catalog's JSON Lines, catalogued on a Dask cluster. The
    workers need the taloris module and the files at the same paths."""
    try:
        settings = _command.parse(
            sys.argv[1:] if argv is None else argv, PROG,
            _command.DESCRIPTION + "\nThe files are listed on a Dask cluster, whose workers need the\n"
                                   "taloris module and the files at the same paths as this machine.",
            _DASK_OPTIONS)
        if "scheduler" in settings.extra and "local" in settings.extra:
            raise _command.UsageError("--scheduler and --local exclude each other")
        if settings.format != "jsonl":
            raise _command.UsageError("the cluster writes JSON Lines only")
        local = _positive(settings, "local")
        files_per_task = _positive(settings, "files-per-task") or FILES_PER_TASK
        options = _command.run_options(settings, standard_input=False)
    except _command.Done as done:
        sys.stdout.write(done.text)
        return _command.EXIT_SUCCESS
    except (_command.UsageError, ValueError) as error:
        return _command.report_usage_error(PROG, _command.UsageError(str(error)))

    import distributed

    writer = _command.Writer("taloris.dask")
    cluster = None
    if "scheduler" in settings.extra:
        client = distributed.Client(settings.extra["scheduler"])
    else:
        workers = local or os.cpu_count() or 1
        cluster = distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address=None)
        client = distributed.Client(cluster)
    try:
        bag = _bag(settings.paths, files_per_task, options, _catalog_task)
        _write_ordered(client, bag, writer)
    except Exception as error:  # noqa: BLE001 - a failed task, told as a message
        print(f"taloris.dask: the cluster failed: {type(error).__name__}: {error}",
              file=sys.stderr)
        writer.status = _command.EXIT_FAILURE
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return writer.finish()


if __name__ == "__main__":
    # Run as python3 -m taloris.dask, this file is __main__; the tasks must
    # name their functions as taloris.dask, which the workers import,
    # rather than carry copies of them.
    import taloris.dask

    _command.quiet_on_closed_pipe()
    sys.exit(taloris.dask.main())
