# SPDX-License-Identifier: BSD-2-Clause
"""The catalogue on a Dask cluster.

    from distributed import Client
    import taloris.dask

    client = Client("tcp://scheduler:8786")
    records = taloris.dask.catalog(["/srv/collection"], client=client)
    zips = records.filter(lambda r: r.get("kind") == "ZIP").count().compute()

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

import argparse
import collections
import sys

import dask.bag

import taloris
from taloris import _command

__all__ = ["catalog", "main", "FILES_PER_TASK"]

# Files a task lists. A task costs the scheduler about a millisecond and
# its records a trip back; a few hundred files make that small beside
# opening them, and still give each worker many tasks.
FILES_PER_TASK = 256


def _catalog_partition(items, profile, all):
    """On a worker: the walk's items of one task, as ("missing", ...) or
    ("file", _FileResult) in order."""
    results = []
    files = [path for path, missing in items if missing is None]
    catalogued = iter(taloris._catalog_files(files, profile, all) if files else ())
    for path, missing in items:
        if missing is None:
            results.append(("file", next(catalogued)))
        else:
            results.append(("missing", tuple(missing)))
    return results


def _partition_records(results):
    records = []
    for kind, value in results:
        records.extend(taloris._records(value[0] if kind == "missing" else value.output))
    return records


def _results_bag(paths, files_per_task, profile, all, recurse):
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    taloris._check_profile(profile)
    items = [(path, None if missing is None else tuple(missing))
             for path, missing in taloris._walk(paths, recurse)]
    if not items:
        return dask.bag.from_sequence([], npartitions=1).map_partitions(
            _catalog_partition, profile, all)
    bag = dask.bag.from_sequence(items, partition_size=files_per_task)
    return bag.map_partitions(_catalog_partition, profile, all)


def catalog(paths, client=None, files_per_task=FILES_PER_TASK, profile="dos", all=False,
            recurse=True):
    """taloris-catalog's records for `paths`, as a dask.bag of dicts.

    The records are those of ``taloris.catalog`` (and of taloris-catalog's
    JSON lines), in the same order; the bag has one partition per
    ``files_per_task`` files. The paths are walked here, at once; the
    files are opened by the tasks, on the workers.

    Without `client`, the bag is lazy and is computed where Dask computes
    (a distributed Client when one is active). With `client`, it is
    persisted on that client: the cataloguing starts at once on its
    cluster, and the records stay in the workers' memory while the bag
    is held.
    """
    bag = _results_bag(paths, files_per_task, profile, all, recurse).map_partitions(
        _partition_records)
    if client is not None:
        bag = client.persist(bag)
    return bag


def _write_ordered(client, bag, writer, window):
    """Computes the partitions on the cluster, at most `window` at a time
    ahead of the writer, and writes them in order as they come."""
    partitions = iter(bag.to_delayed())
    pending = collections.deque()
    for delayed in partitions:
        pending.append(client.compute(delayed))
        if len(pending) >= window:
            _write_partition(pending.popleft(), writer)
            if writer.write_failed:
                break
    while pending and not writer.write_failed:
        _write_partition(pending.popleft(), writer)
    for future in pending:
        future.cancel()


def _write_partition(future, writer):
    results = future.result()
    future.release()
    try:
        for kind, value in results:
            if kind == "missing":
                writer.missing(*value)
            else:
                writer.file(value)
    except OSError as error:
        writer.fail_write(error)


def main(argv=None):
    p = _command.parser(
        "taloris.dask",
        "Catalogue archives as JSON Lines on a Dask cluster. The workers need the "
        "taloris module and the files at the same paths as this machine.")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the scheduler of a running cluster, e.g. tcp://host:8786")
    where.add_argument("--local", type=int, metavar="N",
                       help="start a cluster of N worker processes on this machine "
                            "(the default, with one per core)")
    p.add_argument("--files-per-task", type=int, default=FILES_PER_TASK, metavar="K",
                   help=f"files a task lists (default: {FILES_PER_TASK})")
    args = p.parse_args(argv)
    if args.local is not None and args.local < 1:
        p.error("--local must be at least 1")
    if args.files_per_task < 1:
        p.error("--files-per-task must be at least 1")

    import distributed

    writer = _command.Writer("taloris.dask")
    if args.scheduler:
        client = distributed.Client(args.scheduler)
        cluster = None
    else:
        import os
        workers = args.local or os.cpu_count() or 1
        cluster = distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address=None)
        client = distributed.Client(cluster)
    try:
        bag = _results_bag(args.paths, args.files_per_task, args.profile, args.all, args.recurse)
        threads = sum(client.nthreads().values()) or 1
        _write_ordered(client, bag, writer, window=4 * threads)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return writer.finish()


if __name__ == "__main__":
    sys.exit(main())
