#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""taloris-catalog against the Python catalogue on threads and on a local
Dask cluster of N worker processes.

  bench/python_dask.py BUILD DATA [--runs R] [--workers 1,2,4,8] [--sets folder,tree100k]

BUILD is a build folder made with -DTALORIS_PYTHON=ON (it holds
programs/catalog/taloris-catalog, or taloris-catalog, and python/); DATA
is the folder of bench/make_datasets.py, where the 5,000-file folder is
built if it is missing, and where this script adds tree100k/: 100,000
files in 100 folders of 1,000, four in five a small ZIP made with Python's
zipfile (1 to 3 entries), the others no archive.

Every command runs with a warm cache, output to /dev/null, TZ=UTC; the
best of R runs is kept. Each output is checked once against
taloris-catalog's (the same bytes). The fixed cost of a cluster (start,
connect, close) is the time of `--local N` on an empty folder; the cost
of a task is found from runs with 1 file a task and with the default.
Never part of the test run.
"""

import argparse
import hashlib
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ENV = dict(os.environ, TZ="UTC")


def find_catalog(build):
    for candidate in (build / "programs" / "catalog" / "taloris-catalog",
                      build / "taloris-catalog"):
        if candidate.exists():
            return candidate
    sys.exit(f"no taloris-catalog under {build}")


def build_tree(root, files=100_000, per_folder=1_000):
    mark = root.with_name(root.name + ".complete")
    if mark.exists():
        return
    print(f"building {root} ({files} files)", flush=True)
    rng = random.Random(100_000)
    for f in range(files // per_folder):
        folder = root / f"area{f:03d}"
        folder.mkdir(parents=True, exist_ok=True)
        for i in range(per_folder):
            if i % 5 == 4:
                (folder / f"N{i:04d}.DAT").write_bytes(b"not an archive %d\n" % i * (1 + i % 40))
                continue
            with zipfile.ZipFile(folder / f"Z{i:04d}.ZIP", "w") as z:
                for k in range(1 + i % 3):
                    info = zipfile.ZipInfo(f"F{i:04d}_{k}.TXT", (1994, 5, 6, 7, k, 2 * (i % 30)))
                    z.writestr(info, rng.randbytes(20 + i % 300))
    mark.touch()


def ensure_folder(data):
    folder = data / "folder"
    if not (data / "folder.complete").exists():
        sys.path.insert(0, str(HERE))
        import make_datasets  # noqa: E402 - the benchmark's own data builder

        print(f"building {folder}", flush=True)
        make_datasets.build_folder(str(folder))
        (data / "folder.complete").touch()
    return folder


def count_files(path):
    return sum(len(files) for _, _, files in os.walk(path))


def timed(command, env, runs, check=None):
    """The best wall time of `runs` runs; the output's digest when asked."""
    best = float("inf")
    digest = None
    for run in range(runs):
        with tempfile.TemporaryFile() as out:
            start = time.perf_counter()
            done = subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL, env=env)
            elapsed = time.perf_counter() - start
            if done.returncode not in (0, 1):
                sys.exit(f"{command[0]} ... exited {done.returncode}")
            if run == 0 and check is not None:
                out.seek(0)
                digest = hashlib.sha256(out.read()).hexdigest()
        best = min(best, elapsed)
    return best, digest


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("build", type=pathlib.Path)
    p.add_argument("data", type=pathlib.Path)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--sets", default="folder,tree100k")
    args = p.parse_args()
    build = args.build.resolve()
    catalog = find_catalog(build)
    env = dict(ENV, PYTHONPATH=str(build / "python"))
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    dask_command = [python, "-m", "taloris.dask"]
    workers = [int(n) for n in args.workers.split(",")]
    args.data.mkdir(parents=True, exist_ok=True)

    sets = {}
    for name in args.sets.split(","):
        if name == "folder":
            sets[name] = ensure_folder(args.data)
        elif name == "tree100k":
            sets[name] = args.data / "tree100k"
            build_tree(sets[name])
        else:
            sys.exit(f"unknown set {name}")

    print(f"cores: {os.cpu_count()}; best of {args.runs} runs; warm cache")
    empty = pathlib.Path(tempfile.mkdtemp(prefix="taloris-empty-"))
    print("\nfixed cost of a local cluster (an empty folder):")
    fixed = {}
    for n in workers:
        fixed[n], _ = timed([*dask_command, "--local", str(n), str(empty)], env, args.runs)
        print(f"  --local {n}: {fixed[n]:.2f} s")
    os.rmdir(empty)

    for name, path in sets.items():
        files = count_files(path)
        print(f"\n{name}: {files} files")
        reference, digest = timed([str(catalog), "--quiet", str(path)], env, args.runs, True)
        rows = [("taloris-catalog (all cores)", reference, None)]
        commands = [(f"taloris-catalog --jobs={n}", [str(catalog), "--quiet", f"--jobs={n}"], None)
                    for n in workers]
        commands += [(f"python3 -m taloris --jobs {n}",
                      [python, "-m", "taloris", "--jobs", str(n)], None) for n in workers]
        commands += [(f"python3 -m taloris.dask --local {n}", [*dask_command, "--local", str(n)],
                      fixed[n]) for n in workers]
        for label, command, start in commands:
            t, d = timed([*command, str(path)], env, args.runs, True)
            assert d == digest, label
            rows.append((label, t, start))
        print(f"  {'command':40} {'s':>7} {'files/s':>9} {'files/s less start':>19}")
        for label, t, start in rows:
            net = f"{files / (t - start):>19,.0f}" if start is not None and t > start else ""
            print(f"  {label:40} {t:7.2f} {files / t:9,.0f} {net}")

        # The cost of a task: the same work cut into one task per file
        # (on the smaller set: 100,000 tasks take minutes of scheduling).
        if files > 10_000:
            continue
        n = max(workers)
        small, _ = timed([*dask_command, "--local", str(n), "--files-per-task", "1", str(path)],
                         env, 1)
        default = [t for label, t, _ in rows if label == f"python3 -m taloris.dask --local {n}"][0]
        tasks_default = -(-files // 256)
        per_task = (small - default) / (files - tasks_default)
        print(f"  --local {n} --files-per-task 1: {small:.2f} s, "
              f"so a task costs {per_task * 1e3:.2f} ms of wall time on {n} workers")


if __name__ == "__main__":
    main()
