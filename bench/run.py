#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Times velquist against peer listers on the data sets of make_datasets.py.

  bench/run.py DATA_DIR [--velquist PATH] [--sets a,b,...] [--runs N]

Every command runs with a warm cache and its output sent to /dev/null, under
hyperfine, several times; the peers run once in their own default
environment and once with TZ=UTC, all commands of a data set in the same
hyperfine run. Prints one table (data set, tool, median, ratio to velquist,
peak memory), system calls per listed entry, and the targets.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def loop(command, pattern):
    """A peer that takes one archive a process, over the files of a glob."""
    return ["bash", "-c", f'for f in {pattern}; do {command} "$f"; done']


def glob(command, pattern):
    """A peer that takes several archives in one process."""
    return ["bash", "-c", f"{command} {pattern}"]


# Data set, its entries, and the peers' commands (relative to DATA_DIR).
def data_sets(velquist, floor):
    folder = "folder"
    return [
        ("zip100k", 100_000, "zip100k.zip", {
            "floor (mapped walk)": [floor, "zip", "zip100k.zip"],
            "unzip -l": ["unzip", "-l", "zip100k.zip"],
            "7zz l": ["7zz", "l", "zip100k.zip"],
            "bsdtar -tvf": ["bsdtar", "-tvf", "zip100k.zip"],
            "lsar -l": ["lsar", "-l", "zip100k.zip"],
        }),
        ("zipbig", 20, "zipbig.zip", {
            "unzip -l": ["unzip", "-l", "zipbig.zip"],
            "7zz l": ["7zz", "l", "zipbig.zip"],
            "bsdtar -tvf": ["bsdtar", "-tvf", "zipbig.zip"],
            "lsar -l": ["lsar", "-l", "zipbig.zip"],
        }),
        ("arj20k", 20_000, "arj20k.arj", {
            "arj l": ["arj", "l", "arj20k.arj"],
            "7zz l": ["7zz", "l", "arj20k.arj"],
            "lsar -l": ["lsar", "-l", "arj20k.arj"],
        }),
        ("lha20k", 20_000, "lha20k.lzh", {
            "lhasa l": ["lhasa", "l", "lha20k.lzh"],
            "7zz l": ["7zz", "l", "lha20k.lzh"],
            "bsdtar -tvf": ["bsdtar", "-tvf", "lha20k.lzh"],
            "lsar -l": ["lsar", "-l", "lha20k.lzh"],
        }),
        ("arc5k", 5_000, "arc5k.arc", {
            "arc l": ["arc", "l", "arc5k.arc"],
            "nomarch -l": ["nomarch", "-l", "arc5k.arc"],
            "lsar -l": ["lsar", "-l", "arc5k.arc"],
        }),
        ("folder", 12_000, f"{folder}/*", {
            "floor (open+read 25,600+close)": [floor, "heads", folder],
            "ZIP: unzip -l '*.ZIP'": ["unzip", "-l", f"{folder}/*.ZIP"],
            "ZIP: 7zz l '*.ZIP'": ["7zz", "l", f"{folder}/*.ZIP"],
            "ZIP: lsar -l *.ZIP": glob("lsar -l", f"{folder}/*.ZIP"),
            "ZIP: bsdtar loop": loop("bsdtar -tvf", f"{folder}/*.ZIP"),
            "ARJ: arj l '*.ARJ'": ["arj", "l", f"{folder}/*.ARJ"],
            "ARJ: 7zz l '*.ARJ'": ["7zz", "l", f"{folder}/*.ARJ"],
            "ARJ: lsar -l *.ARJ": glob("lsar -l", f"{folder}/*.ARJ"),
            "ARC: arc l loop": loop("arc l", f"{folder}/*.ARC"),
            "ARC: nomarch -l loop": loop("nomarch -l", f"{folder}/*.ARC"),
            "ARC: lsar -l *.ARC": glob("lsar -l", f"{folder}/*.ARC"),
            "LZH: lhasa l loop": loop("lhasa l", f"{folder}/*.LZH"),
            "LZH: 7zz l '*.LZH'": ["7zz", "l", f"{folder}/*.LZH"],
            "LZH: bsdtar loop": loop("bsdtar -tvf", f"{folder}/*.LZH"),
            "LZH: lsar -l *.LZH": glob("lsar -l", f"{folder}/*.LZH"),
        }),
    ]


LINEARITY = [("zip10k.zip", 10_000), ("zip100k.zip", 100_000), ("zip300k.zip", 300_000)]


def shell_words(argv):
    return " ".join("'" + a.replace("'", "'\\''") + "'" for a in argv)


def hyperfine(commands, cwd, env, runs):
    """Medians in seconds, by name, of one hyperfine run over `commands`."""
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    args = ["hyperfine", "-N", "--warmup", "2", "--min-runs", str(runs), "-i",
            "--style", "none", "--export-json", path]
    for name, argv in commands:
        args += ["-n", name, shell_words(argv)]
    subprocess.run(args, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)
    with open(path) as f:
        results = json.load(f)["results"]
    os.unlink(path)
    return {r["command"]: statistics.median(r["times"]) for r in results}


def peak_memory_kib(argv, cwd, env):
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "/dev/stderr"] + argv, cwd=cwd, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    numbers = re.findall(r"^(\d+)$", done.stderr, re.M)
    return int(numbers[-1]) if numbers else -1


def system_calls(argv, cwd):
    with tempfile.NamedTemporaryFile(suffix=".txt", delete=False) as out:
        path = out.name
    subprocess.run(["strace", "-f", "-c", "-o", path] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(path) as f:
        text = f.read()
    os.unlink(path)
    total = re.search(r"^\S.*?\s(\d+)\s+(?:\d+\s+)?total$", text, re.M)
    return int(total.group(1)) if total else -1


def build_helpers(work):
    floor = os.path.join(work, "floor")
    subprocess.run(["cc", "-O2", "-pthread", "-o", floor, os.path.join(HERE, "floor.c")], check=True)
    empty = os.path.join(work, "empty")
    source = os.path.join(work, "empty.cpp")
    with open(source, "w") as f:
        f.write("int main() { return 0; }\n")
    subprocess.run(["c++", "-O2", "-static-libstdc++", "-static-libgcc", "-o", empty, source], check=True)
    return floor, empty


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 10 else f"{seconds:.2f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("--velquist", default=os.path.join(HERE, "..", "build", "velquist"))
    parser.add_argument("--sets", default="")
    parser.add_argument("--runs", type=int, default=10)
    options = parser.parse_args()
    data = os.path.abspath(options.data)
    velquist = os.path.abspath(options.velquist)
    base_env = dict(os.environ)
    base_env.pop("TZ", None)
    utc_env = dict(base_env, TZ="UTC")
    wanted = set(filter(None, options.sets.split(",")))

    work = tempfile.mkdtemp()
    floor, empty = build_helpers(work)
    empty_kib = peak_memory_kib([empty], data, base_env)
    rows = []
    notes = []
    for name, entries, target, peers in data_sets(velquist, floor):
        if wanted and name not in wanted:
            continue
        print(f"timing {name} ...", file=sys.stderr, flush=True)
        own = ("velquist", [velquist, target])
        commands = [own] + [(tool, argv) for tool, argv in peers.items()]
        default = hyperfine(commands, data, base_env, options.runs)
        utc = hyperfine([(t, a) for t, a in peers.items() if not t.startswith("floor")], data, utc_env,
                        options.runs)
        mine = default["velquist"]
        rows.append((name, "velquist", mine, 1.0, peak_memory_kib(own[1], data, base_env)))
        for tool, argv in peers.items():
            memory = peak_memory_kib(argv, data, base_env)
            rows.append((name, tool, default[tool], default[tool] / mine, memory))
            if tool in utc:
                rows.append((name, tool + " (TZ=UTC)", utc[tool], utc[tool] / mine, memory))
        calls = system_calls(own[1], data)
        notes.append((name, entries, calls, mine, default, utc, peers))

    print(f"\n| Data set | Tool | Median | Ratio to velquist | Peak memory |")
    print(f"|---|---|---:|---:|---:|")
    for name, tool, median, ratio, kib in rows:
        print(f"| {name} | {tool} | {ms(median)} | {ratio:.2f} | {kib / 1024:.1f} MiB |")
    print(f"\nEmpty C++ program, linked the same way: {empty_kib / 1024:.1f} MiB peak.")

    print("\n| Data set | Entries | velquist system calls | per entry |")
    print("|---|---:|---:|---:|")
    for name, entries, calls, *_ in notes:
        print(f"| {name} | {entries} | {calls} | {calls / entries:.4f} |")

    print("\nTargets:")
    for name, entries, calls, mine, default, utc, peers in notes:
        times = {t: min(default[t], utc.get(t, default[t])) for t in peers if not t.startswith("floor")}
        floors = [default[t] for t in peers if t.startswith("floor")]
        if name == "folder":
            kinds = {}
            for tool, seconds in times.items():
                kind = tool.split(":")[0]
                kinds[kind] = min(kinds.get(kind, seconds), seconds)
            total = sum(kinds.values())
            parts = ", ".join(f"{k} {ms(v)}" for k, v in sorted(kinds.items()))
            print(f"- folder: velquist {ms(mine)} against the fastest per kind added up {ms(total)} "
                  f"({parts}): ratio {mine / total:.2f}")
        else:
            best_tool = min(times, key=times.get)
            print(f"- {name}: velquist {ms(mine)}, fastest peer {best_tool} {ms(times[best_tool])}: "
                  f"ratio {mine / times[best_tool]:.2f}")
        for f in floors:
            print(f"  floor {ms(f)}: velquist is {mine / f:.2f}x the floor")

    if not wanted or "linearity" in wanted:
        print("\ntiming linearity ...", file=sys.stderr, flush=True)
        commands = [(f"velquist {z}", [velquist, z]) for z, _ in LINEARITY]
        times = hyperfine(commands, data, base_env, options.runs)
        t = [times[f"velquist {z}"] for z, _ in LINEARITY]
        low = (t[1] - t[0]) / 90_000
        high = (t[2] - t[0]) / 290_000
        print("\nLinearity (velquist on ZIPs of 10k, 100k, 300k entries): " +
              ", ".join(ms(x) for x in t))
        print(f"- per entry 10k..100k {low * 1e9:.0f} ns, 10k..300k {high * 1e9:.0f} ns: "
              f"{(high / low - 1) * 100:+.1f}%")
        memories = [peak_memory_kib([velquist, z], data, base_env) for z, _ in LINEARITY]
        print("- peak memory " + ", ".join(f"{m / 1024:.1f} MiB" for m in memories) +
              f" (empty program {empty_kib / 1024:.1f} MiB)")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
