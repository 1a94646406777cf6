#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""taloris-web on a catalogue of 1,000,000 entries. Not part of the test run.

  bench/web.py DATA BUILD [--entries N]

Makes DATA/web1m.zip (N tiny stored entries named dirDDD/fileNNNNNN.txt,
bench/make_datasets.py's ZIP writer) and its catalogue with the built
taloris-catalog, starts the built taloris-web on it, then measures:

- a selective word (dirDDD: 1,000 entries each), 200 searches of random
  words, the HTML page and the JSON one, one client with keep-alive: the
  95th percentile (target at most 100 ms); a broad word (txt: every entry,
  counted as "more than 10,000"); the first and the later answers of the
  pages that look at every entry (summary, duplicates);
- a search page fully loaded in headless chromium, by navigation timing
  (duration of the navigation entry, up to the load event), 30 loads: the
  95th percentile (target at most 300 ms);
- 8 clients at once, each making 500 requests over a mix of the pages: no
  error, the requests per second.
"""
import argparse
import concurrent.futures
import http.client
import os
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_datasets import write_zip  # noqa: E402

ENV = dict(os.environ, TZ="UTC")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def figures(name, seconds):
    ms = [s * 1000 for s in seconds]
    print(f"| {name} | {len(ms)} | {statistics.median(ms):.1f} ms | {percentile(ms, 0.95):.1f} ms |"
          f" {max(ms):.1f} ms |", flush=True)
    return percentile(ms, 0.95)


class Client:
    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def get(self, target):
        started = time.perf_counter()
        self.connection.request("GET", target)
        response = self.connection.getresponse()
        response.read()
        return response.status, time.perf_counter() - started


def page_loads(url, loads):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        times = []
        for i in range(loads + 3):
            driver.get(f"{url}?q=dir{random.Random(i).randrange(1000):03d}")
            duration = driver.execute_script(
                "const n = performance.getEntriesByType('navigation')[0]; return n.loadEventEnd - n.startTime;")
            if i >= 3:  # the browser's own start-up first
                times.append(duration / 1000)
        return times
    finally:
        driver.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--entries", type=int, default=1_000_000)
    args = parser.parse_args()
    catalog = os.path.join(args.build, "programs", "catalog", "taloris-catalog")
    name = f"web{args.entries // 1000}k"
    archive = os.path.join(args.data, name + ".zip")
    database = os.path.join(args.data, name + ".db")
    os.makedirs(args.data, exist_ok=True)
    if not os.path.exists(archive):
        print("building", archive, flush=True)
        write_zip(archive, args.entries)
    if not os.path.exists(database):
        started = time.perf_counter()
        subprocess.run([catalog, "--quiet", "--format=sqlite", "--output=" + database, archive], env=ENV, check=True)
        print(f"catalogue: {time.perf_counter() - started:.1f} s, {os.path.getsize(database) >> 20} MiB", flush=True)
    started = time.perf_counter()
    server = subprocess.Popen([sys.executable, "-m", "taloris.web", database, "--port", "0"], stdout=subprocess.PIPE,
                              text=True, env=dict(ENV, PYTHONPATH=os.path.join(args.build, "python")))
    line = server.stdout.readline()
    print(f"start-up: {time.perf_counter() - started:.2f} s", flush=True)
    url = line.split(" at ")[1].split()[0]
    port = int(url.rsplit(":", 1)[1].strip("/"))
    try:
        client = Client(port)
        random_words = random.Random(1)
        print("| what | requests | median | 95th percentile | slowest |\n|---|---:|---:|---:|---:|")
        for kind, prefix in (("JSON", "/api/search"), ("HTML", "/")):
            times = []
            for _ in range(200):
                status, seconds = client.get(f"{prefix}?q=dir{random_words.randrange(1000):03d}")
                assert status == 200
                times.append(seconds)
            figures(f"selective word (1,000 entries), {kind}", times)
        times = [client.get(f"/api/search?q=file{random_words.randrange(args.entries):06d}")[1] for _ in range(200)]
        figures("one entry's word, JSON", times)
        times = [client.get("/?q=txt")[1] for _ in range(50)]
        figures("broad word (every entry: more than 10,000), HTML", times)
        times = [client.get(f"/?q=txt&page={p}")[1] for p in range(2, 52)]
        figures("broad word, pages 2 to 51", times)
        for target in ("/summary", "/duplicates", "/browse?volume=0"):
            first = client.get(target)
            later = [client.get(target)[1] for _ in range(20)]
            print(f"| {target}: first {first[1] * 1000:.0f} ms (status {first[0]}) | 20 | "
                  f"{statistics.median(later) * 1000:.1f} ms | {percentile(later, 0.95) * 1000:.1f} ms |"
                  f" {max(later) * 1000:.1f} ms |", flush=True)
        for target in ("/?q=dir123&sort=-size", "/?q=txt&sort=-size", "/?kind=ZIP&from=1994&to=1994&min=10"):
            status, seconds = client.get(target)
            print(f"| {target}: status {status} | 1 | {seconds * 1000:.1f} ms | | |", flush=True)
        figures("page fully loaded in headless chromium (navigation timing)", page_loads(url, 30))

        targets = ["/?q=dir{:03d}", "/api/search?q=dir{:03d}", "/api/search?q=file{:06d}", "/summary", "/browse",
                   "/archive/1?page={}", "/entry/{}", "/api/entry/{}", "/?q=txt&page={}"]

        def one_client(seed):
            pick = random.Random(seed)
            mine = Client(port)
            errors, times = {}, []
            for _ in range(500):
                pattern = pick.choice(targets)
                target = pattern.format(pick.randrange(1, 1000))
                try:
                    status, seconds = mine.get(target)
                except (OSError, http.client.HTTPException) as error:
                    errors[(pattern, type(error).__name__)] = errors.get((pattern, type(error).__name__), 0) + 1
                    mine = Client(port)
                    continue
                if status != 200:
                    errors[(pattern, status)] = errors.get((pattern, status), 0) + 1
                times.append(seconds)
            return errors, times
        started = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            done = list(pool.map(one_client, range(8)))
        wall = time.perf_counter() - started
        every = [t for _, times in done for t in times]
        figures("8 clients x 500 requests, each request", every)
        failed = {}
        for mine, _ in done:
            for key, count in mine.items():
                failed[key] = failed.get(key, 0) + count
        print(f"8 x 500 requests: {sum(failed.values())} errors {failed}, {wall:.1f} s,"
              f" {len(every) / wall:.0f} requests/s")
    finally:
        server.terminate()
        server.wait(timeout=30)
    print("server exit status", server.returncode)


if __name__ == "__main__":
    main()
