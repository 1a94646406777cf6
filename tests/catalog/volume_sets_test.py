#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Multi-volume ARJ and RAR sets in taloris-catalog.

ARJ sets are made at test time by `arj a -v` (the volumes' names and order
are the ones arj gave them), and real sets are read where they lie in the
shared corpus. Each volume's entries, and which of them go on into the next
volume or come from the one before, are compared with the peers: the marks
of `arj v` ('>' goes on, '<' comes from the volume before, '*' both) and
the split flags of `lsar -j` (RARFlags 0x01 and 0x02). A set with a volume
taken away gives one error record naming it.

  volume_sets_test.py --catalog EXE --shared DIR [unittest arguments]
"""
import argparse
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
MISSING = "a volume of a multi-volume set, not there beside the others"


class Setup:
    catalog = shared = None


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, env=ENV, timeout=120, check=False, **kwargs)


def catalog(*paths):
    result = run([Setup.catalog, "--nested=none", *paths])
    return result, [json.loads(line) for line in result.stdout.decode().splitlines()]


def by_volume(records):
    """{path: (archive record, [entry records])} and the error records."""
    volumes, errors = {}, []
    for r in records:
        if r["type"] == "archive":
            volumes[r["path"]] = (r, [])
        elif r["type"] == "entry":
            volumes[r["path"]][1].append(r)
        elif r["type"] == "error":
            errors.append(r)
    return volumes, errors


def arj_marks(path):
    """[(name, continues, continued)] of one volume, as `arj v` shows it."""
    text = run(["arj", "v", path], stdin=subprocess.DEVNULL).stdout.decode("latin-1")
    lines = text.splitlines()
    out = []
    for at, line in enumerate(lines):
        match = re.match(r"^\d{3}\) (.*)$", line)
        if match and at + 1 < len(lines):
            # The line's last column (BPMGS's S) holds the mark, if any.
            mark = re.search(r" ([<>*])\s*$", lines[at + 1])
            sign = mark.group(1) if mark else ""
            out.append((match.group(1), sign in (">", "*"), sign in ("<", "*")))
    return out


def lsar_flags(path):
    """[(name, continues, continued)] of one RAR volume, by lsar -j: by a
    link of another name, so that lsar does not go on into its neighbours."""
    alone = tempfile.mkdtemp()
    link = os.path.join(alone, "alone.rar")
    os.symlink(os.path.abspath(path), link)
    try:
        listing = json.loads(run(["lsar", "-j", link]).stdout)
    finally:
        shutil.rmtree(alone)
    return [(e["XADFileName"], bool(e["RARFlags"] & 0x02), bool(e["RARFlags"] & 0x01))
            for e in listing["lsarContents"]]


def need(tool):
    if shutil.which(tool) is None:
        if os.environ.get("CI") == "true":
            raise AssertionError(f"{tool} is not installed (CI=true: a missing peer tool fails)")
        raise unittest.SkipTest(f"{tool} is not installed")


def shared_folder(*parts):
    folder = os.path.join(Setup.shared, *parts)
    if not os.path.isdir(folder):
        message = f"no shared corpus at {folder}: real volume sets not checked"
        if os.environ.get("CI") == "true":
            raise AssertionError(message + " (CI=true: a missing corpus fails)")
        raise unittest.SkipTest(message)
    return folder


class MadeSets(unittest.TestCase):
    """Sets made by arj, whole and with a volume taken away."""

    @classmethod
    def setUpClass(cls):
        need("arj")
        cls.dir = tempfile.mkdtemp()
        source = os.path.join(cls.dir, "src")
        os.mkdir(source)
        # Random bytes do not shrink: the big file spans three volumes.
        with open(os.path.join(source, "big.bin"), "wb") as f:
            f.write(os.urandom(150000))
        with open(os.path.join(source, "a.txt"), "w") as f:
            f.write("hi\n")
        with open(os.path.join(source, "nums.txt"), "w") as f:
            f.write("".join(f"{n}\n" for n in range(20000)))
        cls.made = os.path.join(cls.dir, "made")
        os.mkdir(cls.made)
        made = run(["arj", "a", "-v50K", "-y", os.path.join(cls.made, "set"), "src/a.txt", "src/big.bin",
                    "src/nums.txt"], cwd=cls.dir, stdin=subprocess.DEVNULL)
        assert made.returncode == 0, made.stdout
        # arj's own names, in the order it wrote them.
        cls.names = sorted(os.listdir(cls.made), key=lambda n: (not n.endswith(".arj"), n))
        assert cls.names[0] == "set.arj" and len(cls.names) >= 4, cls.names
        plain = run(["arj", "a", "-y", os.path.join(cls.dir, "plain"), "src/a.txt"], cwd=cls.dir,
                    stdin=subprocess.DEVNULL)
        assert plain.returncode == 0, plain.stdout
        cls.plain = os.path.join(cls.dir, "plain.arj")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def copy_set(self, leave_out=(), upper=False):
        folder = tempfile.mkdtemp(dir=self.dir)
        for name in self.names:
            if name in leave_out:
                continue
            shutil.copyfile(os.path.join(self.made, name), os.path.join(folder, name.upper() if upper else name))
        return folder

    def test_each_volume_has_its_set_place_and_arjs_marks(self):
        for upper in (False, True):
            with self.subTest(upper=upper):
                folder = self.copy_set(upper=upper)
                names = [n.upper() if upper else n for n in self.names]
                result, records = catalog(folder)
                volumes, errors = by_volume(records)
                self.assertEqual((result.returncode, errors), (0, []))
                first = os.path.join(folder, names[0])
                for index, name in enumerate(names):
                    path = os.path.join(folder, name)
                    archive, entries = volumes[path]
                    self.assertEqual((archive["volume_set"], archive["volume_index"]), (first, index))
                    self.assertEqual([(e["name"], e["continues"], e["continued"]) for e in entries],
                                     arj_marks(path))
                # Leaving out the continued pieces lists each file once.
                whole = [e["name"] for name in names for e in volumes[os.path.join(folder, name)][1]
                         if not e["continued"]]
                self.assertEqual(whole, ["src/a.txt", "src/big.bin", "src/nums.txt"])

    def test_a_volume_taken_away_is_named_once(self):
        last = len(self.names) - 1
        # The first, a middle one and the last.
        for gone in (0, 2, last):
            with self.subTest(gone=self.names[gone]):
                folder = self.copy_set(leave_out={self.names[gone]})
                result, records = catalog(folder)
                volumes, errors = by_volume(records)
                self.assertEqual(result.returncode, 1)
                missing = os.path.join(folder, self.names[gone])
                self.assertEqual(errors, [{"type": "error", "path": missing, "error": MISSING,
                                           "path_bytes": None, "inside": []}])
                self.assertEqual(len(volumes), len(self.names) - 1)
                self.assertIn(f"taloris-catalog: {missing}: {MISSING}\n", result.stderr.decode())

    def test_a_plain_archive_is_in_no_set(self):
        result, records = catalog(self.plain)
        volumes, errors = by_volume(records)
        archive, entries = volumes[self.plain]
        self.assertEqual((result.returncode, errors), (0, []))
        self.assertEqual((archive["volume_set"], archive["volume_index"]), (None, None))
        self.assertEqual([(e["continues"], e["continued"]) for e in entries], [(False, False)])

    def test_csv_and_sqlite_hold_the_same_fields(self):
        folder = self.copy_set()
        _, records = catalog(folder)
        volumes, _ = by_volume(records)
        rows = run([Setup.catalog, "--format=csv", folder]).stdout.decode().split("\r\n")
        header = rows[0].split(",")
        self.assertEqual(header[-4:], ["volume_set", "volume_index", "continues", "continued"])
        csv_rows = [r.split(",")[-4:] for r in rows[1:] if r]
        expected = [[a["volume_set"], str(a["volume_index"]), str(e["continues"]).lower(),
                     str(e["continued"]).lower()] for a, entries in volumes.values() for e in entries]
        self.assertEqual(csv_rows, expected)
        db = os.path.join(folder, "set.db")
        self.assertEqual(run([Setup.catalog, "--format=sqlite", "--output=" + db, folder]).returncode, 0)
        with sqlite3.connect(db) as connection:
            stored = connection.execute(
                "SELECT a.volume_set, a.volume_index, e.continues, e.continued FROM entries e"
                " JOIN archives a ON a.id = e.archive_id ORDER BY e.id").fetchall()
        self.assertEqual(stored, [(a["volume_set"], a["volume_index"], int(e["continues"]), int(e["continued"]))
                                  for a, entries in volumes.values() for e in entries])


class RealSets(unittest.TestCase):
    """Sets from other projects' tests, some of whose volumes are absent."""

    # (folder, volumes present with their place, the set's name, the
    # volumes named missing, the peer)
    CASES = [
        ("corpus2/arj", {"sharpc_store_split.arj": 0, "sharpc_store_split.a01": 1, "sharpc_store_split.a05": 5},
         "sharpc_store_split.arj", ["sharpc_store_split.a02"], arj_marks),
        ("corpus2/rar", {"sharpc_rar2_multi.rar": 0, "sharpc_rar2_multi.r00": 1, "sharpc_rar2_multi.r05": 6},
         "sharpc_rar2_multi.rar", ["sharpc_rar2_multi.r01"], lsar_flags),
    ]

    def test_each_volume_against_its_peer(self):
        for folder, present, first, missing, peer in self.CASES:
            with self.subTest(folder=folder, first=first):
                need("arj" if peer is arj_marks else "lsar")
                where = shared_folder(*folder.split("/"))
                paths = [os.path.join(where, name) for name in present]
                result, records = catalog(*paths)
                volumes, errors = by_volume(records)
                self.assertEqual([e["path"] for e in errors], [os.path.join(where, name) for name in missing])
                for name, index in present.items():
                    path = os.path.join(where, name)
                    archive, entries = volumes[path]
                    self.assertEqual((archive["volume_set"], archive["volume_index"]),
                                     (os.path.join(where, first), index))
                    shown = [(e["name"].replace("\\", "/"), e["continues"], e["continued"]) for e in entries]
                    theirs = [(n.replace("\\", "/"), a, b) for n, a, b in peer(path)]
                    # lsar reads names in an encoding of its choice: the
                    # names it gives as ASCII are compared, and every flag.
                    self.assertEqual([(n if t.isascii() else "", a, b) for (n, a, b), (t, _, _) in zip(shown, theirs)],
                                     [(t if t.isascii() else "", a, b) for t, a, b in theirs])

    def test_a_rar_volume_named_otherwise_keeps_its_flags(self):
        # Renamed from NAME.part02.rar: no set name can be told, its pieces
        # still can.
        need("lsar")
        path = os.path.join(shared_folder("corpus2", "rar"), "sharpc_rar_multi_part02.rar")
        result, records = catalog(path)
        volumes, errors = by_volume(records)
        archive, entries = volumes[path]
        self.assertEqual((archive["volume_set"], archive["volume_index"], errors), (None, None, []))
        self.assertEqual([(e["name"].replace("\\", "/"), e["continues"], e["continued"]) for e in entries],
                         lsar_flags(path))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalog", required=True)
    parser.add_argument("--shared", required=True)
    options, rest = parser.parse_known_args()
    Setup.catalog, Setup.shared = options.catalog, options.shared
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
