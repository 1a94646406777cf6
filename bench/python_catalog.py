#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""How taloris.catalog() keeps up with taloris-catalog: time and peak
memory of iterating its records, against the program writing the same
catalogue as JSON Lines to /dev/null at the same number of jobs. Not part
of the test run.

  bench/python_catalog.py DATA BUILD [--jobs N] [--runs N]

DATA holds zip100k.zip and zip1m.zip (bench/make_datasets.py); BUILD is a
Release build folder with -DTALORIS_PYTHON=ON. The targets, on the
1,000,000-entry ZIP: under 64 MiB peak (the process's maximum resident
size, the interpreter included) and at most 3 times the program's time.
The exit status is 1 when a target is missed.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

# One run in a fresh interpreter: records, seconds, peak KiB.
_ITERATE = r"""
import resource, sys, time
import taloris
started = time.perf_counter()
count = 0
for record in taloris.catalog([sys.argv[1]], jobs=int(sys.argv[2])):
    count += 1
elapsed = time.perf_counter() - started
print(count, elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""

MOST_PEAK_MIB = 64
MOST_RATIO = 3.0


def python_run(build, path, jobs):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), TZ="UTC")
    out = subprocess.run([sys.executable, "-c", _ITERATE, path, str(jobs)], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), float(out[1]), int(out[2]) / 1024


def program_run(build, path, jobs):
    program = os.path.join(build, "programs", "catalog", "taloris-catalog")
    started = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        subprocess.run([program, "-q", f"--jobs={jobs}", path], stdout=sink, check=True,
                       env=dict(os.environ, TZ="UTC"))
    return time.perf_counter() - started


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("data")
    p.add_argument("build")
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    missed = False
    print(f"{'set':<12} {'records':>9} {'python s':>9} {'program s':>9} {'ratio':>6} {'peak MiB':>9}")
    for name in ("zip100k.zip", "zip1m.zip"):
        path = os.path.join(args.data, name)
        runs = [python_run(args.build, path, args.jobs) for _ in range(args.runs)]
        records = runs[0][0]
        python_s = statistics.median(r[1] for r in runs)
        peak = max(r[2] for r in runs)
        program_s = statistics.median(program_run(args.build, path, args.jobs) for _ in range(args.runs))
        ratio = python_s / program_s
        print(f"{name:<12} {records:>9} {python_s:>9.2f} {program_s:>9.2f} {ratio:>6.2f} {peak:>9.1f}")
        # The targets are the large set's; the small one shows the start.
        if name == "zip1m.zip" and (ratio > MOST_RATIO or peak > MOST_PEAK_MIB):
            missed = True
    print(f"targets: at most {MOST_RATIO:g}x the program's time; the 1,000,000-entry ZIP under "
          f"{MOST_PEAK_MIB} MiB: {'missed' if missed else 'met'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
