#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""How fast taloris-catalog goes through a collection, against velquist,
the floor and the peers. Not part of the test run.

  bench/catalog.py DATA BUILD [--runs N] [--skip-tree] [--skip-peers]

DATA holds folder/, the 5,000-file set of bench/make_datasets.py; the
200,000-file tree DATA/tree200k/ (one archive in twenty, the rest other
files, like a CD mirror) is made here the first time. BUILD is a Release
build folder holding taloris-catalog and velquist.

The yardsticks: `floor heads DIR` (bench/floor.c) opens every file, reads
its first 25,600 bytes and closes it, on one thread; `floor heads DIR 8`
does the same on eight threads taking the files from a list that one
walking thread fills meanwhile. "8 processes" is eight taloris-catalog -j1
at once over the set cut into eight runs of paths (files of the folder,
folders of the tree): the same work on eight threads that share nothing.

Every time is a hyperfine median (output to /dev/null). "Warm" runs find
the files in the page cache; "cold" runs evict every file's pages with
posix_fadvise(POSIX_FADV_DONTNEED) before each run (folders and inodes stay
cached: dropping those would need the whole machine's caches dropped).
Peak memory is GNU time's maximum resident size. The peers run as a
find | xargs loop with 8 processes at a time; the lines each prints are
counted, so that a peer that skips archives is seen.
"""
import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, TZ="UTC")
TREE_FILES = 200_000
TREE_FOLDERS = 2_000  # 100 files each, in 100 groups of 20 folders
ARCHIVE_SHARE = 20  # one file in twenty is an archive


def evict(top):
    """Drops the cached pages of every file under `top`."""
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            try:
                fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
            except OSError:
                continue
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            os.close(fd)


def build_tree(folder_set, tree):
    """200,000 files in 2,000 folders: every twentieth a copy of one of the
    folder set's archives, the others 100 to 8,000 bytes of fixed noise."""
    if os.path.exists(tree + ".complete"):
        return
    shutil.rmtree(tree, ignore_errors=True)
    archives = sorted(n for n in os.listdir(folder_set) if not n.endswith(".DAT"))
    payloads = [open(os.path.join(folder_set, n), "rb").read() for n in archives]
    noise = random.Random(1994).randbytes(8_000)
    per_folder = TREE_FILES // TREE_FOLDERS
    for f in range(TREE_FOLDERS):
        folder = os.path.join(tree, f"group{f // 20:03d}", f"dir{f:04d}")
        os.makedirs(folder)
        for i in range(per_folder):
            n = f * per_folder + i
            if n % ARCHIVE_SHARE == 0:
                k = (n // ARCHIVE_SHARE) % len(archives)
                name, data = f"f{i:03d}{archives[k][-4:]}", payloads[k]
            else:
                size = 100 + (n * 7919) % 7_900
                name, data = f"f{i:03d}.txt", noise[n % 97:n % 97 + size]
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
    open(tree + ".complete", "w").close()


def hyperfine(commands, runs, prepare=None):
    """Medians in seconds by name; `commands` are (name, shell text)."""
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    args = ["hyperfine", "--warmup", "0" if prepare else "1", "--runs", str(runs), "-i", "--style", "none",
            "--export-json", path]
    if prepare:
        args += ["--prepare", prepare]
    for name, command in commands:
        args += ["-n", name, command]
    subprocess.run(args, env=ENV, check=True, stdout=subprocess.DEVNULL)
    with open(path) as f:
        results = json.load(f)["results"]
    os.unlink(path)
    return {r["command"]: statistics.median(r["times"]) for r in results}


def peak_memory_mib(command):
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "/dev/stderr", "sh", "-c", command], env=ENV,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    numbers = re.findall(r"^(\d+)$", done.stderr, re.M)
    return int(numbers[-1]) / 1024 if numbers else -1


def lines_of(command):
    done = subprocess.run(["sh", "-c", command], env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout.count(b"\n")


def find_program(build, name):
    for folder in (build, os.path.join(build, "programs", "catalog")):
        path = os.path.join(os.path.abspath(folder), name)
        if os.access(path, os.X_OK):
            return path
    sys.exit(f"no {name} in {build}")


def entries_by_kind(catalog, top):
    """Archives and entries of each kind, as taloris-catalog lists them."""
    done = subprocess.run([catalog, "-q", top], env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    kinds, archives = {}, {}
    for line in done.stdout.splitlines():
        record = json.loads(line)
        if record["type"] == "archive":
            archives[record["path"]] = record["kind"]
            kinds.setdefault(record["kind"], [0, 0])[0] += 1
        elif record["type"] == "entry":
            kinds[archives[record["path"]]][1] += 1
    return kinds


def sorted_files(folder):
    return sorted(os.path.join(folder, name) for name in os.listdir(folder))


def eight_processes(catalog, paths, listing):
    """taloris-catalog -j1 over `paths` (files or folders), cut into eight
    runs of paths in a row, all eight at once: what eight threads do
    without sharing a process. The paths go into the file `listing`."""
    with open(listing, "wb") as out:
        out.write(b"".join(os.fsencode(path) + b"\0" for path in paths))
    share = -(-len(paths) // 8)
    return f"xargs -0 -n{share} -P8 {q(catalog)} -q -j1 < {q(listing)}"


def q(text):
    return "'" + text.replace("'", "'\\''") + "'"


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--skip-tree", action="store_true")
    parser.add_argument("--skip-peers", action="store_true")
    options = parser.parse_args()
    folder = os.path.join(os.path.abspath(options.data), "folder")
    tree = os.path.join(os.path.abspath(options.data), "tree200k")
    catalog = find_program(options.build, "taloris-catalog")
    velquist = find_program(options.build, "velquist")
    if not os.path.isdir(folder):
        sys.exit(f"{folder} is missing: run bench/make_datasets.py {options.data} first")
    work = tempfile.mkdtemp()
    floor = os.path.join(work, "floor")
    subprocess.run(["cc", "-O2", "-pthread", "-o", floor, os.path.join(HERE, "floor.c")], check=True)
    evict_folder = f"{q(sys.executable)} {q(os.path.abspath(__file__))} --evict {q(folder)}"
    evict_tree = f"{q(sys.executable)} {q(os.path.abspath(__file__))} --evict {q(tree)}"
    rows = []

    # The folder set: 5,000 files in one folder.
    ours = {f"catalog -j{j}": f"{q(catalog)} -q -j{j} {q(folder)}" for j in (8, 1)}
    ours["catalog -j1, 8 processes"] = eight_processes(catalog, sorted_files(folder),
                                                       os.path.join(work, "folder.paths"))
    base = {"velquist": f"{q(velquist)} {q(folder + '/*')}", "floor heads": f"{q(floor)} heads {q(folder)}",
            "floor heads, 8 threads": f"{q(floor)} heads {q(folder)} 8"}
    peers = {
        "lsar loop (xargs -P8)": f"find {q(folder)} -type f -print0 | xargs -0 -n1 -P8 lsar",
        "7zz l loop (xargs -P8)": f"find {q(folder)} -type f -print0 | xargs -0 -n1 -P8 7zz l -ba",
        "unzip -Z1 loop, ZIP only (xargs -P8)": f"find {q(folder)} -name '*.ZIP' -print0 | xargs -0 -n1 -P8 unzip -Z1",
    }
    if options.skip_peers:
        peers = {}
    warm = hyperfine(list({**ours, **base, **peers}.items()), options.runs)
    cold = hyperfine(list({**ours, **base}.items()), options.runs, prepare=evict_folder)
    kinds = entries_by_kind(catalog, folder)
    listed = {name: lines_of(command) for name, command in peers.items()}
    for name in {**ours, **base, **peers}:
        rows.append(("folder", name, warm.get(name), cold.get(name), None))
    rows.append(("folder", "catalog -j8 peak memory", None, None, peak_memory_mib(ours["catalog -j8"])))

    # The tree: 200,000 files.
    if not options.skip_tree:
        build_tree(folder, tree)
        tree_cmds = {f"catalog -j{j}": f"{q(catalog)} -q -j{j} {q(tree)}" for j in (8, 1)}
        groups = sorted(os.path.join(tree, name) for name in os.listdir(tree))
        tree_more = {"catalog -j1, 8 processes": eight_processes(catalog, groups, os.path.join(work, "tree.paths")),
                     "floor heads, 8 threads": f"{q(floor)} heads {q(tree)} 8"}
        tree_warm = hyperfine(list({**tree_cmds, **tree_more}.items()), max(2, options.runs // 2))
        tree_cold = hyperfine(list(tree_cmds.items()), max(2, options.runs // 2), prepare=evict_tree)
        for name in tree_cmds:
            rows.append(("tree200k", name, tree_warm[name], tree_cold[name],
                         peak_memory_mib(tree_cmds[name])))
        for name in tree_more:
            rows.append(("tree200k", name, tree_warm[name], None, None))
        tree_archives = sum(archives for archives, _ in entries_by_kind(catalog, tree).values())

    print("| Data set | Command | Warm | Cold | Peak memory |")
    print("|---|---|---:|---:|---:|")
    for data_set, name, w, c, memory in rows:
        print(f"| {data_set} | {name} | {ms(w) if w else ''} | {ms(c) if c else ''} | "
              f"{f'{memory:.1f} MiB' if memory else ''} |")
    print()
    for kind, (archives, entries) in sorted(kinds.items()):
        print(f"folder: taloris-catalog lists {archives} {kind} archives with {entries} entries")
    for name, count in listed.items():
        print(f"folder: {name} prints {count} lines")
    j8, j1, v, fl = warm["catalog -j8"], warm["catalog -j1"], warm["velquist"], warm["floor heads"]
    print(f"folder warm: -j8 is {j8 / v:.2f}x velquist, {j8 / fl:.2f}x the floor; -j1 is {j1 / v:.2f}x velquist")
    print(f"folder cold: -j8 is {cold['catalog -j1'] / cold['catalog -j8']:.2f}x as fast as -j1, "
          f"{cold['catalog -j8'] / cold['velquist']:.2f}x velquist")
    print(f"folder warm: -j8 is {j8 / warm['floor heads, 8 threads']:.2f}x the 8-thread floor, "
          f"{j8 / warm['catalog -j1, 8 processes']:.2f}x 8 processes of -j1")
    if not options.skip_tree:
        t8 = tree_warm["catalog -j8"]
        print(f"tree200k warm: -j8 is {t8 / tree_warm['floor heads, 8 threads']:.2f}x the 8-thread floor, "
              f"{t8 / tree_warm['catalog -j1, 8 processes']:.2f}x 8 processes of -j1")
        print(f"tree200k: {tree_archives} archives; -j8 is {tree_warm['catalog -j1'] / tree_warm['catalog -j8']:.2f}x "
              f"as fast as -j1 warm, {tree_cold['catalog -j1'] / tree_cold['catalog -j8']:.2f}x cold")
    shutil.rmtree(work)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--evict":
        evict(sys.argv[2])
    else:
        main()
