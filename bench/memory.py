#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Memory and work bounds of the catalogue: peak resident memory and time
on members far larger than the memory budget, on standard input without
end, and on hostile images.

  bench/memory.py DATA BUILD [--before OLD_BUILD] [--runs N]

DATA is a scratch folder (about 500 MB of sets, made once; the runs write
up to 2.6 GB of temporary files under $TMPDIR, gone when each run ends).
BUILD is a Release build folder; OLD_BUILD, when given, one of an earlier
version to measure beside it (a command that fails or passes the time
limit there is reported so). Peak memory is GNU time's maximum resident
size; times are medians of N runs after a warm-up, with the cache warm.

The sets:
  nested211/stored.zip   one deflated member INNER.ZIP, a 211 MB ZIP of 211
                         stored members of 1 MiB of text (the outer
                         inflate does real work)
  nested211/deflated.zip the same with the inner members deflated: a 99 MB
                         inner ZIP, which the outer deflate keeps mostly in
                         stored blocks
  claims/NN.zip          twelve ZIPs of about 1 MB, each one deflated
                         member BIG.ZIP of 200 MB (800 KB of noise, then
                         zeros), run at --jobs=12
  standard input         /dev/zero piped in, with the default limit (256M)
                         and with --max-member-size=4G
  hostile images         fuzz/regressions: overlapping folders (657 KB
                         and 6 MB ISO, 1.44 MB floppy) and 1,000 files
                         sharing one extent three levels deep

zlib's own inflate of each nested member is bench/inflate_floor.c, built
here with cc -O2, run on the outer ZIP (its one member inflated into a
128 KiB buffer, refilled as it fills).
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MiB = 1 << 20
TIME_LIMIT = 60
# Every command runs with 6 GiB of address space at most, so that an old
# build that grows without bound fails as on a smaller machine instead of
# taking the shared one's memory.
LIMIT = "ulimit -v 6291456; "


def make_text(size, seed):
    """Pseudo-random words: text that deflate packs about 2.5 to 1."""
    rng = random.Random(seed)
    words = [("".join(rng.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(2, 9)))).encode()
             for _ in range(4096)]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choices(words, k=4096)) + b"\n"
    return bytes(out[:size])


def make_nested(folder):
    os.makedirs(folder, exist_ok=True)
    for name, inner_method in (("stored.zip", zipfile.ZIP_STORED), ("deflated.zip", zipfile.ZIP_DEFLATED)):
        outer = os.path.join(folder, name)
        if os.path.exists(outer):
            continue
        inner = os.path.join(folder, "inner-" + name)
        with zipfile.ZipFile(inner, "w", inner_method) as z:
            for i in range(211):
                info = zipfile.ZipInfo("PART%03d.TXT" % i, date_time=(1996, 5, 17, 12, 34, 56))
                info.compress_type = inner_method
                z.writestr(info, make_text(MiB, i))
        with zipfile.ZipFile(outer, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(inner, "INNER.ZIP")
        os.unlink(inner)


def make_claims(folder):
    os.makedirs(folder, exist_ok=True)
    for n in range(12):
        path = os.path.join(folder, "%02d.zip" % n)
        if os.path.exists(path):
            continue
        noise = random.Random(n).randbytes(800 * 1024)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            info = zipfile.ZipInfo("BIG.ZIP", date_time=(1996, 5, 17, 12, 34, 56))
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=False) as member:
                member.write(noise)
                zeros = bytes(MiB)
                for _ in range(200 - 1):
                    member.write(zeros)
                member.write(bytes(MiB - len(noise)))


def measured(command, runs):
    """(median seconds, largest peak KiB, exit status, records) over runs."""
    times, peaks, status, records = [], [], None, None
    for run in range(runs + 1):
        start = time.perf_counter()
        try:
            done = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", LIMIT + command + " | wc -l"],
                                  capture_output=True, text=True, timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            return None, None, "timeout", None
        elapsed = time.perf_counter() - start
        lines = done.stdout.split()
        records = int(lines[-1]) if lines else None
        peak = re.findall(r"^(\d+)$", done.stderr, re.M)
        status = done.returncode
        if run:
            times.append(elapsed)
            peaks.append(int(peak[-1]) if peak else 0)
    return statistics.median(times), max(peaks), status, records


def program_status(command):
    """The catalogue's own exit status (the pipe above gives wc's), or the signal."""
    done = subprocess.run(["sh", "-c", LIMIT + command + " >/dev/null 2>&1; echo $?"], capture_output=True, text=True,
                          timeout=TIME_LIMIT)
    code = int(done.stdout.split()[-1])
    return "signal %d" % (code - 128) if code > 128 else "exit %d" % code


def floor_time(binary, path, runs, crc=False):
    times = []
    for run in range(runs + 1):
        start = time.perf_counter()
        subprocess.run([binary, path] + (["crc"] if crc else []), check=True, stdout=subprocess.DEVNULL)
        if run:
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    data = os.path.abspath(args.data)
    make_nested(os.path.join(data, "nested211"))
    make_claims(os.path.join(data, "claims"))
    floor = os.path.join(data, "inflate_floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(HERE, "inflate_floor.c"), "-lz"], check=True)

    builds = [("now", args.build)] + ([("before", args.before)] if args.before else [])
    seeds = os.path.join(ROOT, "fuzz", "regressions")
    cases = [
        ("211 MB inner ZIP (stored members)", "{p} -q -j1 %s" % os.path.join(data, "nested211", "stored.zip"),
         os.path.join(data, "nested211", "stored.zip")),
        ("99 MB inner ZIP (its members deflated)", "{p} -q -j1 %s" % os.path.join(data, "nested211", "deflated.zip"),
         os.path.join(data, "nested211", "deflated.zip")),
        ("twelve 200 MB claims, -j12", "{p} -q -j12 %s" % os.path.join(data, "claims"), None),
        ("/dev/zero on stdin, default limit", "head -c 6G /dev/zero | {p} -q -", None),
        ("/dev/zero on stdin, --max-member-size=4G", "head -c 6G /dev/zero | {p} -q --max-member-size=4G -", None),
        ("ISO, overlapping folders, 657 KB",
         "{p} -q -j4 %s" % os.path.join(seeds, "image_iso", "seed_iso_folders_overlap_657k"), None),
        ("ISO, overlapping folders, 6 MB",
         "{p} -q -j4 %s" % os.path.join(seeds, "image_iso", "seed_iso_folders_overlap_6m"), None),
        ("floppy, overlapping folders, 1.44 MB",
         "{p} -q -j4 %s" % os.path.join(seeds, "image_fat", "seed_fat_folders_overlap_floppy"), None),
        ("ISO, 1,000 files sharing an extent, 3 deep",
         "{p} -q -j4 %s" % os.path.join(seeds, "nested_path", "seed_iso_shared_extents_three_deep"), None),
    ]
    print("| Case | Build | Median (x zlib) | Peak RSS | Records | Status | zlib inflate | with CRC-32 |")
    print("|---|---|---:|---:|---:|---|---:|---:|")
    for what, template, member in cases:
        zlib = floor_time(floor, member, args.runs) if member else None
        zlib_crc = floor_time(floor, member, args.runs, crc=True) if member else None
        for name, build in builds:
            program = os.path.join(os.path.abspath(build), "programs", "catalog", "taloris-catalog")
            command = template.format(p=program)
            seconds, peak, _, records = measured(command, args.runs)
            status = program_status(command) if seconds is not None else "over %d s" % TIME_LIMIT
            shown = "%.3f s" % seconds if seconds is not None else "-"
            ratio = " (%.2fx)" % (seconds / zlib) if zlib and seconds else ""
            print("| %s | %s | %s%s | %s | %s | %s | %s | %s |" % (
                what, name, shown, ratio, "%.1f MiB" % (peak / 1024) if peak else "-",
                records if records is not None else "-", status, "%.3f s" % zlib if zlib else "",
                "%.3f s" % zlib_crc if zlib_crc else ""))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
