# SPDX-License-Identifier: BSD-2-Clause
"""taloris.open and taloris.open_bytes: archives, entries, and the reasons
a file does not open, each from a real file system case."""

import datetime
import errno
import gc
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile

import pytest

import taloris
from conftest import SAMPLES, SHARED_CORPUS, TEST_DATA


def _entries(archive):
    return list(archive)


def _facts(archive):
    return {name: getattr(archive, name) for name in (
        "kind", "path", "compressor", "min_version", "self_extractor", "encrypted", "solid",
        "locked", "security_envelope", "note", "platform", "entries", "truncated")}


# Archives and entries.

def test_demo_zip_has_the_entries_it_was_made_with():
    # samples/DEMO.ZIP was made by Info-ZIP's zip 3.0 from files with fixed
    # sizes and time stamps (tests/data/spine/MANIFEST.md).
    with taloris.open(SAMPLES / "DEMO.ZIP") as archive:
        assert archive.kind == "ZIP"
        # What velquist's information block says: "PK(un)zip 1.0 (MinVersion: 10)".
        assert archive.compressor == "PK(un)zip 1.0" and archive.min_version == 10
        assert not archive.truncated and not archive.encrypted and not archive.self_extractor
        assert archive.entries == 4 == len(archive)
        entries = list(archive)
    assert [e.name for e in entries] == ["README.TXT", "DOCS/", "DOCS/MANUAL.DOC", "GAME.EXE"]
    assert [e.original_size for e in entries] == [30, 0, 5157, 3000]
    assert entries[2].compressed_size == 621
    assert [e.crc for e in entries] == [0x1C445307, 0, 0xDFE305EC, 0xDB3B9ABA]
    assert all(e.crc_bits == 32 for e in entries)
    assert entries[0].date == datetime.datetime(1994, 6, 12, 14, 30, 8)
    assert entries[2].date == datetime.datetime(1993, 11, 2, 9, 15, 42)
    assert entries[3].date_time == (1995, 1, 20, 23, 59, 58)
    assert entries[0].name_bytes == b"README.TXT"
    assert all(e.time_kind == "dos" and not e.deleted for e in entries)


def _zipfile_readable(path):
    try:
        with zipfile.ZipFile(path) as z:
            return z.infolist()
    except (zipfile.BadZipFile, NotImplementedError, OSError, ValueError):
        return None


def test_zip_entries_agree_with_pythons_zipfile():
    # zipfile reads the central directory on its own: names, sizes, CRCs
    # and DOS stamps must agree wherever it reads the archive.
    checked = 0
    zips = sorted((TEST_DATA / "zip").iterdir()) + [SAMPLES / "DEMO.ZIP"]
    if (SHARED_CORPUS / "zip").is_dir():
        zips += sorted((SHARED_CORPUS / "zip").iterdir())
    for path in zips:
        infos = _zipfile_readable(path)
        if not infos:
            continue
        try:
            archive = taloris.open(path)
        except taloris.NotAnArchive:
            continue  # padding in front of the first header: no reader's mark
        with archive:
            entries = list(archive)
        assert len(entries) == len(infos), path
        for entry, info in zip(entries, infos):
            if info.orig_filename.isascii():
                assert entry.name == info.orig_filename, path
            assert entry.original_size == info.file_size, (path, info.filename)
            assert entry.compressed_size == info.compress_size, (path, info.filename)
            assert entry.crc == info.CRC, (path, info.filename)
            year, month, day, hour, minute, second = info.date_time
            if 1 <= month <= 12 and 1 <= day <= 31 and hour < 24 and minute < 60 and second < 60:
                assert entry.date_time == info.date_time, (path, info.filename)
            else:
                assert entry.date_time is None and entry.date is None, (path, info.filename)
        checked += 1
    assert checked >= 5


def test_generated_zip_with_utf8_and_cp437_names(tmp_path):
    path = tmp_path / "names.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("Jeux_été.txt", (2001, 2, 3, 4, 5, 6)), b"abc")
        z.writestr(zipfile.ZipInfo("plain.txt", (1999, 12, 31, 23, 59, 58)), b"x" * 100)
    with taloris.open(path) as archive:
        first, second = list(archive)
    # zipfile flags the non-ASCII name as UTF-8 (bit 11).
    assert first.name == "Jeux_été.txt" and first.name_is_utf8
    assert first.name_bytes == "Jeux_été.txt".encode("utf-8")
    assert first.crc == 0x352441C2 and first.original_size == 3
    assert second.name == "plain.txt" and not second.name_is_utf8
    assert second.date == datetime.datetime(1999, 12, 31, 23, 59, 58)


def test_each_iteration_walks_again_and_an_older_walk_is_stale():
    with taloris.open(SAMPLES / "DEMO.ZIP") as archive:
        first = iter(archive)
        next(first)
        second = iter(archive)
        assert [e.name for e in second] == ["README.TXT", "DOCS/", "DOCS/MANUAL.DOC", "GAME.EXE"]
        with pytest.raises(RuntimeError):
            next(first)
        assert len(list(archive)) == 4


def test_a_closed_archive_keeps_its_facts_and_refuses_a_walk():
    with taloris.open(SAMPLES / "DEMO.ARJ") as archive:
        walk = iter(archive)
    assert archive.closed and archive.kind == "ARJ"
    with pytest.raises(ValueError):
        next(walk)
    with pytest.raises(ValueError):
        list(archive)


def test_profiles_differ_in_the_name_column_only():
    with taloris.open(TEST_DATA / "spine" / "LONG.ZIP", profile="dos") as dos, \
            taloris.open(TEST_DATA / "spine" / "LONG.ZIP", profile="os2") as os2:
        dos_entries, os2_entries = list(dos), list(os2)
    assert [e.name for e in dos_entries] == [e.name for e in os2_entries]
    assert "LONGFILENAME.HTML" in os2_entries[0].listing_line
    assert "LONGFILENAME.HTML" not in dos_entries[0].listing_line
    with pytest.raises(ValueError):
        taloris.open(SAMPLES / "DEMO.ZIP", profile="amiga")


# open_bytes.

def test_open_bytes_equals_open_on_the_corpus(corpus):
    archives = 0
    for path in corpus:
        data = path.read_bytes()
        try:
            from_file = taloris.open(path)
        except taloris.NotAnArchive:
            with pytest.raises(taloris.NotAnArchive):
                taloris.open_bytes(data, name=str(path))
            continue
        with from_file, taloris.open_bytes(bytearray(data), name=str(path)) as from_memory:
            assert _facts(from_memory) == _facts(from_file), path
            assert _entries(from_memory) == _entries(from_file), path
        archives += 1
    assert archives > 100


def test_open_bytes_copies_the_data():
    data = bytearray((SAMPLES / "DEMO.ZIP").read_bytes())
    archive = taloris.open_bytes(memoryview(data), name="DEMO.ZIP")
    data[:] = bytes(len(data))
    assert [e.original_size for e in archive] == [30, 0, 5157, 3000]
    assert archive.path == "DEMO.ZIP"


def test_open_bytes_of_no_archive():
    with pytest.raises(taloris.NotAnArchive) as caught:
        taloris.open_bytes(b"just some text\n", name="notes.txt")
    assert "notes.txt" in str(caught.value)
    with pytest.raises(taloris.NotAnArchive):
        taloris.open_bytes(b"")


def test_a_backslash_is_an_ordinary_byte_of_a_path(tmp_path, monkeypatch):
    # A file named `a\b.arj` (an ARJ) beside a folder `a` holding `b.arj`
    # (a ZIP): each opens by its own name, relative or whole.
    shutil.copyfile(SAMPLES / "DEMO.ARJ", tmp_path / "a\\b.arj")
    (tmp_path / "a").mkdir()
    with zipfile.ZipFile(tmp_path / "a" / "b.arj", "w") as made:
        made.writestr("INNER.TXT", b"inside the folder\n")
    monkeypatch.chdir(tmp_path)
    for path, kind in (("a\\b.arj", "ARJ"), (b"a\\b.arj", "ARJ"), (tmp_path / "a\\b.arj", "ARJ"),
                       ("a/b.arj", "ZIP"), (tmp_path / "a" / "b.arj", "ZIP")):
        with taloris.open(path) as archive:
            assert archive.kind == kind, path
            if kind == "ZIP":
                assert [e.name for e in archive] == ["INNER.TXT"]


def test_names_in_another_code_page(tmp_path):
    # zipfile writes a non-ASCII name as flagged UTF-8: the name goes in as
    # ASCII of the same length and its bytes are then replaced by the
    # CP866 bytes of "Привет.TXT", unflagged, as a DOS archiver in Russia
    # stored them.
    stored = "Привет.TXT".encode("cp866")
    placeholder = b"X" * (len(stored) - 4) + b".TXT"
    with zipfile.ZipFile(tmp_path / "RU.ZIP", "w") as made:
        made.writestr(placeholder.decode("ascii"), b"text\n")
    data = (tmp_path / "RU.ZIP").read_bytes().replace(placeholder, stored)
    (tmp_path / "RU.ZIP").write_bytes(data)
    by_iconv = subprocess.run(["iconv", "-f", "CP866", "-t", "UTF-8"], input=stored,
                              capture_output=True, check=True).stdout.decode("utf-8")
    assert by_iconv == "Привет.TXT"
    for archive in (taloris.open(tmp_path / "RU.ZIP", names="CP866"),
                    taloris.open_bytes(data, names="cp866"),
                    taloris.Lister(names="CP866").open(tmp_path / "RU.ZIP")):
        with archive:
            [entry] = list(archive)
        assert entry.name == by_iconv and entry.name_bytes == stored
    with taloris.open(tmp_path / "RU.ZIP") as archive:  # code page 437 by default
        assert [e.name for e in archive] == [stored.decode("cp437")]
    records = [r for r in taloris.catalog(tmp_path, names="CP866") if r["type"] == "entry"]
    assert [r["name"] for r in records] == [by_iconv]
    for call in (lambda: taloris.open(tmp_path / "RU.ZIP", names="NO-SUCH-CODE-PAGE"),
                 lambda: taloris.catalog(tmp_path, names="NO-SUCH-CODE-PAGE")):
        with pytest.raises(ValueError):
            call()


# The reasons, each from a real case, each with the path in its message.

def test_a_missing_file(tmp_path):
    path = tmp_path / "absent.zip"
    with pytest.raises(FileNotFoundError) as caught:
        taloris.open(path)
    assert caught.value.errno == errno.ENOENT
    assert caught.value.filename == str(path) and str(path) in str(caught.value)


def test_a_folder(tmp_path):
    with pytest.raises(IsADirectoryError) as caught:
        taloris.open(tmp_path)
    assert caught.value.errno == errno.EISDIR and str(tmp_path) in str(caught.value)


def test_a_fifo_is_never_opened(tmp_path):
    fifo = tmp_path / "pipe.zip"
    os.mkfifo(fifo)
    # Opening a FIFO for reading would block until a writer comes; the
    # thread's deadline catches that.
    outcome = {}

    def attempt():
        try:
            taloris.open(fifo)
        except Exception as error:  # noqa: BLE001 - the test looks at its type
            outcome["error"] = error

    worker = threading.Thread(target=attempt, daemon=True)
    worker.start()
    worker.join(timeout=30)
    assert not worker.is_alive(), "opening a FIFO blocked"
    error = outcome["error"]
    assert isinstance(error, taloris.NotAFileError) and isinstance(error, OSError)
    assert str(fifo) in str(error)


def test_a_loop_of_symbolic_links_is_an_os_error(tmp_path):
    loop = tmp_path / "loop.zip"
    os.symlink(loop.name, loop)
    with pytest.raises(OSError) as caught:
        taloris.open(loop)
    assert type(caught.value) is OSError
    assert caught.value.errno == errno.ELOOP and str(loop) in str(caught.value)


def test_no_archive_is_a_value_error(tmp_path):
    text = tmp_path / "readme.txt"
    text.write_text("no archive here\n")
    empty = tmp_path / "empty.zip"
    empty.write_bytes(b"")
    for path in (text, empty):
        with pytest.raises(taloris.NotAnArchive) as caught:
            taloris.open(path)
        assert isinstance(caught.value, ValueError)
        assert caught.value.path == str(path) and str(path) in str(caught.value)


_AS_NOBODY = r"""
import sys, taloris
try:
    taloris.open(sys.argv[1])
except PermissionError as error:
    print("PermissionError", error.errno, sys.argv[1] in str(error))
else:
    print("opened")
with taloris.open(sys.argv[2]) as archive:
    print(archive.kind, len(list(archive)))
"""


def test_an_unreadable_file_as_an_unprivileged_user(tmp_path):
    if os.geteuid() != 0:
        # Not root: a file without read permission is unreadable here too.
        closed = tmp_path / "closed.zip"
        shutil.copyfile(SAMPLES / "DEMO.ZIP", closed)
        os.chmod(closed, 0)
        with pytest.raises(PermissionError) as caught:
            taloris.open(closed)
        assert caught.value.errno == errno.EACCES and str(closed) in str(caught.value)
        return
    # Root reads every file: the case runs as the user nobody.
    assert shutil.which("setpriv"), "setpriv (util-linux) is needed"
    import taloris as package
    # The package and the archives, copied where the user nobody may read.
    place = pathlib.Path(tempfile.mkdtemp(prefix="taloris-nobody-"))
    try:
        os.chmod(place, 0o755)
        shutil.copytree(pathlib.Path(package.__file__).parent, place / "taloris",
                        ignore=shutil.ignore_patterns("__pycache__"))
        for root, folders, files in os.walk(place):
            for name in folders:
                os.chmod(os.path.join(root, name), 0o755)
            for name in files:
                os.chmod(os.path.join(root, name), 0o644)
        closed = place / "closed.zip"
        shutil.copyfile(SAMPLES / "DEMO.ZIP", closed)
        os.chmod(closed, 0)
        readable = place / "open.zip"
        shutil.copyfile(SAMPLES / "DEMO.ZIP", readable)
        os.chmod(readable, 0o444)
        done = subprocess.run(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             sys.executable, "-c", _AS_NOBODY, str(closed), str(readable)],
            capture_output=True, text=True, timeout=120,
            env={"PYTHONPATH": str(place), "TZ": "UTC", "PYTHONDONTWRITEBYTECODE": "1",
                 "PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        assert done.returncode == 0, done.stderr
        assert done.stdout.split("\n")[:2] == [f"PermissionError {errno.EACCES} True", "ZIP 4"]
    finally:
        shutil.rmtree(place)


# Resources.

def _descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_no_descriptor_is_left_open_after_many_opens(tmp_path):
    text = tmp_path / "plain.txt"
    text.write_text("not an archive\n")
    paths = [SAMPLES / name for name in sorted(os.listdir(SAMPLES)) if name.startswith("DEMO.")]
    gc.collect()
    before = _descriptors()
    for round in range(200):
        for path in paths:
            archive = taloris.open(path)
            if round % 3 == 0:
                list(archive)                 # walked to the end
            elif round % 3 == 1:
                next(iter(archive), None)     # walked part way, never closed
            else:
                archive.close()
            del archive
        with pytest.raises(taloris.NotAnArchive):
            taloris.open(text)
        with pytest.raises(FileNotFoundError):
            taloris.open(tmp_path / "absent")
    gc.collect()
    assert _descriptors() == before


def test_threads_open_and_walk_at_once(corpus):
    expected = {}
    for path in corpus:
        try:
            with taloris.open(path) as archive:
                expected[path] = list(archive)
        except taloris.NotAnArchive:
            pass
    archives = sorted(expected)
    failures = []

    def work(offset):
        lister = taloris.Lister()
        for i in range(len(archives)):
            path = archives[(i + offset) % len(archives)]
            with lister.open(path) as archive:
                if list(archive) != expected[path]:
                    failures.append(path)

    threads = [threading.Thread(target=work, args=(k * 7,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_a_file_cut_under_the_walk_raises_os_error(tmp_path):
    # 3,000 stored members: larger than the read-ahead block, which keeps
    # what it read before the cut.
    path = tmp_path / "cut.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(3000):
            z.writestr(f"f{i}.txt", "x" * (i % 50))
    with taloris.open(path) as archive:
        assert archive.entries == 3000
        os.truncate(path, path.stat().st_size // 3)
        walked = []
        with pytest.raises(OSError) as raised:
            for entry in archive:
                walked.append(entry.name)
    assert raised.value.errno == errno.EIO
    assert raised.value.strerror == "the file changed while it was read"
    assert 0 < len(walked) < 3000


def test_the_metadata_a_zip_keeps(tmp_path):
    # Made here by Python's zipfile: every value below is one it was given.
    path = tmp_path / "meta.zip"
    made_at = 771_402_608  # 1994-06-12T06:30:08Z
    with zipfile.ZipFile(path, "w") as z:
        z.comment = b"Call the Cave BBS\r\nat 2400 baud \x82"
        unix = zipfile.ZipInfo("A.TXT", (1994, 6, 12, 14, 30, 8))
        unix.create_system = 3
        unix.external_attr = (0o100644 << 16) | 0x01
        unix.comment = b"first file"
        unix.extra = struct.pack("<HHBI", 0x5455, 5, 1, made_at)
        z.writestr(unix, b"hello")
        dos = zipfile.ZipInfo("B.TXT", (1994, 6, 12, 14, 30, 8))
        dos.create_system = 0
        dos.external_attr = 0x21
        z.writestr(dos, b"world")
        # A name that is not ASCII: zipfile sets flag bit 11, which marks
        # the comment as UTF-8 too.
        utf8 = zipfile.ZipInfo("café.txt", (1994, 6, 12, 14, 30, 8))
        utf8.comment = "été\r\nhiver".encode()
        z.writestr(utf8, b"!")
    with taloris.open(path) as archive:
        assert archive.comment == "Call the Cave BBS\nat 2400 baud é"
        assert archive.comment_bytes == b"Call the Cave BBS\r\nat 2400 baud \x82"
        assert archive.host_os is None
        first, second, third = list(archive)
    assert (first.comment, first.comment_bytes, first.host_os) == ("first file", b"first file", "Unix")
    assert (first.attributes, first.unix_mode, first.encrypted) == (0x01, 0o100644, False)
    assert first.utc_time == datetime.datetime(1994, 6, 12, 6, 30, 8, tzinfo=datetime.timezone.utc)
    assert first.date == datetime.datetime(1994, 6, 12, 14, 30, 8)  # the local stamp, as stored
    assert (second.comment, second.comment_bytes, second.host_os) == (None, None, "MS-DOS")
    assert (second.attributes, second.unix_mode, second.utc_time) == (0x21, None, None)
    assert (third.name, third.comment, third.comment_bytes) == ("café.txt", "été\nhiver", "été\r\nhiver".encode())
    # The catalogue's records hold the same, as the JSON lines do.
    records = [r for r in taloris.catalog([str(path)]) if r["type"] != "file"]
    assert records[0]["comment"] == archive.comment and records[0]["comment_bytes"] == archive.comment_bytes
    assert records[1]["utc_time"] == "1994-06-12T06:30:08Z" and records[1]["unix_mode"] == 0o100644
    assert records[1]["comment_bytes"] is None  # the text is the bytes
    assert records[2]["attributes"] == 0x21 and records[2]["host_os"] == "MS-DOS"


def test_the_volumes_of_an_arj_set_know_their_set_and_split_entries(tmp_path):
    if shutil.which("arj") is None:
        if os.environ.get("CI") == "true":
            pytest.fail("arj is not installed (CI=true: a missing peer tool fails)")
        pytest.skip("arj is not installed")
    # Random bytes do not shrink: 150000 of them fill three 50K volumes
    # and begin a fourth, behind a small file that stays whole.
    (tmp_path / "small.txt").write_bytes(b"hi\n")
    (tmp_path / "big.bin").write_bytes(os.urandom(150000))
    subprocess.run(["arj", "a", "-v50K", "-y", "set", "small.txt", "big.bin"], cwd=tmp_path,
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)
    names = ["set.arj", "set.a01", "set.a02", "set.a03"]
    assert sorted(os.listdir(tmp_path)) == sorted(names + ["small.txt", "big.bin"])
    first = str(tmp_path / "set.arj")
    seen = []
    for index, name in enumerate(names):
        with taloris.open(tmp_path / name) as archive:
            assert (archive.volume_set, archive.volume_index) == (first, index)
            seen += [(entry.name, entry.continues, entry.continued) for entry in archive]
    assert seen == [("small.txt", False, False), ("big.bin", True, False), ("big.bin", True, True),
                    ("big.bin", True, True), ("big.bin", False, True)]
    with taloris.open(SAMPLES / "DEMO.ARJ") as plain:
        assert (plain.volume_set, plain.volume_index) == (None, None)
        assert not any(entry.continues or entry.continued for entry in plain)
