# SPDX-License-Identifier: BSD-2-Clause
"""python3 -m taloris against taloris-catalog: the same options, the same
output bytes and exit status for the same command line, and the same
silent end when the reader of its output goes away."""

import os
import re
import signal
import subprocess
import sys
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


@pytest.mark.parametrize("format", ["csv", "text", "sqlite"])
def test_the_other_formats_are_left_to_the_program(format, tmp_path):
    extra = [f"--output={tmp_path / 'c.db'}"] if format == "sqlite" else []
    output, errors, status = run_module("taloris", f"--format={format}", *extra, SAMPLES)
    assert status == 2 and output == b""
    assert f"--format={format} is taloris-catalog's" in errors


def _big_zip(path, count):
    with zipfile.ZipFile(path, "w") as z:
        for i in range(count):
            z.writestr(zipfile.ZipInfo(f"FILE{i:05d}.TXT", (1995, 1, 2, 3, 4, 6)), b"")


@pytest.mark.parametrize("command", ["program", "module"])
def test_a_closed_pipe_ends_the_run_silently(tmp_path, command):
    archive = tmp_path / "many.zip"
    _big_zip(archive, 5000)  # far more JSON than a pipe holds
    if command == "program":
        if CATALOG is None:
            pytest.skip("TALORIS_CATALOG is not set (the tests run under ctest)")
        argv = [CATALOG, str(archive)]
    else:
        argv = [sys.executable, "-m", "taloris", str(archive)]
    run = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    head = run.stdout.read(100)
    run.stdout.close()  # the reader goes away, as `| head -c 100` does
    errors = run.stderr.read()
    status = run.wait(timeout=120)
    assert head.startswith(b'{"type":"archive"')
    assert errors == b""
    assert status == -signal.SIGPIPE


def test_the_dask_command_takes_the_same_options():
    output, _, status = run_module("taloris.dask", "--help")
    assert status == 0
    own = {"--scheduler", "--local", "--files-per-task"}
    expected, _, _ = _catalog("--help")
    options = set(re.findall(r"--[a-z-]+", output.decode())) - own
    assert options == set(re.findall(r"--[a-z-]+", expected.decode()))
