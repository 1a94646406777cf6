#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The catalogue of a CD image against the same files on disk and against
the peers' pipelines, which must unpack the image first.

  bench/images.py DATA BUILD [--runs N]

DATA is the folder of bench/make_datasets.py (its folder/ set of 5,000
files); the image DATA/folder.iso is made from it once by genisoimage
(Joliet and Rock Ridge). Each command runs with 8 jobs, output to
/dev/null, the median of N runs after one warm-up (warm cache). The bytes
the catalogue reads are counted by strace over its read system calls.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ENV = dict(os.environ, TZ="UTC")


def timed(command, runs, prepare=None):
    times = []
    for run in range(runs + 1):
        if prepare:
            prepare()
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True, env=ENV, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if run:  # the first run warms the cache
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def bytes_read(command):
    """The bytes all read system calls of `command` delivered."""
    with tempfile.NamedTemporaryFile(mode="r") as trace:
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64,readv,preadv", "-o", trace.name,
                        "sh", "-c", command + " >/dev/null"], check=True, env=ENV)
        total = 0
        for line in trace:
            found = re.search(r"= (\d+)$", line.strip())
            if found and ("read" in line or "resumed>" in line):
                total += int(found.group(1))
        return total


def records(command):
    output = subprocess.run(command, shell=True, check=True, env=ENV, capture_output=True).stdout
    return output.count(b"\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    folder = os.path.join(args.data, "folder")
    iso = os.path.join(args.data, "folder.iso")
    catalog = os.path.join(args.build, "programs", "catalog", "taloris-catalog")
    if not os.path.exists(iso):
        subprocess.run(["genisoimage", "-quiet", "-J", "-R", "-o", iso, folder], check=True)
    scratch = tempfile.mkdtemp(prefix="images-bench-")
    unpacked = os.path.join(scratch, "tree")

    def clean():
        shutil.rmtree(unpacked, ignore_errors=True)
        os.makedirs(unpacked)

    rows = [
        ("taloris-catalog folder on disk", f"{catalog} -j 8 {folder}", None),
        ("taloris-catalog the ISO", f"{catalog} -j 8 {iso}", None),
        ("7zz x, then taloris-catalog", f"7zz x -y -o{unpacked} {iso} && {catalog} -j 8 {unpacked}", clean),
        ("bsdtar -xf, then taloris-catalog", f"bsdtar -xf {iso} -C {unpacked} && {catalog} -j 8 {unpacked}", clean),
    ]
    print(f"image: {os.path.getsize(iso):,} bytes, {len(os.listdir(folder)):,} files in the folder set")
    print(f"records: folder {records(rows[0][1]):,}, ISO {records(rows[1][1]):,}")
    on_disk = None
    print("| What | Median | Ratio to the folder on disk |")
    print("|---|---:|---:|")
    for name, command, prepare in rows:
        seconds = timed(command, args.runs, prepare)
        on_disk = on_disk or seconds
        print(f"| {name} | {seconds * 1000:.1f} ms | {seconds / on_disk:.2f} |")
    if shutil.which("strace"):
        # One job, so that strace's lines of the read calls are not split.
        read = bytes_read(f"{catalog} -j 1 {iso}")
        files = sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))
        print(f"bytes read cataloguing the ISO: {read:,} of {os.path.getsize(iso):,}"
              f" ({100 * read / os.path.getsize(iso):.1f} %); the files in it hold {files:,};"
              f" cataloguing the folder on disk reads {bytes_read(f'{catalog} -j 1 {folder}'):,}")
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
