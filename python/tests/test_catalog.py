# SPDX-License-Identifier: BSD-2-Clause
"""taloris.catalog and the Entry objects against taloris-catalog's JSON
lines for the same paths."""

import os

import pytest

import taloris
from conftest import (SAMPLES, TEST_DATA, assert_records_match, parse_lines, run_catalog, run_module,
                      shared_corpus)


def test_catalog_equals_the_programs_json_lines_on_the_corpus():
    paths = [TEST_DATA, SAMPLES, shared_corpus()]
    output, _, status = run_catalog(*paths)
    expected = parse_lines(output)
    records = list(taloris.catalog(paths))
    # Field for field and in order: the keys in the order of the line.
    assert_records_match(records, expected)
    assert sum(r["type"] == "archive" for r in records) > 100
    assert status == 1  # the corpus holds archives cut short


def test_catalog_with_all_and_the_os2_profile():
    paths = [TEST_DATA / "zip", SAMPLES / "DEMO.ZIP"]
    output, _, _ = run_catalog("--all", "--profile=os2", *paths)
    records = list(taloris.catalog(paths, include_all=True, profile="os2"))
    assert_records_match(records, parse_lines(output))
    assert any(r["type"] == "file" and r["kind"] is None for r in records)


def test_catalog_without_recursion():
    output, _, _ = run_catalog("--no-recurse", TEST_DATA)
    assert_records_match(list(taloris.catalog(TEST_DATA, recurse=False)), parse_lines(output))


def test_the_order_does_not_depend_on_the_threads():
    one = list(taloris.catalog([TEST_DATA], jobs=1))
    assert list(taloris.catalog([TEST_DATA], jobs=8)) == one


def test_missing_and_unreadable_paths_give_error_records(tmp_path):
    missing = tmp_path / "absent"
    (tmp_path / "a.zip").write_bytes((SAMPLES / "DEMO.ZIP").read_bytes())
    arguments = [missing, tmp_path, SAMPLES / "DEMO.ARJ"]
    output, _, status = run_catalog(*arguments)
    records = list(taloris.catalog(arguments))
    assert_records_match(records, parse_lines(output))
    assert records[0] == {"type": "error", "path": str(missing), "error": "not found",
                          "path_bytes": None, "inside": []}
    assert status == 2


def test_entries_and_facts_equal_the_programs_lines(corpus):
    # Each file's own archive: the archives inside members are not opened.
    output, _, _ = run_catalog("--nested=none", *corpus)
    lines = parse_lines(output)
    by_path = {}
    # A volume missing beside its set has an error record under its own
    # path, no archive of its own.
    for line in lines:
        if line["type"] != "error":
            by_path.setdefault(line["path"], []).append(line)
    compared = 0
    for path, file_lines in by_path.items():
        archive_line, entry_lines = file_lines[0], file_lines[1:]
        assert archive_line["type"] == "archive"
        with taloris.open(path) as archive:
            for field in ("kind", "compressor", "min_version", "self_extractor", "encrypted",
                          "solid", "locked", "security_envelope", "note", "truncated", "entries"):
                assert getattr(archive, field) == archive_line[field], (path, field)
            entries = list(archive)
        assert len(entries) == len(entry_lines) == archive_line["entries"], path
        for entry, line in zip(entries, entry_lines):
            assert entry.name == line["name"], path
            for field in ("directory", "original_size", "compressed_size", "method", "deleted",
                          "security_mark"):
                assert getattr(entry, field) == line[field], (path, entry.name, field)
            expected_crc = f"{entry.crc:0{entry.crc_bits // 4}X}" if entry.crc_bits else ""
            assert expected_crc == line["crc"], (path, entry.name)
            if line["date"] is None:
                assert entry.date is None and entry.date_time is None, (path, entry.name)
            else:
                # The tests run with TZ=UTC, so a Unix stamp's local time is
                # the record's UTC time, which carries a Z.
                stamp = "%04d-%02d-%02dT%02d:%02d:%02d" % entry.date_time
                zone = "Z" if line["time_kind"] == "unix" else ""
                assert stamp + zone == line["date"], (path, entry.name)
                if entry.date is not None:
                    assert entry.date.isoformat() + zone == line["date"], (path, entry.name)
            compared += 1
    assert compared > 300


def test_the_command_writes_the_programs_bytes(tmp_path):
    (tmp_path / "cut.zip").write_bytes((SAMPLES / "DEMO.ZIP").read_bytes()[:-30])
    arguments = ["--all", TEST_DATA, SAMPLES, tmp_path, tmp_path / "absent"]
    expected, expected_errors, expected_status = run_catalog(*arguments)
    output, errors, status = run_module("taloris", "--jobs", "4", *arguments)
    assert output == expected
    assert status == expected_status == 2
    assert sorted(e.split(": ", 1)[1] for e in errors.splitlines()) == \
        sorted(e.split(": ", 1)[1] for e in expected_errors.splitlines())


def test_paths_that_are_not_utf8(tmp_path):
    folder = os.fsencode(tmp_path) + b"/Jeux_\xe9t\xe9"
    os.mkdir(folder)
    with open(folder + b"/GAME\x81.ZIP", "wb") as f:
        f.write((SAMPLES / "DEMO.ZIP").read_bytes())
    output, _, _ = run_catalog(tmp_path)
    records = list(taloris.catalog([tmp_path]))
    assert_records_match(records, parse_lines(output))
    assert records[0]["path"].endswith("/Jeux_\u0398t\u0398/GAME\u00fc.ZIP")
    # The record keeps the path's bytes, which open the file again.
    assert records[0]["path_bytes"] == folder + b"/GAME\x81.ZIP"
    assert all(r["path_bytes"] == folder + b"/GAME\x81.ZIP" for r in records)
    with taloris.open(records[0]["path_bytes"]) as archive:
        assert os.fsencode(archive.path) == folder + b"/GAME\x81.ZIP"
        assert [e.name for e in archive] == [r["name"] for r in records[1:]]


def test_tests_and_hashes_equal_the_programs(tmp_path):
    # --test and --hash through the module: the same fields, the same
    # damage, the same exit status and count of what the tests found.
    archive = tmp_path / "DEMO.ZIP"
    data = bytearray((SAMPLES / "DEMO.ZIP").read_bytes())
    damaged = tmp_path / "DAMAGED.ZIP"
    data[data.find(b"PK\x03\x04") + 30 + data[26] + 4] ^= 0xFF  # the first member's data
    archive.write_bytes((SAMPLES / "DEMO.ZIP").read_bytes())
    damaged.write_bytes(bytes(data))
    paths = [archive, damaged, SAMPLES / "DEMO.ARJ"]
    output, errors, status = run_catalog("--test", "--hash=sha256,md5", *paths)
    records = list(taloris.catalog(paths, test=True, hash=["sha256", "md5"]))
    assert_records_match(records, parse_lines(output))
    assert status == 1 and "damaged" in errors
    assert {r["data"] for r in records if r["type"] == "entry"} >= {"ok"}
    assert all(r["sha1"] is None for r in records if r["type"] in ("archive", "entry"))
    module_output, module_errors, module_status = run_module("taloris", "--test", "--hash=sha256,md5", *paths)
    assert (module_output, module_status) == (output, status)
    assert module_errors.replace("taloris:", "taloris-catalog:") == errors


def _zip_in_a_zip(folder):
    """A ZIP whose one deflated member INNER.ZIP (6 MiB) holds three stored
    members of 2 MiB: larger than a spool holds in memory."""
    import zipfile
    inner = folder / "inner.zip"
    with zipfile.ZipFile(inner, "w", zipfile.ZIP_STORED) as z:
        for name in ("A.BIN", "B.BIN", "C.BIN"):
            z.writestr(zipfile.ZipInfo(name, date_time=(1996, 5, 17, 12, 34, 56)), name[0].encode() * (2 << 20))
    outer = folder / "outer.zip"
    with zipfile.ZipFile(outer, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(inner, "INNER.ZIP")
    inner.unlink()
    return outer


def test_the_memory_and_work_budgets_are_the_programs(tmp_path):
    outer = _zip_in_a_zip(tmp_path)
    for keywords, arguments in (({"max_memory": 64 << 10}, ["--max-memory=64K"]),
                                ({"max_file_records": 3}, ["--max-file-records=3"]),
                                ({"max_file_bytes": 1 << 20}, ["--max-file-bytes=1M"])):
        output, _, _ = run_catalog(*arguments, outer)
        records = list(taloris.catalog(outer, **keywords))
        assert_records_match(records, parse_lines(output))
    # Under the small memory budget the inner ZIP is listed whole (from a
    # temporary file); the record budget cuts after three records.
    names = [r["name"] for r in taloris.catalog(outer, max_memory=64 << 10) if r["type"] == "entry"]
    assert names == ["INNER.ZIP", "A.BIN", "B.BIN", "C.BIN"]
    cut = list(taloris.catalog(outer, max_file_records=3))
    assert [r["type"] for r in cut] == ["archive", "entry", "archive", "error"]
    assert cut[-1]["error"].startswith("catalogue cut here: this file passed its limit of 3 records")
    for keyword in ("max_memory", "max_file_records", "max_file_bytes"):
        with pytest.raises(ValueError):
            taloris.catalog(outer, **{keyword: -1})
