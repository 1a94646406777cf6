#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""End-to-end tests of taloris-catalog.

The fixtures (tests/data, samples/ and, when it is there, the shared corpus
of real archives beside the checkout) are catalogued and every record is
checked against what others say about the same files: velquist's listing
(sizes, method, CRC, date, counts, the information block), the peer tools'
full entry names (unzip -Z1, lhasa, arj v, lsar -j), and for DEMO.ZIP the
facts its MANIFEST records from how it was made. JSON Lines are read by the
json module, CSV by the csv module.

  catalog_test.py --catalog EXE --velquist EXE --velquist-os2 EXE
                  --data DIR --samples DIR --shared-corpus DIR [unittest arguments]
"""
import argparse
import base64
import binascii
import csv
import datetime
import io
import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")


class Setup:
    """Paths from the command line."""
    catalog = velquist = velquist_os2 = data = samples = shared_corpus = None


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, env=ENV, timeout=120, **kwargs)


def catalog(*args, check_status=None):
    result = run([Setup.catalog, *args])
    if check_status is not None:
        assert result.returncode == check_status, (args, result.returncode, result.stderr)
    return result


def json_lines(output):
    """Every line parsed strictly: UTF-8, one JSON object each."""
    text = output.decode("utf-8", errors="strict")
    assert text.endswith("\n") or text == ""
    return [json.loads(line) for line in text.split("\n")[:-1]]


ARCHIVE_KEYS = ["type", "path", "kind", "compressor", "min_version", "self_extractor", "encrypted", "solid",
                "locked", "security_envelope", "note", "truncated", "entries", "path_bytes", "inside", "comment",
                "comment_bytes", "host_os", "size", "mtime", "sha256", "md5", "sha1", "id", "volume_set",
                "volume_index"]
ENTRY_KEYS = ["type", "path", "name", "directory", "original_size", "compressed_size", "method", "crc", "date",
              "deleted", "security_mark", "time_kind", "crc_bits", "path_bytes", "name_bytes", "inside", "comment",
              "comment_bytes", "host_os", "attributes", "unix_mode", "encrypted", "utc_time",
              "data", "crc32", "sha256", "md5", "sha1", "archive_id", "normalized_name", "continues",
              "continued"]
FILE_KEYS = ["type", "path", "kind", "path_bytes", "inside", "size", "mtime", "sha256", "md5", "sha1"]
VOLUME_KEYS = ["type", "path", "kind", "label", "created", "size", "joliet", "rock_ridge", "raw_sectors", "partition",
               "path_bytes", "inside"]
ERROR_KEYS = ["type", "path", "error", "path_bytes", "inside"]
CSV_HEADER = ["path", "kind", "compressor", "name", "directory", "original_size", "compressed_size", "method",
              "crc", "date", "deleted", "truncated", "time_kind", "crc_bits", "path_bytes", "name_bytes", "inside",
              "min_version", "self_extractor", "encrypted", "solid", "locked", "security_envelope", "note", "entries",
              "security_mark", "archive_comment", "archive_comment_bytes", "archive_host_os", "comment",
              "comment_bytes", "host_os", "attributes", "unix_mode", "entry_encrypted", "utc_time",
              "data", "crc32", "size", "mtime", "sha256", "md5", "sha1", "type", "label", "created", "joliet",
              "rock_ridge", "raw_sectors", "partition", "archive_id", "normalized_name", "volume_set",
              "volume_index", "continues", "continued"]
KINDS = {"ZIP", "LHA", "ARJ", "SQZ", "ARC", "HYP", "DWC", "MDCD", "ZOO", "RAR"}
# The kinds beyond the ten, which velquist does not list (tests/catalog/other_kinds_test.py).
OTHER_KINDS = {"RAR5", "7Z", "CAB", "TAR", "GZIP", "BZIP2"}


def walk_order(top):
    """The regular files under `top` in the catalogue order, worked out here:
    depth-first, each folder's names sorted by their bytes, links not followed."""
    found = []
    names = sorted(os.listdir(os.fsencode(top)))
    for name in names:
        path = os.path.join(os.fsencode(top), name)
        if os.path.islink(path):
            continue
        if os.path.isdir(path):
            found.extend(walk_order(path))
        elif os.path.isfile(path):
            found.append(path)
    return found


def group_archives(records):
    """(archive record, [entry records]) for each archive, in order."""
    groups = []
    for record in records:
        if record["type"] == "archive":
            groups.append((record, []))
        elif record["type"] == "entry":
            groups[-1][1].append(record)
    return groups


# velquist's listing.

# Sizes, method (padded to 10 characters by most kinds, not by LHA and ZOO),
# the 20-character time stamp, CRC, name column and mark.
ENTRY_LINE = re.compile(r"^ *(\d+) (.+?) +(\d+) (\d\d:\d\d:\d\d \S{11}| Unsupported format ) (.{8}) (.*) (-SE|-AV|)$")
STAMP = re.compile(r"^(\d\d):(\d\d):(\d\d) (\d\d)-([A-Za-z?]{3})-(\d{4})$")
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
COMPRESSOR_LINE = re.compile(r"^├ Compressor: (.*?)(  \(SelfExtractor\))? \(MinVersion: (\w+)\)$")


def velquist_listing(exe, path):
    """The information block and the entry lines velquist prints for one
    file: (block lines, [parsed entry lines])."""
    result = run([exe, path])
    assert result.returncode == 0
    lines = result.stdout.decode("utf-8").split("\n")
    body = lines[3:]  # the banner: two lines of text and an empty line
    block, entries = [], []
    in_entries = False
    for line in body:
        if line.startswith("══════"):
            in_entries = True
            block.append(line)
            continue
        if not in_entries:
            block.append(line)
        elif line:
            match = ENTRY_LINE.match(line)
            assert match, line
            entries.append(match.groups())
    return block, entries


def iso_from_listing(stamp):
    """The ISO 8601 text of the listing's "HH:MM:SS DD-Mon-YYYY", or None
    when the stamp it shows is not a valid date and time."""
    match = STAMP.match(stamp)
    if not match:
        return None
    hour, minute, second, day, month_name, year = match.groups()
    if month_name not in MONTHS:
        return None
    month = MONTHS.index(month_name) + 1
    if not (1 <= int(day) <= 31 and int(hour) <= 23 and int(minute) <= 59 and int(second) <= 59):
        return None
    return f"{year}-{month:02d}-{day}T{hour}:{minute}:{second}"


def base_name(name):
    for separator in "\\/:":
        name = name.rsplit(separator, 1)[-1]
    return name


# Peers' full names, '\' taken as '/', a folder's trailing '/' dropped.

def normalised(name):
    return name.replace("\\", "/").rstrip("/")


def unzip_names(path):
    result = run(["unzip", "-Z1", path])
    return result.stdout.decode("utf-8", "replace").splitlines() if result.returncode == 0 else None


def lhasa_names(path):
    """lhasa shows names from MS-DOS in lower case, as LHA for Unix does,
    and a symbolic link's target after " -> " where the archive keeps "|"."""
    result = run(["lhasa", "l", path])
    if result.returncode != 0:
        return None
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    rules = [i for i, line in enumerate(lines) if line.startswith("----------")]
    column = lines[rules[0]].rindex(" ") + 1  # the name column's rule starts after the last blank
    return [line[column:].replace(" -> ", "|") for line in lines[rules[0] + 1:rules[1]]]


def arj_names(path):
    result = run(["arj", "v", path])
    if result.returncode != 0:
        return None
    return [m.group(1) for m in re.finditer(r"^\d+\) (.*)$", result.stdout.decode("utf-8", "replace"), re.M)]


def lsar_names(path):
    """ZOO: lsar puts the folder field in front of the name, which the ZOO
    reader leaves out (the listing names an entry by its file name)."""
    result = run(["lsar", "-j", path])
    if result.returncode != 0:
        return None
    contents = json.loads(result.stdout).get("lsarContents")
    return None if contents is None else [entry["XADFileName"] for entry in contents]


# The tool for each kind, and how its names compare with ours.
PEERS = {"ZIP": ("unzip", unzip_names, normalised), "LHA": ("lhasa", lhasa_names, lambda n: normalised(n).lower()),
         "ARJ": ("arj", arj_names, normalised), "ARC": ("lsar", lsar_names, normalised),
         "ZOO": ("lsar", lsar_names, lambda n: base_name(normalised(n))), "RAR": ("lsar", lsar_names, normalised)}


class Corpus(unittest.TestCase):
    """The fixtures catalogued once, then checked record by record."""

    @classmethod
    def setUpClass(cls):
        cls.arguments = [Setup.data, Setup.samples]
        if os.path.isdir(Setup.shared_corpus):
            cls.arguments.append(Setup.shared_corpus)
        # Each file's own records, checked against velquist's listing of
        # the file: archives inside members have tests of their own.
        result = catalog("--all", "--nested=none", *cls.arguments)
        cls.status = result.returncode
        cls.stderr = result.stderr.decode()
        cls.records = json_lines(result.stdout)
        cls.all_archives = group_archives(cls.records)
        # The archives velquist lists too: the ten kinds.
        cls.archives = [group for group in cls.all_archives if group[0]["kind"] not in OTHER_KINDS]

    def test_the_shared_corpus_is_catalogued(self):
        if Setup.shared_corpus not in self.arguments:
            message = f"no shared corpus at {Setup.shared_corpus}: real archives not checked"
            if os.environ.get("CI") == "true":
                self.fail(message + " (CI=true: a missing corpus fails)")
            self.skipTest(message)
        self.assertTrue(any(r["path"].startswith(Setup.shared_corpus) for r in self.records))

    def test_records_have_the_fields_in_order(self):
        for record in self.records:
            keys = {"archive": ARCHIVE_KEYS, "entry": ENTRY_KEYS, "file": FILE_KEYS, "volume": VOLUME_KEYS,
                    "error": ERROR_KEYS}[record["type"]]
            self.assertEqual(list(record), keys, record)
        for archive, entries in self.archives:
            self.assertIn(archive["kind"], KINDS)
            self.assertEqual(archive["entries"], len(entries), archive["path"])
            self.assertTrue(all(entry["path"] == archive["path"] for entry in entries))
            for entry in entries:
                bits = 32 if archive["kind"] in {"ZIP", "ARJ", "SQZ", "HYP", "RAR"} else 16
                self.assertRegex(entry["crc"], "^[0-9A-F]{%d}$" % (bits // 4))
                self.assertEqual(entry["crc_bits"], bits)
                self.assertIn(entry["time_kind"], ("dos", "unix", None))
                # A Unix stamp is an instant, given in UTC; a DOS stamp a
                # wall-clock time without a zone.
                zone = "Z" if entry["time_kind"] == "unix" else ""
                self.assertTrue(entry["date"] is None or
                                re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d%s$" % zone, entry["date"]), entry)

    def test_every_file_in_catalogue_order(self):
        expected = [os.fsdecode(path) for top in self.arguments for path in walk_order(top)]
        self.assertEqual([r["path"] for r in self.records if r["type"] in ("archive", "file")], expected)

    def test_the_cut_archives_and_missing_volumes_are_named(self):
        # In catalogue order: each archive cut short, and each volume of a
        # set (the corpora hold some volumes of a set without the others)
        # that is not there beside the volume before it.
        named = [f"{r['path']}: archive cut short" if r["type"] == "archive" else f"{r['path']}: {r['error']}"
                 for r in self.records
                 if (r["type"] == "archive" and r["truncated"] and r["kind"] not in OTHER_KINDS) or r["type"] == "error"]
        self.assertEqual(self.status, 1 if named else 0)
        self.assertEqual(self.stderr, "".join(f"taloris-catalog: {line}\n" for line in named))

    def test_fields_agree_with_velquist(self):
        for archive, entries in self.archives:
            with self.subTest(archive["path"]):
                block, listed = velquist_listing(Setup.velquist_os2, archive["path"])
                compressor = COMPRESSOR_LINE.match(block[2])
                self.assertEqual(compressor.group(1), archive["compressor"])
                self.assertEqual(compressor.group(2) is not None, archive["self_extractor"])
                self.assertEqual(compressor.group(3), "unknown" if archive["min_version"] is None
                                 else str(archive["min_version"]))
                self.assertEqual(len(listed), len(entries))
                for line, entry in zip(listed, entries):
                    original, method, compressed, stamp, crc, name, mark = line
                    self.assertEqual(int(original), entry["original_size"])
                    self.assertEqual(int(compressed), entry["compressed_size"])
                    # The listing's "<DIR>" follows its own rule, not the
                    # archive's folder mark.
                    if method != "<DIR>":
                        self.assertEqual(method, entry["method"][:10].rstrip())
                    self.assertEqual(crc.rstrip(), entry["crc"])
                    # The listing shows local time, which is UTC here (TZ=UTC).
                    iso = iso_from_listing(stamp)
                    if iso is not None and entry["time_kind"] == "unix":
                        iso += "Z"
                    self.assertEqual(iso, entry["date"], line)
                    self.assertEqual(mark, entry["security_mark"])
                    # The name column: "...\" when the name has a folder part,
                    # then the start of the base name.
                    shown = name.rstrip(" ")
                    prefix, shown_base = shown[:4], shown[4:]
                    # A ZOO entry's folder is part of its name but not of
                    # the listing's, which shows the name alone.
                    listed_name = base_name(entry["name"]) if archive["kind"] == "ZOO" else entry["name"]
                    has_folder = base_name(listed_name) != listed_name
                    self.assertEqual(prefix, "...\\" if has_folder else "    ", line)
                    self.assertTrue(base_name(entry["name"]).startswith(shown_base), (line, entry["name"]))

    def test_text_is_velquists_listing(self):
        for archive, _ in self.archives:
            with self.subTest(archive["path"]):
                result = catalog("--format=text", "--nested=none", archive["path"])
                listing = run([Setup.velquist, archive["path"]]).stdout.decode().split("\n")[3:]
                text = result.stdout.decode().split("\n")
                self.assertEqual(text[0], "")
                self.assertEqual(text[1], "Filename    : " + archive["path"])
                self.assertTrue(listing[1].startswith("Filename    : "))
                self.assertEqual(text[2:], listing[2:])

    def test_names_agree_with_peers(self):
        compared = set()
        for archive, entries in self.archives:
            if archive["kind"] not in PEERS:
                continue
            tool, names_of, same = PEERS[archive["kind"]]
            peer = names_of(archive["path"])
            if peer is None or not all(name.isascii() and name.isprintable() for name in peer):
                continue  # the peer refuses it, or shows names through its own code page
            with self.subTest(archive["path"], peer=tool):
                self.assertEqual([same(entry["name"]) for entry in entries], [same(name) for name in peer])
                compared.add(archive["kind"])
        self.assertEqual(compared, set(PEERS))

    def test_demo_zip_as_made(self):
        # samples/MANIFEST.md and tests/data/spine/MANIFEST.md: how DEMO.ZIP was made.
        path = os.path.join(Setup.samples, "DEMO.ZIP")
        (archive, entries), = [group for group in self.archives if group[0]["path"] == path]
        self.assertEqual((archive["kind"], archive["entries"], archive["truncated"]), ("ZIP", 4, False))
        facts = [(e["name"], e["original_size"], e["crc"], e["date"]) for e in entries]
        self.assertEqual(facts, [
            ("README.TXT", 30, "1C445307", "1994-06-12T14:30:08"),
            ("DOCS/", 0, "00000000", "1993-11-02T09:16:00"),
            ("DOCS/MANUAL.DOC", 5157, "DFE305EC", "1993-11-02T09:15:42"),
            ("GAME.EXE", 3000, "DB3B9ABA", "1995-01-20T23:59:58"),
        ])
        self.assertEqual(entries[2]["compressed_size"], 621)

    def test_csv_rows_hold_the_same_facts(self):
        result = catalog("--format=csv", "--nested=none", *self.arguments)
        self.assertTrue(result.stdout.endswith(b"\r\n"))
        rows = list(csv.reader(io.StringIO(result.stdout.decode("utf-8"), newline="")))
        self.assertEqual(rows[0], CSV_HEADER)
        expected = []
        for archive, entries in self.all_archives:
            head = [archive["path"], archive["kind"], archive["compressor"]]
            truncated = "true" if archive["truncated"] else "false"
            path_bytes = archive["path_bytes"] or ""
            facts = ["" if archive["min_version"] is None else str(archive["min_version"])]
            facts += [str(archive[flag]).lower() for flag in ("self_extractor", "encrypted", "solid", "locked",
                                                              "security_envelope")]
            facts += [archive["note"], str(archive["entries"])]

            def text(value):
                return "" if value is None else str(value).lower() if isinstance(value, bool) else str(value)
            archive_metadata = [text(archive[key]) for key in ("comment", "comment_bytes", "host_os")]
            # Without --test and --hash the content fields are empty.
            no_content = [""] * 7
            volume = [text(archive["volume_set"]), text(archive["volume_index"])]
            if not entries:
                expected.append(head + [""] * 8 + [truncated, "", "", path_bytes, "", ""] + facts + [""] +
                                archive_metadata + [""] * 7 + no_content + ["archive"] + [""] * 6 +
                                [str(archive["id"]), ""] + volume + ["", ""])
            for e in entries:
                expected.append(head + [e["name"], str(e["directory"]).lower(), str(e["original_size"]),
                                        str(e["compressed_size"]), e["method"], e["crc"], e["date"] or "",
                                        str(e["deleted"]).lower(), truncated, e["time_kind"] or "",
                                        str(e["crc_bits"] or ""), path_bytes, e["name_bytes"] or "", ""] + facts +
                                [e["security_mark"]] + archive_metadata +
                                [text(e[key]) for key in ("comment", "comment_bytes", "host_os", "attributes",
                                                          "unix_mode", "encrypted", "utc_time")] + no_content +
                                ["entry"] + [""] * 6 + [str(archive["id"]), e["normalized_name"]] + volume +
                                [text(e["continues"]), text(e["continued"])])
        self.assertEqual(rows[1:], expected)

    def test_entries_name_their_archive_by_its_id(self):
        ids = [r["id"] for r in self.records if r["type"] == "archive"]
        self.assertEqual(len(set(ids)), len(ids))  # unique within the run
        for archive, entries in self.all_archives:
            self.assertEqual({e["archive_id"] for e in entries} | {archive["id"]}, {archive["id"]})

    def test_the_output_is_the_same_for_any_number_of_jobs(self):
        for form in ("jsonl", "csv", "text"):
            with self.subTest(form):
                one = catalog(f"--format={form}", "--all", "--jobs=1", *self.arguments)
                eight = catalog(f"--format={form}", "--all", "--jobs=8", *self.arguments)
                self.assertEqual(one.stdout, eight.stdout)
                self.assertEqual(one.stderr, eight.stderr)
                self.assertEqual(one.returncode, eight.returncode)


class Paths(unittest.TestCase):
    """Odd names, links and special files, in a folder made here."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.zip = os.path.join(Setup.samples, "DEMO.ZIP")

    def place(self, *parts):
        path = os.path.join(os.fsencode(self.dir), *[os.fsencode(p) if isinstance(p, str) else p for p in parts])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(self.zip, path)
        return path

    def archive_paths(self, *args):
        result = catalog(*args)
        return [r["path"] for r in json_lines(result.stdout) if r["type"] == "archive"]

    def test_names_that_are_not_utf8_or_hold_control_bytes(self):
        # 0xE9 is no UTF-8 sequence: it shows as its code page 437 character,
        # U+0398; ESC is valid UTF-8 and is escaped by JSON.
        self.place(b"caf\xe9\x1b.zip")
        self.place("été.zip")
        result = catalog(self.dir, check_status=0)
        self.assertIn(b'caf\xce\x98\\u001b.zip"', result.stdout)
        self.assertEqual(self.archive_paths(self.dir),
                         [self.dir + "/caf\u0398\x1b.zip", self.dir + "/été.zip"])
        # Text shows the undecodable name through code page 437 with glyphs:
        # ESC as U+2190.
        text = catalog("--format=text", os.path.join(os.fsencode(self.dir), b"caf\xe9\x1b.zip")).stdout.decode()
        self.assertIn("Filename    : " + self.dir + "/caf\u0398\u2190.zip\n", text)

    def test_links_and_special_files_are_passed_over(self):
        self.place("b.zip")
        self.place("sub", "a.zip")
        os.symlink(os.path.join(self.dir, "b.zip"), os.path.join(self.dir, "a-link.zip"))
        os.symlink(os.path.join(self.dir, "sub"), os.path.join(self.dir, "c-link"))
        os.mkfifo(os.path.join(self.dir, "d.zip"))
        self.assertEqual(self.archive_paths(self.dir), [self.dir + "/b.zip", self.dir + "/sub/a.zip"])
        self.assertEqual(self.archive_paths("--no-recurse", self.dir), [self.dir + "/b.zip"])
        # A link named as an argument is taken as the user named it.
        self.assertEqual(self.archive_paths(os.path.join(self.dir, "a-link.zip")), [self.dir + "/a-link.zip"])

    def test_names_sorted_by_bytes_depth_first(self):
        for name in ["b.zip", "B.zip", "a/z.zip", "a.zip", "é.zip", "a/b/c.zip"]:
            self.place(name)
        expected = ["B.zip", "a/b/c.zip", "a/z.zip", "a.zip", "b.zip", "é.zip"]
        self.assertEqual(self.archive_paths(self.dir), [self.dir + "/" + name for name in expected])
        self.assertEqual(self.archive_paths(self.dir + "/a", self.dir + "/B.zip"),
                         [self.dir + "/a/b/c.zip", self.dir + "/a/z.zip", self.dir + "/B.zip"])


def as_nobody(args):
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *args]


class ExitStatus(unittest.TestCase):
    """Each status from a real case."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir)
        self.good = os.path.join(self.dir, "good.zip")
        shutil.copyfile(os.path.join(Setup.samples, "DEMO.ZIP"), self.good)
        os.chmod(self.good, 0o644)

    def test_complete_archives(self):
        result = catalog(self.good)
        self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_a_path_that_does_not_exist(self):
        missing = os.path.join(self.dir, "nothing-here")
        result = catalog(missing, self.good)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), f"taloris-catalog: {missing}: not found\n")
        records = json_lines(result.stdout)
        self.assertEqual(records[0], {"type": "error", "path": missing, "error": "not found",
                                      "path_bytes": None, "inside": []})
        self.assertEqual(records[1]["path"], self.good)  # the others are still listed

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_a_file_that_cannot_be_read(self):
        locked = os.path.join(self.dir, "locked.zip")
        shutil.copyfile(self.good, locked)
        os.chmod(locked, 0o000)
        result = run(as_nobody([Setup.catalog, self.dir]))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode(), f"taloris-catalog: {locked}: permission denied\n")
        records = json_lines(result.stdout)
        self.assertEqual([r["type"] for r in records if r["type"] != "entry"], ["archive", "error"])
        self.assertEqual(records[-1], {"type": "error", "path": locked, "error": "permission denied",
                                       "path_bytes": None, "inside": []})

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_a_folder_that_cannot_be_read(self):
        closed = os.path.join(self.dir, "closed")
        os.mkdir(closed, 0o000)
        result = run(as_nobody([Setup.catalog, self.dir]))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode(), f"taloris-catalog: {closed}: permission denied\n")

    def test_an_archive_cut_short(self):
        # DEMO.ARJ without its last 40 bytes: the second entry's data and
        # the end mark are gone.
        cut = os.path.join(self.dir, "cut.arj")
        with open(os.path.join(Setup.samples, "DEMO.ARJ"), "rb") as source:
            data = source.read()
        with open(cut, "wb") as target:
            target.write(data[:-40])
        result = catalog(cut)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), f"taloris-catalog: {cut}: archive cut short\n")
        self.assertTrue(json_lines(result.stdout)[0]["truncated"])

    def test_usage_errors(self):
        for args in (["--format=xml", self.good], ["--jobs=0", self.good], ["--profile=vms", self.good],
                     ["--bogus", self.good], []):
            with self.subTest(args=args):
                result = catalog(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"Try 'taloris-catalog --help'", result.stderr)

    def test_help_and_version(self):
        self.assertIn(b"Usage: taloris-catalog", catalog("--help", check_status=0).stdout)
        self.assertRegex(catalog("--version", check_status=0).stdout.decode(), r"^taloris-catalog \(Velquist\) \d")

    def test_a_failed_write(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([Setup.catalog, self.good], stdout=full, stderr=subprocess.PIPE, env=ENV,
                                    timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(), "taloris-catalog: write error: No space left on device\n")


def run_on_pty(args):
    """Runs with standard error on a terminal (standard output to
    /dev/null); what the terminal got and how long it took."""
    controller, terminal = pty.openpty()
    start = time.monotonic()
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=terminal, env=ENV)
    os.close(terminal)
    screen = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal's other end is closed
            break
        if not chunk:
            break
        screen += chunk
    process.wait(60)
    os.close(controller)
    return screen, time.monotonic() - start, process.returncode


class Progress(unittest.TestCase):
    """The progress line, only on a terminal."""

    def setUp(self):
        # Enough files that the run lasts a few redraws (a tenth of a second
        # apart) even on a fast machine: 3,000 files took 0.09 s here.
        # Hard links make them cheaply.
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        first = os.path.join(self.dir, "00000.lzh")
        shutil.copyfile(os.path.join(Setup.samples, "DEMO.LZH"), first)
        for i in range(1, 40000):
            os.link(first, os.path.join(self.dir, f"{i:05d}.lzh"))

    def test_drawn_on_a_terminal_and_cleared(self):
        screen, seconds, status = run_on_pty([Setup.catalog, "--jobs=1", self.dir])
        self.assertEqual(status, 0)
        # "\r" and the line, each drawing; at the end "\r", blanks and "\r".
        drawings = screen.split(b"\r")[1:-1]
        self.assertGreater(len(drawings), 1)
        self.assertLessEqual(len(drawings) - 1, 10 * seconds + 1)
        for line in drawings[:-1]:
            self.assertRegex(line.decode().rstrip(" "),
                             r"^\d+/\d+\+? files, \d+ archives, \d+ entries, [\d.]+ MB/s, (\d+:\d\d|\?) left$")
        self.assertEqual(drawings[-1].strip(b" "), b"")
        self.assertTrue(screen.endswith(b"\r"))

    def test_nothing_when_quiet_or_not_a_terminal(self):
        screen, _, status = run_on_pty([Setup.catalog, "--quiet", self.dir])
        self.assertEqual((screen, status), (b"", 0))
        result = catalog(self.dir)
        self.assertEqual((result.stderr, result.returncode), (b"", 0))


def stored_zip(names):
    """A ZIP of empty stored members with these names (bytes), made byte by
    byte: a name whose bytes are valid UTF-8 and not ASCII gets flag bit 11."""
    local, central = b"", b""
    for name in names:
        flags = 0x800 if not name.isascii() and is_utf8(name) else 0
        stamp = (14 << 11 | 30 << 5 | 4, 20 << 9 | 6 << 5 | 12)  # 1994-06-12 14:30:08
        fixed = struct.pack("<HHHHHIIIH", 10, flags, 0, *stamp, 0, 0, 0, len(name))
        central += b"PK\x01\x02" + struct.pack("<H", 10) + fixed + struct.pack("<HHHHII", 0, 0, 0, 0, 0, len(local)) + name
        local += b"PK\x03\x04" + fixed + struct.pack("<H", 0) + name
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(names), len(names), len(central), len(local), 0)
    return local + central + end


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


class Records(unittest.TestCase):
    """Fields a database can trust: dates that do not move with the zone,
    checksum widths, and the exact bytes of paths and names."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def in_zone(self, zone, *args):
        return subprocess.run([Setup.catalog, *args], capture_output=True, timeout=120,
                              env=dict(ENV, TZ=zone)).stdout

    def test_the_catalogue_is_the_same_in_every_zone(self):
        # The zones are in force: velquist's listing shows a Unix stamp in
        # local time, which moves with them.
        unix = os.path.join(Setup.data, "lha", "jlha_h2.lzh")
        listings = {subprocess.run([Setup.velquist, unix], capture_output=True, timeout=60,
                                   env=dict(ENV, TZ=zone)).stdout for zone in ("UTC", "America/New_York")}
        self.assertEqual(len(listings), 2, "the zone files (tzdata) are missing")
        for form in ("jsonl", "csv"):
            with self.subTest(form):
                args = [f"--format={form}", Setup.data, Setup.samples]
                utc = self.in_zone("UTC", *args)
                self.assertIn(b"unix", utc)  # some stamps are Unix time
                for zone in ("America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"):
                    self.assertEqual(self.in_zone(zone, *args), utc, zone)

    def test_a_unix_stamp_is_the_instant_the_header_stores(self):
        # A level-2 LHA header keeps seconds since 1970 at offset 15.
        path = os.path.join(Setup.data, "lha", "jlha_h2.lzh")
        with open(path, "rb") as f:
            head = f.read(21)
        self.assertEqual(head[20], 2)
        stored = datetime.datetime.fromtimestamp(struct.unpack_from("<I", head, 15)[0], datetime.timezone.utc)
        first = json_lines(self.in_zone("America/New_York", path))[1]
        self.assertEqual((first["time_kind"], first["date"]),
                         ("unix", stored.strftime("%Y-%m-%dT%H:%M:%SZ")))
        # DEMO.ZIP keeps DOS stamps: the wall-clock time as stored, no zone
        # (samples/MANIFEST.md).
        demo = json_lines(self.in_zone("Asia/Kolkata", os.path.join(Setup.samples, "DEMO.ZIP")))[1]
        self.assertEqual((demo["time_kind"], demo["date"]), ("dos", "1994-06-12T14:30:08"))

    def test_checksum_widths(self):
        # 32-bit checksums in ZIP, ARJ, SQZ, HYP and RAR; 16-bit in LHA, ARC,
        # DWC, MDCD and ZOO.
        widths = {"ZIP": 32, "ARJ": 32, "SQZ": 32, "HYP": 32, "RAR": 32,
                  "LHA": 16, "ARC": 16, "DWC": 16, "MDCD": 16, "ZOO": 16}
        records = json_lines(catalog(Setup.samples).stdout)
        kinds = {}
        for record in records:
            if record["type"] == "archive":
                kind = record["kind"]
            elif record["type"] == "entry":
                kinds.setdefault(kind, set()).add(record["crc_bits"])
        self.assertEqual(kinds, {kind: {bits} for kind, bits in widths.items()})
        rows = list(csv.DictReader(io.StringIO(catalog("--format=csv", Setup.samples).stdout.decode(),
                                               newline="")))
        self.assertEqual({(row["kind"], row["crc_bits"]) for row in rows if row["name"]},
                         {(kind, str(bits)) for kind, bits in widths.items()})

    def test_path_and_name_bytes_give_back_what_is_stored(self):
        # Code page 437 0x82 is 'é'; the second name is UTF-8 with its flag.
        names = [b"caf\x82.txt", "caf\u00e9.txt".encode(), b"plain.txt"]
        folder = os.fsencode(self.dir)
        paths = [folder + b"/lat\xe9.zip", folder + "/\u00e9t\u00e9.zip".encode()]
        for path in paths:
            with open(path, "wb") as f:
                f.write(stored_zip(names))
        for form in ("jsonl", "csv"):
            with self.subTest(form):
                output = catalog(f"--format={form}", self.dir, check_status=0).stdout
                if form == "jsonl":
                    records = [r for r in json_lines(output) if r["type"] == "entry"]
                else:
                    records = list(csv.DictReader(io.StringIO(output.decode(), newline="")))
                self.assertEqual(len(records), 6)
                for record in records:
                    path_bytes = record["path_bytes"] or None
                    raw_path = base64.b64decode(path_bytes, validate=True) if path_bytes else None
                    # Only the path that is not UTF-8 carries its bytes, and
                    # they name the file itself.
                    if record["path"].endswith("lat\u0398.zip"):
                        self.assertEqual(raw_path, paths[0])
                        self.assertTrue(os.path.samefile(raw_path, paths[0]))
                    else:
                        self.assertEqual((raw_path, record["path"]), (None, os.fsdecode(paths[1])))
                name_facts = [(r["name"], r["name_bytes"] or None) for r in records[:3]]
                self.assertEqual(name_facts, [("caf\u00e9.txt", base64.b64encode(names[0]).decode()),
                                              ("caf\u00e9.txt", None), ("plain.txt", None)])
        # The bytes open the same file again: its records are the same.
        again = json_lines(catalog(paths[0]).stdout)
        first = [r for r in json_lines(catalog(self.dir).stdout) if r["path_bytes"]]
        self.assertEqual(again, first)

    def test_an_archive_inside_an_image_in_every_format(self):
        if shutil.which("genisoimage") is None:
            if os.environ.get("CI") == "true":
                self.fail("genisoimage is missing (CI=true: a missing tool fails)")
            self.skipTest("genisoimage is missing (tools/setup.sh installs it)")
        tree = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(tree, "GAMES"))
        shutil.copyfile(os.path.join(Setup.samples, "DEMO.ZIP"), os.path.join(tree, "GAMES", "DEMO.ZIP"))
        image = os.path.join(self.dir, "cd.iso")
        run(["genisoimage", "-quiet", "-o", image, tree], check=True)
        # An ISO 9660 name without Joliet or Rock Ridge: upper case, ";1" gone.
        inside = [{"kind": "ISO9660", "name": "GAMES/DEMO.ZIP", "name_bytes": None}]
        records = json_lines(catalog(image, check_status=0).stdout)
        self.assertEqual([(r["type"], r["path"], r["inside"]) for r in records],
                         [("volume", image, []), ("archive", image, inside)] + [("entry", image, inside)] * 4)
        rows = list(csv.DictReader(io.StringIO(catalog("--format=csv", image).stdout.decode(), newline="")))
        self.assertEqual([(row["type"], row["path"], json.loads(row["inside"] or "[]")) for row in rows],
                         [("volume", image, [])] + [("entry", image, inside)] * 4)
        text = catalog("--format=text", image).stdout.decode()
        self.assertIn("\nFilename    : " + image + " > GAMES/DEMO.ZIP\n", text)

    def test_every_csv_row_has_the_headers_columns(self):
        # A file that is no archive, and an archive and a file inside a CD
        # image (genisoimage -J -R): each row has the
        # header's fields, and the path, name_bytes and inside columns hold
        # what the JSON Lines of the same run hold.
        if shutil.which("genisoimage") is None:
            if os.environ.get("CI") == "true":
                self.fail("genisoimage is missing (CI=true: a missing tool fails)")
            self.skipTest("genisoimage is missing (tools/setup.sh installs it)")
        tree = os.path.join(self.dir, "tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "README.TXT"), "w") as f:
            f.write("hi\n")
        shutil.copyfile(os.path.join(Setup.samples, "DEMO.ZIP"), os.path.join(tree, "DEMO.ZIP"))
        run(["genisoimage", "-quiet", "-J", "-R", "-o", os.path.join(self.dir, "one.iso"), tree], check=True)
        shutil.rmtree(tree)
        with open(os.path.join(self.dir, "notes.txt"), "w") as f:
            f.write("no archive\n")
        rows = list(csv.reader(io.StringIO(catalog("--all", "--format=csv", self.dir).stdout.decode(),
                                           newline="")))
        self.assertEqual(rows[0], CSV_HEADER)
        self.assertEqual([len(row) for row in rows[1:]], [len(CSV_HEADER)] * (len(rows) - 1))
        by_name = [dict(zip(CSV_HEADER, row)) for row in rows[1:]]
        records = [r for r in json_lines(catalog("--all", self.dir).stdout) if r["type"] in ("file", "archive")]
        self.assertEqual(sorted(r["type"] for r in records), ["archive", "file", "file"])
        for record in records:
            with self.subTest(record["path"], inside=record["inside"]):
                matching = [row for row in by_name if row["path"] == record["path"]
                            and json.loads(row["inside"] or "[]") == record["inside"]]
                self.assertTrue(matching)
                for row in matching:
                    self.assertEqual((row["kind"], row["name_bytes"]), (record["kind"] or "", ""))

    def test_normalized_names_have_slashes_alone_and_no_leading_root(self):
        # (name as stored, normalized): LHA's and DOS tools' backslashes, a
        # root and "./" in front, and names left as they are.
        cases = [(b"DOCS\\FOX.TXT", "DOCS/FOX.TXT"), (b"/abs/NAME.TXT", "abs/NAME.TXT"),
                 (b"./here/A.TXT", "here/A.TXT"), (b".\\dos\\B.TXT", "dos/B.TXT"), (b"//x", "x"),
                 (b"plain.txt", "plain.txt"), (b"a/./b", "a/./b"), (b".hidden", ".hidden")]
        path = os.path.join(self.dir, "names.zip")
        with open(path, "wb") as f:
            f.write(stored_zip([name for name, _ in cases]))
        entries = [r for r in json_lines(catalog(path, check_status=0).stdout) if r["type"] == "entry"]
        self.assertEqual([(r["name"].encode(), r["normalized_name"]) for r in entries], cases)
        rows = list(csv.DictReader(io.StringIO(catalog("--format=csv", path).stdout.decode(), newline="")))
        self.assertEqual([row["normalized_name"] for row in rows], [n for _, n in cases])

    def test_an_archive_larger_than_a_window_slot(self):
        # Its records (about 1 MB) are written while it is still being
        # catalogued; those of the files around it stay in order.
        names = [b"FOLDER%02d/FILE%04d.TXT" % (i % 7, i) for i in range(4000)]
        for name, data in (("a.zip", None), ("big.zip", stored_zip(names)), ("c.zip", None)):
            path = os.path.join(self.dir, name)
            if data is None:
                shutil.copyfile(os.path.join(Setup.samples, "DEMO.ZIP"), path)
            else:
                with open(path, "wb") as f:
                    f.write(data)
        for form in ("jsonl", "csv", "text"):
            with self.subTest(form):
                one = catalog(f"--format={form}", "--jobs=1", self.dir, self.dir, check_status=0).stdout
                eight = catalog(f"--format={form}", "--jobs=8", self.dir, self.dir, check_status=0).stdout
                self.assertEqual(one, eight)
        records = json_lines(catalog("--jobs=8", self.dir).stdout)
        archives = [(r["path"], r["entries"]) for r in records if r["type"] == "archive"]
        self.assertEqual([(os.path.basename(p), n) for p, n in archives], [("a.zip", 4), ("big.zip", 4000), ("c.zip", 4)])
        self.assertEqual([r["name"].encode() for r in records if r["path"].endswith("big.zip") and
                          r["type"] == "entry"], names)

    def test_base64_is_checked_against_the_standard_module(self):
        # A name of every byte value from 0x80 up: none of it is UTF-8 by
        # itself; the record carries the bytes.
        name = bytes(range(0x80, 0x100))[:200]
        path = os.path.join(os.fsencode(self.dir), b"all.zip")
        with open(path, "wb") as f:
            f.write(stored_zip([name]))
        entry = json_lines(catalog(path).stdout)[1]
        self.assertEqual(binascii.a2b_base64(entry["name_bytes"]), name)


class Input(unittest.TestCase):
    """Standard input as a PATH of '-', and the catalogue's option values."""

    def test_an_archive_from_a_pipe(self):
        demo = os.path.join(Setup.samples, "DEMO.ZIP")
        with open(demo, "rb") as f:
            data = f.read()
        from_file = json_lines(catalog(demo).stdout)
        result = run([Setup.catalog, "-", demo], input=data)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        records = json_lines(result.stdout)
        self.assertEqual(len(records), 2 * len(from_file))
        self.assertTrue(all(r["path"] == "-" for r in records[:len(from_file)]))
        # The same records but their archive ids, which count the files of
        # the run: "-" is its first, the path its second.
        def without_ids(record):
            return {k: v for k, v in record.items() if k not in ("id", "archive_id")}
        for piped, direct in zip(records, from_file):
            self.assertEqual(without_ids({**piped, "path": demo}), without_ids(direct))
        self.assertEqual([without_ids(r) for r in records[len(from_file):]], [without_ids(r) for r in from_file])
        ids = [r.get("id", r.get("archive_id")) for r in records]
        self.assertEqual(ids, [ids[0]] * len(from_file) + [ids[-1]] * len(from_file))
        self.assertNotEqual(ids[0], ids[-1])

    def test_more_than_the_limit_is_an_error(self):
        demo = os.path.join(Setup.samples, "DEMO.ZIP")
        size = os.path.getsize(demo)
        with open(demo, "rb") as f:
            data = f.read()
        cases = [(f"--max-member-size={size}", 0), (f"--max-member-size={size - 1}", 1), ("--max-member-size=1K", 1)]
        for option, status in cases:
            with self.subTest(option):
                result = run([Setup.catalog, option, "-"], input=data)
                self.assertEqual(result.returncode, status, result.stderr)
                records = json_lines(result.stdout)
                if status == 0:
                    self.assertEqual(records[0]["type"], "archive")
                else:
                    limit = size - 1 if option.endswith(str(size - 1)) else 1024
                    message = f"standard input holds more than {limit} bytes"
                    self.assertEqual(records, [{"type": "error", "path": "-", "error": message,
                                                "path_bytes": None, "inside": []}])
                    self.assertEqual(result.stderr.decode(), f"taloris-catalog: -: {message}\n")

    def test_option_values(self):
        good = ["--images", "--no-images", "--nested=none", "--nested=names", "--nested=all", "--max-depth=0",
                "--max-depth=64", "--max-member-size=0", "--max-member-size=300M", "--max-member-size=2G",
                "--deep-sfx", "--names=cp437"]
        bad = ["--nested=some", "--max-depth=65", "--max-depth=-1", "--max-depth=x", "--max-member-size=",
               "--max-member-size=12T", "--max-member-size=M", "--max-member-size=99999999999999999999",
               "--max-member-size=17179869184G", "--names="]
        demo = os.path.join(Setup.samples, "DEMO.ZIP")
        for option in good:
            with self.subTest(option):
                self.assertEqual(catalog(option, demo).returncode, 0)
        for option in bad:
            with self.subTest(option):
                result = catalog(option, demo)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertIn(b"Try 'taloris-catalog --help'", result.stderr)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--catalog", "--velquist", "--velquist-os2", "--data", "--samples", "--shared-corpus"):
        parser.add_argument(option, required=True)
    options, rest = parser.parse_known_args()
    Setup.catalog, Setup.velquist, Setup.velquist_os2 = options.catalog, options.velquist, options.velquist_os2
    Setup.data, Setup.samples = options.data, options.samples
    Setup.shared_corpus = os.path.normpath(os.environ.get("VELQUIST_SHARED_DIR") and
                                           os.path.join(os.environ["VELQUIST_SHARED_DIR"], "corpus") or
                                           options.shared_corpus)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
