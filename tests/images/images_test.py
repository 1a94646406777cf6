#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The image readers against the peers.

Shared: every disc and disk image of ../shared/images is walked, and the
regular files found (path and size) must equal what one of the peers
listed for it (7zz, bsdtar, mtools' mdir; isoinfo's paths where neither
lists the image), as recorded in expect/<name>.json. MBR disks are
compared partition by partition. Hex dumps (.xxd) and the gzipped disk are
decoded into a temporary folder first.

Made: images made here by Debian's tools from a staged tree (genisoimage,
xorriso, mkfs.fat, mtools, sfdisk): the files found must be the staged
tree, whose names and sizes this test chose.

CatalogueImages: taloris-catalog on the shared images: the archives inside
each are those the peers extracted from it.

  images_test.py --walk EXE --catalog EXE --shared DIR [unittest arguments]
"""
import argparse
import datetime
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
IN_CI = os.environ.get("CI") == "true"


class Setup:
    walk = shared = catalog = None


def walk(path):
    """Volumes (kind, files {path: size}, folders), problems, bytes read."""
    result = subprocess.run([Setup.walk, path], capture_output=True, env=ENV, timeout=60)
    assert result.returncode == 0, result.stderr
    volumes, problems, last = [], [], None
    for line in result.stdout.decode("utf-8", errors="strict").splitlines():
        record = json.loads(line)
        if "volume" in record:
            volumes.append({"kind": record["volume"], "files": {}, "dirs": set()})
        elif "problem" in record:
            problems.append((record["path"], record["problem"]))
        elif "path" in record:
            volume = volumes[-1]
            if record["dir"]:
                volume["dirs"].add(record["path"])
            else:
                assert record["path"] not in volume["files"], record
                volume["files"][record["path"]] = record["size"]
        else:
            last = record
    return volumes, problems, last


def peer_files(tool, listing):
    """The regular files a peer listed: links, devices and folders left out."""
    files = {}
    for entry in listing.get("entries", []):
        if entry.get("dir"):
            continue
        if tool == "7zz" and (entry.get("symbolic_link") or entry.get("mode", "-")[0] != "-"):
            continue
        if tool == "bsdtar" and entry.get("type", "file") != "file":
            continue
        files[entry["path"]] = entry.get("size", 0)
    return files


def listings(peers):
    """Each peer's regular files, for the peers that listed the image."""
    found = {}
    for tool in ("7zz", "bsdtar", "mdir"):
        listing = peers.get(tool)
        if listing and listing.get("rc") == 0 and "entries" in listing:
            found[tool] = peer_files(tool, listing)
    return found


def isoinfo_namespaces(peers):
    """isoinfo's path lists (plain ISO 9660 without versions, Joliet, Rock
    Ridge), folders among them, for images where it found a volume."""
    found = {}
    for space, listing in peers.get("isoinfo", {}).get("namespaces", {}).items():
        if listing.get("rc") != 0:
            continue
        paths = set()
        for name in listing.get("paths", []):
            parts = name.strip("/").split("/")
            if space == "iso9660":
                parts = [part.split(";")[0] for part in parts]
                parts = [part[:-1] if part.endswith(".") else part for part in parts]
            paths.add("/".join(parts))
        found["isoinfo " + space] = paths
    return found


def matches(files, dirs, peers):
    """True when the files equal a peer's regular files, or the files and
    folders equal one of isoinfo's path lists."""
    return (any(files == listed for listed in listings(peers).values())
            or any(set(files) | dirs == paths for paths in isoinfo_namespaces(peers).values()))


def describe(files, peers):
    return f"{sorted(files.items())[:4]} ... equals no peer's listing: " + "; ".join(
        f"{tool}: {sorted(listed.items())[:4]}" for tool, listed in listings(peers).items())


class SharedImages(unittest.TestCase):
    """Every image of ../shared/images against the peers' listings."""

    @classmethod
    def setUpClass(cls):
        cls.root = Setup.shared
        if not os.path.isdir(os.path.join(cls.root, "expect")):
            if IN_CI:
                raise AssertionError(f"{cls.root} is missing")
            raise unittest.SkipTest(f"{cls.root} is absent: the shared images are not checked")
        cls.scratch = tempfile.mkdtemp(prefix="images-test-")
        cls.expects = {}
        for name in sorted(os.listdir(os.path.join(cls.root, "expect"))):
            with open(os.path.join(cls.root, "expect", name), encoding="utf-8") as f:
                expect = json.load(f)
            if expect["kind"] in ("iso", "fat", "bin", "mbr"):
                cls.expects[name] = expect

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def image_path(self, expect):
        """The image as the peers saw it: hex dumps and gzip decoded."""
        path = os.path.join(self.root, expect["file"])
        target = os.path.join(self.scratch, os.path.basename(path))
        if path.endswith(".xxd"):
            with open(target, "wb") as out:
                subprocess.run(["xxd", "-r", path], stdout=out, check=True)
            return target
        if path.endswith(".gz"):
            with gzip.open(path, "rb") as source, open(target, "wb") as out:
                # Sparse: the disk is mostly zeros.
                while block := source.read(1 << 20):
                    if block.count(0) == len(block):
                        out.seek(len(block), os.SEEK_CUR)
                    else:
                        out.write(block)
                out.truncate()
            return target
        return path

    def test_each_image_lists_as_a_peer_does(self):
        for name, expect in self.expects.items():
            with self.subTest(image=expect["file"]):
                volumes, problems, _ = walk(self.image_path(expect))
                if name in SPECIAL:
                    SPECIAL[name](self, volumes, problems)
                    continue
                if expect["kind"] == "mbr":
                    self.assertEqual(len(volumes), len(expect["partitions"]), name)
                    for volume, partition in zip(volumes, expect["partitions"]):
                        self.assertTrue(matches(volume["files"], volume["dirs"], partition["listing"]),
                                        f"{name} at {partition['byte_offset']}: "
                                        + describe(volume["files"], partition["listing"]))
                    continue
                peers = expect["peers"]
                self.assertLessEqual(len(volumes), 1, name)
                files, dirs = (volumes[0]["files"], volumes[0]["dirs"]) if volumes else ({}, set())
                if not listings(peers) and not isoinfo_namespaces(peers):
                    # Every peer refuses it: a damaged image, reported, nothing listed.
                    self.assertEqual(files, {}, name)
                    continue
                self.assertTrue(matches(files, dirs, peers), f"{name}: " + describe(files, peers))

    def test_large_images_are_read_only_in_their_directories(self):
        for name, expect in self.expects.items():
            if expect["size"] < 4 << 20 or expect["file"].endswith(".gz"):
                continue
            with self.subTest(image=expect["file"]):
                _, _, last = walk(self.image_path(expect))
                self.assertLess(last["bytes_read"], expect["size"] // 20, name)


# The peers' kind names of inner archives, as the catalogue names the kinds.
KINDS = {"zip": "ZIP", "lzh": "LHA", "arj": "ARJ", "arc": "ARC", "zoo": "ZOO", "rar": "RAR", "sqz": "SQZ",
         "hyp": "HYP", "dwc": "DWC", "md": "MDCD"}


class CatalogueImages(unittest.TestCase):
    """taloris-catalog on the shared images: the archives found inside each
    image are those the peers extracted from it (inner_archives_flat), with
    the image's path and their place in `inside`."""

    def run_catalog(self, *args):
        result = subprocess.run([Setup.catalog, *args], capture_output=True, env=ENV, timeout=120)
        records = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
        return result.returncode, records, result.stderr.decode("utf-8", errors="replace")

    def setUp(self):
        if not os.path.isdir(os.path.join(Setup.shared, "expect")):
            if IN_CI:
                raise AssertionError(f"{Setup.shared} is missing")
            self.skipTest(f"{Setup.shared} is absent: the shared images are not catalogued")

    def test_archives_inside_images_are_those_the_peers_extracted(self):
        checked = 0
        for name in sorted(os.listdir(os.path.join(Setup.shared, "expect"))):
            with open(os.path.join(Setup.shared, "expect", name), encoding="utf-8") as f:
                expect = json.load(f)
            if expect["kind"] not in ("iso", "fat", "bin", "mbr") or not expect.get("inner_archives_flat"):
                continue
            with self.subTest(image=expect["file"]):
                path = os.path.join(Setup.shared, expect["file"])
                status, records, _ = self.run_catalog("--nested=none", path)
                # 1: some archives of the corpora inside are cut short.
                self.assertIn(status, (0, 1), name)
                self.assertEqual([r for r in records if r["type"] == "error"], [], name)
                # Self-extractors are archives here; the peers' list holds
                # the members named like archives only.
                found = {(tuple(step["name"] for step in r["inside"]), r["kind"]) for r in records
                         if r["type"] == "archive"
                         and not r["inside"][-1]["name"].upper().endswith((".EXE", ".COM"))}
                self.assertTrue(all(r["path"] == path for r in records), name)
                flat = expect["inner_archives_flat"]
                if not all("kind" in a for a in flat):
                    # Every file of the image, without the peers' kinds: the
                    # archives found are among them.
                    self.assertTrue(found, name)
                    self.assertLessEqual({chain for chain, _ in found}, {tuple(a["chain"]) for a in flat}, name)
                    checked += 1
                    continue
                kind_of = {tuple(a["chain"]): a.get("kind") for a in flat}
                # With --nested=none, only chains through images (an image
                # on the CD, as El Torito's floppy) and not through archives.
                # 7zz's "[BOOT]/..." item is the El Torito boot image, which
                # is no file of the tree (the same floppy is one here too).
                expected = {(tuple(a["chain"]), KINDS[a["kind"]]) for a in flat
                            if a.get("kind") in KINDS and not a["chain"][0].startswith("[BOOT]/")
                            and not any(kind_of.get(tuple(a["chain"][:n])) in KINDS
                                        for n in range(1, len(a["chain"])))}
                self.assertEqual(found, expected, name)
                checked += 1
        self.assertGreater(checked, 0)

    def test_a_damaged_image_is_reported_and_the_rest_catalogued(self):
        path = os.path.join(Setup.shared, "real/iso/la_read_format_iso_rockridge_ce_loop.iso")
        status, records, stderr = self.run_catalog("--all", path)
        self.assertEqual(status, 1)
        errors = [r for r in records if r["type"] == "error"]
        self.assertEqual(len(errors), 1)
        self.assertEqual(errors[0]["inside"][0]["kind"], "ISO9660")
        self.assertIn("continuation areas loop", errors[0]["error"])
        self.assertIn("continuation areas loop", stderr)
        # The three files and the rest of the tree still have their records.
        self.assertEqual(len([r for r in records if r["type"] == "file"]), 3)

    def test_the_text_format_shows_the_chain_on_the_filename_line(self):
        path = os.path.join(Setup.shared, "crafted/iso/c_iso_nested_zip_arj.iso")
        result = subprocess.run([Setup.catalog, "--format=text", "--nested=none", path], capture_output=True,
                                env=ENV, timeout=60)
        self.assertIn(f"Filename    : {path} > HASARJ.ZIP\n", result.stdout.decode("utf-8"))


def ce_loop(test, volumes, problems):
    """The continuation areas of one name point back at themselves: the
    names are those of the same tree without the loop (its sibling image,
    as bsdtar lists it), and the loop is reported."""
    with open(os.path.join(Setup.shared, "expect", "la_read_format_iso_rockridge_ce.iso.json"),
              encoding="utf-8") as f:
        sibling = json.load(f)
    test.assertEqual(volumes[0]["files"], peer_files("bsdtar", sibling["peers"]["bsdtar"]))
    test.assertEqual([reason for _, reason in problems], ["Rock Ridge continuation areas loop"])


def udf_only(test, volumes, problems):
    """A UDF volume without an ISO 9660 descriptor: not an image these
    readers know (7zz lists its UDF tree)."""
    test.assertEqual((volumes, problems), ([], []))


def damaged_record(test, volumes, problems):
    """A root directory record whose length runs past its block: bsdtar
    stops on it ("Invalid length of directory record"), 7zz refuses the
    image, isoinfo prints its garbage bytes as a name. Reported, nothing
    listed."""
    test.assertEqual([v["files"] for v in volumes], [{}])
    test.assertEqual(problems, [("", "damaged directory record")])


SPECIAL = {
    "cdio_malformed2.iso.json": damaged_record,
    "la_read_format_iso_rockridge_ce_loop.iso.json": ce_loop,
    "cdio_udf102.iso.json": udf_only,
}


def tool_missing(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing and IN_CI:
        raise AssertionError(f"missing tools: {missing}")
    return missing


# The staged tree of the made images: names a DOS disk and a CD hold,
# 8.3 names and long ones, folders four deep, and sizes around the block
# and cluster sizes.
TREE = {
    "README.TXT": 1234,
    "GAMES/DOOM.ZIP": 2048,
    "GAMES/Long File Name.arj": 5000,
    "GAMES/EMPTY.DAT": 0,
    "UTILS/A/B/C/DEEP.LZH": 4097,
    "UTILS/A/B/NOTE.TXT": 511,
    "Mixed Case Folder/another long name.txt": 70000,
}
ISO_LEVEL1 = {"README.TXT": 1234, "GAMES/DOOM.ZIP": 2048, "GAMES/EMPTY.DAT": 0, "UTILS/A/B/NOTE.TXT": 511}


def stage(root, tree):
    for path, size in tree.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(bytes((i * 7 + len(path)) % 251 for i in range(size)))
    return root


def shell(command, cwd):
    subprocess.run(command, shell=True, check=True, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class MadeImages(unittest.TestCase):
    """Images made here by Debian's tools: the staged tree comes back."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="images-made-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def walk_one(self, name):
        volumes, problems, last = walk(os.path.join(self.dir, name))
        self.assertEqual(problems, [])
        return volumes, last

    def test_iso_images_by_genisoimage_and_xorriso(self):
        if tool_missing("genisoimage", "xorriso"):
            self.skipTest("genisoimage or xorriso is not installed")
        stage(os.path.join(self.dir, "tree"), TREE)
        level1 = stage(os.path.join(self.dir, "tree1"), ISO_LEVEL1)
        # (maker command, expected files)
        cases = [
            ("genisoimage -quiet -o level1.iso tree1", ISO_LEVEL1),
            ("genisoimage -quiet -J -joliet-long -o joliet.iso tree", TREE),
            ("genisoimage -quiet -R -o rr.iso tree", TREE),
            ("genisoimage -quiet -J -R -o jrr.iso tree", TREE),
            ("xorriso -as mkisofs -quiet -R -J -o xorriso.iso tree", TREE),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                shell(command, self.dir)
                volumes, _ = self.walk_one(command.split(" -o ")[1].split()[0])
                self.assertEqual([v["kind"] for v in volumes], ["ISO9660"])
                self.assertEqual(volumes[0]["files"], expected)
        del level1

    def test_raw_sectors_hold_the_iso(self):
        if tool_missing("genisoimage"):
            self.skipTest("genisoimage is not installed")
        stage(os.path.join(self.dir, "tree"), TREE)
        shell("genisoimage -quiet -J -R -o cd.iso tree", self.dir)
        with open(os.path.join(self.dir, "cd.iso"), "rb") as f:
            iso = f.read()
        # Mode 1 and mode 2 form 1 sectors: sync, address, mode, (subheader), data.
        for mode, header in ((1, b""), (2, bytes(8))):
            with self.subTest(mode=mode):
                with open(os.path.join(self.dir, f"cd{mode}.bin"), "wb") as out:
                    for n in range(len(iso) // 2048):
                        out.write(b"\x00" + b"\xff" * 10 + b"\x00" + bytes(3) + bytes([mode]) + header)
                        out.write(iso[n * 2048:(n + 1) * 2048])
                        out.write(bytes(2352 - 16 - len(header) - 2048))
                volumes, _ = self.walk_one(f"cd{mode}.bin")
                self.assertEqual([v["kind"] for v in volumes], ["ISO9660"])
                self.assertEqual(volumes[0]["files"], TREE)

    def test_floppies_of_each_size_by_mkfs_fat_and_mtools(self):
        if tool_missing("mkfs.fat", "mcopy", "mdir"):
            self.skipTest("dosfstools or mtools is not installed")
        tree = stage(os.path.join(self.dir, "tree"), {k: v for k, v in TREE.items() if v < 60000})
        expected = {k: v for k, v in TREE.items() if v < 60000}
        for kilobytes in (360, 720, 1200, 1440, 2880):
            with self.subTest(kilobytes=kilobytes):
                name = f"f{kilobytes}.img"
                shell(f"mkfs.fat -C {name} {kilobytes} && mcopy -s -m -i {name} tree/* ::/", self.dir)
                volumes, _ = self.walk_one(name)
                self.assertEqual([v["kind"] for v in volumes], ["FAT12"])
                self.assertEqual(volumes[0]["files"], expected)
        del tree

    def test_fat32_and_a_partitioned_fat16_disk(self):
        if tool_missing("mkfs.fat", "mcopy", "sfdisk"):
            self.skipTest("dosfstools, mtools or fdisk is not installed")
        stage(os.path.join(self.dir, "tree"), TREE)
        shell("mkfs.fat -C -F 32 -s 1 fat32.img 34816 && mcopy -s -m -i fat32.img tree/* ::/", self.dir)
        volumes, _ = self.walk_one("fat32.img")
        self.assertEqual([v["kind"] for v in volumes], ["FAT32"])
        self.assertEqual(volumes[0]["files"], TREE)

        # A 16 MiB FAT16 partition at 1 MiB, a FAT32 one behind it at 17 MiB.
        shell("truncate -s 64M disk.img && printf 'label: dos\\nstart=2048, size=32768, type=6\\n"
              "start=34816, type=b\\n' | sfdisk -q disk.img"
              " && mkfs.fat -F 16 -s 2 --offset 2048 disk.img 16384"
              " && mkfs.fat -F 32 -s 1 --offset 34816 disk.img $(( (64*1024*1024/512 - 34816) / 2 ))"
              " && mcopy -s -m -i disk.img@@1M tree/GAMES ::/"
              " && mcopy -s -m -i disk.img@@17M tree/UTILS ::/", self.dir)
        volumes, _ = self.walk_one("disk.img")
        self.assertEqual([v["kind"] for v in volumes], ["FAT16", "FAT32"])
        self.assertEqual(volumes[0]["files"], {k: v for k, v in TREE.items() if k.startswith("GAMES/")})
        self.assertEqual(volumes[1]["files"], {k: v for k, v in TREE.items() if k.startswith("UTILS/")})

    def test_a_partition_chain_that_points_back_is_an_error(self):
        if tool_missing("mkfs.fat", "mcopy", "sfdisk"):
            self.skipTest("dosfstools, mtools or fdisk is not installed")
        stage(os.path.join(self.dir, "tree"), {"A.TXT": 10})
        # Partition 1 (FAT16), an extended one holding logical partitions 5
        # and 6; then the table of 6, whose link slot is empty, is made to
        # link to itself.
        shell("truncate -s 40M disk.img && printf 'label: dos\\nstart=2048, size=16384, type=6\\n"
              "start=18432, type=5\\nstart=20480, size=8192, type=6\\nstart=30720, size=8192, type=6\\n'"
              " | sfdisk -q disk.img"
              " && for at in 2048 20480 30720; do mkfs.fat -F 16 -s 1 --offset $at disk.img 4096 >/dev/null || exit 1;"
              " done && mcopy -i disk.img@@1M tree/A.TXT ::/", self.dir)
        path = os.path.join(self.dir, "disk.img")
        with open(path, "r+b") as f:
            f.seek(18432 * 512 + 446 + 16)  # the first table's link to the second
            link = f.read(16)
            second = 18432 + int.from_bytes(link[8:12], "little")
            self.assertEqual((link[4], second), (5, 28672))
            f.seek(second * 512 + 446 + 16)
            f.write(link)  # the same link: to this very table
        result = subprocess.run([Setup.catalog, "--all", path], capture_output=True, env=ENV, timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        records = [json.loads(line) for line in result.stdout.decode().splitlines()]
        self.assertEqual([(r["type"], r["inside"], r.get("error")) for r in records if r["type"] == "error"],
                         [("error", [], "extended partition chain points back")])
        self.assertIn("extended partition chain points back", result.stderr.decode())
        # The partitions before the link are still walked.
        self.assertEqual([r["inside"][0]["name"] for r in records if r["type"] == "file"], ["A.TXT"])


def isoinfo_facts(image):
    """The volume id, the size in bytes, and the extensions isoinfo -d finds."""
    text = subprocess.run(["isoinfo", "-d", "-i", image], capture_output=True, text=True, check=True,
                          env=ENV).stdout
    field = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
    return {"label": field["Volume id"], "size": int(field["Volume size is"]) * int(field["Logical block size is"]),
            "joliet": "Joliet with UCS level" in text, "rock_ridge": "Rock Ridge signatures" in text}


def catalogue(path, *options):
    result = subprocess.run([Setup.catalog, "--all", *options, path], capture_output=True, env=ENV, timeout=60)
    assert result.returncode == 0, result.stderr
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


class Volumes(unittest.TestCase):
    """Volume records of images made here: labels, dates, sizes and the
    kinds of tree as the makers were told and as isoinfo, file and minfo
    read them; the size and time of each file inside."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="images-volumes-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        stage(os.path.join(self.dir, "tree"), {"README.TXT": 1234, "GAMES/DOOM.ZIP": 2048})
        # Stamps a few years back, whole even seconds, as the images keep
        # them: an ISO 9660 record an instant, a FAT entry the wall-clock
        # time (in UTC here) in two-second steps.
        self.stamps = {}
        for name, stamp in (("README.TXT", 820497600), ("GAMES/DOOM.ZIP", 831124862)):
            os.utime(os.path.join(self.dir, "tree", name), (stamp, stamp))
            self.stamps[name] = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(stamp))

    def volume_and_files(self, image, *options):
        records = catalogue(os.path.join(self.dir, image), *options)
        return ([r for r in records if r["type"] == "volume"],
                {r["inside"][-1]["name"]: (r["size"], r["mtime"]) for r in records if r["type"] == "file"})

    def test_iso_images_by_genisoimage_and_xorriso(self):
        if tool_missing("genisoimage", "xorriso", "isoinfo"):
            self.skipTest("genisoimage, xorriso or isoinfo is not installed")
        files = {"README.TXT": (1234, self.stamps["README.TXT"] + "Z"),
                 "GAMES/DOOM.ZIP": (2048, self.stamps["GAMES/DOOM.ZIP"] + "Z")}
        # (maker, zone it runs in, expected joliet and rock ridge)
        cases = [
            ("genisoimage -quiet -V SHARECD1", "UTC", False, False),
            ("genisoimage -quiet -V SHARECD1 -J", "Asia/Kolkata", True, False),
            ("genisoimage -quiet -V 'MY DISC' -R", "America/New_York", False, True),
            ("genisoimage -quiet -V PRIME -J -R", "UTC", True, True),
            ("xorriso -as mkisofs -quiet -V OLDCD -R -J --modification-date=1996050112000000", "UTC", True, True),
        ]
        for number, (maker, zone, joliet, rock_ridge) in enumerate(cases):
            with self.subTest(maker=maker, zone=zone):
                image = f"cd{number}.iso"
                subprocess.run(f"{maker} -o {image} tree", shell=True, check=True, cwd=self.dir,
                               env=dict(ENV, TZ=zone), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                volumes, found = self.volume_and_files(image)
                peer = isoinfo_facts(os.path.join(self.dir, image))
                self.assertEqual((peer["joliet"], peer["rock_ridge"]), (joliet, rock_ridge))
                self.assertEqual(len(volumes), 1)
                volume = volumes[0]
                self.assertEqual({key: volume[key] for key in peer}, peer)
                self.assertEqual((volume["kind"], volume["raw_sectors"], volume["partition"], volume["inside"]),
                                 ("ISO9660", False, None, []))
                # The date is the moment the image was made, in UTC; the one
                # xorriso was told where it was told one.
                if "modification-date" in maker:
                    self.assertEqual(volume["created"], "1996-05-01T12:00:00Z")
                else:
                    made = datetime.datetime.strptime(volume["created"], "%Y-%m-%dT%H:%M:%SZ")
                    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
                    self.assertLess(abs((now - made).total_seconds()), 120, volume["created"])
                self.assertEqual(found, files)

    def test_raw_sectors_are_said(self):
        if tool_missing("genisoimage"):
            self.skipTest("genisoimage is not installed")
        shell("genisoimage -quiet -V RAWCD -o cd.iso tree", self.dir)
        with open(os.path.join(self.dir, "cd.iso"), "rb") as f:
            iso = f.read()
        with open(os.path.join(self.dir, "cd.bin"), "wb") as out:
            for n in range(len(iso) // 2048):
                out.write(b"\x00" + b"\xff" * 10 + b"\x00" + bytes(3) + b"\x01" + iso[n * 2048:(n + 1) * 2048]
                          + bytes(288))
        volumes, _ = self.volume_and_files("cd.bin")
        self.assertEqual([(v["label"], v["raw_sectors"], v["size"]) for v in volumes], [("RAWCD", True, len(iso))])

    def test_floppies_by_mkfs_fat_and_mtools(self):
        if tool_missing("mkfs.fat", "mcopy", "minfo", "file"):
            self.skipTest("dosfstools, mtools or file is not installed")
        for kilobytes, label in ((360, "GAMES"), (1440, "DISK 1"), (2880, "")):
            with self.subTest(kilobytes=kilobytes, label=label):
                name = f"f{kilobytes}.img"
                before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
                option = f"-n '{label}'" if label else ""
                shell(f"mkfs.fat {option} -C {name} {kilobytes} && mcopy -s -m -i {name} tree/* ::/", self.dir)
                after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
                volumes, found = self.volume_and_files(name)
                self.assertEqual(len(volumes), 1)
                volume = volumes[0]
                minfo = subprocess.run(["minfo", "-i", name], capture_output=True, text=True, cwd=self.dir,
                                       env=ENV).stdout
                said = re.search(r'disk label="([^"]*)"', minfo).group(1).rstrip()
                self.assertEqual(volume["label"], "" if said == "NO NAME" else said)
                self.assertIn(f'label: "{label:<11}"' if label else "FAT (12 bit)",
                              subprocess.run(["file", name], capture_output=True, text=True, cwd=self.dir).stdout)
                self.assertEqual((volume["kind"], volume["size"], volume["partition"]),
                                 ("FAT12", kilobytes * 1024, None))
                if label:
                    # The label entry's stamp, a DOS one (two-second steps).
                    made = datetime.datetime.strptime(volume["created"], "%Y-%m-%dT%H:%M:%S")
                    self.assertTrue(before - datetime.timedelta(seconds=2) <= made <= after, volume["created"])
                else:
                    self.assertIsNone(volume["created"])
                # mcopy -m keeps the times; DOS stamps are wall-clock times in
                # two-second steps (TZ=UTC here).
                self.assertEqual(found, {"README.TXT": (1234, self.stamps["README.TXT"]),
                                         "GAMES/DOOM.ZIP": (2048, self.stamps["GAMES/DOOM.ZIP"])})

    def test_partitions_of_an_mbr_disk(self):
        if tool_missing("mkfs.fat", "mcopy", "sfdisk"):
            self.skipTest("dosfstools, mtools or fdisk is not installed")
        # Partition 1 (FAT16, ONE), an extended partition 2 holding logical
        # partitions 5 (FAT16, FIVE) and 6 (FAT32, SIX).
        shell("truncate -s 96M disk.img && printf 'label: dos\\nstart=2048, size=32768, type=6\\n"
              "start=34816, type=5\\nstart=36864, size=32768, type=6\\nstart=71680, type=b\\n'"
              " | sfdisk -q disk.img"
              " && mkfs.fat -F 16 -n ONE --offset 2048 disk.img 16384"
              " && mkfs.fat -F 16 -n FIVE --offset 36864 disk.img 16384"
              " && mkfs.fat -F 32 -s 1 -n SIX --offset 71680 disk.img $(( (96*1024*1024/512 - 71680) / 2 ))"
              " && mcopy -m -i disk.img@@1M tree/README.TXT ::/"
              " && mcopy -m -i disk.img@@18M tree/README.TXT ::/", self.dir)
        listing = subprocess.run(["sfdisk", "--dump", "disk.img"], capture_output=True, text=True, cwd=self.dir,
                                 check=True).stdout
        numbers = [int(n) for n in re.findall(r"^disk\.img(\d+) :", listing, re.MULTILINE)]
        self.assertEqual(numbers, [1, 2, 5, 6])
        records = catalogue(os.path.join(self.dir, "disk.img"))
        volumes = [(r["kind"], r["label"], r["partition"]) for r in records if r["type"] == "volume"]
        self.assertEqual(volumes, [("FAT16", "ONE", 1), ("FAT16", "FIVE", 5), ("FAT32", "SIX", 6)])
        # The same path in two partitions: the steps say which.
        steps = [r["inside"] for r in records if r["type"] == "file"]
        self.assertEqual(steps, [[{"kind": "FAT16", "name": "README.TXT", "name_bytes": None, "partition": 1}],
                                 [{"kind": "FAT16", "name": "README.TXT", "name_bytes": None, "partition": 5}]])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--walk", required=True)
    parser.add_argument("--shared", required=True)
    parser.add_argument("--catalog", required=True)
    args, rest = parser.parse_known_args()
    Setup.walk, Setup.shared, Setup.catalog = args.walk, args.shared, args.catalog
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
