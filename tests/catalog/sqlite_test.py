#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""taloris-catalog --format=sqlite against its own JSON Lines.

The fixtures (tests/data, samples/ and, when it is there, the shared corpus
beside the checkout) are catalogued both ways; Python's sqlite3 module reads
the database, and every figure of the JSON records (counts, sums, the
largest entry, each archive's facts and entries) must come out of SQL
queries, with the columns' types as the schema says.

The CSV output, imported with the CREATE TABLE of taloris-catalog(1) by the
sqlite3 program, keeps its numbers as numbers.

  sqlite_test.py --catalog EXE --data DIR --samples DIR --shared-corpus DIR
                 --manual FILE [unittest arguments]
"""
import argparse
import base64
import json
import os
import re
import shutil
import sqlite3
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")


class Setup:
    catalog = data = samples = shared_corpus = manual = None


def run(*args):
    return subprocess.run([Setup.catalog, "--quiet", *args], capture_output=True, env=ENV, timeout=240)


def json_records(output):
    return [json.loads(line) for line in output.decode("utf-8").split("\n") if line]


ARCHIVE_FLAGS = ["self_extractor", "encrypted", "solid", "locked", "security_envelope", "truncated"]
ENTRY_FLAGS = ["directory", "deleted"]


class Database(unittest.TestCase):
    """The fixtures catalogued as JSON Lines and as a database, once."""

    @classmethod
    def setUpClass(cls):
        cls.arguments = [Setup.data, Setup.samples]
        if os.path.isdir(Setup.shared_corpus):
            cls.arguments.append(Setup.shared_corpus)
        cls.folder = tempfile.mkdtemp()
        cls.path = os.path.join(cls.folder, "catalogue.db")
        jsonl = run("--all", *cls.arguments)
        database = run("--all", "--format=sqlite", "--output=" + cls.path, *cls.arguments)
        cls.status = (jsonl.returncode, database.returncode)
        cls.errors = (jsonl.stderr, database.stderr)
        cls.records = json_records(jsonl.stdout)
        cls.db = sqlite3.connect(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.db.close()
        os.unlink(cls.path)
        os.rmdir(cls.folder)

    def query(self, sql, *parameters):
        return self.db.execute(sql, parameters).fetchall()

    def of_type(self, kind):
        return [r for r in self.records if r["type"] == kind]

    def test_the_same_status_and_messages_as_json_lines(self):
        self.assertEqual(self.status[0], self.status[1])
        self.assertEqual(self.errors[0], self.errors[1])
        self.assertEqual(os.listdir(self.folder), ["catalogue.db"])  # no temporary file left

    def test_counts_and_sums(self):
        archives, entries = self.of_type("archive"), self.of_type("entry")
        self.assertGreater(len(entries), 0)
        self.assertEqual(self.query("SELECT count(*), sum(entries) FROM archives"),
                         [(len(archives), sum(a["entries"] for a in archives))])
        self.assertEqual(self.query("SELECT count(*), sum(original_size), sum(compressed_size) FROM entries"),
                         [(len(entries), sum(e["original_size"] for e in entries),
                           sum(e["compressed_size"] for e in entries))])
        self.assertEqual(self.query("SELECT count(*) FROM files"), [(len(self.of_type("file")),)])
        self.assertEqual(self.query("SELECT count(*) FROM errors"), [(len(self.of_type("error")),)])
        self.assertEqual(self.query("SELECT path, reason FROM unopened ORDER BY id"),
                         [(r["path"], r["reason"]) for r in self.of_type("unopened")])
        self.assertEqual(self.query("SELECT count(*) FROM archives WHERE truncated = 1"),
                         [(sum(a["truncated"] for a in archives),)])

    def test_the_largest_entry(self):
        entries = self.of_type("entry")
        largest = max(e["original_size"] for e in entries)
        expected = sorted((e["path"], e["name"]) for e in entries if e["original_size"] == largest)
        found = self.query("SELECT a.path, e.name FROM entries e JOIN archives a ON a.id = e.archive_id"
                           " WHERE e.original_size = (SELECT max(original_size) FROM entries)"
                           " ORDER BY a.path, e.name")
        self.assertEqual(found, expected)

    def test_every_archive_and_entry_in_catalogue_order(self):
        archives = self.query("SELECT id, path, kind, compressor, min_version, self_extractor, encrypted, solid,"
                              " locked, security_envelope, note, truncated, entries FROM archives ORDER BY id")
        entries = self.query("SELECT archive_id, name, directory, original_size, compressed_size, method, crc,"
                             " crc_bits, rtrim(date, 'Z'), deleted, security_mark FROM entries ORDER BY id")
        ours = []
        by_archive = {}
        for row in entries:
            by_archive.setdefault(row[0], []).append(row[1:])
        for row in archives:
            archive_id, path, kind, compressor, min_version, *flags, note, truncated, count = row
            ours.append({"type": "archive", "path": path, "kind": kind, "compressor": compressor,
                         "min_version": min_version, **dict(zip(ARCHIVE_FLAGS[:5], map(bool, flags))),
                         "note": note, "truncated": bool(truncated), "entries": count})
            for name, directory, original, compressed, method, crc, bits, date, deleted, mark in \
                    by_archive.get(archive_id, []):
                ours.append({"type": "entry", "path": path, "name": name, "directory": bool(directory),
                             "original_size": original, "compressed_size": compressed, "method": method,
                             "crc": f"{crc:0{bits // 4}X}" if bits else "", "date": date, "deleted": bool(deleted),
                             "security_mark": mark})
        keys = {"archive": ["type", "path", "kind", "compressor", "min_version", *ARCHIVE_FLAGS[:5], "note",
                            "truncated", "entries"],
                "entry": ["type", "path", "name", "directory", "original_size", "compressed_size", "method",
                          "crc", "date", "deleted", "security_mark"]}
        expected = [{key: r[key] for key in keys[r["type"]]} for r in self.records
                    if r["type"] in ("archive", "entry")]
        for record in expected:
            if record.get("date"):
                record["date"] = record["date"].rstrip("Z")
        self.assertEqual(ours, expected)
        # A Unix stamp is given in UTC, marked with "Z"; a DOS stamp as stored.
        self.assertEqual(self.query("SELECT count(*) FROM entries WHERE (date LIKE '%Z') != (time_kind = 'unix')"),
                         [(0,)])

    def test_the_metadata_columns_hold_the_json_fields(self):
        # Texts as text, bytes as blobs where the JSON has base64, numbers
        # as integers, nothing as NULL; in catalogue order.
        def decoded(text):
            return None if text is None else base64.b64decode(text)
        archives = self.query("SELECT comment, comment_bytes, host_os FROM archives ORDER BY id")
        entries = self.query("SELECT comment, comment_bytes, host_os, attributes, unix_mode, encrypted, utc_time"
                             " FROM entries WHERE archive_id IS NOT NULL ORDER BY id")
        self.assertEqual(archives, [(r["comment"], decoded(r["comment_bytes"]), r["host_os"])
                                    for r in self.of_type("archive")])
        self.assertEqual(entries, [(r["comment"], decoded(r["comment_bytes"]), r["host_os"], r["attributes"],
                                    r["unix_mode"], int(r["encrypted"]), r["utc_time"])
                                   for r in self.of_type("entry")])
        self.assertTrue(any(comment for comment, _, _ in archives), "the corpus holds archive comments")

    def test_column_types(self):
        integer = {"archives": ["id", "self_extractor", "encrypted", "solid", "locked", "security_envelope",
                                "truncated", "entries"],
                   "entries": ["id", "archive_id", "directory", "original_size", "compressed_size", "crc",
                               "crc_bits", "deleted"]}
        text = {"archives": ["path", "kind", "compressor", "note"],
                "entries": ["name", "method", "security_mark"]}
        for table, columns in integer.items():
            for column in columns:
                with self.subTest(table=table, column=column):
                    self.assertEqual(self.query(f"SELECT DISTINCT typeof({column}) FROM {table}"), [("integer",)])
        for table, columns in text.items():
            for column in columns:
                with self.subTest(table=table, column=column):
                    self.assertEqual(self.query(f"SELECT DISTINCT typeof({column}) FROM {table}"), [("text",)])
        for table, column in [("archives", f) for f in ARCHIVE_FLAGS] + [("entries", f) for f in ENTRY_FLAGS]:
            with self.subTest(table=table, flag=column):
                self.assertLessEqual({v for (v,) in self.query(f"SELECT DISTINCT {column} FROM {table}")}, {0, 1})
        self.assertLessEqual({t for (t,) in self.query("SELECT DISTINCT typeof(min_version) FROM archives")},
                             {"integer", "null"})
        # 0: a kind that stores no checksum (TAR, 7z, RAR 5 as libarchive reads them).
        self.assertLessEqual({bits for bits, in self.query("SELECT DISTINCT crc_bits FROM entries")}, {0, 16, 32})
        dates = self.query("SELECT DISTINCT typeof(date) FROM entries")
        self.assertLessEqual({t for (t,) in dates}, {"text", "null"})
        for (date,) in self.query("SELECT date FROM entries WHERE date IS NOT NULL"):
            self.assertRegex(date, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ?$")
        # Sorting by size sorts numbers, not their digits.
        sizes = [s for (s,) in self.query("SELECT original_size FROM entries ORDER BY original_size")]
        self.assertEqual(sizes, sorted(e["original_size"] for e in self.of_type("entry")))

    def test_keys_indexes_and_the_name_search(self):
        self.assertEqual(self.query("PRAGMA foreign_key_check"), [])
        indexed = {(table, column) for table, column in
                   self.query("SELECT m.tbl_name, i.name FROM sqlite_master m, pragma_index_info(m.name) i"
                              " WHERE m.type = 'index'")}
        self.assertLessEqual({("entries", "name"), ("entries", "crc"), ("entries", "original_size")}, indexed)
        # Entries are numbered in catalogue order: an archive's are the ids
        # from its first_entry on.
        self.assertEqual(self.query("SELECT count(*) FROM archives a WHERE entries != (SELECT count(*) FROM entries e"
                                    " WHERE e.archive_id = a.id AND e.id BETWEEN a.first_entry"
                                    " AND a.first_entry + a.entries - 1)"), [(0,)])
        self.assertEqual(self.query("SELECT count(*) FROM archives WHERE (first_entry IS NULL) != (entries = 0)"),
                         [(0,)])
        plan = " ".join(str(row) for row in self.query("EXPLAIN QUERY PLAN SELECT * FROM entries WHERE crc = 1"))
        self.assertIn("entries_crc", plan)
        # The full-text table finds each word of the names, as a scan does.
        names = [e["name"] for e in self.of_type("entry")]
        for word in ("readme", "txt", "docs"):
            with self.subTest(word=word):
                expected = sum(1 for n in names if word in re.findall(r"[a-z0-9]+", n.lower()))
                self.assertGreater(expected, 0)
                self.assertEqual(self.query("SELECT count(*) FROM entry_names WHERE entry_names MATCH ?", word),
                                 [(expected,)])
        # The index agrees with the names it was made from, and ranks.
        self.db.execute("INSERT INTO entry_names(entry_names) VALUES('integrity-check')")
        ranked = self.query("SELECT name FROM entry_names WHERE entry_names MATCH 'readme' ORDER BY rank")
        self.assertEqual(sorted(ranked), sorted((n,) for n in names if "readme" in n.lower()))


class ManyEntries(unittest.TestCase):
    """An archive of 30,000 entries, handed over in many batches: the rows
    and the full-text index number the entries alike, in archive order."""

    COUNT = 30000

    @classmethod
    def name(cls, i):
        return f"dir{i // 1000:02d}/file{i:05d}.txt"

    def test_every_entry_in_order_and_found_by_its_words(self):
        import zipfile

        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder], check=True))
        archive, target = os.path.join(folder, "many.zip"), os.path.join(folder, "many.db")
        with zipfile.ZipFile(archive, "w") as z:
            for i in range(self.COUNT):
                z.writestr(zipfile.ZipInfo(self.name(i), (1995, 1, 2, 3, 4, 6)), b"")
        result = run("--format=sqlite", "--output=" + target, archive)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(sorted(os.listdir(folder)), ["many.db", "many.zip"])
        with sqlite3.connect(target) as db:
            self.assertEqual(db.execute("SELECT id, name FROM entries ORDER BY id").fetchall(),
                             [(i + 1, self.name(i)) for i in range(self.COUNT)])
            db.execute("INSERT INTO entry_names(entry_names) VALUES('integrity-check')")
            for word, expected in (("file12345", [12346]), ("dir29", list(range(29001, 30001))),
                                   ("txt", list(range(1, self.COUNT + 1)))):
                with self.subTest(word=word):
                    found = db.execute("SELECT rowid FROM entry_names WHERE entry_names MATCH ? ORDER BY rowid",
                                       (word,)).fetchall()
                    self.assertEqual([r for (r,) in found], expected)


class Failures(unittest.TestCase):
    """A database that cannot be written: status 2, the reason, nothing
    left behind, an older file kept."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.folder], check=True))
        self.sample = os.path.join(Setup.samples, "DEMO.ZIP")

    def test_a_folder_that_does_not_exist(self):
        target = os.path.join(self.folder, "absent", "c.db")
        result = run("--format=sqlite", "--output=" + target, self.sample)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), f"taloris-catalog: {target}: No such file or directory\n")
        self.assertEqual(result.stdout, b"")

    def test_a_target_that_is_a_folder(self):
        target = os.path.join(self.folder, "taken")
        os.mkdir(target)
        result = run("--format=sqlite", "--output=" + target, self.sample)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), f"taloris-catalog: {target}: Is a directory\n")
        self.assertEqual(sorted(os.listdir(self.folder)), ["taken"])  # the temporary file is gone
        self.assertEqual(os.listdir(target), [])

    def test_a_complete_run_replaces_the_file(self):
        target = os.path.join(self.folder, "c.db")
        with open(target, "w") as old:
            old.write("not a database")
        result = run("--format=sqlite", "--output=" + target, self.sample)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        with sqlite3.connect(target) as db:
            self.assertEqual(db.execute("SELECT count(*) FROM entries").fetchall(), [(4,)])
        self.assertEqual(os.listdir(self.folder), ["c.db"])

    def test_usage(self):
        for args in (["--format=sqlite", self.sample], ["--output=x.db", self.sample]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"Try 'taloris-catalog --help'", result.stderr)


class Signals(unittest.TestCase):
    """A run ended by SIGTERM, SIGINT or SIGHUP while it writes: the
    temporary files are gone, an older database is kept as it was, and the
    program ends by that signal. Standard input held open keeps the run
    going, after a first archive's rows, until the signal comes."""

    def test_each_ending_signal(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signal_number.name):
                folder = tempfile.mkdtemp()
                self.addCleanup(lambda f=folder: subprocess.run(["rm", "-rf", f], check=True))
                target = os.path.join(folder, "c.db")
                with open(target, "w") as old:
                    old.write("an older catalogue")
                run = subprocess.Popen([Setup.catalog, "--quiet", "--format=sqlite", "--output=" + target,
                                        os.path.join(Setup.samples, "DEMO.ZIP"), "-"],
                                       stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, env=ENV)
                try:
                    deadline = time.monotonic() + 30
                    while (len(os.listdir(folder)) < 3 and time.monotonic() < deadline
                           and run.poll() is None):
                        time.sleep(0.01)
                    self.assertEqual(len([n for n in os.listdir(folder) if n.startswith(".c.db.")]), 2)
                    run.send_signal(signal_number)
                    self.assertEqual(run.wait(timeout=30), -signal_number)
                finally:
                    run.kill()
                    run.wait()
                    run.stdin.close()
                self.assertEqual(os.listdir(folder), ["c.db"])
                with open(target) as kept:
                    self.assertEqual(kept.read(), "an older catalogue")


def manual_csv_script():
    """The statements the manual page gives for importing the CSV, as
    sqlite3 reads them."""
    with open(Setup.manual, encoding="utf-8") as f:
        text = f.read()
    block = text.split("To load the CSV into SQLite", 1)[1].split(".EX\n", 1)[1].split(".EE\n", 1)[0]
    return block.replace("\\&", "").replace("\\-", "-").replace("\\(aq", "'")


class Inside(unittest.TestCase):
    """The inside column holds the JSON Lines' inside array, every field of
    each step: a member whose name is no UTF-8 (zip stores the file name
    CAF\\x82.ZIP as its bytes) and a file in a CD image."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_every_step_as_the_json_lines_give_it(self):
        for tool in ("zip", "genisoimage"):
            if shutil.which(tool) is None:
                if os.environ.get("CI") == "true":
                    self.fail(f"{tool} is missing (CI=true: a missing tool fails)")
                self.skipTest(f"{tool} is missing (tools/setup.sh installs it)")
        stage, tree = os.path.join(self.dir, "stage"), os.path.join(self.dir, "tree")
        os.makedirs(stage)
        os.makedirs(tree)
        member = os.path.join(os.fsencode(stage), b"CAF\x82.ZIP")
        shutil.copyfile(os.path.join(Setup.samples, "DEMO.ZIP"), member)
        subprocess.run(["zip", "-q", "-0", os.path.join(tree, "outer.zip"), b"CAF\x82.ZIP"], cwd=stage,
                       check=True)
        os.unlink(member)  # genisoimage -J takes no name that is not UTF-8
        with open(os.path.join(stage, "README.TXT"), "w") as f:
            f.write("hi\n")
        subprocess.run(["genisoimage", "-quiet", "-J", "-R", "-o", os.path.join(tree, "cd.iso"), stage],
                       check=True, stderr=subprocess.DEVNULL)
        database = os.path.join(self.dir, "c.db")
        self.assertEqual(run("--all", "--format=sqlite", "--output=" + database, tree).returncode, 0)
        records = json_records(run("--all", tree).stdout)
        expected = sorted(json.dumps(r["inside"]) for r in records if r["type"] in ("archive", "file"))
        self.assertIn('"name_bytes": "Q0FGgi5aSVA="', " ".join(expected))
        with sqlite3.connect(database) as db:
            stored = [json.loads(inside or "[]") for (inside,) in
                      db.execute("SELECT inside FROM archives UNION ALL SELECT inside FROM files")]
        self.assertEqual(sorted(json.dumps(inside) for inside in stored), expected)


class Views(unittest.TestCase):
    """The ready queries: duplicates, damaged, per_volume, on files made
    here whose copies, damage and sums this test chose."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("genisoimage") is None:
            if os.environ.get("CI") == "true":
                raise AssertionError("genisoimage is missing (CI=true: a missing tool fails)")
            raise unittest.SkipTest("genisoimage is missing (tools/setup.sh installs it)")
        cls.dir = tempfile.mkdtemp()
        tree, disc = os.path.join(cls.dir, "tree"), os.path.join(cls.dir, "disc")
        os.makedirs(tree)
        os.makedirs(disc)
        cls.shared = b"the same file in two places\n" * 10
        cls.lookalike = bytes(reversed(cls.shared))  # the same size, other bytes
        with zipfile.ZipFile(os.path.join(tree, "one.zip"), "w") as z:
            z.writestr("SHARED.TXT", cls.shared)
            z.writestr("LOOK.TXT", cls.lookalike)
            z.writestr("EMPTY.TXT", b"")
            z.writestr("DIR/", b"")
        with zipfile.ZipFile(os.path.join(disc, "two.zip"), "w") as z:
            z.writestr("COPY/SHARED.TXT", cls.shared)
            z.writestr("EMPTY.TXT", b"")
            z.writestr("DIR/", b"")
        with zipfile.ZipFile(os.path.join(disc, "three.zip"), "w") as z:
            z.writestr("OTHER.TXT", b"x" * 1000)
        subprocess.run(["genisoimage", "-quiet", "-V", "SHARECD1", "-o", os.path.join(tree, "cd.iso"), disc],
                       check=True, stderr=subprocess.DEVNULL)
        # A stored member whose data byte is changed: its CRC fails the test.
        with zipfile.ZipFile(os.path.join(tree, "bad.zip"), "w") as z:
            z.writestr("BAD.TXT", b"good data")
        with open(os.path.join(tree, "bad.zip"), "r+b") as f:
            data = f.read()
            at = data.index(b"good data")
            f.seek(at)
            f.write(b"baad")
        # A ZIP cut in the middle of its members (GAME.EXE's 3000 stored
        # bytes, samples/MANIFEST.md), its central directory lost.
        with open(os.path.join(Setup.samples, "DEMO.ZIP"), "rb") as f:
            demo = f.read()
        with open(os.path.join(tree, "cut.zip"), "wb") as f:
            f.write(demo[:len(demo) // 2])
        cls.database = os.path.join(cls.dir, "c.db")
        cls.status = run("--test", "--format=sqlite", "--output=" + cls.database, tree,
                         os.path.join(cls.dir, "absent")).returncode
        cls.hashed = os.path.join(cls.dir, "h.db")
        run("--hash", "--format=sqlite", "--output=" + cls.hashed, tree)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def query(self, sql, database=None):
        with sqlite3.connect(database or self.database) as db:
            return db.execute(sql).fetchall()

    def test_duplicates_by_size_and_crc_then_by_sha256(self):
        for database, key in ((self.database, "crc32:"), (self.hashed, "sha256:")):
            with self.subTest(key):
                rows = self.query("SELECT key, copies, name, inside IS NOT NULL FROM duplicates ORDER BY name",
                                  database)
                self.assertEqual([(copies, name, in_image) for _, copies, name, in_image in rows],
                                 [(2, "COPY/SHARED.TXT", 1), (2, "SHARED.TXT", 0)])
                self.assertTrue(all(k.startswith(key) for k, *_ in rows), rows)
                self.assertEqual(len({k for k, *_ in rows}), 1)

    def test_damaged_holds_errors_cut_archives_and_bad_data(self):
        rows = self.query("SELECT what, path, name, reason FROM damaged ORDER BY what, name")
        self.assertEqual(self.status, 2)
        # The cut archive's last member is cut short too.
        self.assertEqual([(what, os.path.basename(path), name) for what, path, name, _ in rows],
                         [("archive", "cut.zip", None), ("entry", "bad.zip", "BAD.TXT"),
                          ("entry", "cut.zip", "GAME.EXE"), ("error", "absent", None)])
        self.assertIn("crc", rows[1][3])

    def test_the_volume_table_holds_the_json_lines_volumes(self):
        tree = os.path.join(self.dir, "tree")
        volumes = [r for r in json_records(run(tree).stdout) if r["type"] == "volume"]
        self.assertEqual([v["label"] for v in volumes], ["SHARECD1"])
        fields = ["path", "kind", "label", "created", "size", "joliet", "rock_ridge", "raw_sectors", "partition"]
        with sqlite3.connect(self.database) as db:
            db.row_factory = sqlite3.Row
            rows = [dict(row) for row in db.execute(f"SELECT {', '.join(fields)}, inside FROM volume")]
            # Each archive on the disc names the volume it lies in.
            self.assertEqual(db.execute("SELECT count(*) FROM archives WHERE volume_id = 1").fetchone()[0], 2)
        for row in rows:
            for flag in ("joliet", "rock_ridge", "raw_sectors"):
                row[flag] = bool(row[flag])
            row["inside"] = json.loads(row["inside"] or "[]")
        self.assertEqual(rows, [{key: v[key] for key in fields + ["inside"]} for v in volumes])

    def test_per_volume_counts_each_kind(self):
        rows = self.query("SELECT label, volume_kind, kind, archives, entries, bytes FROM per_volume"
                          " ORDER BY volume_id IS NULL, volume_id")
        disc_bytes = len(self.shared) + 1000
        self.assertEqual(rows[0], ("SHARECD1", "ISO9660", "ZIP", 2, 4, disc_bytes))
        on_disk = [row for row in rows if row[0] is None]
        self.assertEqual(len(on_disk), 1)
        self.assertEqual(on_disk[0][2:4], ("ZIP", 3))  # one.zip, bad.zip, cut.zip


class CsvImport(unittest.TestCase):
    def test_the_manuals_table_keeps_numbers_as_numbers(self):
        if shutil.which("sqlite3") is None:
            if os.environ.get("CI") == "true":
                self.fail("sqlite3 is not installed (CI=true: a missing peer tool fails)")
            self.skipTest("sqlite3 is not installed")
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder], check=True))
        csv_path, db_path = os.path.join(folder, "cdrom.csv"), os.path.join(folder, "cdrom.db")
        with open(csv_path, "wb") as f:
            f.write(run("--format=csv", Setup.data, Setup.samples).stdout)
        script = manual_csv_script()
        self.assertIn("CREATE TABLE entries", script)
        done = subprocess.run(["sqlite3", db_path], input=script, capture_output=True, text=True, cwd=folder)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        jsonl = json_records(run(Setup.data, Setup.samples).stdout)
        entries = [r for r in jsonl if r["type"] == "entry"]
        with sqlite3.connect(db_path) as db:
            sizes = [s for (s,) in db.execute("SELECT original_size FROM entries WHERE name != ''"
                                              " ORDER BY original_size")]
            self.assertEqual(sizes, sorted(e["original_size"] for e in entries))
            self.assertEqual(db.execute("SELECT DISTINCT typeof(original_size), typeof(compressed_size),"
                                        " typeof(crc_bits), typeof(entries) FROM entries WHERE name != ''").fetchall(),
                             [("integer",) * 4])
            self.assertEqual(db.execute("SELECT count(*) FROM entries").fetchone()[0],
                             len(entries) + sum(1 for r in jsonl if r["type"] == "archive" and r["entries"] == 0))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--catalog", "--data", "--samples", "--shared-corpus", "--manual"):
        parser.add_argument(option, required=True)
    options, rest = parser.parse_known_args()
    Setup.catalog, Setup.data, Setup.samples = options.catalog, options.data, options.samples
    Setup.manual = options.manual
    shared = os.environ.get("VELQUIST_SHARED_DIR")
    Setup.shared_corpus = os.path.normpath(os.path.join(shared, "corpus") if shared else options.shared_corpus)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
