#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Builds the benchmark data sets in the folder given as the only argument.

Contents and time stamps are fixed, so two runs give the same entries (the
archivers' own archive-level dates, such as ARJ's creation time, are theirs).
A set that already exists is left alone; delete it to build it again.

  zip10k.zip zip100k.zip zip300k.zip   tiny stored entries (linearity, 100k set)
  zip1m.zip                            1,000,000 of them (the Python catalogue's memory)
  zipbig.zip                           20 entries of 20 MB, stored
  arj20k.arj lha20k.lzh arc5k.arc      made by Debian's arj, jlha and arc
  folder/                              5,000 files: 1,000 each of ZIP, ARJ,
                                       ARC, LZH (1 to 5 entries) and 1,000
                                       that are no archive, some with "MZ"
  zips2k/ zips2k.iso                   2,000 ZIPs of 1 to 4 stored members of
                                       80 to 110 KB of noise (about 475 MB),
                                       and the same as an ISO 9660 image made
                                       by genisoimage (Joliet, Rock Ridge)
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

# 1994-05-06 07:08:10 UTC, the base of every time stamp.
BASE_STAMP = 768208090
BASE_DATE = (1994, 5, 6, 7, 8, 10)
ENV = dict(os.environ, TZ="UTC")


def entry_bytes(index):
    return f"entry {index}\n".encode()


def entry_date(index):
    year, month, day, hour, minute, second = BASE_DATE
    return (year, month, day, hour, (minute + index) % 60, (second + 2 * index) % 60)


def write_zip(path, count, size_of=None, name_of=None):
    temp = path + ".part"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_STORED) as archive:
        for i in range(count):
            name = name_of(i) if name_of else f"dir{i // 1000:03d}/file{i:06d}.txt"
            info = zipfile.ZipInfo(name, entry_date(i))
            info.compress_type = zipfile.ZIP_STORED
            data = random.Random(i).randbytes(size_of(i)) if size_of else entry_bytes(i)
            archive.writestr(info, data)
    os.replace(temp, path)


def make_source_files(folder, names):
    """Small files with fixed contents and modification times."""
    os.makedirs(folder, exist_ok=True)
    for i, name in enumerate(names):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(entry_bytes(i) * (1 + i % 7))
        stamp = BASE_STAMP + 62 * i
        os.utime(path, (stamp, stamp))


def run(args, cwd):
    subprocess.run(args, cwd=cwd, env=ENV, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def build_with_tool(path, names, command):
    """Runs `command(archive, names)` in a scratch folder holding `names`."""
    with tempfile.TemporaryDirectory() as scratch:
        make_source_files(scratch, names)
        temp = os.path.join(scratch, "out" + os.path.splitext(path)[1])
        run(command(temp, names), scratch)
        shutil.move(temp, path)


def arj_command(archive, names):
    return ["arj", "a", "-y", archive] + names


def lha_command(archive, names):
    return ["jlha", "a", archive] + names


def arc_command(archive, names):
    return ["arc", "a", archive] + names


def dos_names(count, prefix):
    return [f"{prefix}{i:05d}.TXT" for i in range(count)]


def build_folder(folder):
    os.makedirs(folder, exist_ok=True)
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for i in range(1000):
            count = 1 + i % 5
            names = [f"M{i:04d}_{k}.TXT" for k in range(count)]
            write_zip(os.path.join(folder, f"Z{i:04d}.ZIP"), count,
                      name_of=lambda k, i=i: f"M{i:04d}_{k}.TXT")
            for prefix, ext, command in (("J", "ARJ", arj_command), ("C", "ARC", arc_command),
                                         ("L", "LZH", lha_command)):
                target = os.path.join(folder, f"{prefix}{i:04d}.{ext}")
                if not os.path.exists(target):
                    jobs.append(pool.submit(build_with_tool, target, names, command))
            write_non_archive(os.path.join(folder, f"N{i:04d}.DAT"), i)
        for job in jobs:
            job.result()


def build_zips2k(folder):
    os.makedirs(folder, exist_ok=True)
    for i in range(2000):
        sizes = [80_000 + (i * 7919 + k * 104_729) % 30_000 for k in range(1 + i % 4)]
        write_zip(os.path.join(folder, f"Z{i:04d}.ZIP"), len(sizes), size_of=lambda k: sizes[k],
                  name_of=lambda k: f"PART{k}.BIN")


def write_non_archive(path, index):
    rng = random.Random(1_000_000 + index)
    size = rng.randrange(100, 60_000)
    if index % 5 == 0:
        data = b"MZ" + rng.randbytes(size)  # a DOS program without an archive
    else:
        line = f"Not an archive, file {index}.\n".encode()
        data = (line * (size // len(line) + 1))[:size]
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (BASE_STAMP, BASE_STAMP))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_datasets.py FOLDER")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    todo = [
        ("zip10k.zip", lambda p: write_zip(p, 10_000)),
        ("zip100k.zip", lambda p: write_zip(p, 100_000)),
        ("zip300k.zip", lambda p: write_zip(p, 300_000)),
        ("zip1m.zip", lambda p: write_zip(p, 1_000_000)),
        ("zipbig.zip", lambda p: write_zip(p, 20, size_of=lambda i: 20 << 20,
                                           name_of=lambda i: f"BIG{i:02d}.BIN")),
        ("arj20k.arj", lambda p: build_with_tool(p, dos_names(20_000, "A"), arj_command)),
        ("lha20k.lzh", lambda p: build_with_tool(p, dos_names(20_000, "L"), lha_command)),
        ("arc5k.arc", lambda p: build_with_tool(p, dos_names(5_000, "C"), arc_command)),
    ]
    for name, build in todo:
        path = os.path.join(out, name)
        if not os.path.exists(path):
            print("building", name, flush=True)
            build(path)
    folder = os.path.join(out, "folder")
    # The mark lies beside the folder: the folder holds the 5,000 files only.
    complete = folder + ".complete"
    if not os.path.exists(complete):
        print("building folder", flush=True)
        build_folder(folder)
        open(complete, "w").close()
    zips = os.path.join(out, "zips2k")
    if not os.path.exists(zips + ".complete"):
        print("building zips2k", flush=True)
        build_zips2k(zips)
        open(zips + ".complete", "w").close()
    if not os.path.exists(zips + ".iso"):
        print("building zips2k.iso", flush=True)
        subprocess.run(["genisoimage", "-quiet", "-J", "-R", "-o", zips + ".iso.part", zips], check=True)
        os.replace(zips + ".iso.part", zips + ".iso")
    print("data sets ready in", out)


if __name__ == "__main__":
    main()
