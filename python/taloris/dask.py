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

import os
import sys
import uuid

import dask.bag

import taloris
from taloris import _command

__all__ = ["catalog", "main", "FILES_PER_TASK"]

# Files a task lists. A task costs the scheduler about a millisecond and
# its records a trip back; a few hundred files make that small beside
# opening them, and still give each worker many tasks.
FILES_PER_TASK = 256


def _catalog_items(items, profile, all):
    """The walk's items of one task, catalogued: ("missing", ...) or
    ("file", _FileResult) each, in order."""
    results = []
    files = [path for path, missing in items if missing is None]
    catalogued = iter(taloris._catalog_files(files, profile, all) if files else ())
    for path, missing in items:
        if missing is None:
            results.append(("file", next(catalogued)))
        else:
            results.append(("missing", missing))
    return results


def _catalog_task(items, profile, all):
    """On a worker: one task's JSON lines, diagnostics and exit status, in
    one piece (a single bytes object travels far faster than a list of
    results per file)."""
    return _command.fold(_catalog_items(items, profile, all))


def _partition_records(items, profile, all):
    """On a worker: the records (dicts) of one task's items."""
    return taloris._records(_catalog_task(items, profile, all)[0])


def _bag(paths, files_per_task, profile, all, recurse, task):
    """The walk done here, cut into tasks of `files_per_task` items; each
    partition of the bag is one call of `task` on its items (a graph of
    its own rather than dask.bag.from_sequence, which would add a task
    per partition)."""
    if files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    taloris._check_profile(profile)
    items = [(path, None if missing is None else tuple(missing))
             for path, missing in taloris._walk(paths, recurse)]
    chunks = [items[at:at + files_per_task] for at in range(0, len(items), files_per_task)] or [[]]
    # A name of its own for each walk: the files may have changed since.
    name = f"taloris-{task.__name__.strip('_')}-{uuid.uuid4().hex}"
    graph = {(name, i): (task, chunk, profile, all) for i, chunk in enumerate(chunks)}
    return dask.bag.Bag(graph, name, len(chunks))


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
    bag = _bag(paths, files_per_task, profile, all, recurse, _partition_records)
    if client is not None:
        bag = client.persist(bag)
    return bag


def _write_ordered(client, bag, writer):
    """Computes the partitions on the cluster and writes them in order as
    they come. The graph goes to the scheduler in one piece, which runs
    the partitions roughly in their order; results are fetched in runs
    of partitions, one round trip a run, and let go once written."""
    futures = client.compute(bag.to_delayed())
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
        workers = args.local or os.cpu_count() or 1
        cluster = distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True,
            host="127.0.0.1", dashboard_address=None)
        client = distributed.Client(cluster)
    try:
        bag = _bag(args.paths, args.files_per_task, args.profile, args.all, args.recurse,
                   _catalog_task)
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

    sys.exit(taloris.dask.main())
