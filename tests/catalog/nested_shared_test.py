#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Archives inside archives, checked against the peers' listings.

../shared/images holds nested archives (crafted/nested, real/nested), each
with expect/<name>.json: the chain of member names to every archive inside,
extracted by unzip, 7zz and unar, and lsar's listing of each. Every such
inner archive catalogued with --nested=all must list the files lsar lists
(names and sizes), under an `inside` chain of those member names; one that
lies compressed by a method the library does not unpack must instead have
an "unopened" record at that chain. The files are read where they lie.

  nested_shared_test.py --catalog EXE --shared DIR [unittest arguments]
"""
import argparse
import json
import os
import subprocess
import sys
import unittest

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
IMAGE_KINDS = {"fat", "iso", "bin"}


class Setup:
    catalog = shared = None


def records_of(path, *options):
    result = subprocess.run([Setup.catalog, "--nested=all", *options, path], capture_output=True, env=ENV,
                            timeout=120)
    lines = result.stdout.decode("utf-8", errors="strict").split("\n")[:-1]
    return result.returncode, [json.loads(line) for line in lines]


def chain_of(record):
    """The member names from the file inwards, '/' between folders."""
    return tuple(step["name"].replace("\\", "/") for step in record.get("inside") or [])


def normalised(name, kind):
    """A name as the peers show it, or None where the two sides write it
    differently: names outside ASCII (RAR keeps a second, Unicode name,
    which lsar shows, beside one with '?' for what DOS cannot hold), and
    ZOO's folders, which lsar puts in front."""
    if not name.isascii() or "?" in name:
        return None
    name = name.replace("\\", "/").casefold()
    return name.rsplit("/", 1)[-1] if kind == "ZOO" else name


def is_folder(name):
    return name.endswith("/") or name.endswith("\\")


def walk(items):
    for item in items:
        yield item
        yield from walk(item.get("inner", []))


def expectations():
    """(file, its expect json) for every nested sample present."""
    expect = os.path.join(Setup.shared, "expect")
    for group in ("crafted/nested", "real/nested"):
        folder = os.path.join(Setup.shared, group)
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(expect, name + ".json"), encoding="utf-8") as handle:
                yield os.path.join(folder, name), json.load(handle)


class NestedShared(unittest.TestCase):
    def test_inner_archives_list_as_lsar_lists_them(self):
        checked = 0
        for path, expected in expectations():
            status, records = records_of(path)
            if not any(r["type"] == "archive" and not chain_of(r) for r in records):
                continue  # the outer kind is not one of the ten (RAR 5)
            kinds = {chain_of(r): r["kind"] for r in records if r["type"] == "archive"}
            archives = set(kinds)
            unopened = {chain_of(r) for r in records if r["type"] == "unopened"}
            files = {}
            for record in records:
                if record["type"] == "entry" and not record["directory"] and not is_folder(record["name"]):
                    chain = chain_of(record)
                    files.setdefault(chain, set()).add((normalised(record["name"], kinds[chain]),
                                                        record["original_size"]))
            for item in walk(expected.get("inner_archives", [])):
                chain = tuple(item["chain"])
                lsar = item.get("listing", {}).get("lsar", {})
                if lsar.get("rc") != 0 or not lsar.get("entries") or item.get("kind") in IMAGE_KINDS:
                    continue
                if any(tuple(chain[:i]) not in archives for i in range(1, len(chain))):
                    continue  # inside a member that was itself not opened, or an image
                with self.subTest(file=os.path.basename(path), chain=chain):
                    if chain in unopened:
                        continue
                    self.assertIn(chain, archives)
                    want = {(normalised(e["path"], kinds[chain]), e["size"]) for e in lsar["entries"]
                            if not e.get("dir")}
                    self.assertEqual(files.get(chain, set()), want)
                    checked += 1
            self.assertNotIn(status, (2,), path)
        self.assertGreater(checked, 10)

    def test_a_program_compressed_inside_a_rar_is_named_unopened(self):
        path = os.path.join(Setup.shared, "crafted/nested/n_zip_deflate_5kinds.zip")
        status, records = records_of(path)
        unopened = {chain_of(r) for r in records if r["type"] == "unopened"}
        self.assertIn(("INNER.RAR", "exe/test.exe"), unopened)
        # A -lh5- member is unpacked and looked into: a text, no archive.
        self.assertNotIn(("INNER.LZH", "DATA/NUMBERS.TXT"), unopened)
        self.assertEqual(status, 0)
        # Under the default choice only archive names are tried: the deflated
        # ZIP's five members, each opened.
        status, records = records_of(path, "--nested=names")
        self.assertEqual([r for r in records if r["type"] == "unopened"], [])
        self.assertEqual(sorted(chain_of(r) for r in records if r["type"] == "archive"),
                         [(), ("INNER.ARC",), ("INNER.ARJ",), ("INNER.LZH",), ("INNER.RAR",), ("INNER.ZOO",)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalog", required=True)
    parser.add_argument("--shared", required=True)
    args, rest = parser.parse_known_args()
    Setup.catalog = args.catalog
    Setup.shared = os.path.join(args.shared, "images")
    if not os.path.isdir(Setup.shared):
        message = f"{Setup.shared} is missing"
        if os.environ.get("CI") == "true":
            print(f"FAIL: {message} (CI=true)")
            return 1
        print(f"SKIP: {message}")
        return 0
    return unittest.main(argv=[sys.argv[0], *rest], exit=False).result.wasSuccessful() is False


if __name__ == "__main__":
    sys.exit(main())
