#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""What --deep-sfx costs, and that it finds nothing where there is nothing.

  bench/deep_sfx.py DATA BUILD [--runs N]

DATA is the folder make_datasets.py filled (its folder/ set: 4,000
archives and 1,000 files that are no archive, one in five of them starting
with "MZ"); BUILD a build folder holding taloris-catalog. Besides, it makes
DATA/deep/: 100 programs of 64 KiB to 1 MiB of random bytes after "MZ",
each with one of the folder set's archives (ZIP, ARJ, LZH, ARC in turn)
glued behind, far past every kind's self-extractor window.

It prints, warm cache, the median of N runs on one thread:
  - the folder set with and without --deep-sfx, and the archives found each
    way (the same count: the deep search finds no archive in the files that
    are none, programs among them);
  - the 200 "MZ" non-archives alone, each way, and the cost per file;
  - the 100 large programs each way: archives found, and the cost per file.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

ENV = dict(os.environ, TZ="UTC")


def find_catalog(build):
    for folder in (build, os.path.join(build, "programs", "catalog")):
        path = os.path.join(folder, "taloris-catalog")
        if os.access(path, os.X_OK):
            return path
    sys.exit(f"no taloris-catalog in {build}")


def run(catalog, args):
    done = subprocess.run([catalog, "-q", "-j1", *args], env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return [json.loads(line) for line in done.stdout.decode().splitlines()]


def median_seconds(catalog, args, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([catalog, "-q", "-j1", *args], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def archives(records):
    return sum(1 for r in records if r["type"] == "archive" and not r.get("inside"))


def make_programs(folder, deep):
    os.makedirs(deep, exist_ok=True)
    kinds = ("Z", "J", "L", "C")
    extensions = {"Z": "ZIP", "J": "ARJ", "L": "LZH", "C": "ARC"}
    made = []
    for i in range(100):
        prefix = kinds[i % 4]
        path = os.path.join(deep, f"P{i:03d}.EXE")
        made.append(path)
        if os.path.exists(path):
            continue
        rng = random.Random(2_000_000 + i)
        stub = b"MZ" + rng.randbytes(rng.randrange(64 << 10, 1 << 20))
        with open(os.path.join(folder, f"{prefix}{i:04d}.{extensions[prefix]}"), "rb") as f:
            archive = f.read()
        if prefix == "C":
            stub += b"it?\0"  # how ARC's self-extractors end their program
        with open(path, "wb") as f:
            f.write(stub + archive)
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    catalog = find_catalog(options.build)
    folder = os.path.join(options.data, "folder")
    if not os.path.isdir(folder):
        sys.exit(f"{folder} is missing: run bench/make_datasets.py {options.data} first")
    programs = make_programs(folder, os.path.join(options.data, "deep"))
    mz = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                if name.startswith("N") and open(os.path.join(folder, name), "rb").read(2) == b"MZ")

    plain = archives(run(catalog, [folder]))
    deep = archives(run(catalog, ["--deep-sfx", folder]))
    print(f"folder set: {plain} archives, {deep} with --deep-sfx "
          f"({'none more' if deep == plain else f'{deep - plain} more: WRONG'})")
    t_plain = median_seconds(catalog, [folder], options.runs)
    t_deep = median_seconds(catalog, ["--deep-sfx", folder], options.runs)
    print(f"folder set, one thread: {t_plain * 1e3:.1f} ms, {t_deep * 1e3:.1f} ms with --deep-sfx "
          f"({(t_deep / t_plain - 1) * 100:+.1f} %)")

    found = archives(run(catalog, ["--deep-sfx", *mz]))
    m_plain = median_seconds(catalog, mz, options.runs)
    m_deep = median_seconds(catalog, ["--deep-sfx", *mz], options.runs)
    size = sum(os.path.getsize(p) for p in mz)
    print(f"{len(mz)} programs without an archive ({size / len(mz) / 1024:.0f} KiB on average): {found} found; "
          f"{(m_deep - m_plain) / len(mz) * 1e6:.0f} us a file for the search")

    found_plain = archives(run(catalog, programs))
    found_deep = archives(run(catalog, ["--deep-sfx", *programs]))
    p_plain = median_seconds(catalog, programs, options.runs)
    p_deep = median_seconds(catalog, ["--deep-sfx", *programs], options.runs)
    size = sum(os.path.getsize(p) for p in programs)
    print(f"{len(programs)} programs with an archive behind 64 KiB to 1 MiB ({size / len(programs) / 1024:.0f} KiB "
          f"on average): {found_plain} found without, {found_deep} with --deep-sfx; "
          f"{(p_deep - p_plain) / len(programs) * 1e6:.0f} us a file for the search "
          f"({size / (p_deep - p_plain) / 1e6:.0f} MB/s)")


if __name__ == "__main__":
    main()
