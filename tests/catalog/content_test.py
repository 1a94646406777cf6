#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""taloris-catalog --test and --hash end to end.

Archives are made at test time from files whose bytes the test wrote, by
Debian's zip, arj, jlha and arc, then damaged, cut and encrypted by hand:
every entry that decodes must have the SHA-256, MD5 and SHA-1 of the file
it was made from, every archive record those of its own bytes, and every
damage its status; the real ARJ with a wrong CRC in the shared corpus is
damaged, and the SQLite database and CSV carry the same facts.

  content_test.py --catalog EXE --shared DIR [unittest arguments]
"""
import argparse
import csv
import hashlib
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")


class Setup:
    catalog = shared = None


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, env=ENV, timeout=120, check=False, **kwargs)


def catalog(*args):
    result = run([Setup.catalog, "--nested=none", *args])
    lines = [json.loads(line) for line in result.stdout.decode().splitlines()]
    return result, lines


def catalog_nested(*args):
    result = run([Setup.catalog, "--nested=all", *args])
    return result, [json.loads(line) for line in result.stdout.decode().splitlines()]


def needed(tool):
    if shutil.which(tool) is None:
        message = f"{tool} is not installed"
        if os.environ.get("CI") == "true":
            raise AssertionError(message + " (CI=true: a missing peer fails)")
        raise unittest.SkipTest(message)


def digests(data):
    return {name: hashlib.new(name, data).hexdigest() for name in ("sha256", "md5", "sha1")}


def crc32_hex(data):
    import zlib
    return f"{zlib.crc32(data):08X}"


class Content(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="content-")
        cls.files = {
            "TEXT.TXT": b"".join(b"line %d of a text that packs well\r\n" % i for i in range(3000)),
            "NOISE.BIN": bytes((i * 7919 + (i >> 5) * 31) & 0xFF for i in range(40000)),
            "EMPTY.TXT": b"",
        }
        for name, data in cls.files.items():
            with open(os.path.join(cls.work, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def made(self, name, *command):
        path = os.path.join(self.work, name)
        result = run([*command, path, *self.files], cwd=self.work)
        self.assertIn(result.returncode, (0, 1), (command, result.stderr))  # arj warns, arc says 1 on notes
        self.assertTrue(os.path.exists(path), command)
        return path

    def archives(self):
        """Archives of the files by each tool and method at hand."""
        made = []
        if shutil.which("zip"):
            made += [self.made("store.zip", "zip", "-q", "-0"), self.made("deflate.zip", "zip", "-q", "-9"),
                     self.made("bzip2.zip", "zip", "-q", "-Z", "bzip2")]
        if shutil.which("arj"):
            made += [self.made(f"m{m}.arj", "arj", "a", "-y", "-i", f"-m{m}") for m in range(5)]
        if shutil.which("jlha"):
            made += [self.made(f"{m}.lzh", "jlha", f"-ao{n}q") for m, n in (("lh5", 5), ("lh6", 6), ("lh7", 7))]
        if shutil.which("arc"):
            made += [self.made("best.arc", "arc", "aq")]
        return made

    def test_every_decoded_entry_has_its_files_hashes(self):
        needed("zip")
        paths = self.archives()
        result, records = catalog("--test", "--hash=sha256,md5,sha1", *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        seen = set()
        for record in records:
            if record["type"] == "archive":
                with open(record["path"], "rb") as f:
                    data = f.read()
                self.assertEqual({k: record[k] for k in ("sha256", "md5", "sha1")}, digests(data))
                self.assertEqual(record["size"], len(data))
                self.assertEqual(record["mtime"][:19], __import__("time").strftime(
                    "%Y-%m-%dT%H:%M:%S", __import__("time").gmtime(os.stat(record["path"]).st_mtime)))
                continue
            self.assertEqual(record["type"], "entry")
            name = os.path.basename(record["name"].replace("\\", "/")).upper()
            with self.subTest(archive=record["path"], entry=name, method=record["method"]):
                expected = self.files[name]
                self.assertEqual(record["data"], "ok")
                self.assertEqual(record["crc32"], crc32_hex(expected))
                self.assertEqual({k: record[k] for k in ("sha256", "md5", "sha1")}, digests(expected))
                seen.add((os.path.splitext(record["path"])[1], record["method"]))
        self.assertTrue(seen)
        tested = len([r for r in records if r["type"] == "entry"])
        self.assertIn(f"tested {tested} entries: {tested} ok, 0 damaged, 0 encrypted, 0 not decoded",
                      result.stderr.decode())

    def test_damage_is_found_and_named(self):
        needed("zip")
        whole = self.made("whole.zip", "zip", "-q", "-9")
        with open(whole, "rb") as f:
            data = bytearray(f.read())
        # A byte of TEXT.TXT's deflated data flipped: the first file's data
        # lies behind its 30-byte header and name.
        damaged = os.path.join(self.work, "damaged.zip")
        name_length = int.from_bytes(data[26:28], "little") + int.from_bytes(data[28:30], "little")
        data[30 + name_length + 100] ^= 0x55
        with open(damaged, "wb") as f:
            f.write(data)
        result, records = catalog("--test", damaged)
        self.assertEqual(result.returncode, 1)
        entries = {r["name"]: r for r in records if r["type"] == "entry"}
        self.assertIn(entries["TEXT.TXT"]["data"], ("crc mismatch", "size mismatch", "cut short"))
        self.assertEqual(entries["NOISE.BIN"]["data"], "ok")
        self.assertIn("damaged.zip: TEXT.TXT: ", result.stderr.decode())
        # The text format names it after its line.
        result = run([Setup.catalog, "--test", "--format=text", damaged])
        self.assertIn("Damaged     : TEXT.TXT: ", result.stdout.decode())

    def test_encrypted_and_undecoded_entries_are_no_damage(self):
        needed("zip")
        encrypted = self.made("secret.zip", "zip", "-q", "-9", "-P", "secret")
        result, records = catalog("--test", "--hash", encrypted)
        self.assertEqual(result.returncode, 0, result.stderr)
        entries = [r for r in records if r["type"] == "entry"]
        self.assertEqual({r["data"] for r in entries}, {"encrypted"})
        self.assertEqual({r["sha256"] for r in entries}, {None})
        self.assertIn("0 damaged, 3 encrypted", result.stderr.decode())

    def test_without_test_the_fields_are_null(self):
        needed("zip")
        path = self.made("plain.zip", "zip", "-q", "-9")
        _, records = catalog(path)
        for record in records:
            for key in ("sha256", "md5", "sha1") + (("data", "crc32") if record["type"] == "entry" else ()):
                self.assertIsNone(record[key], (record, key))
        # --hash alone: hashes and the CRC-32 of the data, no test status.
        _, records = catalog("--hash=md5", path)
        entry = next(r for r in records if r["type"] == "entry" and r["name"] == "TEXT.TXT")
        self.assertEqual((entry["data"], entry["md5"], entry["sha256"]),
                         (None, hashlib.md5(self.files["TEXT.TXT"]).hexdigest(), None))
        self.assertEqual(run([Setup.catalog, "--hash=crc64", path]).returncode, 2)

    def test_files_that_are_no_archives_are_hashed_with_all(self):
        path = os.path.join(self.work, "NOISE.BIN")
        _, records = catalog("--all", "--hash", path)
        self.assertEqual(len(records), 1)
        self.assertEqual((records[0]["type"], records[0]["size"], records[0]["sha256"]),
                         ("file", len(self.files["NOISE.BIN"]), digests(self.files["NOISE.BIN"])["sha256"]))

    def test_the_database_and_csv_keep_the_facts(self):
        needed("zip")
        path = self.made("db.zip", "zip", "-q", "-9")
        database = os.path.join(self.work, "content.db")
        result = run([Setup.catalog, "--test", "--hash", "--format=sqlite", f"--output={database}", path])
        self.assertEqual(result.returncode, 0, result.stderr)
        with sqlite3.connect(database) as db:
            rows = dict(((name, (data, crc32, sha256)) for name, data, crc32, sha256 in
                         db.execute("SELECT name, data, crc32, sha256 FROM entries")))
            archive_hash, = db.execute("SELECT sha256 FROM archives").fetchone()
            indexed = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'index'")}
        expected = self.files["TEXT.TXT"]
        self.assertEqual(rows["TEXT.TXT"], ("ok", crc32_hex(expected), digests(expected)["sha256"]))
        with open(path, "rb") as f:
            self.assertEqual(archive_hash, hashlib.sha256(f.read()).hexdigest())
        self.assertLessEqual({"entries_sha256", "entries_crc32"}, indexed)

        result = run([Setup.catalog, "--test", "--hash", "--format=csv", path])
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode(), newline="")))
        text = next(r for r in rows if r["name"] == "TEXT.TXT")
        self.assertEqual((text["data"], text["crc32"], text["sha256"]),
                         ("ok", crc32_hex(expected), digests(expected)["sha256"]))

    def test_archives_inside_compressed_members_are_opened(self):
        needed("zip")
        inner = self.made("INNER.ZIP", "zip", "-q", "-9")
        hosts = []
        if shutil.which("arj"):
            hosts += [("ARJ", "host1.arj", ["arj", "a", "-y", "-i", "-m1"]),
                      ("ARJ", "host4.arj", ["arj", "a", "-y", "-i", "-m4"])]
        if shutil.which("jlha"):
            hosts.append(("LHA", "host.lzh", ["jlha", "-ao5q"]))
        if shutil.which("arc"):
            hosts.append(("ARC", "host.arc", ["arc", "aq"]))
        hosts.append(("ZIP", "host.zip", ["zip", "-q", "-9", "-Z", "bzip2"]))
        for kind, name, command in hosts:
            with self.subTest(name):
                host = os.path.join(self.work, name)
                self.assertIn(run([*command, host, "INNER.ZIP"], cwd=self.work).returncode, (0, 1))
                result, records = catalog_nested(host)
                inside = [r for r in records if r["inside"]]
                self.assertTrue(inside, (name, records))
                self.assertEqual(inside[0]["type"], "archive", inside[0])
                self.assertEqual([step["kind"] for step in inside[0]["inside"]], [kind])
                self.assertEqual(sorted(r["name"] for r in inside if r["type"] == "entry"), sorted(self.files))
        # An encrypted member is never unpacked: an unopened record says so.
        secret = os.path.join(self.work, "secret-host.zip")
        run(["zip", "-q", "-9", "-P", "secret", secret, "INNER.ZIP"], cwd=self.work)
        result, records = catalog_nested(secret)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([(r["type"], r["reason"]) for r in records if r["inside"]], [("unopened", "encrypted")])

    def test_a_real_archive_with_a_wrong_crc_is_damaged(self):
        path = os.path.join(Setup.shared, "corpus2", "arj", "unarc_wrongcrc32.arj")
        if not os.path.exists(path):
            path = next((os.path.join(folder, name) for folder, _, names in os.walk(Setup.shared)
                         for name in names if name == "unarc_wrongcrc32.arj"), None)
        if path is None:
            message = f"no unarc_wrongcrc32.arj under {Setup.shared}"
            if os.environ.get("CI") == "true":
                self.fail(message + " (CI=true: a missing corpus fails)")
            self.skipTest(message)
        needed("arj")
        result, records = catalog("--test", path)
        peer = run(["arj", "t", path])
        self.assertNotEqual(peer.returncode, 0)  # arj's own test calls it damaged
        self.assertEqual(result.returncode, 1)
        self.assertIn("crc mismatch", {r["data"] for r in records if r["type"] == "entry"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalog", required=True)
    parser.add_argument("--shared", required=True)
    options, rest = parser.parse_known_args()
    Setup.catalog, Setup.shared = options.catalog, options.shared
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
