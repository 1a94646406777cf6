# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m taloris against taloris-catalog: the same options, the same
output bytes and exit status for the same command line, and the same
silent end when the reader of its output goes away."""

import csv
import io
import os
import re
import signal
import sqlite3
import subprocess
import sys
import time
import zipfile

import pytest

from conftest import CATALOG, SAMPLES, TEST_DATA, run_module

PROG = "python3 -m taloris"


def _catalog(*arguments):
    if CATALOG is None:
        pytest.skip("TALORIS_CATALOG is not set (the tests run under ctest)")
    done = subprocess.run([CATALOG, *map(os.fsdecode, arguments)], capture_output=True,
                          env=dict(os.environ, TZ="UTC"), timeout=240)
    return done.stdout, done.stderr.decode("utf-8", "replace"), done.returncode


def test_the_help_lists_taloris_catalogs_options():
    expected, _, expected_status = _catalog("--help")
    output, _, status = run_module("taloris", "--help")
    assert status == expected_status == 0
    assert output.decode().replace(PROG, "taloris-catalog") == expected.decode()


def test_the_version_is_the_programs():
    expected, _, _ = _catalog("--version")
    output, _, status = run_module("taloris", "--version")
    assert status == 0
    assert output.decode().replace(PROG, "taloris-catalog") == expected.decode()


# Command lines that are not taloris-catalog's: both refuse them, with status 2.
@pytest.mark.parametrize("arguments", [
    [],
    ["--format=xml", "x"],
    ["-f"],
    ["--jobs=0", "x"],
    ["-j", "1025", "x"],
    ["--jobs=two", "x"],
    ["--profile=amiga", "x"],
    ["--bogus", "x"],
    ["-z", "x"],
    ["--no-recurse=yes", "x"],
    ["--nested=some", "x"],
    ["--max-depth=65", "x"],
    ["--max-member-size=1T", "x"],
    ["--max-member-size=-1", "x"],
    ["--names=", "x"],
    ["--format=sqlite", "x"],
    ["--output=c.db", "x"],
])
def test_usage_errors(arguments):
    _, expected_errors, expected_status = _catalog(*arguments)
    output, errors, status = run_module("taloris", *arguments)
    assert status == expected_status == 2
    assert output == b""
    assert errors.splitlines()[-1] == f"Try '{PROG} --help' for more information."
    assert expected_errors.splitlines()[-1] == "Try 'taloris-catalog --help' for more information."


# Command lines refused for a value or for what they lack: the module says
# what the program says, word for word, first problem first.
@pytest.mark.parametrize("arguments", [
    ["--jobs=0", "x"],
    ["--names=", "x"],
    ["--names=no-such-code-page", "x"],
    ["--hash=", "x"],
    ["--hash=md5,crc", "x"],
    ["--max-memory=17179869184G", "x"],
    ["--max-file-records=1Q", "x"],
    ["--as=", "x"],
    ["--format=sqlite"],
    ["--output=c.db"],
    ["--update", "x"],
    ["--format=sqlite", "--output=c.db", "--as=disc", "x", "y"],
])
def test_usage_messages_are_the_programs(arguments):
    _, expected_errors, expected_status = _catalog(*arguments)
    _, errors, status = run_module("taloris", *arguments)
    assert status == expected_status == 2
    assert errors.splitlines()[0].replace(PROG, "taloris-catalog") == expected_errors.splitlines()[0]


# Command lines of every option, in the spellings getopt_long takes.
@pytest.mark.parametrize("arguments", [
    ["--format", "jsonl", "-j2", SAMPLES],
    ["-fjsonl", SAMPLES],
    ["-aq", TEST_DATA / "zip"],
    ["--no-recurse", TEST_DATA],
    ["--prof=os2", "--al", SAMPLES],
    [SAMPLES, "--all", "--jobs", "3"],
    ["--", SAMPLES],
    [SAMPLES / "DEMO.ZIP", TEST_DATA / "absent"],
    ["--profile", "os2", TEST_DATA / "spine"],
])
def test_the_output_is_the_programs(arguments):
    expected, _, expected_status = _catalog(*arguments)
    output, _, status = run_module("taloris", *arguments)
    assert output == expected
    assert status == expected_status


def test_standard_input_is_read_as_the_program_reads_it():
    if CATALOG is None:
        pytest.skip("TALORIS_CATALOG is not set (the tests run under ctest)")
    data = (SAMPLES / "DEMO.ZIP").read_bytes()
    runs = [subprocess.run(argv, input=data, capture_output=True, env=dict(os.environ, TZ="UTC"),
                           timeout=120)
            for argv in ([CATALOG, "-"], [sys.executable, "-m", "taloris", "-"])]
    expected, output = (run.stdout for run in runs)
    assert output == expected
    assert output.startswith(b'{"type":"archive","path":"-","kind":"ZIP"')
    assert runs[0].returncode == runs[1].returncode == 0


@pytest.fixture
def cut_archives(tmp_path):
    """A folder of two archives cut in half: each is listed as far as it
    goes and marked truncated, and the run's status is 1."""
    folder = tmp_path / "cut"
    folder.mkdir()
    for name in ("DEMO.ARJ", "DEMO.LZH"):
        data = (SAMPLES / name).read_bytes()
        (folder / name).write_bytes(data[:len(data) // 2])
    return folder


CUT = "CUT"  # stands for the folder of cut_archives

# Command lines for every format, with the exit status each must end
# with: 0 (all read), 1 (archives cut short), 2 (a path that does not
# exist).
FORMAT_RUNS = [
    ([SAMPLES, TEST_DATA], 0),
    (["--all", "--profile=os2", TEST_DATA / "spine", SAMPLES], 0),
    (["--nested=none", "--no-images", "--max-depth=1", TEST_DATA], 0),
    ([CUT], 1),
    ([TEST_DATA / "absent", CUT, SAMPLES / "DEMO.ZIP"], 2),
]


def _placed(arguments, cut):
    return [cut if a == CUT else a for a in arguments]


def _as_the_modules(program_errors):
    """The program's messages as the module words them, under its own name."""
    return [line.replace("taloris-catalog: ", "taloris: ", 1) for line in program_errors.splitlines()]


@pytest.mark.parametrize("format", ["jsonl", "csv", "text"])
@pytest.mark.parametrize("arguments, expected_status", FORMAT_RUNS)
def test_each_format_is_the_programs(format, arguments, expected_status, cut_archives):
    arguments = [f"--format={format}", *_placed(arguments, cut_archives)]
    expected, expected_errors, program_status = _catalog("--quiet", *arguments)
    output, errors, status = run_module("taloris", *arguments)
    assert program_status == status == expected_status
    assert output == expected
    assert errors.splitlines() == _as_the_modules(expected_errors)


def test_csv_rows_of_files_that_are_no_archives_have_the_headers_columns(tmp_path):
    (tmp_path / "notes.txt").write_text("no archive\n")
    (tmp_path / "DEMO.ZIP").write_bytes((SAMPLES / "DEMO.ZIP").read_bytes())
    output, _, status = run_module("taloris", "--all", "--format=csv", tmp_path)
    assert status == 0
    rows = list(csv.reader(io.StringIO(output.decode(), newline="")))
    assert [len(row) for row in rows] == [len(rows[0])] * len(rows)
    files = [dict(zip(rows[0], row)) for row in rows if row[0].endswith("notes.txt")]
    assert len(files) == 1 and files[0]["type"] == "file"
    assert all(value == "" for key, value in files[0].items() if key not in ("path", "type"))


def _rows(database):
    """Every table's rows in id order, the schema, and what the full-text
    table finds, from a database file."""
    import sqlite3

    with sqlite3.connect(database) as db:
        schema = db.execute("SELECT type, name, sql FROM sqlite_master ORDER BY name").fetchall()
        tables = {name: db.execute(f"SELECT * FROM {name} ORDER BY id").fetchall()
                  for name in ("archives", "entries", "files", "errors", "unopened")}
        found = db.execute("SELECT rowid FROM entry_names WHERE entry_names MATCH 'txt' ORDER BY rowid").fetchall()
    return schema, tables, found


@pytest.mark.parametrize("arguments, expected_status", FORMAT_RUNS)
def test_the_database_is_the_programs(arguments, expected_status, cut_archives, tmp_path):
    arguments = _placed(arguments, cut_archives)
    expected_db, module_db = tmp_path / "program.db", tmp_path / "module.db"
    _, expected_errors, program_status = _catalog("--quiet", "--format=sqlite", f"--output={expected_db}",
                                                  *arguments)
    output, errors, status = run_module("taloris", "--format=sqlite", f"--output={module_db}", *arguments)
    assert program_status == status == expected_status
    assert output == b""
    assert errors.splitlines() == _as_the_modules(expected_errors)
    expected_rows, rows = _rows(expected_db), _rows(module_db)
    assert rows == expected_rows
    assert rows[1]["entries"]  # something was catalogued


def test_a_database_that_cannot_be_written_is_status_2(tmp_path):
    target = tmp_path / "absent" / "c.db"
    _, expected_errors, program_status = _catalog("--format=sqlite", f"--output={target}", SAMPLES)
    output, errors, status = run_module("taloris", "--format=sqlite", f"--output={target}", SAMPLES)
    assert program_status == status == 2
    assert errors.splitlines() == _as_the_modules(expected_errors) == [f"taloris: {target}: No such file or directory"]
    assert os.listdir(tmp_path) == []


def _big_zip(path, count):
    with zipfile.ZipFile(path, "w") as z:
        for i in range(count):
            z.writestr(zipfile.ZipInfo(f"FILE{i:05d}.TXT", (1995, 1, 2, 3, 4, 6)), b"")


# The first bytes of each format for the archive of _big_zip.
FORMAT_HEADS = {
    "jsonl": b'{"type":"archive"',
    "csv": b"path,kind,compressor,name,",
    "text": b"\nFilename    : ",
}


@pytest.mark.parametrize("format", sorted(FORMAT_HEADS))
@pytest.mark.parametrize("command", ["program", "module"])
def test_a_closed_pipe_ends_the_run_silently(tmp_path, command, format):
    archive = tmp_path / "many.zip"
    _big_zip(archive, 5000)  # far more lines than a pipe holds
    if command == "program":
        if CATALOG is None:
            pytest.skip("TALORIS_CATALOG is not set (the tests run under ctest)")
        argv = [CATALOG, f"--format={format}", str(archive)]
    else:
        argv = [sys.executable, "-m", "taloris", f"--format={format}", str(archive)]
    run = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    head = run.stdout.read(100)
    run.stdout.close()  # the reader goes away, as `| head -c 100` does
    errors = run.stderr.read()
    status = run.wait(timeout=120)
    assert head.startswith(FORMAT_HEADS[format])
    assert errors == b""
    assert status == -signal.SIGPIPE


def test_the_dask_command_takes_the_same_options():
    output, _, status = run_module("taloris.dask", "--help")
    assert status == 0
    own = {"--scheduler", "--local", "--files-per-task"}
    expected, _, _ = _catalog("--help")
    options = set(re.findall(r"--[a-z-]+", output.decode())) - own
    assert options == set(re.findall(r"--[a-z-]+", expected.decode()))


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGHUP])
def test_a_signal_during_a_database_leaves_no_file(ending, tmp_path):
    # Standard input held open keeps the run going, after a first
    # archive's rows, until the signal comes; it ends the command by that
    # signal, the older database kept and no temporary file left.
    target = tmp_path / "c.db"
    target.write_text("an older catalogue")
    command = [sys.executable, "-m", "taloris", "--quiet", "--format=sqlite", f"--output={target}",
               str(SAMPLES / "DEMO.ZIP"), "-"]
    run = subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           env=dict(os.environ, TZ="UTC"))
    try:
        deadline = time.monotonic() + 60
        while len(os.listdir(tmp_path)) < 3 and time.monotonic() < deadline and run.poll() is None:
            time.sleep(0.01)
        assert len([n for n in os.listdir(tmp_path) if n.startswith(".c.db.")]) == 2
        run.send_signal(ending)
        assert run.wait(timeout=60) == -ending
    finally:
        run.kill()
        run.wait()
        run.stdin.close()
    assert os.listdir(tmp_path) == ["c.db"]
    assert target.read_text() == "an older catalogue"


@pytest.mark.parametrize("program", ["absent", "not-executable"])
def test_a_database_is_written_without_the_program(program, tmp_path):
    # The module writes the database itself: a taloris-catalog that is
    # missing or broken changes nothing.
    writer = tmp_path / "taloris-catalog"
    if program == "not-executable":
        writer.write_text("")
    else:
        writer = tmp_path / "absent" / "taloris-catalog"
    command = [sys.executable, "-m", "taloris", "--format=sqlite", f"--output={tmp_path / 'c.db'}",
               str(SAMPLES / "DEMO.ZIP")]
    done = subprocess.run(command, capture_output=True, timeout=60,
                          env=dict(os.environ, TZ="UTC", TALORIS_CATALOG=str(writer), PATH=str(tmp_path)))
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    with sqlite3.connect(tmp_path / "c.db") as db:
        assert db.execute("SELECT count(*) FROM entries").fetchone() == (4,)
