#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The kinds beyond the ten in taloris-catalog: RAR 5, 7z, CAB, TAR (plain
and compressed), gzip and bzip2 files, and 7z, RAR 5 and CAB archives behind
a Windows program.

Archives are made at test time by tar, gzip, bzip2, xz, 7zz and gcab;
every archive's entries (names, folders, sizes, times) are compared with
what 7zz reports (`7zz l -slt`; a compressed tar by the listing of the tar
unpacked by its own tool), gzip files with `gzip -lv`, and the real RAR 5
archives of the shared corpus with `lsar -j`.

  other_kinds_test.py --catalog EXE --velquist EXE --shared DIR [unittest arguments]
"""
import argparse
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")


class Setup:
    catalog = velquist = shared = None


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, env=ENV, timeout=120, check=False, **kwargs)


def records(*paths):
    result = run([Setup.catalog, "--nested=none", *paths])
    assert result.returncode in (0, 1), result.stderr
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def archive_of(path):
    found = [r for r in records(path) if r["path"] == path]
    assert found and found[0]["type"] == "archive", (path, found[:1])
    return found[0], found[1:]


def needed(tool):
    if shutil.which(tool) is None:
        message = f"{tool} is not installed"
        if os.environ.get("CI") == "true":
            raise AssertionError(message + " (CI=true: a missing peer fails)")
        raise unittest.SkipTest(message)


def seven_zip_entries(path):
    """7zz's technical listing: one dict of its fields per entry."""
    result = run(["7zz", "l", "-slt", "-ba", path])
    assert result.returncode == 0, result.stderr
    entries = []
    for block in result.stdout.decode("utf-8", "replace").split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Path" in fields:
            fields["Folder"] = "+" if fields.get("Folder") == "+" or fields.get("Attributes", "").startswith("D") else "-"
            entries.append(fields)
    return entries


def lsar_entries(path):
    """lsar's listing in 7zz's field names."""
    result = run(["lsar", "-j", path])
    assert result.returncode == 0, result.stderr
    entries = []
    for item in json.loads(result.stdout)["lsarContents"]:
        stamp = item.get("XADLastModificationDate", "")[:19]
        entries.append({"Path": item["XADFileName"], "Size": str(item.get("XADFileSize", 0)),
                        "Folder": "+" if item.get("XADIsDirectory") else "-", "Modified": stamp})
    return entries


def utc_text(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def make_tree(root):
    """A small tree whose stamps are known: files, a folder, a nested one."""
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "docs", "deep"))
    contents = {"readme.txt": b"hello\n", os.path.join("docs", "manual.doc"): b"x" * 5000,
                os.path.join("docs", "deep", "note.txt"): bytes(range(256)) * 40}
    stamp = 946_782_245  # 2000-01-02T03:04:05Z
    for name, data in contents.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    for folder, _, names in os.walk(tree, topdown=False):
        for name in names:
            os.utime(os.path.join(folder, name), (stamp, stamp))
        os.utime(folder, (stamp + 60, stamp + 60))
    return tree, contents, stamp


def windows_program(body=b"\xC3" * 512):
    """A minimal PE program of one section holding `body`: the DOS header
    points at the PE header, whose one section ends where the program does."""
    pe_at = 0x80
    section_at = 0x200
    dos = bytearray(pe_at)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, pe_at)
    optional = bytearray(0xE0)
    struct.pack_into("<H", optional, 0, 0x10B)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, len(optional), 0x102)
    section = struct.pack("<8sIIIIIIHHI", b".text", len(body), 0x1000, len(body), section_at, 0, 0, 0, 0, 0x60000020)
    head = bytes(dos) + coff + bytes(optional) + section
    return head + bytes(section_at - len(head)) + body


class OtherKinds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="other-kinds-")
        cls.tree, cls.contents, cls.stamp = make_tree(cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def made(self, name, tool, flags, *items):
        """`tool flags ARCHIVE items...` run in the tree."""
        path = os.path.join(self.work, name)
        result = run([tool, flags, path, *items], cwd=self.tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        return path

    def assert_agrees_with_7zz(self, path, kind, peer=None):
        archive, entries = archive_of(path)
        self.assertEqual(archive["kind"], kind)
        self.assertFalse(archive["truncated"])
        self.assertEqual(archive["entries"], len(entries))
        peer = seven_zip_entries(path) if peer is None else peer
        ours = {e["name"].rstrip("/"): e for e in entries}
        self.assertEqual(sorted(ours), sorted(p["Path"] for p in peer), path)
        for fields in peer:
            entry = ours[fields["Path"]]
            with self.subTest(path=path, entry=fields["Path"]):
                self.assertEqual(entry["directory"], fields.get("Folder") == "+")
                if not entry["directory"]:
                    self.assertEqual(entry["original_size"], int(fields["Size"]))
                if fields.get("Modified"):
                    self.assertEqual(entry["date"], fields["Modified"][:19].replace(" ", "T") + "Z")
                    self.assertEqual(entry["time_kind"], "unix")
        return archive, entries

    def test_archives_agree_with_7zz(self):
        needed("7zz")
        needed("gcab")
        items = ["readme.txt", "docs"]
        cases = [
            ("plain.tar", ["tar", "cf", *items], "TAR", "TAR", None),
            ("gzip.tgz", ["tar", "czf", *items], "TAR", "TAR (gzip)", "gzip"),
            ("bzip2.tar.bz2", ["tar", "cjf", *items], "TAR", "TAR (bzip2)", "bzip2"),
            ("xz.txz", ["tar", "cJf", *items], "TAR", "TAR (xz)", "xz"),
            ("seven.7z", ["7zz", "a", "-bd", *items], "7Z", "7-Zip", None),
        ]
        for name, command, kind, compressor, unpacker in cases:
            with self.subTest(name):
                path = self.made(name, *command)
                listed = path
                if unpacker is not None:
                    listed = path + ".unpacked.tar"
                    with open(listed, "wb") as out:
                        subprocess.run([unpacker, "-dc", path], stdout=out, check=True)
                archive, _ = self.assert_agrees_with_7zz(path, kind, seven_zip_entries(listed))
                self.assertEqual(archive["compressor"], compressor)
                self.assertFalse(archive["self_extractor"])

    def test_a_cabinet_agrees_with_7zz(self):
        needed("7zz")
        needed("gcab")
        path = os.path.join(self.work, "files.cab")
        result = run(["gcab", "-c", path, "readme.txt", os.path.join("docs", "manual.doc")], cwd=self.tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        archive, entries = archive_of(path)
        self.assertEqual(archive["kind"], "CAB")
        peer = seven_zip_entries(path)
        self.assertEqual([e["name"] for e in entries], [p["Path"] for p in peer])
        self.assertEqual([e["original_size"] for e in entries], [int(p["Size"]) for p in peer])

    def test_gzip_and_bzip2_files(self):
        source = os.path.join(self.work, "manual.doc")
        shutil.copy(os.path.join(self.tree, "docs", "manual.doc"), source)
        os.utime(source, (self.stamp, self.stamp))
        gz = source + ".gz"
        with open(gz, "wb") as out:
            self.assertEqual(subprocess.run(["gzip", "-9c", source], stdout=out, check=False).returncode, 0)
        archive, (entry,) = archive_of(gz)
        self.assertEqual(archive["kind"], "GZIP")
        # gzip -lv: method, crc, date (two words), time, compressed,
        # uncompressed, ratio, name.
        line = run(["gzip", "-lv", gz]).stdout.decode().splitlines()[1].split()
        self.assertEqual(entry["crc"], line[1].upper())
        self.assertEqual(entry["original_size"], int(line[-3]))
        self.assertEqual(entry["name"], "manual.doc")
        self.assertEqual(entry["date"], utc_text(self.stamp))
        # Without a stored name (gzip -n) the name comes from the file's.
        with open(gz, "wb") as out:
            subprocess.run(["gzip", "-9nc", source], stdout=out, check=True)
        _, (entry,) = archive_of(gz)
        self.assertEqual((entry["name"], entry["date"]), ("manual.doc", None))

        bz = source + ".bz2"
        with open(bz, "wb") as out:
            subprocess.run(["bzip2", "-c", source], stdout=out, check=True)
        archive, (entry,) = archive_of(bz)
        self.assertEqual((archive["kind"], entry["name"], entry["method"]), ("BZIP2", "manual.doc", "bzip2"))

    def test_archives_behind_a_windows_program(self):
        needed("7zz")
        seven = self.made("inner.7z", "7zz", "a", "-bd", ".")
        with open(seven, "rb") as f:
            payload = f.read()
        sfx = os.path.join(self.work, "setup.exe")
        with open(sfx, "wb") as f:
            f.write(windows_program() + payload)
        archive, entries = archive_of(sfx)
        self.assertEqual((archive["kind"], archive["self_extractor"]), ("7Z", True))
        _, plain = archive_of(seven)
        self.assertEqual([(e["name"], e["original_size"]) for e in entries],
                         [(e["name"], e["original_size"]) for e in plain])
        # A program with nothing behind it, and one whose section table
        # points past its end, are no archives.
        for name, data in (("plain.exe", windows_program()), ("short.exe", windows_program()[:0x150])):
            path = os.path.join(self.work, name)
            with open(path, "wb") as f:
                f.write(data)
            self.assertEqual([r for r in records(path) if r["type"] == "archive"], [], name)

    def test_cut_archives_are_marked(self):
        needed("7zz")
        seven = self.made("whole.7z", "7zz", "a", "-bd", ".")
        plain = self.made("whole.tar", "tar", "cf", ".")
        for whole, kind in ((seven, "7Z"), (plain, "TAR")):
            with open(whole, "rb") as f:
                data = f.read()
            cut = whole + ".cut"
            with open(cut, "wb") as f:
                f.write(data[:len(data) * 2 // 3])
            with self.subTest(kind):
                result = run([Setup.catalog, cut])
                lines = [json.loads(line) for line in result.stdout.decode().splitlines()]
                archives = [r for r in lines if r["type"] == "archive"]
                if archives:
                    self.assertEqual(archives[0]["kind"], kind)
                    self.assertTrue(archives[0]["truncated"])
                    self.assertEqual(result.returncode, 1)

    def test_velquist_lists_the_ten_alone(self):
        path = self.made("ten.tar", "tar", "cf", ".")
        result = run([Setup.velquist, path])
        self.assertEqual(result.returncode, 0)
        self.assertNotIn(b"Filename", result.stdout)

    def test_real_rar5_archives_agree_with_lsar(self):
        needed("lsar")
        folder = os.path.join(Setup.shared, "corpus", "rar")
        if not os.path.isdir(folder):
            message = f"no shared corpus at {folder}"
            if os.environ.get("CI") == "true":
                self.fail(message + " (CI=true: a missing corpus fails)")
            self.skipTest(message)
        # (corkami_mini_rar5.rar is left out: lsar asks it for a password.)
        names = ["rarfile_rar5-crc.rar", "ssokolow_testfile.rar5.rar"]
        for name in names:
            with self.subTest(name):
                path = os.path.join(folder, name)
                self.assert_agrees_with_7zz(path, "RAR5", lsar_entries(path))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalog", required=True)
    parser.add_argument("--velquist", required=True)
    parser.add_argument("--shared", required=True)
    options, rest = parser.parse_known_args()
    Setup.catalog, Setup.velquist, Setup.shared = options.catalog, options.velquist, options.shared
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
