#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""taloris-catalog's SQLite output against its JSON Lines, on the
1,000,000-entry ZIP of bench/make_datasets.py. Not part of the test run.

  bench/sqlite.py DATA BUILD [--runs N]

Both write a file in DATA (the JSON Lines to a file, not to /dev/null, as a
user keeps them); the figure is the median wall time of N runs each, the
target at most twice the JSON Lines' time. The database's time includes its
indexes (name, CRC, size) and the full-text table over the names, made at
the end of the run.
"""
import argparse
import os
import statistics
import subprocess
import time

ENV = dict(os.environ, TZ="UTC")


def timed(command):
    started = time.perf_counter()
    subprocess.run(command, env=ENV, check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    catalog = os.path.join(args.build, "programs", "catalog", "taloris-catalog")
    archive = os.path.join(args.data, "zip1m.zip")
    jsonl = os.path.join(args.data, "zip1m.jsonl")
    database = os.path.join(args.data, "zip1m.db")
    with open(archive, "rb") as f:  # into the page cache
        while f.read(1 << 20):
            pass
    times = {"jsonl": [], "sqlite": []}
    for _ in range(args.runs):
        times["jsonl"].append(timed(["sh", "-c", f"'{catalog}' --quiet '{archive}' > '{jsonl}'"]))
        times["sqlite"].append(timed([catalog, "--quiet", "--format=sqlite", "--output=" + database, archive]))
    jsonl_time, sqlite_time = statistics.median(times["jsonl"]), statistics.median(times["sqlite"])
    print(f"| zip1m | JSON Lines | {jsonl_time * 1000:.0f} ms | {os.path.getsize(jsonl) >> 20} MiB |")
    print(f"| zip1m | SQLite | {sqlite_time * 1000:.0f} ms | {os.path.getsize(database) >> 20} MiB |")
    print(f"ratio {sqlite_time / jsonl_time:.2f} (target at most 2.00)")
    os.unlink(jsonl)
    os.unlink(database)


if __name__ == "__main__":
    main()
