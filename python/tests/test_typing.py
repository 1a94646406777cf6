# SPDX-License-Identifier: BSD-2-Clause
"""The package's type information: mypy --strict passes over the package
(its modules and the extension's stubs) and over a typed example, and
rejects a program that misuses the API, so the types are not Any."""

import os
import pathlib
import subprocess
import sys

import pytest

import taloris

HERE = pathlib.Path(__file__).resolve().parent
CONFIG = HERE.parent / "mypy.ini"
EXAMPLE = HERE.parent / "examples" / "list_archives.py"
PACKAGE = pathlib.Path(taloris.__file__).parent


def _mypy(tmp_path, *targets):
    try:
        import mypy  # noqa: F401
    except ImportError:
        if os.environ.get("CI") == "true":
            raise
        pytest.skip("mypy is not installed (python3-mypy; tools/setup.sh installs it)")
    env = dict(os.environ, MYPYPATH=str(PACKAGE.parent))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(CONFIG),
         "--cache-dir", str(tmp_path / "cache"), *map(str, targets)],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=300)
    return done.returncode, done.stdout + done.stderr


def test_the_package_ships_its_types():
    assert (PACKAGE / "py.typed").is_file()
    assert (PACKAGE / "_taloris.pyi").is_file()


def test_mypy_strict_passes_on_the_package_and_the_example(tmp_path):
    status, report = _mypy(tmp_path, "-p", "taloris")
    assert status == 0, report
    status, report = _mypy(tmp_path, EXAMPLE)
    assert status == 0, report


def test_mypy_rejects_a_misuse(tmp_path):
    program = tmp_path / "misuse.py"
    program.write_text(
        "import taloris\n"
        "archive = taloris.open(42)\n"                        # neither path nor file object
        "for entry in archive:\n"
        "    name: bytes = entry.name\n"                      # a str
        "records = taloris.catalog(['.'], include_all='yes')\n"  # a bool
    )
    status, report = _mypy(tmp_path, program)
    assert status == 1
    lines = [line for line in report.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in lines] == ["2", "4", "5"], report
