#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""How the data frames keep up with taloris-catalog: time and memory of
taloris.entries_frame, taloris.archives_frame and the taloris.dask frames
(computed in this process, Dask's synchronous scheduler) on the
1,000,000-entry ZIP, against the program writing the same catalogue as
JSON Lines to a file at the same number of jobs. Not part of the test run.

  bench/python_frames.py DATA BUILD [--jobs N] [--runs N] [--skip-dicts]

DATA holds zip1m.zip (bench/make_datasets.py); BUILD is a Release build
folder with -DTALORIS_PYTHON=ON. Each frame is made in a fresh
interpreter; the median time of N runs is kept, and the largest peak.
The targets: at most 2 times the program's time, and at most 64 MiB of
peak resident size beyond the frame's memory_usage(deep=True) and what
the process held after its imports (the interpreter, numpy, pandas: 65
MiB and more before any frame is made). The exit status is 1 when a
target is missed. The frame built the old way, from
taloris.catalog's dicts (frames.frame_of), is timed once for comparison
unless --skip-dicts.

Besides, each row shows the resident size after the imports (the
interpreter, numpy, pandas, the module) and the frame's own memory
counted once per object (numpy buffers, and each distinct Python object
of the object columns once: memory_usage(deep=True) counts an object
every time a cell holds it, as the path of every entry of a file): "net"
is the peak less both, what the build itself added.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

# One run in a fresh interpreter: rows, seconds, peak KiB, KiB after the
# imports, deep bytes, bytes counted once per object.
_MAKE = r"""
import resource, sys, time
import numpy, pandas
import taloris, taloris.frames
path, jobs, how = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if how.startswith("dask"):
    import dask.dataframe, taloris.dask
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.perf_counter()
if how == "entries":
    frame = taloris.entries_frame([path], jobs=jobs)
elif how == "archives":
    frame = taloris.archives_frame([path], jobs=jobs)
elif how == "dicts":
    frame = taloris.frames.frame_of(taloris.catalog([path], jobs=jobs), "entry")
else:
    make = taloris.dask.entries if how == "dask-entries" else taloris.dask.archives
    frame = make([path]).compute(scheduler="sync")
elapsed = time.perf_counter() - started
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
deep = int(frame.memory_usage(deep=True).sum())
seen = set()
once = int(frame.memory_usage(deep=False).sum())
for name in frame.columns:
    if frame[name].dtype == object or str(frame[name].dtype) == "string":
        for value in frame[name].array.to_numpy() if str(frame[name].dtype) == "string" else frame[name].to_numpy():
            if id(value) not in seen:
                seen.add(id(value))
                once += sys.getsizeof(value)
print(len(frame), elapsed, peak, base, deep, once)
"""

MOST_RATIO = 2.0
MOST_BEYOND_MIB = 64
CASES = ("entries", "archives", "dask-entries", "dask-archives")


def python_run(build, path, jobs, how):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), TZ="UTC")
    out = subprocess.run([sys.executable, "-c", _MAKE, path, str(jobs), how], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    rows, seconds = int(out[0]), float(out[1])
    peak, base = int(out[2]) / 1024, int(out[3]) / 1024
    deep, once = int(out[4]) / 2**20, int(out[5]) / 2**20
    return rows, seconds, peak, base, deep, once


def program_run(build, path, jobs, output):
    program = os.path.join(build, "programs", "catalog", "taloris-catalog")
    started = time.perf_counter()
    with open(output, "wb") as sink:
        subprocess.run([program, "-q", f"--jobs={jobs}", path], stdout=sink, check=True,
                       env=dict(os.environ, TZ="UTC"))
    elapsed = time.perf_counter() - started
    with open(output, "rb") as lines:
        entries = sum(1 for line in lines if line.startswith(b'{"type":"entry"'))
    return elapsed, entries


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("data")
    p.add_argument("build")
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--skip-dicts", action="store_true")
    args = p.parse_args()
    path = os.path.join(args.data, "zip1m.zip")
    with tempfile.TemporaryDirectory() as scratch:
        output = os.path.join(scratch, "zip1m.jsonl")
        program = [program_run(args.build, path, args.jobs, output) for _ in range(args.runs)]
    program_s = statistics.median(s for s, _ in program)
    entries = program[0][1]
    print(f"taloris-catalog --jobs={args.jobs} > file: {program_s:.3f} s, {entries} entries")
    print(f"{'frame':<14} {'rows':>8} {'s':>7} {'ratio':>6} {'peak':>7} {'deep':>7} {'imports':>7} "
          f"{'beyond':>7} {'once':>7} {'net':>6}  (MiB)")
    missed = False
    cases = CASES if args.skip_dicts else CASES + ("dicts",)
    for how in cases:
        runs = [python_run(args.build, path, args.jobs, how) for _ in range(1 if how == "dicts" else args.runs)]
        rows = runs[0][0]
        seconds = statistics.median(r[1] for r in runs)
        peak = max(r[2] for r in runs)
        base, deep, once = runs[0][3], runs[0][4], runs[0][5]
        ratio = seconds / program_s
        beyond = peak - deep - base
        print(f"{how:<14} {rows:>8} {seconds:>7.3f} {ratio:>6.2f} {peak:>7.1f} {deep:>7.1f} {base:>7.1f} "
              f"{beyond:>7.1f} {once:>7.1f} {peak - base - once:>6.1f}")
        if how.endswith("entries") and rows != entries:
            print(f"  {how}: {rows} rows, the program lists {entries} entries")
            missed = True
        if how != "dicts" and (ratio > MOST_RATIO or beyond > MOST_BEYOND_MIB):
            missed = True
    print(f"targets: at most {MOST_RATIO:g}x the program's time, at most {MOST_BEYOND_MIB} MiB beyond "
          f"the frame and the imports: {'missed' if missed else 'met'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
