#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Two figures of the catalogue's database and content runs.

1. --update over an unchanged tree against a bare walk that stats every
   file (`find TREE -printf '%s %T@ %i\\n'`): the folder set of
   make_datasets.py, catalogued once with --update, then timed again.
2. --hash against sha256sum, per byte hashed: one file of random bytes
   that is no archive, catalogued with --all --hash=sha256.

  bench/update_hash.py DATA [--build BUILD] [--runs N] [--hash-size MiB]

DATA is make_datasets.py's folder (its folder/ set is used). Every command
is checked first: the update must leave the database's rows as they were,
the hash must equal sha256sum's.
"""
import argparse
import hashlib
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile


def hyperfine(commands, runs):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "--warmup", "2", "--runs", str(runs), "--export-json", out.name,
                        "--style", "none", *commands], check=True, stdout=subprocess.DEVNULL)
        return [r["median"] for r in json.load(open(out.name))["results"]]


def rows(database):
    with sqlite3.connect(database) as db:
        return [db.execute(f"SELECT count(*), max(id) FROM {t}").fetchone() for t in ("archives", "entries")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--hash-size", type=int, default=512)
    options = parser.parse_args()
    catalog = os.path.join(options.build, "programs/catalog/taloris-catalog")
    tree = os.path.join(options.data, "folder")
    work = tempfile.mkdtemp(prefix="update-hash-")
    try:
        database = os.path.join(work, "c.db")
        update = f"{catalog} --quiet --format=sqlite --output={database} --update {tree}"
        subprocess.run(update, shell=True, check=True)
        before = rows(database)
        subprocess.run(update, shell=True, check=True)
        assert rows(database) == before, "an unchanged tree changed the database"
        files = sum(len(names) for _, _, names in os.walk(tree))
        walk = f"find {tree} -printf '%s %T@ %i\\n' > /dev/null"
        times = hyperfine([update, walk], options.runs)
        print(f"unchanged --update over {files} files: {times[0] * 1000:.1f} ms; "
              f"find -printf: {times[1] * 1000:.1f} ms; ratio {times[0] / times[1]:.2f}")

        blob = os.path.join(work, "random.bin")
        with open(blob, "wb") as f:
            for _ in range(options.hash_size):
                f.write(os.urandom(1 << 20))
        line = json.loads(subprocess.run([catalog, "--all", "--hash", blob], capture_output=True,
                                         check=True).stdout)
        expected = hashlib.sha256(open(blob, "rb").read()).hexdigest()
        assert line["sha256"] == expected, "the catalogue's hash is not sha256sum's"
        assert subprocess.run(["sha256sum", blob], capture_output=True, check=True).stdout.split()[0].decode() == expected
        times = hyperfine([f"{catalog} --all --hash {blob} > /dev/null", f"sha256sum {blob} > /dev/null"],
                          options.runs)
        print(f"--hash of {options.hash_size} MiB: {times[0] * 1000:.0f} ms; sha256sum: {times[1] * 1000:.0f} ms; "
              f"ratio {times[0] / times[1]:.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
