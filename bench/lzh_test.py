#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Times the test of a 50 MB LZH and ARJ archive against the peers' tests.

  bench/lzh_test.py DATA_DIR [--build BUILD] [--runs N]

DATA_DIR gets text50.txt (50 MiB of text: the system's licence texts and C
headers, in name order, repeated as needed), and archives of it made by
Debian's tools: jlha's -lh5-, -lh6- and -lh7-, arj's methods 1 and 4. For
each archive, one hyperfine run times the library's test of every entry
(bench/test_entries.cpp over the public API, one thread; and
`taloris-catalog --test --jobs=1` once the program has the option) beside
each peer's test of that kind: `lhasa t`, `7zz t`, `lha t` (jlha) for LZH,
`arj t`, `7zz t` for ARJ. Before timing, every command must pass the
intact archive (exit status 0, its own words for success) and fail a copy
with one data byte changed: a peer that passes the damaged copy does not
really test, and is shown but not counted as the fastest peer.
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SIZE = 50 << 20

# Archive, the command that makes it from text50.txt, the peers' tests and
# the words each prints on success.
ARCHIVES = [
    ("lh5.lzh", ["jlha", "ao5", "lh5.lzh", "text50.txt"], "lzh"),
    ("lh6.lzh", ["jlha", "ao6", "lh6.lzh", "text50.txt"], "lzh"),
    ("lh7.lzh", ["jlha", "ao7", "lh7.lzh", "text50.txt"], "lzh"),
    ("m1.arj", ["arj", "a", "-y", "-m1", "m1.arj", "text50.txt"], "arj"),
    ("m4.arj", ["arj", "a", "-y", "-m4", "m4.arj", "text50.txt"], "arj"),
]
PEERS = {
    "lzh": [("lhasa t", ["lhasa", "t"], "Tested"), ("7zz t", ["7zz", "t"], "Everything is Ok"),
            ("lha t (jlha)", ["lha", "t"], "Tested")],
    "arj": [("arj t", ["arj", "t"], "OK"), ("7zz t", ["7zz", "t"], "Everything is Ok")],
}


def make_text(path):
    sources = sorted(glob.glob("/usr/share/common-licenses/*")) + sorted(glob.glob("/usr/include/**/*.h", recursive=True))
    with open(path, "wb") as out:
        written = 0
        while written < SIZE:
            for source in sources:
                if not os.path.isfile(source):
                    continue
                with open(source, "rb") as f:
                    data = f.read()[: SIZE - written]
                out.write(data)
                written += len(data)
                if written >= SIZE:
                    break


def damaged_copy(archive, work):
    """The archive with one byte in the middle of its data changed."""
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    data[len(data) // 2] ^= 0x55
    path = os.path.join(work, "damaged-" + os.path.basename(archive))
    with open(path, "wb") as f:
        f.write(data)
    return path


def run(command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def really_tests(command, words, archive, damaged):
    """Passes the intact archive with its words for success, fails the damaged one."""
    good = run(command + [archive])
    bad = run(command + [damaged])
    passes = good.returncode == 0 and (words is None or words.encode() in good.stdout)
    catches = bad.returncode != 0
    return passes, catches


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    data = os.path.abspath(args.data)
    os.makedirs(data, exist_ok=True)
    text = os.path.join(data, "text50.txt")
    if not os.path.exists(text):
        make_text(text)
    for name, command, _ in ARCHIVES:
        if not os.path.exists(os.path.join(data, name)):
            subprocess.run(command, cwd=data, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)

    work = tempfile.mkdtemp()
    driver = os.path.join(work, "test_entries")
    build = os.path.abspath(args.build)
    subprocess.run(["c++", "-O2", "-std=c++20", "-I", os.path.join(ROOT, "include"), "-I", os.path.join(build, "include"),
                    os.path.join(HERE, "test_entries.cpp"), os.path.join(build, "libtaloris.a"), "-o", driver,
                    "-lz", "-lbz2", "-llzma", "-llhasa", "-larchive", "-pthread"], check=True)
    catalog = os.path.join(build, "programs", "catalog", "taloris-catalog")
    has_test = os.path.exists(catalog) and b"--test" in run([catalog, "--help"]).stdout

    print(f"| Archive | Command | Median (ms) | x ours | Really tests |")
    print(f"|---|---|---:|---:|---|")
    for name, _, kind in ARCHIVES:
        archive = os.path.join(data, name)
        damaged = damaged_copy(archive, work)
        commands = [("ours (test_entries)", [driver], "0 damaged")]
        if has_test:
            commands.append(("taloris-catalog --test --jobs=1", [catalog, "--test", "--jobs=1", "--format=text"], None))
        commands += PEERS[kind]
        checked = []
        for label, command, words in commands:
            passes, catches = really_tests(command, words, archive, damaged)
            checked.append((label, command, passes and catches, passes, catches))
        export = os.path.join(work, name + ".json")
        hyperfine = ["hyperfine", "-N", "--warmup", "2", "--runs", str(args.runs), "--export-json", export, "--style", "none"]
        for label, command, *_ in checked:
            hyperfine += ["-n", label, " ".join(command + [archive])]
        subprocess.run(hyperfine, stdout=subprocess.DEVNULL, check=True)
        with open(export) as f:
            results = {r["command"]: r["median"] * 1000 for r in json.load(f)["results"]}
        ours = results["ours (test_entries)"]
        for label, _, really, passes, catches in checked:
            verdict = "yes" if really else ("passes a damaged copy" if passes else "fails the intact archive")
            print(f"| {name} | {label} | {results[label]:.0f} | {results[label] / ours:.2f} | {verdict} |")
        # The target: the program's test (else the library's) at most the
        # fastest peer that really tests.
        mine = results.get("taloris-catalog --test --jobs=1", ours)
        fastest = min((results[label] for label, _, really, *_ in checked if really and not label.startswith(("ours", "taloris"))),
                      default=None)
        if fastest is not None:
            print(f"| {name} | target: ours at most the fastest peer that tests | {fastest:.0f} | "
                  f"{mine / fastest:.2f}: {'met' if mine <= fastest else 'NOT met'} | |")
    shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
