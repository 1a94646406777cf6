#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Times `taloris-catalog --test` on ARC, ZOO and the folder set against the peers' tests.

  bench/test_speed.py DATA_DIR [--build BUILD] [--runs N] [--folder FOLDER] [--sets arc,zoo,folder]

1. DATA_DIR gets arc50.arc: lzh_test.py's 50 MiB of text cut into 50 files
   of 1 MiB, 40 added with Debian's `arc a` (which picks the method: it
   crunches text) and 10 with `arc aq` (squashed), and 1 MiB of random bytes
   (stored). One hyperfine run times `taloris-catalog --test --jobs=1`
   against `arc t` and `lsar -t`.
2. The largest ZOO in ../shared (real archives from other projects) against
   `lsar -t` (Debian has no zoo to make a larger one).
3. The folder set of make_datasets.py (5,000 files; FOLDER, by default
   /tmp/vqbench/folder, made there if absent): `taloris-catalog --test`
   with its default jobs against the fastest pipeline of the peers' tests,
   one `xargs -P$(nproc)` per kind, the kinds one after the other. Each kind's
   candidates are timed in one hyperfine run and the fastest that tests is
   taken; then the program and the pipeline are timed in one run.
   The program must pass the folder and fail each kind's damaged copy.

Every command must first pass the intact archives (exit status 0, and its
words for success where it has them) and fail a copy with one data byte
changed; a peer that passes the damaged copy, or fails the intact archive,
does not count.
"""
import argparse
import glob
import json
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import lzh_test  # noqa: E402  (the text, the damaged copy, the check)

JOBS = os.cpu_count() or 4
ARC_PEERS = [("arc t", ["arc", "t"], "No errors detected"), ("lsar -t", ["lsar", "-t"], " 0 failed.")]
# Per kind of the folder set: label and the xargs command line. Each takes
# one archive a call; `lsar -t` given many is tried too (it takes the
# arguments after the first as names of members to test, so the check fails it).
FOLDER_PEERS = {
    "ZIP": [("unzip -tq", "-n1 unzip -tq"), ("7zz t", "-n1 7zz t")],
    "ARJ": [("arj t", "-n1 arj t"), ("7zz t", "-n1 7zz t")],
    "ARC": [("arc t", "-n1 arc t"), ("lsar -t", "-n1 lsar -t"), ("lsar -t, many a call", f"-n{1000 // JOBS + 1} lsar -t")],
    "LZH": [("lhasa t", "-n1 lhasa t"), ("7zz t", "-n1 7zz t")],
}
# A byte of the last member's data, counted from the archive's end: eight
# bytes before the end markers of ARC (1A 00), ARJ (an empty main header,
# 4 bytes) and LZH (00). Not the data's last byte, which may hold only the
# stream's padding bits; not the middle, which may be a header's in the
# folder's small archives.
DATA_END = {"ARC": 2 + 8, "ARJ": 4 + 8, "LZH": 1 + 8}


def make_arc(data):
    archive = os.path.join(data, "arc50.arc")
    if os.path.exists(archive):
        return archive
    text = os.path.join(data, "text50.txt")
    if not os.path.exists(text):
        lzh_test.make_text(text)
    source = os.path.join(data, "arcsrc")
    os.makedirs(source, exist_ok=True)
    with open(text, "rb") as f:
        for i in range(50):
            with open(os.path.join(source, f"T{i:02d}.TXT"), "wb") as out:
                out.write(f.read(1 << 20))
    with open(os.path.join(source, "RAND.DAT"), "wb") as out:
        out.write(__import__("random").Random(26).randbytes(1 << 20))
    quiet = dict(cwd=source, stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["arc", "a", "../arc50.arc", "RAND.DAT"] + [f"T{i:02d}.TXT" for i in range(40)], **quiet)
    subprocess.run(["arc", "aq", "../arc50.arc"] + [f"T{i:02d}.TXT" for i in range(40, 50)], **quiet)
    shutil.rmtree(source)
    return archive


def largest_zoo():
    zoos = glob.glob(os.path.join(ROOT, "..", "shared", "corpus*", "**", "*.zoo"), recursive=True)
    zoos = [z for z in zoos if "wrongcrc" not in z]
    return max(zoos, key=os.path.getsize) if zoos else None


def hyperfine(named, runs, work, tag):
    export = os.path.join(work, tag + ".json")
    # -i: a peer that crashes now and then is timed all the same (it is not
    # counted; its check says so).
    command = ["hyperfine", "-N", "-i", "--warmup", "2", "--runs", str(runs), "--export-json", export, "--style", "none"]
    for label, line in named:
        command += ["-n", label, line]
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    with open(export) as f:
        return {r["command"]: r["median"] * 1000 for r in json.load(f)["results"]}


CHECKS = 5


def verdict(passes, catches, failed=0):
    if failed:
        return f"fails the intact archive in {failed} of {CHECKS} runs"
    return "yes" if passes and catches else ("passes a damaged copy" if passes else "fails the intact archive")


def check(command, words, archive, damaged):
    """The check, the intact archive tested CHECKS times: a peer that crashes now and then does not count."""
    results = [lzh_test.really_tests(command, words, archive, damaged) for _ in range(CHECKS)]
    failed = sum(1 for passes, _ in results if not passes)
    return verdict(results[0][0], all(catches for _, catches in results), failed)


def time_archive(title, archive, catalog, peers, runs, work):
    """One hyperfine run: the program's test of one thread beside each peer's."""
    damaged = lzh_test.damaged_copy(archive, work)
    commands = [("taloris-catalog --test --jobs=1", [catalog, "--test", "--jobs=1", "--format=text"], None)] + peers
    checked = [(label, command, check(command, words, archive, damaged))
               for label, command, words in commands]
    results = hyperfine([(label, " ".join(command + [archive])) for label, command, _ in checked], runs, work,
                        os.path.basename(archive))
    mine = results[checked[0][0]]
    for label, _, really in checked:
        print(f"| {title} | {label} | {results[label]:.1f} | {results[label] / mine:.2f} | {really} |")
    fastest = min((results[label] for label, _, really in checked[1:] if really == "yes"), default=None)
    if fastest is not None:
        print(f"| {title} | target: at most the fastest peer that tests | {fastest:.1f} | "
              f"{mine / fastest:.2f}: {'met' if mine <= fastest else 'NOT met'} | |")


def pipeline(files, xargs):
    return f"printf '%s\\0' {files} | xargs -0 -P{JOBS} {xargs} >/dev/null 2>&1"


def damaged_data_copy(archive, kind, work):
    """The archive with one byte of its members' data changed."""
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    if kind == "ZIP":
        with zipfile.ZipFile(archive) as z:
            first = z.infolist()[0]
        name, extra = struct.unpack_from("<HH", data, first.header_offset + 26)
        data[first.header_offset + 30 + name + extra] ^= 0x55
    else:
        data[len(data) - DATA_END[kind]] ^= 0x55
    path = os.path.join(work, "damaged." + kind)  # kept for the program's check
    with open(path, "wb") as f:
        f.write(data)
    return path


def time_folder(folder, catalog, runs, work):
    chosen = []
    for kind, peers in FOLDER_PEERS.items():
        files = f"{folder}/*.{kind}"
        sample = max(glob.glob(os.path.join(folder, "*." + kind)), key=os.path.getsize)
        damaged = damaged_data_copy(sample, kind, work)
        named = []
        for label, xargs in peers:
            # The pipeline as timed must pass the folder's archives, and
            # fail them with the damaged copy at the end of the list.
            passes = subprocess.run(["sh", "-c", pipeline(files, xargs)]).returncode == 0
            catches = subprocess.run(["sh", "-c", pipeline(f"{files} {damaged}", xargs)]).returncode != 0
            really = verdict(passes, catches)
            print(f"| {kind} x1000 | {label} check | | | {really} |")
            if really == "yes":
                named.append((f"{kind}: {label}", "sh -c " + shlex.quote(pipeline(files, xargs))))
        results = hyperfine(named, runs, work, "folder-" + kind)
        for label, median in results.items():
            print(f"| {kind} x1000 | xargs -P{JOBS} {label} | {median:.1f} | | |")
        best = min(results, key=results.get)
        chosen.append(pipeline(files, dict((f"{kind}: {label}", xargs) for label, xargs in peers)[best]))
    peers = " && ".join(chosen)
    # The program: every file of the folder, each archive's entries tested.
    # and fails each kind's damaged copy (the work folder holds the four).
    passes = subprocess.run([catalog, "--test", "-q", folder], stdout=subprocess.DEVNULL).returncode == 0
    catches = all(subprocess.run([catalog, "--test", "-q", os.path.join(work, "damaged." + kind)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 1
                  for kind in FOLDER_PEERS)
    print(f"| folder | taloris-catalog --test check | | | {verdict(passes, catches)} |")
    results = hyperfine([("taloris-catalog --test", f"{catalog} --test -q {folder}"),
                         ("peers' pipeline", "sh -c " + shlex.quote(peers))], runs, work, "folder")
    ours, theirs = results["taloris-catalog --test"], results["peers' pipeline"]
    print(f"| folder | taloris-catalog --test (default jobs) | {ours:.1f} | 1.00 | |")
    print(f"| folder | peers' pipeline: {peers} | {theirs:.1f} | {theirs / ours:.2f} | |")
    print(f"| folder | target: at least 4x faster | | {theirs / ours:.2f}x: {'met' if theirs >= 4 * ours else 'NOT met'} | |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--folder", default="/tmp/vqbench/folder")
    parser.add_argument("--sets", default="arc,zoo,folder")
    args = parser.parse_args()
    data = os.path.abspath(args.data)
    os.makedirs(data, exist_ok=True)
    catalog = os.path.join(os.path.abspath(args.build), "programs", "catalog", "taloris-catalog")
    sets = args.sets.split(",")
    work = tempfile.mkdtemp()
    print(f"load: {os.getloadavg()[0]:.1f} on {JOBS} cores")
    print("| Set | Command | Median (ms) | x taloris-catalog | Really tests |")
    print("|---|---|---:|---:|---|")
    if "arc" in sets:
        time_archive("ARC 50 MiB", make_arc(data), catalog, ARC_PEERS, args.runs, work)
    if "zoo" in sets:
        zoo = largest_zoo()
        if zoo is None:
            print("| ZOO | no ZOO in ../shared: skipped | | | |")
        else:
            time_archive(f"ZOO {os.path.basename(zoo)}", zoo, catalog, [ARC_PEERS[1]], args.runs, work)
    if "folder" in sets:
        if not os.path.isdir(args.folder):
            import make_datasets
            make_datasets.build_folder(args.folder)
        time_folder(os.path.abspath(args.folder), catalog, args.runs, work)
    print(f"load: {os.getloadavg()[0]:.1f}")
    shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
