#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Times testing a ZIP's entries through the library against the peers.

  bench/methods.py WORK_DIR [--build BUILD] [--runs N]

Makes, once, in WORK_DIR a ZIP of about 50 MB with Debian's zip (30 files
of pseudo-text, deflated at zip's default level), then times in one
hyperfine run (warm cache, output to /dev/null):

  library     bench/test_entries.cpp: every entry tested on one thread
              (Archive::TestEntry: deflate, CRC-32, size and CRC checks)
  unzip -t    unzip -tq
  7zz t       7zz t, on its default threads and with -mmt1
  floor       bench/inflate_floor.c: zlib's inflate of the same streams from
              the mapped file, without and with a CRC-32 of the output

Before timing, each command's output is checked: the peers must report
no errors and the library as many entries ok as the archive holds.
Prints the medians and the ratios the targets speak of: the library
against the fastest peer's test, and against zlib's own inflate.
"""
import argparse
import json
import os
import random
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FILES = 30
FILE_SIZE = 5_000_000


def make_zip(work):
    archive = os.path.join(work, "text50.zip")
    if os.path.exists(archive):
        return archive
    source = os.path.join(work, "text")
    os.makedirs(source, exist_ok=True)
    rng = random.Random(26)
    words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkqjxz") for _ in range(rng.randint(1, 11)))
             for _ in range(20000)]
    cumulative = []
    total = 0.0
    for rank in range(len(words)):
        total += 1.0 / (rank + 1)  # Zipf's law, as in prose
        cumulative.append(total)
    for index in range(FILES):
        chosen = rng.choices(words, cum_weights=cumulative, k=FILE_SIZE // 5)
        lines = (" ".join(chosen[at:at + 12]) for at in range(0, len(chosen), 12))
        text = "\n".join(lines).encode()[:FILE_SIZE]
        with open(os.path.join(source, f"part{index:02}.txt"), "wb") as out:
            out.write(text)
    subprocess.run(["zip", "-q", "-r", archive, "text"], cwd=work, check=True)
    return archive


def build(work, build_dir):
    tester = os.path.join(work, "test_entries")
    floor = os.path.join(work, "inflate_floor")
    subprocess.run(["c++", "-O2", "-std=c++20", "-I", os.path.join(ROOT, "include"), "-I",
                    os.path.join(build_dir, "include"), os.path.join(HERE, "test_entries.cpp"),
                    os.path.join(build_dir, "libtaloris.a"), "-lz", "-lbz2", "-llzma", "-llhasa", "-larchive", "-pthread",
                    "-o", tester], check=True)
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(HERE, "inflate_floor.c"), "-lz"], check=True)
    return tester, floor


def check(command, must_hold):
    result = subprocess.run(command, shell=True, capture_output=True, text=True)
    if result.returncode != 0 or must_hold not in result.stdout:
        sys.exit(f"{command}: does not do the job (exit {result.returncode}):\n{result.stdout[-500:]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    archive = make_zip(args.work)
    tester, floor = build(args.work, args.build)
    q = shlex.quote
    commands = {
        "library": f"{q(tester)} {q(archive)}",
        "unzip -t": f"unzip -tq {q(archive)}",
        "7zz t": f"7zz t {q(archive)}",
        "7zz t -mmt1": f"7zz t -mmt1 {q(archive)}",
        "floor inflate": f"{q(floor)} {q(archive)}",
        "floor inflate+crc": f"{q(floor)} {q(archive)} crc",
    }
    check(commands["library"], f"{FILES + 1} entries tested, 0 damaged")  # the files and their folder
    check(commands["unzip -t"], "No errors detected")
    check(commands["7zz t"], "Everything is Ok")
    check(commands["7zz t -mmt1"], "Everything is Ok")
    check(commands["floor inflate"], str(FILES * FILE_SIZE)[:2])
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        hyperfine = ["hyperfine", "-N", "--warmup", "2", "--runs", str(args.runs), "--export-json", report.name,
                     "--output", "null"]
        for name, command in commands.items():
            hyperfine += ["-n", name, command]
        subprocess.run(hyperfine, check=True, stdout=subprocess.DEVNULL)
        results = {r["command"]: r["median"] for r in json.load(open(report.name))["results"]}
    size = os.path.getsize(archive)
    print(f"{os.path.basename(archive)}: {size / 1e6:.1f} MB, {FILES} deflated entries")
    for name, median in results.items():
        print(f"  {name:18} {median * 1000:8.1f} ms  {results['library'] / median:5.2f}x")
    fastest = min(results[name] for name in ("unzip -t", "7zz t", "7zz t -mmt1"))
    print(f"library / fastest peer's test: {results['library'] / fastest:.2f} (target: at most 1)")
    print(f"library / zlib's inflate + CRC-32: {results['library'] / results['floor inflate+crc']:.2f}; "
          f"/ inflate alone: {results['library'] / results['floor inflate']:.2f} (target: at most 1.1)")


if __name__ == "__main__":
    main()
