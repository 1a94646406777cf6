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

Every command runs with a warm cache, output to a file, TZ=UTC; the best
of R runs is kept. Each output is checked against taloris-catalog's (the
same bytes). `--local N` starts and stops a cluster each run; the same
command with `--scheduler` is then timed against a cluster that is
already running, as a real one is: on an empty folder (the fixed cost of
a run), on each set, and with one file a task (the cost of a task).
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

    print(f"cores: {os.cpu_count()}; load {os.getloadavg()[0]:.1f}; best of {args.runs} runs; "
          "warm cache")
    results = {name: [] for name in sets}
    digests = {}
    files = {name: count_files(path) for name, path in sets.items()}
    for name, path in sets.items():
        t, digests[name] = timed([str(catalog), "--quiet", str(path)], env, args.runs, True)
        results[name].append(("taloris-catalog (all cores)", t))
        for n in workers:
            for label, command in (
                    (f"taloris-catalog --jobs={n}", [str(catalog), "--quiet", f"--jobs={n}"]),
                    (f"python3 -m taloris --jobs {n}",
                     [python, "-m", "taloris", "--jobs", str(n)]),
                    (f"python3 -m taloris.dask --local {n}", [*dask_command, "--local", str(n)])):
                t, d = timed([*command, str(path)], env, args.runs, True)
                assert d == digests[name], label
                results[name].append((label, t))

    # A cluster that is already running, as a real one is: the command
    # connects to its scheduler. Its cost on an empty folder is the fixed
    # part (start of the interpreter, connecting, the walk); a run with
    # one file a task gives the cost of a task.
    import distributed

    # The workers find the package through this process's path, which
    # multiprocessing hands to them.
    sys.path.insert(0, env["PYTHONPATH"])
    empty = pathlib.Path(tempfile.mkdtemp(prefix="taloris-empty-"))
    fixed = {}
    per_task = {}
    running = {}
    for n in workers:
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None) as cluster:
            remote = [*dask_command, "--scheduler", cluster.scheduler_address]
            timed([*remote, str(empty)], env, 1)  # the workers import the package
            fixed[n], _ = timed([*remote, str(empty)], env, args.runs)
            for name, path in sets.items():
                t, d = timed([*remote, str(path)], env, args.runs, True)
                assert d == digests[name]
                running[name] = t
                results[name].append((f"python3 -m taloris.dask --scheduler (running, {n})", t))
            small = [(name, path) for name, path in sets.items() if files[name] <= 10_000]
            if small:
                name, path = small[0]
                one, _ = timed([*remote, "--files-per-task", "1", str(path)], env, 1)
                tasks = -(-files[name] // 256)
                per_task[n] = (one - running[name]) / (files[name] - tasks)
    os.rmdir(empty)

    for name in sets:
        print(f"\n{name}: {files[name]} files")
        print(f"  {'command':52} {'s':>7} {'files/s':>9}")
        for label, t in results[name]:
            print(f"  {label:52} {t:7.2f} {files[name] / t:9,.0f}")
    print("\nrunning cluster: fixed cost of a run (an empty folder), cost of a task")
    for n in workers:
        task = f"{per_task[n] * 1e3:.2f} ms a task" if n in per_task else ""
        print(f"  {n} workers: {fixed[n]:.2f} s a run, {task}")


if __name__ == "__main__":
    main()
